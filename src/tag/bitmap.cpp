#include "tag/bitmap.h"

#include <algorithm>
#include <cstring>

#include "common/display.h"
#include "common/error.h"

namespace vellora {

namespace {

// Luminance above 128 after ties-to-even rounding of 0.299 R + 0.587 G + 0.114 B is, for 8-bit
// channels, exactly the integer test 299 R + 587 G + 114 B > 128500; the weighted channels come
// from small tables (cheaper than three multiplications per pixel).
struct LumaTables {
    std::uint32_t r[256] = {}, g[256] = {}, b[256] = {};
    constexpr LumaTables() {
        for (std::uint32_t v = 0; v < 256; ++v) {
            r[v] = 299 * v;
            g[v] = 587 * v;
            b[v] = 114 * v;
        }
    }
};
constexpr LumaTables kLuma;

// Column x of the display fills bytes 16 * (295 - x) onward, from its bottom pixel up, the first
// pixel in bit 7; so byte k of every column holds rows 127 - 8k down to 120 - 8k. Those eight rows
// are shifted into one accumulator per column, row by row, then spread out to the columns.
template <int C>
void pack(const std::uint8_t* px, std::uint8_t* out) {
    std::uint8_t acc[DISPLAY_W];
    for (int k = 0; k < DISPLAY_H / 8; ++k) {
        std::memset(acc, 0, sizeof acc);
        for (int b = 0; b < 8; ++b) {
            const std::uint8_t* p = px + static_cast<std::size_t>(DISPLAY_H - 1 - 8 * k - b) * DISPLAY_W * C;
            for (int x = 0; x < DISPLAY_W; ++x, p += C) {
                const std::uint32_t lum = C == 1 ? kLuma.r[p[0]] + kLuma.g[p[0]] + kLuma.b[p[0]]
                                                 : kLuma.r[p[0]] + kLuma.g[p[1]] + kLuma.b[p[2]];
                acc[x] = static_cast<std::uint8_t>((acc[x] << 1) | (lum > 128500u));
            }
        }
        for (int x = 0; x < DISPLAY_W; ++x) out[16 * (DISPLAY_W - 1 - x) + k] = acc[x];
    }
}

}  // namespace

Bytes image_to_display_bitmap(const Image& img) {
    // The composed picture already has the display size; only other pictures are converted and
    // resized (grey and RGBA are read in place, alpha ignored as in the RGB conversion).
    Image resized;
    const Image* src = &img;
    if (img.width() != DISPLAY_W || img.height() != DISPLAY_H) {
        if (img.empty()) throw Error("Das Bild ist leer und kann nicht gesendet werden");
        resized = resize(img.format() == PixelFormat::RGB ? img : to_rgb(img), DISPLAY_W, DISPLAY_H, Resample::Bicubic);
        src = &resized;
    }
    Bytes out(DISPLAY_BITMAP_BYTES);
    switch (src->format()) {
        case PixelFormat::L: pack<1>(src->data(), out.data()); break;
        case PixelFormat::RGB: pack<3>(src->data(), out.data()); break;
        case PixelFormat::RGBA: pack<4>(src->data(), out.data()); break;
    }
    return out;
}

Image display_bitmap_to_image(const Bytes& bitmap) {
    Image out(DISPLAY_W, DISPLAY_H, PixelFormat::L, OPAQUE_WHITE);
    for (int x = 0; x < DISPLAY_W; ++x) {
        for (int k = 0; k < DISPLAY_H / 8; ++k) {
            const std::size_t at = 16 * static_cast<std::size_t>(DISPLAY_W - 1 - x) + static_cast<std::size_t>(k);
            if (at >= bitmap.size()) continue;
            const std::uint8_t byte = bitmap[at];
            for (int b = 0; b < 8; ++b)
                if (!(byte & (0x80 >> b))) out.pixel(x, DISPLAY_H - 1 - 8 * k - b)[0] = 0;
        }
    }
    return out;
}

Bytes inkbridge_frame(const Bytes& payload, std::size_t offset) {
    Bytes frame(FRAME_SIZE, 0);
    frame[0] = 0xA6;
    frame[1] = 0xF0;
    frame[2] = 0xFF;
    if (offset < payload.size()) {
        const std::size_t n = std::min(FRAME_PAYLOAD, payload.size() - offset);
        std::memcpy(frame.data() + 3, payload.data() + offset, n);
    }
    return frame;
}

}  // namespace vellora
