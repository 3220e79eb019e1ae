// The kit's decoded pictures, and the work bound of a composition.
#include <algorithm>
#include <atomic>

#include "common/threads.h"
#include "render/kit.h"

namespace vellora::detail {

Kit::Kit() = default;
Kit::~Kit() = default;

void Kit::begin() {
    charged_ = 0;
    resolved_.clear();
    index_checked_ = false;
}

void Kit::charge(std::uint64_t pixels) {
    charged_ += pixels;
    if (charged_ > MAX_COMPOSITION_PIXELS) throw CompositionTooLarge();
}

namespace {

// A few threads: each picture in work holds a large full-colour or ink picture for a moment, so
// more would cost memory for little gain.
constexpr unsigned PICTURE_THREADS = 4;

bool same_picture(const SharedBytes& a, const SharedBytes& b) {
    return a.same_buffer(b) || (a.size() == b.size() && a.content_hash() == b.content_hash() && a == b);
}

}  // namespace

void Kit::remember_size(const SharedBytes& encoded, const Image& grey) {
    if (sizes_.size() > 4096) {
        std::erase_if(sizes_, [](const auto& s) { return s.second.buffer.expired(); });
        if (sizes_.size() > 4096) sizes_.clear();
    }
    sizes_[encoded.identity()] = {encoded.watch(), {grey.width(), grey.height()}};
}

std::shared_ptr<const Image> Kit::grey_picture(const SharedBytes& encoded) {
    // Decoding is by far the slowest step of a refresh, and the grey picture is a pure function
    // of the encoded bytes: a changed file or a flipped picture has other bytes and is decoded
    // afresh.
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
        if (!same_picture(it->encoded, encoded)) continue;
        pictures_.splice(pictures_.begin(), pictures_, it);
        if (!it->encoded.same_buffer(encoded)) remember_size(encoded, *it->grey);
        return it->grey;
    }
    // One decoded ahead stays there for the rest of the composition, which may draw it twice.
    for (Picture& p : ahead_) {
        if (!same_picture(p.encoded, encoded)) continue;
        if (!p.encoded.same_buffer(encoded)) remember_size(encoded, *p.grey);
        p.used = true;
        return p.grey;
    }
    // Alpha is ignored on purpose: a transparent pixel counts by its colour.
    auto grey = std::make_shared<const Image>(decode_grey(encoded.span()));
    ++counters.pictures_decoded;
    remember_size(encoded, *grey);
    pictures_.push_front({encoded, grey});
    trim_pictures();
    return grey;
}

void Kit::trim_pictures() {
    constexpr std::size_t MAX_ENTRIES = 4;
    constexpr std::size_t MAX_PIXELS = 48'000'000;
    std::size_t pixels = 0, kept = 0;
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        pixels += static_cast<std::size_t>(it->grey->width()) * it->grey->height();
        if (++kept > MAX_ENTRIES || (kept > 1 && pixels > MAX_PIXELS)) it = pictures_.erase(it);
        else ++it;
    }
}

void Kit::end_composition() {
    // What the composition drew is kept as if decoded now; the rest is let go.
    for (auto it = ahead_.begin(); it != ahead_.end();) {
        auto next = std::next(it);
        if (it->used) pictures_.splice(pictures_.begin(), ahead_, it);
        it = next;
    }
    ahead_.clear();
    trim_pictures();
}

std::pair<int, int> Kit::picture_size(const SharedBytes& encoded) {
    if (auto it = sizes_.find(encoded.identity()); it != sizes_.end() && !it->second.buffer.expired())
        return it->second.size;
    const std::shared_ptr<const Image> grey = grey_picture(encoded);
    return {grey->width(), grey->height()};
}

void on_threads(std::size_t count, const std::function<void(std::size_t)>& each) {
    vellora::on_threads(count, PICTURE_THREADS, each);
}

std::shared_ptr<const Image> Kit::grey_at_hand(const SharedBytes& encoded) {
    for (Picture& p : ahead_)
        if (same_picture(p.encoded, encoded)) {
            p.used = true;
            return p.grey;
        }
    for (const Picture& p : pictures_)
        if (same_picture(p.encoded, encoded)) return p.grey;
    return nullptr;
}

void Kit::lend(const SharedBytes& encoded, std::shared_ptr<const Image> grey) {
    ahead_.push_back({encoded, std::move(grey)});
}

std::vector<std::exception_ptr> Kit::decode_ahead(const std::vector<SharedBytes>& pictures) {
    std::vector<std::exception_ptr> errors(pictures.size());
    // Each distinct picture once, and none that is kept already; a picture twice (in two
    // buffers) is measured with the first.
    std::vector<std::size_t> todo;
    std::vector<std::pair<std::size_t, std::size_t>> twins;  // (picture, the one decoded for it)
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto same = [&](const SharedBytes& b) { return same_picture(b, pictures[i]); };
        const auto same_kept = [&](const Picture& p) { return same(p.encoded); };
        if (auto kept = std::find_if(pictures_.begin(), pictures_.end(), same_kept); kept != pictures_.end()) {
            // Held for the next composition like one decoded now, however many it draws first.
            remember_size(pictures[i], *kept->grey);
            kept->used = false;
            ahead_.splice(ahead_.end(), pictures_, kept);
        } else if (auto ahead = std::find_if(ahead_.begin(), ahead_.end(), same_kept); ahead != ahead_.end()) {
            remember_size(pictures[i], *ahead->grey);
        } else if (auto twin = std::find_if(todo.begin(), todo.end(), [&](std::size_t j) { return same(pictures[j]); });
                   twin != todo.end()) {
            twins.emplace_back(i, *twin);
        } else {
            todo.push_back(i);
        }
    }
    std::vector<std::shared_ptr<const Image>> greys(pictures.size());
    // Each thread with a decoder of its own, which keeps its buffer from one picture to the next.
    std::atomic<std::size_t> next{0};
    on_threads(std::min<std::size_t>(todo.size(), PICTURE_THREADS), [&](std::size_t) {
        GreyDecoder decoder;
        for (std::size_t k = next++; k < todo.size(); k = next++) {
            const std::size_t i = todo[k];
            try {
                greys[i] = std::make_shared<const Image>(decoder.decode(pictures[i].span()));
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    });

    // Kept up to what a composition may draw at all; past that, a picture is checked now and
    // decoded again when it is drawn.
    std::uint64_t pixels = 0;
    for (const Picture& p : ahead_) pixels += static_cast<std::uint64_t>(p.grey->width()) * p.grey->height();
    for (const auto& [i, first] : twins)
        if (greys[first]) remember_size(pictures[i], *greys[first]);
    for (std::size_t i : todo) {
        if (!greys[i]) continue;
        ++counters.pictures_decoded;
        remember_size(pictures[i], *greys[i]);
        pixels += static_cast<std::uint64_t>(greys[i]->width()) * greys[i]->height();
        if (pixels <= MAX_COMPOSITION_PIXELS) ahead_.push_back({pictures[i], std::move(greys[i])});
    }
    return errors;
}

}  // namespace vellora::detail
