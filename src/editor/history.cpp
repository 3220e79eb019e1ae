/*
 * Keeps a list of document snapshots and moves a document back and forth between them. A
 * checkpoint builds the next snapshot, taking unchanged records from the existing ones by pointer,
 * so later comparisons can go by pointer instead of by value. Step i joins states_[i] and
 * states_[i + 1], so the two per-step lists are one entry shorter than states_, and each change to
 * one list has to be matched in the others. Undo and redo only move current_; the next checkpoint
 * that finds a change cuts off what lies after it, then drops the oldest steps beyond the bounds.
 */
#include "editor/history.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vellora {

namespace {

// The view points into the record's own string, so it is valid only while that record lives. A
// record without an id gives an empty view.
std::string_view id_of(const Record& r) {
    const std::string* id = record_id(r);
    return id ? std::string_view(*id) : std::string_view();
}

// Calls `f` with every picture buffer of a record.
template <typename F>
void for_each_picture(const Record& v, F&& f) {
    // Structured values are searched at every depth; a value of any other kind calls nothing.
    if (v.is_binary()) f(v.get_binary());
    else if (v.is_structured())
        for (const Record& child : v) for_each_picture(child, f);
}

// Finds the snapshot's copy of a record: at the same place, or else by id (a record before it
// was deleted or added).
class Finder {
public:
    explicit Finder(const History::State& state) : state_(state) {}

    std::shared_ptr<const Record> find(const Record& rec, std::size_t i) {
        // The cheap case first: after most edits a record still stands at its old index, and no id
        // table is needed.
        if (i < state_.objects.size() && same_value(rec, *state_.objects[i])) return state_.objects[i];
        if (!by_id_) {
            // Built at the first miss and kept for later calls. Keys and values point into the
            // state, which must stay unchanged while the finder is in use.
            by_id_.emplace();
            for (const auto& r : state_.objects) by_id_->emplace(id_of(*r), &r);
        }
        // Several records can share a key, for example all those without an id, so each candidate
        // is compared by value.
        const auto [first, last] = by_id_->equal_range(id_of(rec));
        for (auto it = first; it != last; ++it)
            if (same_value(rec, **it->second)) return *it->second;
        return nullptr;
    }

private:
    const History::State& state_;
    std::optional<std::unordered_multimap<std::string_view, const std::shared_ptr<const Record>*>> by_id_;
};

}  // namespace

History::History(std::size_t max_steps, std::size_t max_picture_bytes)
    : max_steps_(std::max<std::size_t>(1, max_steps)), max_picture_bytes_(max_picture_bytes) {
    // Gives states_ its first entry, which states_[current_] relies on everywhere.
    reset(Document{});
}

History::~History() = default;

std::uint64_t History::serial() const { return states_[current_].serial; }

void History::reset(const Document& doc) {
    State base;
    // The counter runs on across resets, so a state from before a reset never shares its serial
    // with a later one.
    base.serial = next_serial_++;
    for (const Record& r : doc.objects) base.objects.push_back(std::make_shared<const Record>(r));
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
    // The test of current_ is needed because bound() may have dropped every step while the merge
    // was still open; merge_keys_ is then empty and has no back().
    const bool merge = merge_open_ && !merge_key.empty() && current_ > 0 && merge_keys_.back() == merge_key;
    // Records are matched against the current state, and when merging also against the state
    // the open step began with, so that typing back to where it began is seen as no change.
    const State* start = merge ? &states_[current_ - 1] : nullptr;
    Finder in_current(cur);
    std::optional<Finder> in_start;
    if (start) in_start.emplace(*start);
    State next;
    // Removing the last record leaves all others matched in place, so only the count shows it.
    bool changed = doc.objects.size() != cur.objects.size();
    next.objects.reserve(doc.objects.size());
    for (std::size_t i = 0; i < doc.objects.size(); ++i) {
        const Record& rec = doc.objects[i];
        std::shared_ptr<const Record> found = in_current.find(rec, i);
        if (!found && in_start) found = in_start->find(rec, i);
        // Compares pointers: a record that was moved is found, but as the copy from another index,
        // and so counts as a change.
        if (!found || i >= cur.objects.size() || found != cur.objects[i]) changed = true;
        next.objects.push_back(found ? std::move(found) : std::make_shared<const Record>(rec));
    }
    if (doc.object_order == *cur.order) {
        next.order = cur.order;
    } else {
        next.order = std::make_shared<const std::vector<std::string>>(doc.object_order);
        changed = true;
    }
    // A different selection alone makes no step, and the redo steps survive.
    if (!changed) return false;
    next.selection = doc.selected_object_id;
    next.serial = next_serial_++;

    // A new step ends the redo steps.
    states_.resize(current_ + 1);
    // With current_ at 2 of 5 states, 3 states and 2 entries in each per-step list remain.
    merge_keys_.resize(current_);
    selections_before_.resize(current_);

    if (merge) {
        // The open step now ends here; typed back to where it began, it is no step at all.
        if (next.objects == start->objects && *next.order == *start->order) {
            // The state before the step becomes current again with its old serial, so serial()
            // gives the same number as before the typing.
            states_.pop_back();
            merge_keys_.pop_back();
            selections_before_.pop_back();
            --current_;
            merge_open_ = false;
            return true;
        }
        // Only the end state is replaced. The step keeps the selection from its first checkpoint,
        // which is what an undo has to give back.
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

// Counts each buffer once, by identity: a 3 MB picture found in four old states but not in the
// current one adds 3 MB, and nothing if the current one has it too. Redo states count as well.
std::size_t History::picture_bytes_held() const {
    std::unordered_set<const void*> live, held;
    for (const auto& r : states_[current_].objects)
        for_each_picture(*r, [&](const SharedBytes& b) { live.insert(b.identity()); });
    std::size_t total = 0;
    for (const State& st : states_)
        for (const auto& r : st.objects)
            for_each_picture(*r, [&](const SharedBytes& b) {
                if (!live.count(b.identity()) && held.insert(b.identity()).second) total += b.size();
            });
    return total;
}

void History::bound() {
    // The sum is taken anew after each removal, since a buffer leaves it only when the last old
    // state holding it is gone.
    while (current_ > 0 && (current_ > max_steps_ || picture_bytes_held() > max_picture_bytes_)) {
        states_.erase(states_.begin());
        merge_keys_.erase(merge_keys_.begin());
        selections_before_.erase(selections_before_.begin());
        // Everything moved down by one, so the index must follow to mean the same state.
        --current_;
    }
}

void History::restore(Document& doc, std::size_t target) {
    const State& to = states_[target];
    // Copies of the snapshot's records: their pictures are shared buffers, so this copies no
    // picture.
    std::vector<Record> objects;
    objects.reserve(to.objects.size());
    for (const auto& r : to.objects) objects.push_back(*r);
    doc.objects = std::move(objects);
    doc.object_order = *to.order;
    current_ = target;
    // After an undo, merge_keys_.back() belongs to a step that can be redone, so the next edit
    // must not merge by it.
    merge_open_ = false;
}

// The outer optional is empty when there was no step; the inner one is empty when the step had no
// selection. The selection is read first because restore() moves current_.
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
