#include "editor/history.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace vellora {

using Binary = Record::binary_t;

struct History::Stored {
    // The record with every picture replaced by null, so the keys keep their places.
    Record plain;
    struct Picture {
        std::string key;
        std::shared_ptr<const Binary> bytes;
        // Where the document's copy of these bytes was last seen: the same buffer is the same
        // picture, since no command changes a picture's bytes in place.
        mutable const void* seen = nullptr;
    };
    std::vector<Picture> pictures;

    const Picture* picture(std::string_view key) const {
        for (const Picture& p : pictures)
            if (p.key == key) return &p;
        return nullptr;
    }
};

namespace {

bool same_bytes(const Binary& doc_bytes, const History::Stored::Picture& p) {
    if (doc_bytes.data() == p.seen && doc_bytes.size() == p.bytes->size()) return true;
    if (doc_bytes.size() != p.bytes->size() || doc_bytes.has_subtype() != p.bytes->has_subtype()) return false;
    if (doc_bytes.has_subtype() && doc_bytes.subtype() != p.bytes->subtype()) return false;
    if (doc_bytes.size() && std::memcmp(doc_bytes.data(), p.bytes->data(), doc_bytes.size()) != 0) return false;
    p.seen = doc_bytes.data();
    return true;
}

// Whether the document's record equals a stored one, without touching the picture bytes unless
// their buffer changed.
bool same_record(const Record& rec, const History::Stored& s) {
    if (!rec.is_object()) return same_value(rec, s.plain);
    if (rec.size() != s.plain.size()) return false;
    auto a = rec.begin();
    for (auto b = s.plain.begin(); b != s.plain.end(); ++a, ++b) {
        if (a.key() != b.key()) return false;
        if (const auto* p = s.picture(b.key())) {
            if (!a.value().is_binary() || !same_bytes(a.value().get_binary(), *p)) return false;
        } else if (!same_value(a.value(), b.value())) {
            return false;
        }
    }
    return true;
}

std::string id_of(const Record& r) {
    if (r.is_object()) {
        const auto it = r.find("id");
        if (it != r.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

}  // namespace

bool same_value(const Record& a, const Record& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Record::value_t::object: {
            if (a.size() != b.size()) return false;
            auto j = b.begin();
            for (auto i = a.begin(); i != a.end(); ++i, ++j)
                if (i.key() != j.key() || !same_value(i.value(), j.value())) return false;
            return true;
        }
        case Record::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same_value(a[i], b[i])) return false;
            return true;
        }
        case Record::value_t::number_float: {
            const double x = a.get<double>(), y = b.get<double>();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default: return a == b;
    }
}

History::History(std::size_t max_steps, std::size_t max_picture_bytes)
    : max_steps_(std::max<std::size_t>(1, max_steps)), max_picture_bytes_(max_picture_bytes) {
    reset(Document{});
}

History::~History() = default;

std::uint64_t History::serial() const { return states_[current_].serial; }

std::shared_ptr<const History::Stored> History::store(const Record& rec, const State& near) {
    auto s = std::make_shared<Stored>();
    s->plain = Record::object();
    if (!rec.is_object()) {
        s->plain = rec;
        return s;
    }
    for (auto it = rec.begin(); it != rec.end(); ++it) {
        if (!it.value().is_binary()) {
            s->plain[it.key()] = it.value();
            continue;
        }
        s->plain[it.key()] = nullptr;
        const Binary& bytes = it.value().get_binary();
        Stored::Picture pic{it.key(), nullptr, bytes.data()};
        // The same picture held by the state at hand (the record moved, or another key of it
        // changed) is shared, not copied again.
        for (const auto& other : near.objects) {
            if (const auto* p = other->picture(it.key()); p && same_bytes(bytes, *p)) {
                pic.bytes = p->bytes;
                break;
            }
        }
        if (!pic.bytes) pic.bytes = std::make_shared<const Binary>(bytes);
        s->pictures.push_back(std::move(pic));
    }
    return s;
}

void History::reset(const Document& doc) {
    State base;
    base.serial = next_serial_++;
    for (const Record& r : doc.objects) base.objects.push_back(store(r, base));
    base.order = std::make_shared<const std::vector<std::string>>(doc.object_order);
    base.selection = doc.selected_object_id;
    states_.clear();
    states_.push_back(std::move(base));
    merge_keys_.clear();
    selections_before_.clear();
    current_ = 0;
    merge_open_ = false;
}

bool History::checkpoint(const Document& doc, const std::optional<std::string>& selection_before,
                         std::string_view merge_key) {
    const State& cur = states_[current_];
    const bool merge = merge_open_ && !merge_key.empty() && current_ > 0 && merge_keys_.back() == merge_key;
    // Records are matched against the current state, and when merging also against the state
    // the open step began with, so that typing back to where it began is seen as no change.
    const State* start = merge ? &states_[current_ - 1] : nullptr;
    State next;
    bool changed = doc.objects.size() != cur.objects.size();

    auto find_in = [](const State& st, const Record& rec, std::size_t i) -> std::shared_ptr<const Stored> {
        if (i < st.objects.size() && same_record(rec, *st.objects[i])) return st.objects[i];
        const std::string id = id_of(rec);
        for (const auto& s : st.objects)
            if (id_of(s->plain) == id && same_record(rec, *s)) return s;
        return nullptr;
    };
    next.objects.reserve(doc.objects.size());
    for (std::size_t i = 0; i < doc.objects.size(); ++i) {
        const Record& rec = doc.objects[i];
        std::shared_ptr<const Stored> found = find_in(cur, rec, i);
        if (!found && start) found = find_in(*start, rec, i);
        if (!found || i >= cur.objects.size() || found != cur.objects[i]) changed = true;
        next.objects.push_back(found ? found : store(rec, cur));
    }
    if (doc.object_order == *cur.order) {
        next.order = cur.order;
    } else {
        next.order = std::make_shared<const std::vector<std::string>>(doc.object_order);
        changed = true;
    }
    if (!changed) return false;
    next.selection = doc.selected_object_id;
    next.serial = next_serial_++;

    // A new step ends the redo steps.
    states_.resize(current_ + 1);
    merge_keys_.resize(current_);
    selections_before_.resize(current_);

    if (merge) {
        // The open step now ends here; typed back to where it began, it is no step at all.
        if (next.objects == start->objects && *next.order == *start->order) {
            states_.pop_back();
            merge_keys_.pop_back();
            selections_before_.pop_back();
            --current_;
            merge_open_ = false;
            return true;
        }
        states_.back() = std::move(next);
    } else {
        states_.push_back(std::move(next));
        merge_keys_.emplace_back(merge_key);
        selections_before_.push_back(selection_before);
        ++current_;
    }
    merge_open_ = !merge_key.empty();
    bound();
    return true;
}

std::size_t History::picture_bytes_held() const {
    std::set<const Binary*> live, held;
    for (const auto& s : states_[current_].objects)
        for (const auto& p : s->pictures) live.insert(p.bytes.get());
    std::size_t total = 0;
    for (const State& st : states_)
        for (const auto& s : st.objects)
            for (const auto& p : s->pictures)
                if (!live.count(p.bytes.get()) && held.insert(p.bytes.get()).second) total += p.bytes->size();
    return total;
}

void History::bound() {
    while (current_ > 0 && (current_ > max_steps_ || picture_bytes_held() > max_picture_bytes_)) {
        states_.erase(states_.begin());
        merge_keys_.erase(merge_keys_.begin());
        selections_before_.erase(selections_before_.begin());
        --current_;
    }
}

void History::restore(Document& doc, std::size_t target) {
    const State& cur = states_[current_];
    const State& to = states_[target];
    std::vector<Record> out(to.objects.size());
    std::vector<bool> taken(doc.objects.size(), false), done(to.objects.size(), false);
    // Records the step did not touch move over as they are.
    std::multimap<const Stored*, std::size_t> where;
    for (std::size_t i = 0; i < cur.objects.size() && i < doc.objects.size(); ++i)
        where.emplace(cur.objects[i].get(), i);
    for (std::size_t j = 0; j < to.objects.size(); ++j) {
        const auto [lo, hi] = where.equal_range(to.objects[j].get());
        for (auto it = lo; it != hi; ++it)
            if (!taken[it->second]) {
                taken[it->second] = true;
                out[j] = std::move(doc.objects[it->second]);
                done[j] = true;
                break;
            }
    }
    // The others are built from their stored form; a picture that a record going away holds
    // already is moved from it instead of copied.
    for (std::size_t j = 0; j < to.objects.size(); ++j) {
        if (done[j]) continue;
        const Stored& s = *to.objects[j];
        out[j] = s.plain;
        for (const auto& p : s.pictures) {
            bool moved = false;
            for (std::size_t i = 0; i < cur.objects.size() && i < doc.objects.size() && !moved; ++i) {
                if (taken[i]) continue;
                const auto* q = cur.objects[i]->picture(p.key);
                if (!q || q->bytes != p.bytes) continue;
                auto it = doc.objects[i].find(p.key);
                if (it == doc.objects[i].end() || !it->is_binary()) continue;
                out[j][p.key] = std::move(*it);
                *it = nullptr;
                moved = true;
            }
            if (!moved) out[j][p.key] = Record::binary_t(*p.bytes);
            p.seen = out[j][p.key].get_binary().data();
        }
    }
    doc.objects = std::move(out);
    doc.object_order = *to.order;
    current_ = target;
    merge_open_ = false;
}

std::optional<std::optional<std::string>> History::undo(Document& doc) {
    if (!can_undo()) return std::nullopt;
    const std::optional<std::string> selection = selections_before_[current_ - 1];
    restore(doc, current_ - 1);
    return selection;
}

std::optional<std::optional<std::string>> History::redo(Document& doc) {
    if (!can_redo()) return std::nullopt;
    restore(doc, current_ + 1);
    return states_[current_].selection;
}

}  // namespace vellora
