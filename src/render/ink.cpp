#include <cstring>

#include "render/render.h"

namespace vellora {

Image ink_mask(const Image& grey_in) {
    const Image grey = to_grey(grey_in);
    Image m(grey.width(), grey.height(), PixelFormat::L);
    const std::size_t count = static_cast<std::size_t>(grey.width()) * grey.height();
    const std::uint8_t* s = grey.data();
    std::uint8_t* d = m.data();
    for (std::size_t i = 0; i < count; ++i) d[i] = s[i] < 128 ? 255 : 0;
    return m;
}

Rgba background_fill(const std::string& mode) {
    if (mode == "transparent") return TRANSPARENT_WHITE;
    if (mode == "white") return OPAQUE_WHITE;
    return OPAQUE_BLACK;
}

Image ink_recolour(const Image& grey, const Image& mask, const std::string& mode, bool invert) {
    const Rgba bg = mode == "white" ? OPAQUE_WHITE : mode == "black" ? OPAQUE_BLACK : TRANSPARENT_BLACK;
    const Rgba ink = invert ? OPAQUE_WHITE : OPAQUE_BLACK;
    Image out(grey.width(), grey.height(), PixelFormat::RGBA);
    // The mask holds only 0 and 255, so "ink over background" picks one of the two per pixel.
    const std::size_t count = static_cast<std::size_t>(grey.width()) * grey.height();
    const std::uint8_t* m = mask.data();
    std::uint8_t* d = out.data();
    for (std::size_t i = 0; i < count; ++i, d += 4) {
        const Rgba& c = m[i] ? ink : bg;
        d[0] = c.r; d[1] = c.g; d[2] = c.b; d[3] = c.a;
    }
    return out;
}

}  // namespace vellora
