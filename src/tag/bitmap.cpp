#include "tag/bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/error.h"
#include "render/render.h"

namespace vellora {

namespace {

// Luminance above 128 after ties-to-even rounding of 0.299 R + 0.587 G + 0.114 B is, for 8-bit
// channels, exactly this integer test; no floating point needed.
inline std::uint8_t is_white(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint8_t>(299u * r + 587u * g + 114u * b > 128500u);
}

// One flag byte (0 or 1) per pixel, row by row; the channel count is a template parameter so the
// compiler can vectorise the row loop.
template <int C>
void white_flags(const std::uint8_t* px, std::uint8_t* flags) {
    constexpr int n = DISPLAY_W * DISPLAY_H;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* p = px + static_cast<std::size_t>(i) * C;
        if constexpr (C == 1)
            flags[i] = is_white(p[0], p[0], p[0]);
        else
            flags[i] = is_white(p[0], p[1], p[2]);
    }
}

}  // namespace

Bytes image_to_dmn_bytes(const Image& img) {
    // The composed picture already has the display size; only other pictures are converted and
    // resized (grey and RGBA are read in place, alpha ignored as in the RGB conversion).
    Image resized;
    const Image* src = &img;
    if (img.width() != DISPLAY_W || img.height() != DISPLAY_H) {
        if (img.empty()) throw Error("Das Bild ist leer und kann nicht gesendet werden");
        resized = resize(img.format() == PixelFormat::RGB ? img : to_rgb(img), DISPLAY_W, DISPLAY_H,
                         Resample::Bicubic);
        src = &resized;
    }

    alignas(64) static thread_local std::array<std::uint8_t, DISPLAY_W * DISPLAY_H> flags;
    switch (src->format()) {
        case PixelFormat::L: white_flags<1>(src->data(), flags.data()); break;
        case PixelFormat::RGB: white_flags<3>(src->data(), flags.data()); break;
        case PixelFormat::RGBA: white_flags<4>(src->data(), flags.data()); break;
    }

    // Column x fills bytes 16 * (295 - x) onward, from its bottom pixel up, first pixel in bit 7.
    // Byte k of every column holds rows 127 - 8k down to 120 - 8k, so those eight rows are
    // shifted into one accumulator per column (a loop over whole rows, which vectorises) and
    // then spread out to their columns.
    Bytes out(DMN_BYTES);
    std::array<std::uint8_t, DISPLAY_W> acc;
    for (int k = 0; k < DISPLAY_H / 8; ++k) {
        acc.fill(0);
        for (int b = 0; b < 8; ++b) {
            const std::uint8_t* row = flags.data() + (DISPLAY_H - 1 - 8 * k - b) * DISPLAY_W;
            for (int x = 0; x < DISPLAY_W; ++x) acc[x] = static_cast<std::uint8_t>((acc[x] << 1) | row[x]);
        }
        for (int x = 0; x < DISPLAY_W; ++x) out[16 * (DISPLAY_W - 1 - x) + k] = acc[x];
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
