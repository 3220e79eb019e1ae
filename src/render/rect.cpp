#include <algorithm>

#include "render/placement.h"

namespace vellora {

namespace {

Rgba mode_colour(const std::string& mode) {
    if (mode == "white") return OPAQUE_WHITE;
    if (mode == "black") return OPAQUE_BLACK;
    return TRANSPARENT_BLACK;
}

}  // namespace

RenderResult render_rect_object(const Record& rec) {
    const std::int64_t w = std::max<std::int64_t>(1, read_int(rec, "width", 120));
    const std::int64_t h = std::max<std::int64_t>(1, read_int(rec, "height", 60));
    const std::int64_t n = std::max<std::int64_t>(0, round_half_even(read_float(rec, "stroke_width", 2.0)));
    const std::string fill_mode = read_text(rec, "fill_mode", "black");
    const std::string stroke_mode = read_text(rec, "stroke_mode", "transparent");
    const double rotation = detail::read_rotation(rec);
    const int x = detail::read_position(rec, "x", 20);
    const int y = detail::read_position(rec, "y", 20);
    // A width of 10^9 from a file must fail here, not in the allocator.
    detail::check_rotated_size(w, h, rotation);

    const int W = static_cast<int>(w), H = static_cast<int>(h);
    Image layer(W, H, PixelFormat::RGBA, mode_colour(fill_mode));

    if (stroke_mode == "white" || stroke_mode == "black") {
        const Rgba stroke = mode_colour(stroke_mode);
        // Outlines from the outside in; one that would collapse to a line or a point is never
        // drawn, so the middle row or column of an odd-sized box keeps the fill.
        for (std::int64_t i = 0; i < n; ++i) {
            const int k = static_cast<int>(i);
            if (W - 1 - k <= k || H - 1 - k <= k) break;
            fill_rect(layer, k, k, W - 1 - k, k, stroke);
            fill_rect(layer, k, H - 1 - k, W - 1 - k, H - 1 - k, stroke);
            fill_rect(layer, k, k, k, H - 1 - k, stroke);
            fill_rect(layer, W - 1 - k, k, W - 1 - k, H - 1 - k, stroke);
        }
    }

    Image out = rotate_for_record(layer, rotation, TRANSPARENT_WHITE);
    const BBox box = detail::box_at(x, y, out.width(), out.height());
    return Layer{std::move(out), box};
}

}  // namespace vellora
