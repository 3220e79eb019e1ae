/*
 * Splits a picture into ink and background by brightness, then paints both in chosen colours.
 * ink_mask yields one byte per pixel, which ink_recolour takes as the alpha of the ink over the
 * colour mode_colour gives for the background. corner_fill maps the same modes separately, for
 * areas outside a turned picture. The functions share no state.
 */
#include <cmath>
#include <cstring>

#include "common/error.h"

#include "render/render.h"

namespace vellora {

Image ink_mask(const Image& grey_in) {
    // Grey input is used as it is; anything else is converted first (no copy of a grey picture).
    Image converted;
    if (grey_in.format() != PixelFormat::L) converted = to_grey(grey_in);
    const Image& grey = grey_in.format() == PixelFormat::L ? grey_in : converted;
    Image m(grey.width(), grey.height(), PixelFormat::L);
    const std::size_t count = static_cast<std::size_t>(grey.width()) * grey.height();
    const std::uint8_t* s = grey.data();
    std::uint8_t* d = m.data();
    // The threshold is strict: grey 127 becomes ink (255), grey 128 becomes background (0).
    for (std::size_t i = 0; i < count; ++i) d[i] = s[i] < 128 ? 255 : 0;
    return m;
}

Rgba mode_colour(ColourMode mode) {
    switch (mode) {
        case ColourMode::white: return OPAQUE_WHITE;
        case ColourMode::black: return OPAQUE_BLACK;
        case ColourMode::transparent:
        case ColourMode::other: break;
    }
    // With no default label, a value outside the enumerators also ends here.
    return TRANSPARENT_BLACK;
}

Rgba corner_fill(ColourMode mode) {
    switch (mode) {
        case ColourMode::transparent: return TRANSPARENT_WHITE;
        case ColourMode::white: return OPAQUE_WHITE;
        case ColourMode::black:
        case ColourMode::other: break;
    }
    // Unlike in mode_colour, an unknown mode does not share the result of transparent here.
    return OPAQUE_BLACK;
}

Image ink_recolour(const Image& grey, const Image& mask, ColourMode mode, bool invert) {
    // The loop reads one mask byte per output pixel through a raw pointer, so format and size must
    // match first. Of grey, only the dimensions are used.
    if (mask.format() != PixelFormat::L || mask.width() != grey.width() || mask.height() != grey.height())
        throw Error("Interner Fehler: Maske passt nicht zum Bild.");
    const Rgba bg = mode_colour(mode);
    const Rgba ink = invert ? OPAQUE_WHITE : OPAQUE_BLACK;
    Image out(grey.width(), grey.height(), PixelFormat::RGBA);
    const std::size_t count = static_cast<std::size_t>(grey.width()) * grey.height();
    const std::uint8_t* m = mask.data();
    std::uint8_t* d = out.data();
    for (std::size_t i = 0; i < count; ++i, d += 4) {
        const unsigned a = m[i];
        if (a == 0 || a == 255) {
            // The ink mask holds only these two, so "ink over background" picks one of them.
            const Rgba& c = a ? ink : bg;
            d[0] = c.r;
            d[1] = c.g;
            d[2] = c.b;
            d[3] = c.a;
            continue;
        }
        // Any other mask value: Porter-Duff over of the opaque ink at alpha a.
        const double ia = a / 255.0, ba = bg.a / 255.0 * (1.0 - ia);
        // Here a is 1 to 254, so oa is above 0 and the division in ch is defined. Black ink at a =
        // 128 over opaque white gives oa = 1 and channels of 127; over transparent black the
        // colour stays the ink's and alpha is 128.
        const double oa = ia + ba;
        auto ch = [&](std::uint8_t ic, std::uint8_t bc) {
            return static_cast<std::uint8_t>(std::lround((ic * ia + bc * ba) / oa));
        };
        d[0] = ch(ink.r, bg.r);
        d[1] = ch(ink.g, bg.g);
        d[2] = ch(ink.b, bg.b);
        d[3] = static_cast<std::uint8_t>(std::lround(oa * 255.0));
    }
    return out;
}

}  // namespace vellora
