#pragma once
// Object records: ordered JSON objects; an image's bytes are its binary value, held as a shared
// immutable buffer, so copying a record never copies its picture.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "document/shared_bytes.h"

namespace vellora {

// nlohmann's ordered_json with SharedBytes as its binary type.
using Record = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                    double, std::allocator, nlohmann::adl_serializer, SharedBytes>;

// The value readers. A missing key (or a JSON null) gives the fallback. Conversions follow what a
// user expects: a fraction where a whole number is wanted is truncated toward zero, a number
// written as text is read as that number, a flag accepts true/false, numbers and the usual words.
// A value that cannot be converted throws vellora::Error naming the key.
std::int64_t read_int(const Record& r, std::string_view key, std::int64_t fallback);
double read_float(const Record& r, std::string_view key, double fallback);
bool read_flag(const Record& r, std::string_view key, bool fallback);
std::string read_text(const Record& r, std::string_view key, std::string_view fallback);

// True when the record holds the key with a non-null value.
bool has_key(const Record& r, std::string_view key);

// The byte form of an image source (the record's own buffer), or none when the value is not
// binary.
std::optional<SharedBytes> read_bytes(const Record& r, std::string_view key);

// Builds a binary JSON value from bytes, or around a buffer that others hold as well.
Record make_binary(Bytes bytes);
Record make_binary(SharedBytes bytes);

// Equal values of equal types, keys in the same order, fractions bit for bit: what makes two
// records save to the same bytes and render the same (plain JSON equality takes 5 for 5.0,
// -0.0 for 0.0, and 2^53 + 1 for 2^53.0). Pictures compare by their bytes, at once when both
// hold the one buffer.
bool same_value(const Record& a, const Record& b);
// Whether two values write the same text: as same_value, except that a whole number read from a
// file (unsigned) and the same number written by a command (signed) are one.
bool saves_the_same(const Record& a, const Record& b);

// ---- the closed sets of values ------------------------------------------------------------
// Read here, once, into enums; everything past this point switches on them. `other` stands for
// a value outside the set (a record from a file may hold anything): each kind decides what that
// means, and the renderers keep their long-standing fallbacks for it.

// `type`. Anything but the five names is `other` (drawn by the text renderer).
enum class ObjectKind { text, image, rect, qr, barcode, other };
ObjectKind read_kind(const Record& r);
// The same where there may be no record: none, or a `type` that cannot be read as a text (a
// list from a file), is `other` as well.
ObjectKind kind_of(const Record* rec);

// `fill_mode`, `stroke_mode`, `background_mode` and `text_color_mode`. A missing key gives the
// fallback; a value other than the three names gives `other`.
enum class ColourMode { black, white, transparent, other };
ColourMode read_colour_mode(const Record& r, std::string_view key, ColourMode fallback);

// `align` ("links", "zentriert", "rechtsbuendig"); any other value aligns left.
enum class Align { left, centre, right };
Align read_align(const Record& r);

// `barcode_type`. The symbology and the content rules take the name exactly as stored; the
// minimum width table takes it in any letter case.
enum class BarcodeType { code128, code39, ean13, ean8, itf, other };
enum class NameCase { exact, any };
BarcodeType barcode_type_from_name(std::string_view name, NameCase match = NameCase::exact);
BarcodeType read_barcode_type(const Record& r, NameCase match = NameCase::exact);

// `dither` of a picture: how its grey becomes black and white. "none" is the plain threshold at
// 128; any other value, or none at all, means "none", so older layouts keep their look.
enum class DitherMode { none, floyd_steinberg, atkinson, ordered };
DitherMode read_dither_mode(const Record& r);
// The stored name ("none", "floyd-steinberg", "atkinson", "ordered") and the name the picture
// panel shows ("Schwelle", "Floyd-Steinberg", "Atkinson", "Raster").
std::string_view dither_mode_name(DitherMode mode);
std::string_view dither_mode_label(DitherMode mode);
// The mode after this one when the panel's button cycles: in the order above, back to "none".
DitherMode next_dither_mode(DitherMode mode);

// `brightness` and `contrast` of a picture: whole numbers from -100 to 100, 0 when missing.
// A value past either end is taken as that end; one that is no number at all falls back to 0,
// as an unknown mode does (a fraction is truncated toward zero, as every whole number is).
inline constexpr int PICTURE_ADJUST_MIN = -100;
inline constexpr int PICTURE_ADJUST_MAX = 100;
int clamp_picture_adjustment(std::int64_t value);
int read_picture_adjustment(const Record& r, std::string_view key);

// The names as records store them (`other` has none and gives "").
std::string_view kind_name(ObjectKind kind);
std::string_view colour_mode_name(ColourMode mode);
std::string_view align_name(Align align);
std::string_view barcode_type_name(BarcodeType type);

}  // namespace vellora
