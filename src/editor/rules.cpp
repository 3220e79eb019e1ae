// The pure rules of the property panels: entry integers, barcode content filters and the hint.
#include <algorithm>
#include <limits>

#include "common/error.h"
#include "common/utf8.h"
#include "editor/editor.h"

namespace vellora {

namespace {

bool is_blank(char32_t c) { return is_unicode_space(c); }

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

std::string barcode_missing_hint(const Record* rec) try {
    if (!rec || read_kind(*rec) != ObjectKind::barcode) return {};
    // The type as stored, in its exact letter case: the hint follows what the generator draws.
    const BarcodeType type = read_barcode_type(*rec);
    std::size_t wanted = 0;
    switch (type) {
        case BarcodeType::ean13: wanted = 12; break;
        case BarcodeType::ean8: wanted = 7; break;
        default: return {};
    }
    // The EAN filter keeps the digits up to the wanted count.
    const std::size_t count = barcode_content_filter(type, read_text(*rec, "content", "")).size();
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
