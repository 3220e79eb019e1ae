#pragma once
// Small pieces the rectangle, image and QR renderers share: where a layer goes, and sizes that
// are checked before any pixel work is done.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "common/arith.h"
#include "common/error.h"
#include "document/record.h"
#include "raster/image.h"
#include "render/render.h"

namespace vellora::detail {

// Far beyond any display, yet x + the widest layer still fits an int.
inline constexpr std::int64_t MAX_POSITION = 1'000'000'000;

inline int read_position(const Record& rec, std::string_view key, std::int64_t fallback) {
    const std::int64_t v = read_int(rec, key, fallback);
    if (v < -MAX_POSITION || v > MAX_POSITION)
        throw Error("Ungültiger Wert für „" + std::string(key) + "“: " + std::to_string(v) +
                    " liegt außerhalb des zulässigen Bereichs.");
    return static_cast<int>(v);
}

// The record's rotation; a value that is no real angle would leave the layer size undefined.
inline double read_rotation(const Record& rec) {
    const double a = read_float(rec, "rotation", 0.0);
    if (!std::isfinite(a)) throw Error("Ungültiger Wert für „rotation“: kein gültiger Winkel.");
    return a;
}

// Side after scaling by s percent: max(1, trunc(side * s / 100)), real division.
inline std::int64_t scaled_side(int side, std::int64_t s) {
    return std::max<std::int64_t>(1, trunc_to_int(static_cast<double>(side) * static_cast<double>(s) / 100.0));
}

// The canvas the layer rotation makes of a w x h layer: the same corner arithmetic as the
// rotation itself (cos and sin rounded to 15 places, ceiling and floor of the turned corners).
inline std::pair<double, double> rotated_size(double w, double h, double degrees) {
    if (degrees == 0.0) return {w, h};
    const double a = angle_mod_360(degrees);
    if (a == 0.0 || a == 180.0) return {w, h};
    if (a == 90.0 || a == 270.0) return {h, w};
    auto round15 = [](double v) { return std::nearbyint(v * 1e15) / 1e15; };
    const double rad = a * std::numbers::pi / 180.0;
    const double c = round15(std::cos(rad)), s = round15(std::sin(rad));
    const double cx = w / 2.0, cy = h / 2.0;
    const double m2 = c * -cx + -s * -cy + cx, m5 = s * -cx + c * -cy + cy;
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (const auto& p : corners) {
        const double px = c * p[0] - s * p[1] + m2, py = s * p[0] + c * p[1] + m5;
        min_x = std::min(min_x, px);
        max_x = std::max(max_x, px);
        min_y = std::min(min_y, py);
        max_y = std::max(max_y, py);
    }
    return {std::ceil(max_x) - std::floor(min_x), std::ceil(max_y) - std::floor(min_y)};
}

// Checked before the layer is built: a large layer turned by 45 degrees doubles in area.
inline void check_rotated_size(std::int64_t w, std::int64_t h, double degrees) {
    check_image_size(w, h);
    const auto [rw, rh] = rotated_size(static_cast<double>(w), static_cast<double>(h), degrees);
    check_image_size(static_cast<long long>(rw), static_cast<long long>(rh));
}

inline BBox box_at(int x, int y, int w, int h) { return BBox{x, y, x + w, y + h}; }

}  // namespace vellora::detail
