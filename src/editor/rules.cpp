// The pure rules of the property panels: entry integers, barcode content filters and the hint.
#include <algorithm>
#include <limits>

#include "common/error.h"
#include "common/utf8.h"
#include "editor/editor.h"

namespace vellora {

namespace {

bool is_blank(char32_t c) { return is_unicode_space(c); }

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

std::optional<std::int64_t> parse_entry_integer(std::string_view text) {
    std::u32string s = utf8_to_u32(text);
    std::size_t a = 0, b = s.size();
    while (a < b && is_blank(s[a])) ++a;
    while (b > a && is_blank(s[b - 1])) --b;
    if (a == b) return std::nullopt;
    bool negative = false;
    if (s[a] == U'+' || s[a] == U'-') {
        negative = s[a] == U'-';
        ++a;
    }
    if (a == b) return std::nullopt;
    // Accumulated negatively so that the most negative value fits; a number beyond 64 bits is
    // refused like any other text that is no usable integer.
    std::int64_t value = 0;
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = a; i < b; ++i) {
        if (s[i] < U'0' || s[i] > U'9') return std::nullopt;
        const int d = static_cast<int>(s[i] - U'0');
        if (value < (min + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        if (value == min) return std::nullopt;
        value = -value;
    }
    return value;
}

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

std::string barcode_missing_hint(const Record* rec) try {
    if (!rec || read_kind(*rec) != ObjectKind::barcode) return {};
    // The type as stored, in its exact letter case: the hint follows what the generator draws.
    std::size_t wanted = 0;
    switch (read_barcode_type(*rec)) {
        case BarcodeType::ean13: wanted = 12; break;
        case BarcodeType::ean8: wanted = 7; break;
        default: return {};
    }
    const std::size_t count = digits_of(read_text(*rec, "content", ""), wanted).size();
    if (count >= wanted) return {};
    return std::to_string(wanted - count) + " fehlend";
} catch (const Error&) {
    // A value from a file that is no text: the view asks for the hint while painting.
    return {};
}

Panel panel_for_kind(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::rect: return Panel::rect;
        case ObjectKind::image: return Panel::image;
        case ObjectKind::qr: return Panel::qr;
        case ObjectKind::barcode: return Panel::barcode;
        case ObjectKind::text:
        case ObjectKind::other: break;
    }
    return Panel::text;
}

}  // namespace vellora
