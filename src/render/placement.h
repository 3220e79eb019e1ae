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

// Checked before the layer is built: a large layer turned by 45 degrees doubles in area.
inline void check_rotated_size(std::int64_t w, std::int64_t h, double degrees) {
    check_image_size(w, h);
    const auto [rw, rh] = rotated_layer_size(static_cast<double>(w), static_cast<double>(h), degrees);
    check_image_size(static_cast<long long>(rw), static_cast<long long>(rh));
}

inline BBox box_at(int x, int y, int w, int h) { return BBox{x, y, x + w, y + h}; }

}  // namespace vellora::detail
