// Compositing and geometry on 8-bit images: over, crop, tight box, mirror, rotation, resampling.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
            d[0] = s[0]; d[1] = s[1]; d[2] = s[2];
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

}  // namespace

Image rotate_layer(const Image& img, double degrees, Rgba fill) {
    if (!std::isfinite(degrees)) throw Error("Ungültiger Drehwinkel.");
    const double a = angle_mod_360(degrees);
    if (a == 0.0 || img.empty()) return img;
    if (a == 180.0) return half_turn(img);
    if (a == 90.0) return quarter_turn(img, true);
    if (a == 270.0) return quarter_turn(img, false);

    const int w = img.width(), h = img.height(), n = img.channels();
    const double rad = a * M_PI / 180.0;
    const double c = round15(std::cos(rad)), s = round15(std::sin(rad));
    // Inverse mapping, result -> source: a turn by -a. On screen (y down) a positive angle turns
    // counter-clockwise, so a source point right of the centre ends up above it.
    const double m0 = c, m1 = -s, m3 = s, m4 = c;
    const double cx = w / 2.0, cy = h / 2.0;
    double m2 = m0 * -cx + m1 * -cy + cx;
    double m5 = m3 * -cx + m4 * -cy + cy;

    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    const double corners[4][2] = {{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}};
    for (const auto& p : corners) {
        const double px = m0 * p[0] + m1 * p[1] + m2, py = m3 * p[0] + m4 * p[1] + m5;
        min_x = std::min(min_x, px); max_x = std::max(max_x, px);
        min_y = std::min(min_y, py); max_y = std::max(max_y, py);
    }
    const double nw = std::ceil(max_x) - std::floor(min_x);
    const double nh = std::ceil(max_y) - std::floor(min_y);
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
    x *= M_PI;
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
        for (int i = 0; i < out_size; ++i) { t.first[i] = i; t.count[i] = 1; }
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

// Horizontal pass: bytes in, floats out. For RGBA the colour is premultiplied on the way in
// (scaled to 0..255*255), so transparent pixels add nothing to their neighbours.
template <int N, bool PREMUL>
void pass_horizontal(const Image& img, const Taps& t, int out_w, std::vector<float>& out) {
    const int h = img.height();
    out.resize(static_cast<std::size_t>(out_w) * h * N);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = img.pixel(0, y);
        float* o = &out[static_cast<std::size_t>(y) * out_w * N];
        for (int x = 0; x < out_w; ++x, o += N) {
            const float* w = &t.weights[static_cast<std::size_t>(x) * t.stride];
            const std::uint8_t* s = row + static_cast<std::size_t>(t.first[x]) * N;
            float acc[N] = {};
            for (int k = 0; k < t.count[x]; ++k, s += N) {
                if constexpr (PREMUL) {
                    const float wa = w[k] * s[3];
                    acc[0] += wa * s[0];
                    acc[1] += wa * s[1];
                    acc[2] += wa * s[2];
                    acc[3] += wa;
                } else {
                    for (int c = 0; c < N; ++c) acc[c] += w[k] * s[c];
                }
            }
            for (int c = 0; c < N; ++c) o[c] = acc[c];
        }
    }
}

// Vertical pass: floats in, bytes out (colour divided by alpha again for RGBA).
template <int N, bool PREMUL>
void pass_vertical(const std::vector<float>& in, int w, const Taps& t, Image& out) {
    const std::size_t row_len = static_cast<std::size_t>(w) * N;
    std::vector<float> acc(row_len);
    for (int y = 0; y < out.height(); ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* wts = &t.weights[static_cast<std::size_t>(y) * t.stride];
        for (int k = 0; k < t.count[y]; ++k) {
            const float wk = wts[k];
            const float* src = &in[static_cast<std::size_t>(t.first[y] + k) * row_len];
            for (std::size_t i = 0; i < row_len; ++i) acc[i] += wk * src[i];
        }
        std::uint8_t* d = out.pixel(0, y);
        if constexpr (PREMUL) {
            for (int x = 0; x < w; ++x, d += 4) {
                const float* p = &acc[static_cast<std::size_t>(x) * 4];
                const std::uint8_t alpha = to_byte(p[3]);
                if (alpha == 0) {
                    d[0] = d[1] = d[2] = d[3] = 0;
                    continue;
                }
                const float inv = 1.0f / p[3];
                d[0] = to_byte(p[0] * inv);
                d[1] = to_byte(p[1] * inv);
                d[2] = to_byte(p[2] * inv);
                d[3] = alpha;
            }
        } else {
            for (std::size_t i = 0; i < row_len; ++i) d[i] = to_byte(acc[i]);
        }
    }
}

template <int N, bool PREMUL>
Image resample(const Image& img, int w, int h, Resample method) {
    const Taps tx = make_taps(img.width(), w, method);
    const Taps ty = make_taps(img.height(), h, method);
    std::vector<float> mid;
    pass_horizontal<N, PREMUL>(img, tx, w, mid);
    Image out(w, h, img.format());
    pass_vertical<N, PREMUL>(mid, w, ty, out);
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
    switch (img.format()) {
        case PixelFormat::L: return resample<1, false>(img, w, h, method);
        case PixelFormat::RGB: return resample<3, false>(img, w, h, method);
        case PixelFormat::RGBA: return resample<4, true>(img, w, h, method);
    }
    return img;
}

}  // namespace vellora
