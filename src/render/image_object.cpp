#include <algorithm>
#include <list>
#include <memory>

#include "render/placement.h"

namespace vellora {

namespace {

// Decoding is by far the slowest step of a refresh (a 1000 x 1000 PNG takes longer than the
// whole rest of a layout), and the preview refreshes on every mouse move. The grey picture is a
// pure function of the encoded bytes, so the last few results are kept, keyed by the complete
// bytes: a changed file or flipped picture has other bytes and is decoded afresh.
std::shared_ptr<const Image> grey_picture(const Bytes& encoded) {
    struct Entry {
        Bytes key;
        std::shared_ptr<const Image> grey;
    };
    static std::list<Entry> recent;  // most recent first
    constexpr std::size_t MAX_ENTRIES = 4;
    constexpr std::size_t MAX_PIXELS = 48'000'000;

    for (auto it = recent.begin(); it != recent.end(); ++it) {
        if (it->key == encoded) {
            recent.splice(recent.begin(), recent, it);
            return recent.front().grey;
        }
    }
    // Alpha is ignored on purpose: a transparent pixel counts by its colour.
    auto grey = std::make_shared<const Image>(to_grey(decode_image(encoded)));
    recent.push_front({encoded, grey});
    std::size_t pixels = 0, kept = 0;
    for (auto it = recent.begin(); it != recent.end();) {
        pixels += static_cast<std::size_t>(it->grey->width()) * it->grey->height();
        if (++kept > MAX_ENTRIES || (kept > 1 && pixels > MAX_PIXELS)) it = recent.erase(it);
        else ++it;
    }
    return grey;
}

// The picture of an image record as grey. Bytes come from a loaded layout or a flip; a path is
// read from disk on every call so that edits to the file show up at once.
std::shared_ptr<const Image> source_grey(const Record& rec) {
    const Bytes encoded = [&] {
        if (std::optional<Bytes> bytes = read_bytes(rec, "image_src")) return std::move(*bytes);
        return read_image_file_bytes(read_text(rec, "image_src", ""));
    }();
    return grey_picture(encoded);
}

}  // namespace

std::optional<std::pair<int, int>> image_source_size(const Record& rec) {
    if (!has_key(rec, "image_src")) return std::nullopt;
    const std::shared_ptr<const Image> grey = source_grey(rec);
    return std::pair<int, int>{grey->width(), grey->height()};
}

RenderResult render_image_object(const Record& rec) {
    if (!has_key(rec, "image_src")) return std::nullopt;

    // Read every field first: a bad value should fail before a large picture is decoded.
    const std::string mode = read_text(rec, "background_mode", "transparent");
    const bool invert = read_flag(rec, "invert", false);
    const std::int64_t s = std::max<std::int64_t>(1, read_int(rec, "scale", 100));
    const double rotation = detail::read_rotation(rec);
    const int x = detail::read_position(rec, "x", 0);
    const int y = detail::read_position(rec, "y", 0);

    const std::shared_ptr<const Image> grey = source_grey(rec);

    const int w = grey->width(), h = grey->height();
    std::int64_t nw = w, nh = h;
    if (s != 100) {
        nw = detail::scaled_side(w, s);
        nh = detail::scaled_side(h, s);
    }
    detail::check_rotated_size(nw, nh, rotation);  // before the per-pixel passes, not after them

    Image layer = ink_recolour(*grey, ink_mask(*grey), mode, invert);
    if (s != 100)
        layer = resize(layer, static_cast<int>(nw), static_cast<int>(nh), Resample::Bicubic);

    Image out = rotate_for_record(layer, rotation, background_fill(mode));
    const BBox box = detail::box_at(x, y, out.width(), out.height());
    return Layer{std::move(out), box};
}

}  // namespace vellora
