// Compositing and geometry on 8-bit images: over, crop, tight box, mirror, rotation, resampling.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/arith.h"
#include "common/error.h"
#include "raster/image.h"

namespace vellora {

namespace {

// Rounded quotient of two non-negative integers, exact halves to the even neighbour.
inline std::uint32_t div_round_even(std::uint64_t num, std::uint64_t den) {
    std::uint64_t q = num / den, r = num % den;
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return static_cast<std::uint32_t>(q);
}

// x / 255 rounded to nearest for 0 <= x <= 255 * 255. A tie cannot occur (x / 255 never ends
// in exactly .5), so the shift form below equals (x + 127) / 255.
inline std::uint32_t div255(std::uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Straight-alpha "over" of one source pixel onto a destination pixel that may be translucent.
inline void over_general(std::uint8_t* d, const std::uint8_t* s) {
    const std::uint32_t sa = s[3], da = d[3];
    // Alpha scaled by 255 * 255, to keep the arithmetic in integers.
    const std::uint32_t a2 = sa * 255 + da * (255 - sa);
    if (a2 == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
        return;
    }
    const std::uint64_t dw = static_cast<std::uint64_t>(da) * (255 - sa);
    for (int k = 0; k < 3; ++k) {
        const std::uint64_t num = static_cast<std::uint64_t>(s[k]) * sa * 255 + d[k] * dw;
        d[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, div_round_even(num, a2)));
    }
    d[3] = static_cast<std::uint8_t>((a2 + 127) / 255);
}

// One row of an RGBA source over an RGB or RGBA destination (dn = destination channels).
template <int DN>
void over_row(std::uint8_t* d, const std::uint8_t* s, int count) {
    for (int i = 0; i < count; ++i, d += DN, s += 4) {
        const std::uint32_t a = s[3];
        if (a == 0) {
            // Nothing over nothing is transparent black, whatever colour the clear pixel had.
            if constexpr (DN == 4) {
                if (d[3] == 0) d[0] = d[1] = d[2] = 0;
            }
            continue;
        }
        if (a == 255) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            if constexpr (DN == 4) d[3] = 255;
            continue;
        }
        if constexpr (DN == 4) {
            if (d[3] != 255) {
                over_general(d, s);
                continue;
            }
        }
        const std::uint32_t ia = 255 - a;
        d[0] = static_cast<std::uint8_t>(div255(d[0] * ia + s[0] * a));
        d[1] = static_cast<std::uint8_t>(div255(d[1] * ia + s[1] * a));
        d[2] = static_cast<std::uint8_t>(div255(d[2] * ia + s[2] * a));
    }
}

}  // namespace

void alpha_composite(Image& dst, const Image& src, int x, int y) {
    if (dst.empty() || src.empty()) return;
    // Overlap of the two rectangles, in 64 bits so that any offset is safe.
    const long long x1 = std::max<long long>(0, x), y1 = std::max<long long>(0, y);
    const long long x2 = std::min<long long>(dst.width(), static_cast<long long>(x) + src.width());
    const long long y2 = std::min<long long>(dst.height(), static_cast<long long>(y) + src.height());
    if (x1 >= x2 || y1 >= y2) return;
    const int cols = static_cast<int>(x2 - x1);
    const int sx = static_cast<int>(x1 - x), sy = static_cast<int>(y1 - y);

    const bool fast = src.format() == PixelFormat::RGBA && dst.format() != PixelFormat::L;
    for (int row = 0; row < static_cast<int>(y2 - y1); ++row) {
        const int dy = static_cast<int>(y1) + row;
        if (fast) {
            std::uint8_t* d = dst.pixel(static_cast<int>(x1), dy);
            const std::uint8_t* s = src.pixel(sx, sy + row);
            if (dst.format() == PixelFormat::RGBA) over_row<4>(d, s, cols);
            else over_row<3>(d, s, cols);
            continue;
        }
        // Rare combinations (grey destination, source without alpha): by way of RGBA pixels.
        for (int i = 0; i < cols; ++i) {
            const Rgba sc = src.get(sx + i, sy + row);
            Rgba dc = dst.get(static_cast<int>(x1) + i, dy);
            std::uint8_t dp[4] = {dc.r, dc.g, dc.b, dc.a};
            const std::uint8_t sp[4] = {sc.r, sc.g, sc.b, sc.a};
            over_row<4>(dp, sp, 1);
            dst.set(static_cast<int>(x1) + i, dy, {dp[0], dp[1], dp[2], dp[3]});
        }
    }
}

Image crop(const Image& img, const Rect& r) {
    const int x1 = std::clamp(r.x1, 0, img.width()), x2 = std::clamp(r.x2, 0, img.width());
    const int y1 = std::clamp(r.y1, 0, img.height()), y2 = std::clamp(r.y2, 0, img.height());
    if (x1 >= x2 || y1 >= y2) throw Error("Der Bildausschnitt ist leer.");
    Image out(x2 - x1, y2 - y1, img.format());
    const std::size_t n = out.stride();
    for (int y = y1; y < y2; ++y) std::memcpy(out.pixel(0, y - y1), img.pixel(x1, y), n);
    return out;
}

std::optional<Rect> tight_box(const Image& img) {
    const int w = img.width(), h = img.height(), n = img.channels();
    int x1 = w, x2 = -1, y1 = -1, y2 = -1;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = img.pixel(0, y);
        const std::size_t len = img.stride();
        std::size_t first = 0;
        while (first < len && p[first] == 0) ++first;
        if (first == len) continue;
        std::size_t last = len - 1;
        while (p[last] == 0) --last;
        x1 = std::min(x1, static_cast<int>(first / n));
        x2 = std::max(x2, static_cast<int>(last / n));
        if (y1 < 0) y1 = y;
        y2 = y;
    }
    if (y1 < 0) return std::nullopt;
    return Rect{x1, y1, x2 + 1, y2 + 1};
}

Image mirror_left_right(const Image& img) {
    if (img.empty()) return img;
    Image out(img.width(), img.height(), img.format());
    const int w = img.width(), n = img.channels();
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* s = img.pixel(0, y);
        std::uint8_t* d = out.pixel(0, y);
        for (int x = 0; x < w; ++x) std::memcpy(d + (w - 1 - x) * n, s + x * n, n);
    }
    return out;
}

Image flip_top_bottom(const Image& img) {
    if (img.empty()) return img;
    Image out(img.width(), img.height(), img.format());
    const int h = img.height();
    for (int y = 0; y < h; ++y) std::memcpy(out.pixel(0, h - 1 - y), img.pixel(0, y), img.stride());
    return out;
}

// ---- rotation ------------------------------------------------------------------------------

namespace {

// Rounds to 15 decimal places the way a decimal printout does, so that cos 90° is exactly 0 and
// the canvas size does not pick up a stray pixel from the last bits of the sine.
double round15(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15f", v);
    const double r = std::strtod(buf, nullptr);
    return r == 0.0 ? 0.0 : r;  // no negative zero
}

Image quarter_turn(const Image& img, bool counter_clockwise) {
    const int w = img.width(), h = img.height(), n = img.channels();
    Image out(h, w, img.format());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = img.pixel(0, y);
        for (int x = 0; x < w; ++x) {
            // Counter-clockwise on screen: the right edge becomes the top row.
            std::uint8_t* d = counter_clockwise ? out.pixel(y, w - 1 - x) : out.pixel(h - 1 - y, x);
            std::memcpy(d, s + x * n, n);
        }
    }
    return out;
}

Image half_turn(const Image& img) {
    const int w = img.width(), h = img.height(), n = img.channels();
    Image out(w, h, img.format());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = img.pixel(0, y);
        std::uint8_t* d = out.pixel(0, h - 1 - y);
        for (int x = 0; x < w; ++x) std::memcpy(d + (w - 1 - x) * n, s + x * n, n);
    }
    return out;
}

// Canvas of the turned layer: ceiling minus floor of the turned corners, per axis.
std::pair<double, double> corner_extent(double w, double h, double m0, double m1, double m2, double m3, double m4,
                                        double m5) {
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (const auto& p : corners) {
        const double px = m0 * p[0] + m1 * p[1] + m2, py = m3 * p[0] + m4 * p[1] + m5;
        min_x = std::min(min_x, px);
        max_x = std::max(max_x, px);
        min_y = std::min(min_y, py);
        max_y = std::max(max_y, py);
    }
    return {std::ceil(max_x) - std::floor(min_x), std::ceil(max_y) - std::floor(min_y)};
}

}  // namespace

std::pair<double, double> rotated_layer_size(double w, double h, double degrees) {
    if (!std::isfinite(degrees)) throw Error("Ungültiger Drehwinkel.");
    const double a = angle_mod_360(degrees);
    if (a == 0.0 || a == 180.0) return {w, h};
    if (a == 90.0 || a == 270.0) return {h, w};
    const double rad = a * std::numbers::pi / 180.0;
    const double c = round15(std::cos(rad)), s = round15(std::sin(rad));
    const double cx = w / 2.0, cy = h / 2.0;
    return corner_extent(w, h, c, -s, c * -cx + -s * -cy + cx, s, c, s * -cx + c * -cy + cy);
}

Image rotate_layer(const Image& img, double degrees, Rgba fill) {
    if (!std::isfinite(degrees)) throw Error("Ungültiger Drehwinkel.");
    const double a = angle_mod_360(degrees);
    if (a == 0.0 || img.empty()) return img;
    if (a == 180.0) return half_turn(img);
    if (a == 90.0) return quarter_turn(img, true);
    if (a == 270.0) return quarter_turn(img, false);

    const int w = img.width(), h = img.height(), n = img.channels();
    const double rad = a * std::numbers::pi / 180.0;
    const double c = round15(std::cos(rad)), s = round15(std::sin(rad));
    // Inverse mapping, result -> source: a turn by -a. On screen (y down) a positive angle turns
    // counter-clockwise, so a source point right of the centre ends up above it.
    const double m0 = c, m1 = -s, m3 = s, m4 = c;
    const double cx = w / 2.0, cy = h / 2.0;
    double m2 = m0 * -cx + m1 * -cy + cx;
    double m5 = m3 * -cx + m4 * -cy + cy;

    const auto [nw, nh] = corner_extent(w, h, m0, m1, m2, m3, m4, m5);
    check_image_size(static_cast<long long>(nw), static_cast<long long>(nh));
    const int W = static_cast<int>(nw), H = static_cast<int>(nh);
    // Shift so that the result's centre (W/2, H/2) lands on the layer's centre.
    {
        const double tx = -(W - w) / 2.0, ty = -(H - h) / 2.0;
        const double n2 = m0 * tx + m1 * ty + m2, n5 = m3 * tx + m4 * ty + m5;
        m2 = n2;
        m5 = n5;
    }

    Image out(W, H, img.format(), fill);
    for (int y = 0; y < H; ++y) {
        const double yc = y + 0.5;
        std::uint8_t* d = out.pixel(0, y);
        for (int x = 0; x < W; ++x, d += n) {
            const double xc = x + 0.5;
            const double sx = m0 * xc + m1 * yc + m2, sy = m3 * xc + m4 * yc + m5;
            if (sx < 0.0 || sy < 0.0 || sx >= w || sy >= h) continue;
            const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
            std::memcpy(d, img.pixel(ix, iy), n);
        }
    }
    return out;
}

// ---- resampling ----------------------------------------------------------------------------

namespace {

double bicubic_kernel(double x) {
    constexpr double A = -0.5;
    x = std::fabs(x);
    if (x < 1.0) return ((A + 2.0) * x - (A + 3.0)) * x * x + 1.0;
    if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * A;
    return 0.0;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos_kernel(double x) {
    if (-3.0 <= x && x < 3.0) return sinc(x) * sinc(x / 3.0);
    return 0.0;
}

// The taps of every output column (or row): first source index, count and normalised weights.
struct Taps {
    std::vector<int> first, count;
    std::vector<float> weights;  // `stride` per output index
    int stride = 0;
};

Taps make_taps(int in_size, int out_size, Resample method) {
    Taps t;
    t.first.resize(out_size);
    t.count.resize(out_size);
    if (in_size == out_size) {  // the kernels are 1 at 0 and 0 at every other whole offset
        t.stride = 1;
        t.weights.assign(out_size, 1.0f);
        for (int i = 0; i < out_size; ++i) {
            t.first[i] = i;
            t.count[i] = 1;
        }
        return t;
    }
    const double base_support = method == Resample::Lanczos ? 3.0 : 2.0;
    double (*kernel)(double) = method == Resample::Lanczos ? lanczos_kernel : bicubic_kernel;
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(1.0, scale);  // shrinking widens the support
    const double support = base_support * filter_scale;
    t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.weights.assign(static_cast<std::size_t>(out_size) * t.stride, 0.0f);
    std::vector<double> w(t.stride);
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        int lo = static_cast<int>(std::floor(centre - support + 0.5));
        int hi = static_cast<int>(std::floor(centre + support + 0.5));
        lo = std::max(lo, 0);
        hi = std::min(hi, in_size);
        const int cnt = std::max(0, std::min(hi - lo, t.stride));
        double sum = 0.0;
        for (int k = 0; k < cnt; ++k) {
            w[k] = kernel((lo + k - centre + 0.5) / filter_scale);
            sum += w[k];
        }
        t.first[i] = lo;
        t.count[i] = cnt;
        float* dst = &t.weights[static_cast<std::size_t>(i) * t.stride];
        for (int k = 0; k < cnt; ++k) dst[k] = static_cast<float>(sum != 0.0 ? w[k] / sum : 0.0);
    }
    return t;
}

inline std::uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(std::lrint(v));
}

// Four lanes in one SSE register (GCC/Clang vector extension): RGB and RGBA pixels are filtered
// as one vector per tap, which keeps a large picture shown small within a preview refresh.
typedef float v4 __attribute__((vector_size(16)));

// A source row as float vectors. RGBA is premultiplied (colour * alpha, 0..255*255) so that
// transparent pixels add nothing to their neighbours; RGB gets a zero fourth lane.
typedef std::int32_t v4i __attribute__((vector_size(16)));

void load_row(const std::uint8_t* s, int w, PixelFormat f, v4* out) {
    if (f == PixelFormat::RGBA) {
        int x = 0;
#ifdef __SSE2__
        // Four pixels per step; the scalar form below spends most of its time moving lanes.
        const __m128i zero = _mm_setzero_si128();
        const __m128 colour_lanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
        const __m128 alpha_one = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
        for (; x + 3 < w; x += 4, s += 16) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
            const __m128i q[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                  _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
            for (int i = 0; i < 4; ++i) {
                const __m128 v = _mm_cvtepi32_ps(q[i]);
                const __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
                const __m128 m = _mm_or_ps(_mm_and_ps(a, colour_lanes), alpha_one);  // (a, a, a, 1)
                _mm_storeu_ps(reinterpret_cast<float*>(&out[x + i]), _mm_mul_ps(v, m));
            }
        }
#endif
        for (; x < w; ++x, s += 4) {
            const std::int32_t a = s[3];
            out[x] = __builtin_convertvector((v4i{s[0] * a, s[1] * a, s[2] * a, a}), v4);
        }
    } else {
        for (int x = 0; x < w; ++x, s += 3) out[x] = __builtin_convertvector((v4i{s[0], s[1], s[2], 0}), v4);
    }
}

// Horizontal pass of one row that load_row has prepared (padded with zeros so that every
// output may run over the full tap stride; the weights past its count are zero). Four outputs
// at a time keep four independent sums going.
template <class T>
void filter_row(const T* row, const Taps& tx, int w, T* o) {
    const int taps = tx.stride;
    int x = 0;
    for (; x + 3 < w; x += 4) {
        const float* w0 = &tx.weights[static_cast<std::size_t>(x) * taps];
        const float *w1 = w0 + taps, *w2 = w1 + taps, *w3 = w2 + taps;
        const T *s0 = row + tx.first[x], *s1 = row + tx.first[x + 1];
        const T *s2 = row + tx.first[x + 2], *s3 = row + tx.first[x + 3];
        T a0{}, a1{}, a2{}, a3{};
        for (int k = 0; k < taps; ++k) {
            a0 += w0[k] * s0[k];
            a1 += w1[k] * s1[k];
            a2 += w2[k] * s2[k];
            a3 += w3[k] * s3[k];
        }
        o[x] = a0;
        o[x + 1] = a1;
        o[x + 2] = a2;
        o[x + 3] = a3;
    }
    for (; x < w; ++x) {
        const float* wt = &tx.weights[static_cast<std::size_t>(x) * taps];
        const T* s = row + tx.first[x];
        T acc{};
        for (int k = 0; k < taps; ++k) acc += wt[k] * s[k];
        o[x] = acc;
    }
}

// Separable convolution, horizontal pass then vertical. The horizontally filtered rows live in a
// ring just large enough for one output row's taps, so memory stays small for any size.
// `load` turns source row y into T values; `store` writes one output row of sums as bytes.
template <class T, class Load, class Store>
void convolve(int in_w, int in_h, int w, int h, const Taps& tx, const Taps& ty, Load load, Store store) {
    std::vector<T> row(static_cast<std::size_t>(in_w) + tx.stride, T{});
    const int ring_rows = std::min(in_h, ty.stride);
    std::vector<T> ring(static_cast<std::size_t>(ring_rows) * w);
    std::vector<T> acc(w);
    int next = 0;  // next source row to filter horizontally
    for (int y = 0; y < h; ++y) {
        const int first = ty.first[y], count = ty.count[y];
        for (next = std::max(next, first); next < first + count; ++next) {
            load(next, row.data());
            filter_row(row.data(), tx, w, &ring[static_cast<std::size_t>(next % ring_rows) * w]);
        }
        std::fill(acc.begin(), acc.end(), T{});
        const float* wt = &ty.weights[static_cast<std::size_t>(y) * ty.stride];
        for (int k = 0; k < count; ++k) {
            const float wk = wt[k];
            const T* s = &ring[static_cast<std::size_t>((first + k) % ring_rows) * w];
            for (int x = 0; x < w; ++x) acc[x] += wk * s[x];
        }
        store(y, acc.data());
    }
}

// `load` gives source row y as load_row would give it for a picture in `format`.
template <class Load>
Image resample_colour(int in_w, int in_h, PixelFormat format, int w, int h, const Taps& tx, const Taps& ty, Load load) {
    const bool premul = format == PixelFormat::RGBA;
    Image out(w, h, format);
    const auto store = [&](int y, const v4* acc) {
        std::uint8_t* d = out.pixel(0, y);
        for (int x = 0; x < w; ++x) {
            const v4 p = acc[x];
            if (!premul) {
                d[0] = to_byte(p[0]);
                d[1] = to_byte(p[1]);
                d[2] = to_byte(p[2]);
                d += 3;
                continue;
            }
            const std::uint8_t alpha = to_byte(p[3]);
            if (alpha == 0) {
                d[0] = d[1] = d[2] = d[3] = 0;
            } else {
                const float inv = 1.0f / p[3];
                d[0] = to_byte(p[0] * inv);
                d[1] = to_byte(p[1] * inv);
                d[2] = to_byte(p[2] * inv);
                d[3] = alpha;
            }
            d += 4;
        }
    };
    convolve<v4>(in_w, in_h, w, h, tx, ty, load, store);
    return out;
}

Image resample_colour(const Image& img, int w, int h, const Taps& tx, const Taps& ty) {
    const auto load = [&](int y, v4* row) { load_row(img.pixel(0, y), img.width(), img.format(), row); };
    return resample_colour(img.width(), img.height(), img.format(), w, h, tx, ty, load);
}

[[noreturn]] void out_of_memory(int w, int h) {
    throw Error("Zu wenig Speicher, um das Bild auf " + std::to_string(w) + " × " + std::to_string(h) +
                " Pixel zu skalieren.");
}

Image resample_grey(const Image& img, int w, int h, const Taps& tx, const Taps& ty) {
    Image out(w, h, PixelFormat::L);
    const auto load = [&](int y, float* row) {
        const std::uint8_t* s = img.pixel(0, y);
        for (int x = 0; x < img.width(); ++x) row[x] = s[x];
    };
    const auto store = [&](int y, const float* acc) {
        std::uint8_t* d = out.pixel(0, y);
        for (int x = 0; x < w; ++x) d[x] = to_byte(acc[x]);
    };
    convolve<float>(img.width(), img.height(), w, h, tx, ty, load, store);
    return out;
}

Image resize_nearest(const Image& img, int w, int h) {
    const int n = img.channels();
    // Source index floor((i + 0.5) * src / dst), in integers so that exact hits stay exact.
    auto index = [](long long i, long long src, long long dst) {
        return static_cast<int>(std::min(src - 1, ((2 * i + 1) * src) / (2 * dst)));
    };
    std::vector<int> xs(w);
    for (int x = 0; x < w; ++x) xs[x] = index(x, img.width(), w) * n;
    Image out(w, h, img.format());
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = img.pixel(0, index(y, img.height(), h));
        std::uint8_t* d = out.pixel(0, y);
        for (int x = 0; x < w; ++x, d += n) std::memcpy(d, s + xs[x], n);
    }
    return out;
}

}  // namespace

Image resize(const Image& img, int w, int h, Resample method) {
    check_image_size(w, h);
    if (img.empty()) throw Error("Ein leeres Bild kann nicht skaliert werden.");
    if (w == img.width() && h == img.height()) return img;
    if (method == Resample::Nearest) return resize_nearest(img, w, h);
    try {
        const Taps tx = make_taps(img.width(), w, method);
        const Taps ty = make_taps(img.height(), h, method);
        if (img.format() == PixelFormat::L) return resample_grey(img, w, h, tx, ty);
        return resample_colour(img, w, h, tx, ty);
    } catch (const std::bad_alloc&) {
        out_of_memory(w, h);
    }
}

Image resize_two_colours(const Image& grey, Rgba dark, Rgba light, int w, int h, Resample method) {
    check_image_size(w, h);
    if (grey.format() != PixelFormat::L || grey.empty() || method == Resample::Nearest ||
        (w == grey.width() && h == grey.height()))
        throw Error("Interner Fehler: zweifarbiges Skalieren ohne Faltung.");
    try {
        const Taps tx = make_taps(grey.width(), w, method);
        const Taps ty = make_taps(grey.height(), h, method);
        // The two colours as load_row makes them of an RGBA pixel.
        const auto premultiplied = [](Rgba c) {
            const std::int32_t a = c.a;
            return __builtin_convertvector((v4i{c.r * a, c.g * a, c.b * a, a}), v4);
        };
        const v4 colours[2] = {premultiplied(light), premultiplied(dark)};
        const auto load = [&](int y, v4* row) {
            const std::uint8_t* s = grey.pixel(0, y);
            for (int x = 0; x < grey.width(); ++x) row[x] = colours[s[x] < 128 ? 1 : 0];
        };
        return resample_colour(grey.width(), grey.height(), PixelFormat::RGBA, w, h, tx, ty, load);
    } catch (const std::bad_alloc&) {
        out_of_memory(w, h);
    }
}

}  // namespace vellora
