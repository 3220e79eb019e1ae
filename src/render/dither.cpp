// Brightness, contrast and dithering of a picture, in display pixels after its scaling and
// rotation, so that the pattern lands on the display as it is and the tag's threshold at 128
// leaves it alone.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/arith.h"
#include "common/error.h"
#include "render/render.h"

namespace vellora {

std::array<std::uint8_t, 256> tone_table(int brightness, int contrast) {
    const int b = clamp_picture_adjustment(brightness);
    const int c = clamp_picture_adjustment(contrast);
    std::array<std::uint8_t, 256> t{};
    for (int g = 0; g < 256; ++g) {
        double v;
        if (c == PICTURE_ADJUST_MAX) {
            v = g < 128 ? 0.0 : 255.0;  // the limit of the factor: the hard threshold of the ink mask
        } else {
            v = 128.0 + (g - 128) * (100.0 + c) / (100.0 - c);
        }
        v = std::clamp(static_cast<double>(round_half_even(v)), 0.0, 255.0);
        v += static_cast<double>(round_half_even(b * 255.0 / 100.0));
        t[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return t;
}

void apply_tone(Image& grey, int brightness, int contrast) {
    if (grey.format() != PixelFormat::L) throw Error("Interner Fehler: Helligkeit nur für Graubilder.");
    if (brightness == 0 && contrast == 0) return;
    const std::array<std::uint8_t, 256> t = tone_table(brightness, contrast);
    std::uint8_t* p = grey.data();
    const std::size_t n = static_cast<std::size_t>(grey.width()) * grey.height();
    for (std::size_t i = 0; i < n; ++i) p[i] = t[p[i]];
}

namespace {

// Tone-mapped grey of the picture's pixels and which of them belong to the picture (the corners
// a rotation adds do not, and take no part in the dithering).
struct Plane {
    int w = 0, h = 0;
    std::vector<std::uint8_t> grey, inside;
};

Plane plane_of(const Image& picture, int brightness, int contrast) {
    if (picture.format() != PixelFormat::RGBA) throw Error("Interner Fehler: Rasterbild ohne Alphakanal.");
    const std::array<std::uint8_t, 256> t = tone_table(brightness, contrast);
    Plane p;
    p.w = picture.width();
    p.h = picture.height();
    const std::size_t n = static_cast<std::size_t>(p.w) * p.h;
    p.grey.resize(n);
    p.inside.resize(n);
    const std::uint8_t* s = picture.data();
    for (std::size_t i = 0; i < n; ++i, s += 4) {
        p.grey[i] = t[s[0]];
        p.inside[i] = s[3] >= 128;
    }
    return p;
}

// Black where `ink` is set (1), white where it is 0; 2 marks a pixel outside the picture.
using Ink = std::vector<std::uint8_t>;

// Error diffusion, row by row from the left, in float. `taps` are (dx, dy, weight) with dy of
// 0, 1 or 2; error sent to a pixel outside the layer or outside the picture is dropped.
struct Tap {
    int dx, dy;
    float weight;
};

template <std::size_t N>
Ink diffuse(const Plane& p, const Tap (&taps)[N]) {
    constexpr int PAD = 2;
    const int row = p.w + 2 * PAD;
    std::vector<float> err(static_cast<std::size_t>(row) * 3, 0.0f);  // rows y, y + 1, y + 2
    Ink ink(p.grey.size());
    for (int y = 0; y < p.h; ++y) {
        float* r[3];
        for (int k = 0; k < 3; ++k) r[k] = err.data() + static_cast<std::size_t>((y + k) % 3) * row + PAD;
        const std::size_t base = static_cast<std::size_t>(y) * p.w;
        for (int x = 0; x < p.w; ++x) {
            if (!p.inside[base + x]) {
                ink[base + x] = 2;
                continue;
            }
            const float v = static_cast<float>(p.grey[base + x]) + r[0][x];
            const bool black = v < 128.0f;
            ink[base + x] = black;
            const float e = v - (black ? 0.0f : 255.0f);
            for (const Tap& t : taps) r[t.dy][x + t.dx] += e * t.weight;
        }
        // Row y is done: it becomes row y + 3, which starts without error. Error pushed past the
        // left or right edge lands in the padding, which is never read.
        std::fill_n(r[0] - PAD, row, 0.0f);
    }
    return ink;
}

// The 8 x 8 Bayer matrix: a pixel is black where its grey lies below 4 m + 2, so a grey g blacks
// out the share of the 64 cells whose threshold lies above it, about (255 - g) / 255.
constexpr std::uint8_t BAYER[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

Ink ordered(const Plane& p) {
    Ink ink(p.grey.size());
    for (int y = 0; y < p.h; ++y) {
        const std::size_t base = static_cast<std::size_t>(y) * p.w;
        for (int x = 0; x < p.w; ++x) {
            if (!p.inside[base + x]) {
                ink[base + x] = 2;
                continue;
            }
            ink[base + x] = p.grey[base + x] < 4 * BAYER[y & 7][x & 7] + 2;
        }
    }
    return ink;
}

Ink threshold(const Plane& p) {
    Ink ink(p.grey.size());
    for (std::size_t i = 0; i < ink.size(); ++i) ink[i] = p.inside[i] ? p.grey[i] < 128 : 2;
    return ink;
}

}  // namespace

Image dither_picture(const Image& picture, DitherMode mode, int brightness, int contrast, ColourMode background,
                     bool invert) {
    const Plane p = plane_of(picture, brightness, contrast);
    static constexpr Tap FLOYD_STEINBERG[] = {
        {1, 0, 7.0f / 16}, {-1, 1, 3.0f / 16}, {0, 1, 5.0f / 16}, {1, 1, 1.0f / 16}};
    // Six neighbours an eighth each: a quarter of the error is dropped on purpose, which keeps
    // highlights and shadows clean at the price of some contrast.
    static constexpr Tap ATKINSON[] = {{1, 0, 0.125f}, {2, 0, 0.125f}, {-1, 1, 0.125f},
                                       {0, 1, 0.125f}, {1, 1, 0.125f}, {0, 2, 0.125f}};
    Ink ink;
    switch (mode) {
        case DitherMode::floyd_steinberg: ink = diffuse(p, FLOYD_STEINBERG); break;
        case DitherMode::atkinson: ink = diffuse(p, ATKINSON); break;
        case DitherMode::ordered: ink = ordered(p); break;
        case DitherMode::none: ink = threshold(p); break;
    }
    // The picture's own pixels: ink over the background, as in the threshold path; the rest is
    // the corner colour a rotation gives the kind.
    const Rgba colours[3] = {mode_colour(background), invert ? OPAQUE_WHITE : OPAQUE_BLACK, corner_fill(background)};
    Image out(p.w, p.h, PixelFormat::RGBA);
    std::uint8_t* d = out.data();
    for (std::size_t i = 0; i < ink.size(); ++i, d += 4) {
        const Rgba& c = colours[ink[i]];
        d[0] = c.r;
        d[1] = c.g;
        d[2] = c.b;
        d[3] = c.a;
    }
    return out;
}

}  // namespace vellora
