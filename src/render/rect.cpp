#include <algorithm>

#include "document/field_table.h"
#include "render/kit.h"
#include "render/placement.h"

namespace vellora {

namespace detail {

std::optional<Image> flat_rect(const Record& rec, Kit& kit) {
    const std::int64_t w = std::max<std::int64_t>(1, read_field(rec, fields::RECT_WIDTH));
    const std::int64_t h = std::max<std::int64_t>(1, read_field(rec, fields::RECT_HEIGHT));
    const std::int64_t n = std::max<std::int64_t>(
        0,
        round_half_even(read_float(rec, fields::STROKE_WIDTH.key, static_cast<double>(fields::STROKE_WIDTH.fallback))));
    const ColourMode fill_mode = read_colour_mode(rec, "fill_mode", ColourMode::black);
    const ColourMode stroke_mode = read_colour_mode(rec, "stroke_mode", ColourMode::transparent);
    const double rotation = read_rotation(rec);
    (void)read_position(rec, "x", 20);
    (void)read_position(rec, "y", 20);
    // A width of 10^9 from a file must fail here, not in the allocator.
    check_rotated_size(w, h, rotation);
    kit.charge(static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h));

    const int W = static_cast<int>(w), H = static_cast<int>(h);
    Image layer(W, H, PixelFormat::RGBA, mode_colour(fill_mode));

    if (is_opaque_mode(stroke_mode)) {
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
    return layer;
}

}  // namespace detail

}  // namespace vellora
