#pragma once
// 8-bit images (grey, RGB, RGBA) and the operations the renderers build on.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

enum class PixelFormat { L = 1, RGB = 3, RGBA = 4 };

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba OPAQUE_BLACK{0, 0, 0, 255};
inline constexpr Rgba OPAQUE_WHITE{255, 255, 255, 255};
inline constexpr Rgba TRANSPARENT_BLACK{0, 0, 0, 0};
inline constexpr Rgba TRANSPARENT_WHITE{255, 255, 255, 0};

// No picture or layer may exceed these; a larger request fails with a German error instead of
// exhausting memory.
inline constexpr long long MAX_IMAGE_SIDE = 16384;
inline constexpr long long MAX_IMAGE_PIXELS = 64'000'000;

// Throws vellora::Error when w x h is not a size an image may have (non-positive or too large).
void check_image_size(long long w, long long h);

// Pixels are stored row by row, tightly packed, channels in the order of the format's name.
class Image {
public:
    Image() = default;
    Image(int width, int height, PixelFormat format, Rgba fill = TRANSPARENT_BLACK);

    int width() const { return w_; }
    int height() const { return h_; }
    PixelFormat format() const { return f_; }
    int channels() const { return static_cast<int>(f_); }
    bool empty() const { return w_ == 0 || h_ == 0; }

    std::uint8_t* data() { return px_.data(); }
    const std::uint8_t* data() const { return px_.data(); }
    std::size_t stride() const { return static_cast<std::size_t>(w_) * channels(); }
    std::uint8_t* pixel(int x, int y) { return px_.data() + (static_cast<std::size_t>(y) * w_ + x) * channels(); }
    const std::uint8_t* pixel(int x, int y) const {
        return px_.data() + (static_cast<std::size_t>(y) * w_ + x) * channels();
    }

    // Reads a pixel as RGBA (grey g -> (g, g, g, 255), RGB -> alpha 255).
    Rgba get(int x, int y) const;
    // Writes a pixel from RGBA (to grey: the BT.601 luma of the colour; alpha dropped where absent).
    void set(int x, int y, Rgba c);
    void fill(Rgba c);

    friend bool operator==(const Image&, const Image&) = default;

private:
    int w_ = 0, h_ = 0;
    PixelFormat f_ = PixelFormat::RGBA;
    std::vector<std::uint8_t> px_;
};

// A pixel rectangle, right and bottom exclusive.
struct Rect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int width() const { return x2 - x1; }
    int height() const { return y2 - y1; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// ---- codecs (Qt Gui underneath; nothing else sees Qt) ----------------------------------------
// Decoders give L, RGB or RGBA, whichever fits the file (any alpha channel gives RGBA). GIFs give
// their first frame. Failures throw vellora::Error with a German text.
Image decode_image(std::span<const std::uint8_t> bytes);
Image decode_image_file(const std::string& path);
// to_grey(decode_image(bytes)), pixel for pixel, without the colour copy in between where the
// decoder's own pixels allow (a photo): a third of the memory and time.
Image decode_grey(std::span<const std::uint8_t> bytes);
// decode_grey for one picture after another on one thread: the decoder's full-colour buffer is
// kept from one photo to the next of the same size, where a fresh one (48 MB for twelve
// megapixels) costs the system as much as a third of the decoding.
class GreyDecoder {
public:
    GreyDecoder();
    ~GreyDecoder();
    GreyDecoder(const GreyDecoder&) = delete;
    GreyDecoder& operator=(const GreyDecoder&) = delete;
    Image decode(std::span<const std::uint8_t> bytes);

private:
    struct Buffer;
    std::unique_ptr<Buffer> buffer_;
};
// The whole content of an image file, with the decoders' German errors for a missing file.
std::vector<std::uint8_t> read_image_file_bytes(const std::string& path);
// Only the pixel size, as cheaply as the format allows (for centring a new picture).
std::pair<int, int> image_file_size(const std::string& path);
std::vector<std::uint8_t> encode_png(const Image& img);
// Writes `text` to the process's stderr, also while decoders on other threads keep stderr quiet
// for their libraries' noise: the way for a program's own lines from worker threads.
void write_to_stderr(std::string_view text);

// ---- conversions ---------------------------------------------------------------------------
// Grey with the BT.601 weights 0.299 R + 0.587 G + 0.114 B, ignoring alpha.
Image to_grey(const Image& img);
// That grey for one colour: BT.601 in exact integer form (thousandths), rounded to nearest with
// exact halves to the even value like every other rounding in the program; grey inputs
// (r == g == b) stay as they are.
inline std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Rounded up from the half, then an exact half taken back to the even value: no branch, so
    // that a loop over a photo's pixels does not stall on each one.
    const std::uint32_t t = 299u * r + 587u * g + 114u * b + 500u;
    std::uint32_t q = t / 1000u;
    q -= (t == q * 1000u ? 1u : 0u) & q;
    return static_cast<std::uint8_t>(q);
}
Image to_rgb(const Image& img);   // alpha dropped
Image to_rgba(const Image& img);  // alpha 255 where absent

// ---- compositing ---------------------------------------------------------------------------
// Porter-Duff "over" of an RGBA src onto dst (RGBA or RGB) with src's top-left at (x, y); pixels
// outside dst are discarded. Over an opaque pixel each channel becomes
// dst * (1 - a) + src * a, a = alpha / 255, rounded to the nearest integer.
void alpha_composite(Image& dst, const Image& src, int x, int y);

// Replaces the alpha channel of an RGBA image by a grey mask of the same size.
void put_alpha(Image& rgba, const Image& mask);

// Sets every pixel of the inclusive rectangle (x1, y1)-(x2, y2), clipped, to c (no blending).
void fill_rect(Image& img, int x1, int y1, int x2, int y2, Rgba c);

// ---- geometry ------------------------------------------------------------------------------
// Counter-clockwise layer rotation by `degrees`: exact for multiples of 90, otherwise the canvas
// grows to the rotated corners (cos/sin rounded to 15 places), nearest neighbour at pixel centres,
// `fill` where the source lies outside. 0 gives the image unchanged.
Image rotate_layer(const Image& img, double degrees, Rgba fill);
// The size rotate_layer gives a w x h layer, without building it (for checks before the work).
std::pair<double, double> rotated_layer_size(double w, double h, double degrees);

enum class Resample { Nearest, Bicubic, Lanczos };
// Resizes to w x h. Bicubic (a = -0.5) and Lanczos (a = 3) are separable convolutions whose
// support widens with the shrink factor; RGBA is filtered in premultiplied form. Nearest samples
// at pixel centres.
Image resize(const Image& img, int w, int h, Resample method);
// resize() of the RGBA picture that is `dark` where `grey` is below 128 and `light` elsewhere,
// without making that picture (four times the grey's size): a picture's ink layer is such a
// picture, scaled. For Bicubic and Lanczos to another size.
Image resize_two_colours(const Image& grey, Rgba dark, Rgba light, int w, int h, Resample method);

Image mirror_left_right(const Image& img);
Image flip_top_bottom(const Image& img);
// Crops to r (clipped to the image; an empty result is an error).
Image crop(const Image& img, const Rect& r);
// Smallest rectangle holding every pixel with a non-zero value in any channel; none when all zero.
std::optional<Rect> tight_box(const Image& img);

}  // namespace vellora
