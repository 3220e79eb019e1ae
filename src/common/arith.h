#pragma once
// The few arithmetic rules the whole program shares. Use these, never ad-hoc casts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/error.h"

namespace vellora {

// Fraction -> integer: truncation toward zero. Values outside the 64-bit range are clamped so
// that a wild number from a file cannot invoke undefined behaviour; callers bound sizes anyway.
inline std::int64_t trunc_to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Rounding to the nearest integer, exact halves to the even neighbour.
inline std::int64_t round_half_even(double v) { return trunc_to_int(std::nearbyint(v)); }

// Floor division and floor modulo for integers (b > 0).
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
inline std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// Keeps arithmetic on values from a file (a position or size near the 64-bit limits) from
// overflowing; far beyond anything a display of 296 x 128 pixels can show.
inline std::int64_t clamp_int(std::int64_t v) {
    return std::clamp<std::int64_t>(v, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2);
}

// An angle reduced into [0, 360).
inline double angle_mod_360(double a) {
    double r = std::fmod(a, 360.0);
    if (r < 0) r += 360.0;
    if (r >= 360.0) r -= 360.0;  // fmod of a tiny negative number can round up to 360
    // -0.0 lies in the range too, but a file would keep it as "-0.0".
    return r == 0.0 ? 0.0 : r;
}

}  // namespace vellora
