/*
 * Implements pixel access, filling and format conversion for tightly packed 8-bit images. Sized
 * images pass through the constructor, which checks the dimensions before it allocates, so the
 * loops here can walk the buffer with a plain pixel count. Conversions return a copy when the
 * format already matches and otherwise build a new image, while the fill and alpha functions
 * change their image in place. Colours turn grey through luma() alone, so set, fill and to_grey
 * agree on the same value.
 */
#include "raster/image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/error.h"

namespace vellora {

void check_image_size(long long w, long long h) {
    if (w <= 0 || h <= 0) throw Error("Ungültige Bildgröße " + std::to_string(w) + " × " + std::to_string(h) + ".");
    // The sides are tested first, so the product is formed only from values up to 16384 and cannot
    // overflow. The pixel limit still matters: 8000 × 8000 just passes, 16384 × 4000 does not.
    if (w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE || w * h > MAX_IMAGE_PIXELS)
        throw Error("Bild zu groß: " + std::to_string(w) + " × " + std::to_string(h) + " Pixel (höchstens " +
                    std::to_string(MAX_IMAGE_SIDE) + " je Seite und " + std::to_string(MAX_IMAGE_PIXELS / 1'000'000) +
                    " Millionen Pixel).");
}

Image::Image(int width, int height, PixelFormat format, Rgba fill_colour) : w_(width), h_(height), f_(format) {
    // Must come before the resize: a negative side converted to size_t would ask for a huge
    // buffer.
    check_image_size(width, height);
    px_.resize(static_cast<std::size_t>(w_) * h_ * channels());
    // The new pixels are zero already: a second pass over a photo's megabytes bought nothing.
    if (fill_colour != TRANSPARENT_BLACK) fill(fill_colour);
}

Rgba Image::get(int x, int y) const {
    const std::uint8_t* p = pixel(x, y);
    switch (f_) {
        case PixelFormat::L: return {p[0], p[0], p[0], 255};
        case PixelFormat::RGB: return {p[0], p[1], p[2], 255};
        case PixelFormat::RGBA: return {p[0], p[1], p[2], p[3]};
    }
    return {};
}

void Image::set(int x, int y, Rgba c) {
    std::uint8_t* p = pixel(x, y);
    switch (f_) {
        case PixelFormat::L: p[0] = luma(c.r, c.g, c.b); break;
        case PixelFormat::RGB:
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            break;
        case PixelFormat::RGBA:
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
            break;
    }
}

void Image::fill(Rgba c) {
    const int n = channels();
    std::uint8_t v[4] = {c.r, c.g, c.b, c.a};
    if (f_ == PixelFormat::L) v[0] = luma(c.r, c.g, c.b);
    // One repeated byte is enough for grey images, and for colours whose stored channels are all
    // equal. Opaque white qualifies in RGBA; opaque black does not, as its alpha differs, but it
    // does in RGB.
    if (n == 1 || (c.r == c.g && c.g == c.b && (n == 3 || c.a == c.r))) {
        std::fill(px_.begin(), px_.end(), v[0]);
        return;
    }
    // Write one pixel, then double the filled span: a few large copies instead of a byte loop.
    if (px_.empty()) return;
    std::memcpy(px_.data(), v, n);
    std::size_t done = n;
    while (done < px_.size()) {
        // Never more than is already filled, so source and target cannot overlap, as memcpy
        // requires. Five RGBA pixels grow as 4, 8, 16, 20 bytes.
        const std::size_t step = std::min(done, px_.size() - done);
        std::memcpy(px_.data() + done, px_.data(), step);
        done += step;
    }
}

Image to_grey(const Image& img) {
    if (img.format() == PixelFormat::L) return img;
    Image out(img.width(), img.height(), PixelFormat::L);
    const int n = img.channels();
    const std::uint8_t* s = img.data();
    std::uint8_t* d = out.data();
    const std::size_t count = static_cast<std::size_t>(img.width()) * img.height();
    for (std::size_t i = 0; i < count; ++i, s += n) d[i] = luma(s[0], s[1], s[2]);
    return out;
}

namespace {

// A copy in RGB or RGBA: grey goes to all three colours, an alpha of the copy is opaque.
Image with_colours(const Image& img, PixelFormat format) {
    // Throws for an image without pixels, because the constructor rejects a zero side.
    Image out(img.width(), img.height(), format);
    const int n = img.channels();
    const int m = out.channels();
    const std::uint8_t* s = img.data();
    std::uint8_t* d = out.data();
    const std::size_t count = static_cast<std::size_t>(img.width()) * img.height();
    for (std::size_t i = 0; i < count; ++i, s += n, d += m) {
        if (n == 1) {
            d[0] = d[1] = d[2] = s[0];
        } else {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
        if (m == 4) d[3] = 255;
    }
    return out;
}

}  // namespace

Image to_rgb(const Image& img) {
    if (img.format() == PixelFormat::RGB) return img;
    return with_colours(img, PixelFormat::RGB);
}

Image to_rgba(const Image& img) {
    if (img.format() == PixelFormat::RGBA) return img;
    return with_colours(img, PixelFormat::RGBA);
}

void put_alpha(Image& rgba, const Image& mask) {
    // Checked before any write, so a mismatch leaves the picture untouched.
    if (rgba.format() != PixelFormat::RGBA || mask.format() != PixelFormat::L || rgba.width() != mask.width() ||
        rgba.height() != mask.height())
        throw Error("Interner Fehler: Maske passt nicht zum Bild.");
    const std::size_t count = static_cast<std::size_t>(rgba.width()) * rgba.height();
    std::uint8_t* d = rgba.data();
    const std::uint8_t* m = mask.data();
    for (std::size_t i = 0; i < count; ++i) d[i * 4 + 3] = m[i];
}

void fill_rect(Image& img, int x1, int y1, int x2, int y2, Rgba c) {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    // The corners are inclusive, hence the - 1: in a width of 10, -3 to 20 becomes 0 to 9. A
    // rectangle wholly outside or reversed ends with start above end and draws nothing. The
    // clipping is needed because set() does not check its coordinates.
    x2 = std::min(x2, img.width() - 1);
    y2 = std::min(y2, img.height() - 1);
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) img.set(x, y, c);
}

}  // namespace vellora
