/*
 * Turns pictures into something a barcode decoder can read and hands them to whichever decoders
 * were compiled in. The three decoder wrappers first make a grey copy with a white frame and then
 * let the library read that copy's buffer in place, so the copy has to live until the scan is
 * over. Without its library a wrapper still compiles and reports nothing found; the have_
 * functions tell that case from an unreadable code. The other functions make the inputs:
 * thresholded, enlarged or flattened pictures, a fixed QR symbol and the render of a single
 * record.
 */
#include "support/decode.h"

#include <stdexcept>

#include "render/render.h"

#ifdef VELLORA_HAVE_ZBAR
#include <zbar.h>
#endif
#ifdef VELLORA_HAVE_ZXING
// Has to stand before the include, because a header only sees the macros defined by the time it is
// read.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#endif
#ifdef VELLORA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace vellora::test {

Image tag_threshold(const Image& img) {
    Image out(img.width(), img.height(), PixelFormat::L);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const Rgba c = img.get(x, y);
            // The weights add up to 1000, so integers suffice and the limit means 128.5 on the 0
            // to 255 scale: grey 128 gives 128000 and turns black, grey 129 gives 129000 and turns
            // white.
            const unsigned lum = 299u * c.r + 587u * c.g + 114u * c.b;
            *out.pixel(x, y) = lum > 128500u ? 255 : 0;
        }
    return out;
}

Image enlarge_nearest(const Image& img, int factor) {
    if (factor < 1) throw std::invalid_argument("enlarge_nearest: factor < 1");
    Image out(img.width() * factor, img.height() * factor, img.format());
    const int n = img.channels();
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            // Integer division repeats each source pixel: with factor 3, output columns 0 to 2
            // read source column 0 and columns 3 to 5 read column 1.
            const std::uint8_t* s = img.pixel(x / factor, y / factor);
            std::uint8_t* d = out.pixel(x, y);
            for (int k = 0; k < n; ++k) d[k] = s[k];
        }
    return out;
}

Image over_white(const Image& layer) {
    // The base starts opaque white, so fully transparent parts of the layer end up white and
    // partly transparent ones are mixed with white.
    Image out(layer.width(), layer.height(), PixelFormat::RGB, OPAQUE_WHITE);
    alpha_composite(out, to_rgba(layer), 0, 0);
    return out;
}

namespace {

// Grey copy with a white frame of `margin` pixels: decoders need a quiet zone around a code.
Image grey_with_margin(const Image& img, int margin) {
    const Image grey = to_grey(img);
    // The margin counts on both sides: a 100 x 50 picture with margin 16 becomes 132 x 82, and its
    // pixel (0, 0) lands on (16, 16).
    Image out(grey.width() + 2 * margin, grey.height() + 2 * margin, PixelFormat::L, OPAQUE_WHITE);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) *out.pixel(x + margin, y + margin) = *grey.pixel(x, y);
    return out;
}

}  // namespace

bool have_zbar() {
#ifdef VELLORA_HAVE_ZBAR
    return true;
#else
    return false;
#endif
}

bool have_zxing() {
#ifdef VELLORA_HAVE_ZXING
    return true;
#else
    return false;
#endif
}

bool have_opencv() {
#ifdef VELLORA_HAVE_OPENCV
    return true;
#else
    return false;
#endif
}

std::vector<Decoded> zbar_decode(const Image& img, int margin) {
    std::vector<Decoded> found;
#ifdef VELLORA_HAVE_ZBAR
    const Image grey = grey_with_margin(img, margin);
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    // ZBAR_NONE as the symbology applies the setting to every symbology zbar knows.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    // Raw bytes: otherwise zbar guesses a character set and UTF-8 may come back as Shift-JIS.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    zbar::zbar_image_t* zimg = zbar::zbar_image_create();
    // Y800 is zbar's name for plain 8-bit grey, one byte per pixel, which is what the L copy
    // holds.
    zbar::zbar_image_set_format(zimg, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(zimg, static_cast<unsigned>(grey.width()), static_cast<unsigned>(grey.height()));
    // zbar only reads the buffer; no cleanup handler because `grey` outlives the scan.
    zbar::zbar_image_set_data(zimg, grey.data(), grey.stride() * grey.height(), nullptr);
    // The result is the number of symbols, 0 for none and negative for an error; the last two both
    // leave the list empty.
    if (zbar::zbar_scan_image(scanner, zimg) > 0) {
        for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(zimg); s; s = zbar::zbar_symbol_next(s)) {
            const char* data = zbar::zbar_symbol_get_data(s);
            const unsigned len = zbar::zbar_symbol_get_data_length(s);
            // The explicit length keeps zero bytes inside the data. The string is a copy, needed
            // because the symbol belongs to the image destroyed below.
            found.push_back({zbar::zbar_get_symbol_name(zbar::zbar_symbol_get_type(s)), std::string(data, len)});
        }
    }
    zbar::zbar_image_destroy(zimg);
    zbar::zbar_image_scanner_destroy(scanner);
#else
    (void)img;
    (void)margin;
#endif
    return found;
}

std::vector<Decoded> zxing_decode(const Image& img, int margin) {
    std::vector<Decoded> found;
#ifdef VELLORA_HAVE_ZXING
    const Image grey = grey_with_margin(img, margin);
    // The view borrows the buffer of `grey` and takes its stride, so bytes between the end of one
    // row and the start of the next are not read as pixels.
    const ZXing::ImageView view(grey.data(), grey.width(), grey.height(), ZXing::ImageFormat::Lum, grey.stride());
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    // One symbol: this version's search for several asserts when it compares two linear finds.
    const ZXing::Result r = ZXing::ReadBarcode(view, hints);
    if (r.isValid()) {
        // The raw bytes are used instead of the decoded text, so no character-set conversion comes
        // between the symbol and the test.
        const ZXing::ByteArray& bytes = r.bytes();
        found.push_back({ZXing::ToString(r.format()), std::string(bytes.begin(), bytes.end())});
    }
#else
    (void)img;
    (void)margin;
#endif
    return found;
}

bool opencv_qr_detect(const Image& img, int margin) {
#ifdef VELLORA_HAVE_OPENCV
    Image grey = grey_with_margin(img, margin);
    // The matrix wraps the grey buffer without copying it, and takes rows before columns, so the
    // height comes first.
    cv::Mat mat(grey.height(), grey.width(), CV_8UC1, grey.data(), grey.stride());
    cv::QRCodeDetector detector;
    std::vector<cv::Point2f> corners;
    return detector.detect(mat, corners) && corners.size() == 4;
#else
    (void)img;
    (void)margin;
    return false;
#endif
}

namespace {

// A version-1 symbol for "vellora" (level M), drawn module by module so the probe does not depend
// on the encoder under test.
const char* const REFERENCE_QR[] = {
    "#######....##.#######", "#.....#...###.#.....#", "#.###.#.#.....#.###.#", "#.###.#.###...#.###.#",
    "#.###.#.###.#.#.###.#", "#.....#.####..#.....#", "#######.#.#.#.#######", "........###..........",
    "#.#####..#.#..#####..", ".#.###..#.######.##.#", "#..#..###.#.#.##.###.", ".##.#..##..####..##.#",
    ".#.#.##.##..#..#...#.", "........##..#..###.##", "#######...##.#....##.", "#.....#.###....######",
    "#.###.#.##.#.#.#...#.", "#.###.#.#.#####.##...", "#.###.#.###.#.#...#..", "#.....#....####.###..",
    "#######.#.#.#...#..#.",
};

}  // namespace

Image reference_qr(int px) {
    const int n = 21;
    // The 21 modules get 4 white ones on each side, 29 in all: px = 4 gives a picture of 116 x 116
    // pixels.
    Image img((n + 8) * px, (n + 8) * px, PixelFormat::L, OPAQUE_WHITE);
    // Only dark modules are drawn, as the picture is already white. With px = 3 the module in
    // column 0 covers pixel columns 12 to 14.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (REFERENCE_QR[y][x] == '#')
                for (int dy = 0; dy < px; ++dy)
                    for (int dx = 0; dx < px; ++dx) *img.pixel((x + 4) * px + dx, (y + 4) * px + dy) = 0;
    return img;
}

Image compose_one(const Record& rec) {
    Document doc;
    Record r = rec;
    // The drawing order refers to objects by id, so the record needs one that both lists share. An
    // id the record already has is kept, and the caller's record stays unchanged because `r` is a
    // copy.
    if (!r.contains("id")) r["id"] = "0000c0de";
    const std::string id = r["id"].get<std::string>();
    doc.objects.push_back(r);
    doc.object_order.push_back(id);
    return build_current_image(doc);
}

}  // namespace vellora::test
