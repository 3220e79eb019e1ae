// The barcode content filter, shared by the panel and the filling of fields.
#include "document/barcode_filter.h"

#include "common/utf8.h"

namespace vellora {

namespace {

// The upper-case form of one character as far as it matters for Code 39: every character whose
// full upper-case mapping contains a character of the Code 39 set. Everything else upper-cases
// to something outside that set (or is unchanged and then filtered on its own), so the filter
// sees the same result as with a complete Unicode mapping.
std::u32string code39_upper(char32_t c) {
    if (c >= U'a' && c <= U'z') return std::u32string(1, c - U'a' + U'A');
    switch (c) {
        case 0x00DF: return U"SS";       // sharp s
        case 0x0131: return U"I";        // dotless i
        case 0x017F: return U"S";        // long s
        case 0x0149: return U"\u02BCN";  // n preceded by apostrophe
        case 0x01F0: return U"J\u030C";  // j with caron
        case 0x1E96: return U"H\u0331";
        case 0x1E97: return U"T\u0308";
        case 0x1E98: return U"W\u030A";
        case 0x1E99: return U"Y\u030A";
        case 0x1E9A: return U"A\u02BE";
        case 0xFB00: return U"FF";
        case 0xFB01: return U"FI";
        case 0xFB02: return U"FL";
        case 0xFB03: return U"FFI";
        case 0xFB04: return U"FFL";
        case 0xFB05: return U"ST";
        case 0xFB06: return U"ST";
        default: return std::u32string(1, c);
    }
}

std::string digits_of(std::string_view text, std::size_t limit) {
    std::string out;
    for (char c : text) {
        if (out.size() >= limit) break;
        if (c >= '0' && c <= '9') out.push_back(c);
    }
    return out;
}

}  // namespace

std::string barcode_content_filter(BarcodeType type, std::string_view text) {
    switch (type) {
        case BarcodeType::ean13: return digits_of(text, 12);
        case BarcodeType::ean8: return digits_of(text, 7);
        case BarcodeType::itf: return digits_of(text, std::string::npos);
        case BarcodeType::code39: {
            static constexpr std::u32string_view allowed = U"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
            std::string out;
            for (char32_t c : utf8_to_u32(text))
                for (char32_t u : code39_upper(c))
                    if (allowed.find(u) != std::u32string_view::npos) out.push_back(static_cast<char>(u));
            return out;
        }
        case BarcodeType::code128:
        case BarcodeType::other: break;
    }
    std::string out;
    for (char c : text)
        if (c >= 32 && c <= 126) out.push_back(c);
    return out;
}

}  // namespace vellora
