/*
 * Finds codes in a camera frame and returns their text as valid UTF-8. CodeReader::look scans a
 * grey copy with zbar, copies the symbols out and hands them to mark_symbols, which picks the one
 * to report and draws its marks into the caller's frame. look needs 8-bit BGR, and to_bgr_frame
 * brings other camera formats to it. In a build without zbar the constructor throws, so no reader
 * exists to look with.
 */
#include "camera/code_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#ifdef VELLORA_HAVE_ZBAR
#include <zbar.h>
#endif

#include "common/error.h"

namespace vellora {

// The lookup is exact and case-sensitive, so the keys must keep the spelling that symbology_name
// produces. The map is built once, on the first call.
const std::map<std::string, BarcodeType>& detected_type_map() {
    static const std::map<std::string, BarcodeType> map = {
        {"EAN13", BarcodeType::ean13},   {"EAN8", BarcodeType::ean8}, {"CODE128", BarcodeType::code128},
        {"CODE39", BarcodeType::code39}, {"I25", BarcodeType::itf},   {"INTERLEAVED 2 OF 5", BarcodeType::itf},
    };
    return map;
}

// A name outside the table, such as UPCA or CODE93, is no error: it becomes other, and its text is
// still used.
BarcodeType detected_kind(std::string_view type_name) {
    const auto& map = detected_type_map();
    const auto it = map.find(std::string(type_name));
    return it == map.end() ? BarcodeType::other : it->second;
}

// Copies well-formed sequences and drops bytes that belong to none. For the bytes 41 C3 28 42, C3
// wants a second byte from 80 to BF, finds 28 and is dropped alone; 28 is then looked at afresh,
// and the result is "A(B".
std::string keep_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<std::uint8_t>(bytes[i]);
        // Stays 0 for bytes that cannot start a character (80 to C1, F5 to FF), which makes the
        // check below fail.
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 < 0x80) len = 1;
        else if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            // A second byte below 90 would be an overlong form of a character under U+10000.
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        }
        // A sequence cut off by the end of the input fails here, before a byte past the end is
        // read.
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<std::uint8_t>(bytes[i + k]);
            ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            ++i;  // drop the offending byte, resynchronise on the next
        }
    }
    return out;
}

// A frame that is already 8-bit with three channels comes back sharing its pixels, so drawing on
// the result also changes the argument. The other accepted formats get a new buffer.
cv::Mat to_bgr_frame(const cv::Mat& frame) {
    if (frame.empty()) return frame;
    cv::Mat eight_bit = frame;
    if (frame.depth() != CV_8U) frame.convertTo(eight_bit, CV_8U);
    cv::Mat bgr;
    switch (eight_bit.channels()) {
        case 1: cv::cvtColor(eight_bit, bgr, cv::COLOR_GRAY2BGR); break;
        case 4: cv::cvtColor(eight_bit, bgr, cv::COLOR_BGRA2BGR); break;
        case 3: bgr = eight_bit; break;
        default: throw Error("Das Kamerabild hat ein unbekanntes Format.");
    }
    return bgr;
}

namespace {

void draw_label(cv::Mat& bgr, const std::string& label) {
    cv::putText(bgr, label, cv::Point(12, 30), cv::FONT_HERSHEY_SIMPLEX, 0.8, MARK_COLOUR, MARK_THICKNESS);
}

}  // namespace

// Draws into bgr in place. An empty text in the result means nothing was read, even if outlines or
// rectangles show that a symbol was seen.
Detection mark_symbols(ScanKind kind, const std::vector<DecodedSymbol>& symbols, cv::Mat& bgr) {
    Detection found;
    if (kind == ScanKind::qr) {
        // One code per look, as a single QR detector gives: the first one zbar reports.
        if (symbols.empty()) return found;
        const DecodedSymbol& s = symbols.front();
        if (!s.polygon.empty()) {
            for (std::size_t i = 0; i < s.polygon.size(); ++i)
                cv::line(bgr, s.polygon[i], s.polygon[(i + 1) % s.polygon.size()], MARK_COLOUR, MARK_THICKNESS);
            found.outlines.push_back(s.polygon);
        }
        found.text = keep_valid_utf8(s.data);
        if (!found.text.empty()) {
            found.label = "QR erkannt";
            draw_label(bgr, found.label);
        }
        return found;
    }

    // A symbol without usable text is framed, and the search goes on. If the first of two has none
    // and the second reads, the result holds two rectangles and the text of the second.
    for (const DecodedSymbol& s : symbols) {
        if (!s.polygon.empty()) {
            // The smallest upright box around the points: (10,40), (90,42) and (50,38) give left
            // 10, top 38, width 80 and height 4.
            int left = s.polygon[0].x, top = s.polygon[0].y, right = left, bottom = top;
            for (const cv::Point& p : s.polygon) {
                left = std::min(left, p.x);
                top = std::min(top, p.y);
                right = std::max(right, p.x);
                bottom = std::max(bottom, p.y);
            }
            const cv::Rect rect(left, top, right - left, bottom - top);
            cv::rectangle(bgr, cv::Point(rect.x, rect.y), cv::Point(rect.x + rect.width, rect.y + rect.height),
                          MARK_COLOUR, MARK_THICKNESS);
            found.rectangles.push_back(rect);
        }
        const std::string text = keep_valid_utf8(s.data);
        if (text.empty()) continue;
        found.text = text;
        found.type_name = s.type_name;
        found.kind = detected_kind(found.type_name);
        found.label = found.type_name.empty() ? "Barcode erkannt" : found.type_name + " erkannt";
        draw_label(bgr, found.label);
        break;  // symbols after the first read one are neither marked nor read
    }
    return found;
}

#ifdef VELLORA_HAVE_ZBAR

namespace {

// The type table's spelling of zbar's symbologies; any other comes from zbar's own name.
std::string symbology_name(zbar::zbar_symbol_type_t type) {
    switch (type) {
        case zbar::ZBAR_EAN8: return "EAN8";
        case zbar::ZBAR_EAN13: return "EAN13";
        case zbar::ZBAR_UPCA: return "UPCA";
        case zbar::ZBAR_UPCE: return "UPCE";
        case zbar::ZBAR_EAN2: return "EAN2";
        case zbar::ZBAR_EAN5: return "EAN5";
        case zbar::ZBAR_I25: return "I25";
        case zbar::ZBAR_CODE39: return "CODE39";
        case zbar::ZBAR_CODE93: return "CODE93";
        case zbar::ZBAR_CODE128: return "CODE128";
        case zbar::ZBAR_CODABAR: return "CODABAR";
        case zbar::ZBAR_DATABAR: return "DATABAR";
        case zbar::ZBAR_DATABAR_EXP: return "DATABAR_EXP";
        case zbar::ZBAR_QRCODE: return "QRCODE";
        default: break;
    }
    // Without its hyphen and in capitals, "ISBN-13" becomes ISBN13; a null name gives an empty
    // string, for which mark_symbols has a general label. The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    const char* name = zbar::zbar_get_symbol_name(type);
    std::string out;
    for (const char* p = name ? name : ""; *p; ++p)
        if (*p != '-') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
    return out;
}

// May be empty when zbar reports no points; mark_symbols then draws no outline but still uses the
// text.
std::vector<cv::Point> location_polygon(const zbar::zbar_symbol_t* symbol) {
    std::vector<cv::Point> points;
    const unsigned count = zbar::zbar_symbol_get_loc_size(symbol);
    for (unsigned i = 0; i < count; ++i)
        points.emplace_back(zbar::zbar_symbol_get_loc_x(symbol, i), zbar::zbar_symbol_get_loc_y(symbol, i));
    return points;
}

}  // namespace

// Holds the one scanner, which look reuses for each frame until the destructor frees it.
struct CodeReader::Impl {
    zbar::zbar_image_scanner_t* scanner = nullptr;
};

CodeReader::CodeReader(ScanKind kind) : impl_(std::make_unique<Impl>()), kind_(kind) {
    impl_->scanner = zbar::zbar_image_scanner_create();
    if (!impl_->scanner) throw Error("Der Barcode-Decoder konnte nicht gestartet werden.");
    zbar::zbar_image_scanner_t* s = impl_->scanner;
    if (kind == ScanKind::qr) {
        // ZBAR_NONE addresses all symbologies at once, so it must come before the single settings;
        // the other way round it would switch QR off again. The same order matters in the other
        // branch.
        zbar::zbar_image_scanner_set_config(s, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
        zbar::zbar_image_scanner_set_config(s, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    } else {
        // Every symbology, UPC-A and UPC-E under their own names; book numbers stay EAN-13,
        // since the symbol on the book is one and the object wants its digits.
        zbar::zbar_image_scanner_set_config(s, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
        zbar::zbar_image_scanner_set_config(s, zbar::ZBAR_ISBN10, zbar::ZBAR_CFG_ENABLE, 0);
        zbar::zbar_image_scanner_set_config(s, zbar::ZBAR_ISBN13, zbar::ZBAR_CFG_ENABLE, 0);
    }
    // Raw bytes: zbar's character-set guess turns UTF-8 into Shift-JIS now and then.
    zbar::zbar_image_scanner_set_config(s, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
}

CodeReader::~CodeReader() {
    if (impl_ && impl_->scanner) zbar::zbar_image_scanner_destroy(impl_->scanner);
}

// An empty frame gives an empty Detection. Marks are drawn after the scan, which works on the grey
// copy, so they cannot disturb the decoding of this frame.
Detection CodeReader::look(cv::Mat& bgr) {
    if (bgr.empty()) return {};
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // zbar takes the pixels as one block without gaps between the rows, and a clone has none.
    if (!grey.isContinuous()) grey = grey.clone();

    zbar::zbar_image_t* image = zbar::zbar_image_create();
    // Y800 is plain grey with one byte per pixel, so total() below is also the length in bytes:
    // 640 by 480 gives 307200.
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, static_cast<unsigned>(grey.cols), static_cast<unsigned>(grey.rows));
    // zbar only reads the buffer, and `grey` outlives the image: no cleanup handler.
    zbar::zbar_image_set_data(image, grey.data, grey.total(), nullptr);
    const int count = zbar::zbar_scan_image(impl_->scanner, image);
    // Symbols belong to the image: copy what is needed before destroying it.
    std::vector<DecodedSymbol> symbols;
    // Zero means no symbol and a negative count an error; both leave the list empty, and the frame
    // counts as one without a code.
    if (count > 0) {
        for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image); s; s = zbar::zbar_symbol_next(s)) {
            // The data is taken with its length, since raw QR bytes may contain a zero that would
            // end a C string early.
            symbols.push_back({symbology_name(zbar::zbar_symbol_get_type(s)),
                               std::string(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s)),
                               location_polygon(s)});
        }
    }
    zbar::zbar_image_destroy(image);

    return mark_symbols(kind_, symbols, bgr);
}

#else

struct CodeReader::Impl {};
// Callers compile and link unchanged without zbar, but creating a reader fails with an Error they
// must expect.
CodeReader::CodeReader(ScanKind kind) : impl_(std::make_unique<Impl>()), kind_(kind) {
    throw Error("zbar ist nicht installiert.");
}
CodeReader::~CodeReader() = default;
Detection CodeReader::look(cv::Mat&) { return {}; }

#endif

}  // namespace vellora
