// The value readers: every key of a record is read through these, so a record from a file may
// lack keys or hold numbers as text and still render the way its author meant.
#include "document/record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/arith.h"
#include "common/error.h"
#include "common/utf8.h"

namespace vellora {

namespace {

// The value under `key`, or nullptr when it is missing or null.
const Record* find_value(const Record& r, std::string_view key) {
    // A value that is not an object counts as having no keys, so the readers take their fallback
    // instead of failing.
    if (!r.is_object()) return nullptr;
    auto it = r.find(std::string(key));
    if (it == r.end() || it->is_null()) return nullptr;
    return &*it;
}

// How an unusable value is shown in an error: texts quoted and shortened, the rest by kind.
std::string describe(const Record& v) {
    if (v.is_string()) {
        // Measured in code points rather than bytes, so the cut cannot split a multi-byte
        // character. A text of 40 is shown whole; one of 41 shows its first 40 and the ellipsis.
        std::u32string s = utf8_to_u32(v.get_ref<const std::string&>());
        constexpr std::size_t kMax = 40;
        std::string shown = s.size() > kMax ? u32_to_utf8(s.substr(0, kMax)) + "…" : u32_to_utf8(s);
        return "\"" + shown + "\"";
    }
    if (v.is_array()) return "eine Liste";
    if (v.is_object()) return "ein JSON-Objekt";
    // Caught before dump, which would list a binary value byte by byte. What remains for dump is a
    // number or a boolean.
    if (v.is_binary()) return "ein Binärwert";
    return v.dump();
}

// The readers try each type they accept and end here; noreturn is what lets them finish without a
// return statement.
[[noreturn]] void fail(std::string_view key, const Record& v, std::string_view what) {
    throw Error("Ungültiger Wert für „" + std::string(key) + "“: " + describe(v) + " ist " + std::string(what) + ".");
}

// Both `whole` and `value` are filled on success, so read_int and read_float share one parser. For
// text with a fraction or exponent, `whole` is derived from `value` by trunc_to_int.
struct ParsedNumber {
    bool integral = false;  // written without fraction or exponent, and fits in 64 bits
    std::int64_t whole = 0;
    double value = 0.0;
};

// A plain comparison, since std::isdigit depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number written as text: optional sign, digits with an optional fraction, optional exponent,
// surrounding white space allowed. Words such as "nan" or "inf", hexadecimal and digit
// separators are not numbers here.
std::optional<ParsedNumber> parse_number_text(std::string_view raw) {
    // The form is checked by hand first and from_chars only converts afterwards. On its own,
    // from_chars would accept "inf" and "nan".
    const std::string s = strip_unicode(raw);
    std::size_t i = 0;
    const std::size_t n = s.size();
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t body = i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(s[i])) {
        ++i;
        ++int_digits;
    }
    bool has_point = false, has_exponent = false, negative_exponent = false;
    if (i < n && s[i] == '.') {
        has_point = true;
        ++i;
        while (i < n && is_digit(s[i])) {
            ++i;
            ++frac_digits;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while an empty text,
    // "-" and "." do not.
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        has_exponent = true;
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < n && is_digit(s[i])) {
            ++i;
            ++exp_digits;
        }
        // An exponent mark needs digits after it: "1e3" passes, "1e" and "1e+" do not.
        if (exp_digits == 0) return std::nullopt;
    }
    // The whole text must be used up, which turns away "12px", "1,5", "1 000" and "0x10".
    if (i != n) return std::nullopt;

    // from_chars takes neither a leading '+' nor the locale into account, which is what we want.
    std::string digits = (negative ? "-" : "") + s.substr(body);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    ParsedNumber out;
    // Plain digits are tried as an integer first, because a double is exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992. Digits too long for 64 bits fall
    // through to the double below, with `integral` left false.
    if (!has_point && !has_exponent) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && p == last) {
            out.integral = true;
            out.whole = v;
            out.value = static_cast<double>(v);
            return out;
        }
    }
    double d = 0.0;
    auto [p, ec] = std::from_chars(first, last, d);
    // from_chars reports both cases with the same error and leaves `d` unchanged, so the
    // exponent's sign decides: "1e-400" becomes 0.0, "-1e-400" becomes -0.0, and "1e400" is no
    // number.
    if (ec == std::errc::result_out_of_range) {
        // Too small to represent is simply zero; too large has no finite value.
        if (has_exponent && negative_exponent) d = negative ? -0.0 : 0.0;
        else return std::nullopt;
    } else if (ec != std::errc() || p != last) {
        return std::nullopt;
    }
    if (!std::isfinite(d)) return std::nullopt;
    out.value = d;
    out.whole = trunc_to_int(d);
    return out;
}

// A bare cast would make large values negative: 18446744073709551615 would turn into -1. Here
// anything above the signed maximum becomes that maximum.
std::int64_t clamp_unsigned(std::uint64_t u) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
}

// Numbers as a user would write them: whole values without a fraction.
std::string number_text(const Record& v) {
    // is_number_integer is true for unsigned values as well, hence the second test; without it a
    // large unsigned value would be printed as negative.
    if (v.is_number_integer() && !v.is_number_unsigned()) return std::to_string(v.get<std::int64_t>());
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    const double d = v.get<double>();
    // Handled before dump, which writes "null" for values that are not finite.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // 3.0 becomes "3" and 2.5 goes on to dump. The bound keeps the cast well inside 64 bits.
    if (d == std::trunc(d) && std::fabs(d) < 1e16) return std::to_string(static_cast<std::int64_t>(d));
    return v.dump();  // shortest text that reads back as the same double
}

}  // namespace

// The fallback covers only a missing or null value; one that cannot be read as a number throws
// Error. Callers that change a document should therefore read first, as duplicate_selected does.
// The unsigned test must come before the integer test, which also accepts unsigned values and
// would skip the clamp.
std::int64_t read_int(const Record& r, std::string_view key, std::int64_t fallback) {
    const Record* v = find_value(r, key);
    if (!v) return fallback;
    if (v->is_number_unsigned()) return clamp_unsigned(v->get<std::uint64_t>());
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) return trunc_to_int(v->get<double>());
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_string()) {
        if (auto p = parse_number_text(v->get_ref<const std::string&>())) return p->whole;
    }
    fail(key, *v, "keine Zahl");
}

// Accepts the same types as read_int but keeps the fraction: the text "2.5" gives 2.5. Text too
// large for a double, such as "1e400", throws like any other unusable text.
double read_float(const Record& r, std::string_view key, double fallback) {
    const Record* v = find_value(r, key);
    if (!v) return fallback;
    if (v->is_number()) return v->get<double>();
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_string()) {
        if (auto p = parse_number_text(v->get_ref<const std::string&>())) return p->value;
    }
    fail(key, *v, "keine Zahl");
}

// Numbers and texts follow different rules: any number other than zero is true, but a text must be
// one of the listed words. The number 2 is true, the text "2" throws, and " JA " is true after
// stripping and lowering.
bool read_flag(const Record& r, std::string_view key, bool fallback) {
    const Record* v = find_value(r, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    if (v->is_number_float()) return v->get<double>() != 0.0;
    if (v->is_string()) {
        const std::string w = ascii_lower(strip_unicode(v->get_ref<const std::string&>()));
        if (w == "true" || w == "1" || w == "yes" || w == "ja" || w == "on") return true;
        if (w == "false" || w == "0" || w == "no" || w == "nein" || w == "off") return false;
    }
    fail(key, *v, "kein Wahrheitswert");
}

// Numbers are accepted so that a text field holding 5.0 reads as "5". Lists, objects and binary
// values throw.
std::string read_text(const Record& r, std::string_view key, std::string_view fallback) {
    const Record* v = find_value(r, key);
    if (!v) return std::string(fallback);
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number()) return number_text(*v);
    if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
    fail(key, *v, "kein Text");
}

// A key that holds null counts as absent here too, in step with the readers' fallbacks.
bool has_key(const Record& r, std::string_view key) { return find_value(r, key) != nullptr; }

// Unlike the other readers it does not throw for a wrong type: a missing value and one that is not
// binary both give nullopt. The cast takes the SharedBytes part of the library's binary value and
// leaves its subtype behind.
std::optional<SharedBytes> read_bytes(const Record& r, std::string_view key) {
    const Record* v = find_value(r, key);
    if (!v || !v->is_binary()) return std::nullopt;
    return static_cast<const SharedBytes&>(v->get_binary());
}

Record make_binary(Bytes b) { return Record::binary(SharedBytes(std::move(b))); }
Record make_binary(SharedBytes b) { return Record::binary(std::move(b)); }

namespace {

// Two values compared key for key (in the same order) and item for item; `same_leaf` decides
// for two values of which neither is an object or an array.
template <typename Leaves>
bool same_tree(const Record& a, const Record& b, const Leaves& same_leaf) {
    // Once this has passed, both sides are the same sort of container or neither is one, so the
    // tests below need to look at `a` alone.
    if (a.is_object() != b.is_object() || a.is_array() != b.is_array()) return false;
    if (a.is_object()) {
        // Equal sizes are what allow `j` to advance without an end check of its own. Keys are
        // compared by position, so the same keys stored in another order count as different.
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !same_tree(i.value(), j.value(), same_leaf)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_tree(a[i], b[i], same_leaf)) return false;
        return true;
    }
    return same_leaf(a, b);
}

// Stricter than ==: a signed 1, an unsigned 1 and 1.0 are three different types and so three
// different values.
bool same_leaf(const Record& a, const Record& b) {
    if (a.type() != b.type()) return false;
    if (a.is_number_float()) {
        // Comparing the bits keeps 0.0 and -0.0 apart and lets a NaN equal an identical NaN; ==
        // would decide both the other way.
        const double x = a.get<double>(), y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

}  // namespace

bool same_value(const Record& a, const Record& b) { return same_tree(a, b, same_leaf); }

// Loosens same_value in one point: a signed and an unsigned integer of equal value match, since
// both are written with the same digits. 5 and 5.0 still differ.
bool saves_the_same(const Record& a, const Record& b) {
    return same_tree(a, b, [](const Record& x, const Record& y) {
        if (x.is_number_integer() && y.is_number_integer() && x.is_number_unsigned() != y.is_number_unsigned()) {
            const Record& signed_value = x.is_number_unsigned() ? y : x;
            const Record& unsigned_value = x.is_number_unsigned() ? x : y;
            const std::int64_t v = signed_value.get<std::int64_t>();
            // The sign is tested before the cast, as -1 would otherwise match the unsigned
            // 18446744073709551615.
            return v >= 0 && static_cast<std::uint64_t>(v) == unsigned_value.get<std::uint64_t>();
        }
        return same_leaf(x, y);
    });
}

// ---- closed sets ----------------------------------------------------------------------------

ObjectKind read_kind(const Record& r) {
    // Names match exactly, so "Text" is `other`, as is a missing type. Error comes only from
    // read_text, when the type is a list, an object or binary; kind_of turns that into `other` too
    // and also accepts a null pointer.
    const std::string t = read_text(r, "type", "");
    if (t == "text") return ObjectKind::text;
    if (t == "image") return ObjectKind::image;
    if (t == "rect") return ObjectKind::rect;
    if (t == "qr") return ObjectKind::qr;
    if (t == "barcode") return ObjectKind::barcode;
    return ObjectKind::other;
}

ObjectKind kind_of(const Record* rec) {
    if (!rec) return ObjectKind::other;
    try {
        return read_kind(*rec);
    } catch (const Error&) {
        return ObjectKind::other;
    }
}

ColourMode read_colour_mode(const Record& r, std::string_view key, ColourMode fallback) {
    // Tested separately so that a missing key gives the caller's fallback while an unknown name
    // gives `other`.
    if (!has_key(r, key)) return fallback;
    const std::string m = read_text(r, key, "");
    if (m == "black") return ColourMode::black;
    if (m == "white") return ColourMode::white;
    if (m == "transparent") return ColourMode::transparent;
    return ColourMode::other;
}

Align read_align(const Record& r) {
    // A missing key and an unknown name both end at left.
    const std::string a = read_text(r, "align", "links");
    if (a == "zentriert") return Align::centre;
    if (a == "rechtsbuendig") return Align::right;
    return Align::left;
}

BarcodeType barcode_type_from_name(std::string_view name, NameCase match) {
    // With NameCase::any, "EAN13" is found as ean13; otherwise only the lower-case spelling
    // matches and the result is `other`.
    const std::string n = match == NameCase::any ? ascii_lower(name) : std::string(name);
    if (n == "code128") return BarcodeType::code128;
    if (n == "code39") return BarcodeType::code39;
    if (n == "ean13") return BarcodeType::ean13;
    if (n == "ean8") return BarcodeType::ean8;
    if (n == "itf") return BarcodeType::itf;
    return BarcodeType::other;
}

BarcodeType read_barcode_type(const Record& r, NameCase match) {
    return barcode_type_from_name(read_text(r, "barcode_type", "code128"), match);
}

DitherMode read_dither_mode(const Record& r) {
    // A value of another type (a number, a list) is an unknown mode as well, not an error.
    const Record* v = find_value(r, "dither");
    if (!v || !v->is_string()) return DitherMode::none;
    const std::string& m = v->get_ref<const std::string&>();
    if (m == "floyd-steinberg") return DitherMode::floyd_steinberg;
    if (m == "atkinson") return DitherMode::atkinson;
    if (m == "ordered") return DitherMode::ordered;
    return DitherMode::none;
}

std::string_view dither_mode_name(DitherMode mode) {
    // These names have to agree with read_dither_mode and with the cycle in fields::DITHER. The
    // return after the switch covers a value outside the enumerators.
    switch (mode) {
        case DitherMode::none: return "none";
        case DitherMode::floyd_steinberg: return "floyd-steinberg";
        case DitherMode::atkinson: return "atkinson";
        case DitherMode::ordered: return "ordered";
    }
    return "none";
}

// Display text only: read_dither_mode does not know these labels, so they must not be stored in a
// record.
std::string_view dither_mode_label(DitherMode mode) {
    switch (mode) {
        case DitherMode::none: return "Schwelle";
        case DitherMode::floyd_steinberg: return "Floyd-Steinberg";
        case DitherMode::atkinson: return "Atkinson";
        case DitherMode::ordered: return "Raster";
    }
    return "Schwelle";
}

// Steps in the same order as the names in fields::DITHER and wraps from ordered to none; a change
// to one cycle needs the same change in the other.
DitherMode next_dither_mode(DitherMode mode) {
    switch (mode) {
        case DitherMode::none: return DitherMode::floyd_steinberg;
        case DitherMode::floyd_steinberg: return DitherMode::atkinson;
        case DitherMode::atkinson: return DitherMode::ordered;
        case DitherMode::ordered: break;
    }
    return DitherMode::none;
}

int clamp_picture_adjustment(std::int64_t value) {
    // Clamped in 64 bits before narrowing; the other way round, 4294967301 would wrap to 5 and
    // pass as a small adjustment.
    return static_cast<int>(std::clamp<std::int64_t>(value, PICTURE_ADJUST_MIN, PICTURE_ADJUST_MAX));
}

// A number out of range moves to the nearest limit, while a value that is no number gives 0.
int read_picture_adjustment(const Record& r, std::string_view key) {
    try {
        return clamp_picture_adjustment(read_int(r, key, 0));
    } catch (const Error&) {
        return 0;  // no number: the default, like an unknown mode
    }
}

// Counterpart of read_kind: a name changed in one must change in the other, or new records are
// read back as `other`.
std::string_view kind_name(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::text: return "text";
        case ObjectKind::image: return "image";
        case ObjectKind::rect: return "rect";
        case ObjectKind::qr: return "qr";
        case ObjectKind::barcode: return "barcode";
        case ObjectKind::other: break;
    }
    return "";
}

std::string_view colour_mode_name(ColourMode mode) {
    switch (mode) {
        case ColourMode::black: return "black";
        case ColourMode::white: return "white";
        case ColourMode::transparent: return "transparent";
        case ColourMode::other: break;
    }
    return "";
}

// The stored names are these German words, and read_align compares with the same spellings. A
// mismatch would go unnoticed, because it reads unknown names as left.
std::string_view align_name(Align align) {
    switch (align) {
        case Align::left: return "links";
        case Align::centre: return "zentriert";
        case Align::right: return "rechtsbuendig";
    }
    return "";
}

// barcode_type_from_name must know each of these names, in lower case, for a stored type to be
// read back.
std::string_view barcode_type_name(BarcodeType type) {
    switch (type) {
        case BarcodeType::code128: return "code128";
        case BarcodeType::code39: return "code39";
        case BarcodeType::ean13: return "ean13";
        case BarcodeType::ean8: return "ean8";
        case BarcodeType::itf: return "itf";
        case BarcodeType::other: break;
    }
    return "";
}

}  // namespace vellora
