#include <algorithm>

#include "render/placement.h"

namespace vellora {

RenderResult render_image_object(const Record& rec) {
    if (!has_key(rec, "image_src")) return std::nullopt;

    // Read every field first: a bad value should fail before a large picture is decoded.
    const std::string mode = read_text(rec, "background_mode", "transparent");
    const bool invert = read_flag(rec, "invert", false);
    const std::int64_t s = std::max<std::int64_t>(1, read_int(rec, "scale", 100));
    const double rotation = detail::read_rotation(rec);
    const int x = detail::read_position(rec, "x", 0);
    const int y = detail::read_position(rec, "y", 0);

    // Bytes come from a loaded layout or a flip; a path is read from disk on every render so
    // that edits to the file show up.
    Image picture;
    if (std::optional<Bytes> bytes = read_bytes(rec, "image_src"))
        picture = decode_image(*bytes);
    else
        picture = decode_image_file(read_text(rec, "image_src", ""));

    const int w = picture.width(), h = picture.height();
    std::int64_t nw = w, nh = h;
    if (s != 100) {
        nw = detail::scaled_side(w, s);
        nh = detail::scaled_side(h, s);
    }
    detail::check_rotated_size(nw, nh, rotation);  // before the per-pixel passes, not after them

    // Alpha is ignored on purpose: a transparent pixel counts by its colour.
    const Image grey = to_grey(picture);
    picture = Image();
    Image layer = ink_recolour(grey, ink_mask(grey), mode, invert);
    if (s != 100)
        layer = resize(layer, static_cast<int>(nw), static_cast<int>(nh), Resample::Bicubic);

    Image out = rotate_for_record(layer, rotation, background_fill(mode));
    const BBox box = detail::box_at(x, y, out.width(), out.height());
    return Layer{std::move(out), box};
}

}  // namespace vellora
