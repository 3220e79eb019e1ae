#pragma once
// The fields of each object kind that the property panels edit, in one table. The whole-number
// fields: the value a new record is created with, the value every reader takes when the key is
// missing, and the bounds the writers keep. Creation, the renderers, the panel commands, the
// panel fill and the resize all read it, so a default such as the text's font size 22 is written
// in one place. The on/off keys and the keys a button steps through a cycle of names follow.
#include <array>
#include <cstdint>
#include <limits>

#include "document/record.h"

namespace vellora {

struct NumberField {
    ObjectKind kind;
    const char* key;
    std::int64_t created;         // what the creating command stores
    std::int64_t fallback;        // what a reader takes when the key is missing
    std::int64_t minimum;         // the least a panel command stores
    bool raise_keeps_minimum;     // whether "+" also applies the minimum (the text panel's does not)
    std::int64_t resize_minimum;  // the least a resize drag stores
    // The most a panel command stores; a field with a maximum also steps from its stored value
    // taken into its bounds, so a value from a file past an end moves from that end.
    std::int64_t maximum = std::numeric_limits<std::int64_t>::max();
    std::int64_t step = 1;  // what one press of "-" or "+" changes
    bool bounded() const { return maximum != std::numeric_limits<std::int64_t>::max(); }
};

namespace fields {
inline constexpr NumberField FONT_SIZE{ObjectKind::text, "font_size", 22, 22, 0, false, 6};
inline constexpr NumberField LINE_GAP{ObjectKind::text, "line_gap", 8, 8, 0, false, 0};
inline constexpr NumberField RECT_WIDTH{ObjectKind::rect, "width", 120, 120, 4, true, 4};
inline constexpr NumberField RECT_HEIGHT{ObjectKind::rect, "height", 60, 60, 4, true, 4};
inline constexpr NumberField STROKE_WIDTH{ObjectKind::rect, "stroke_width", 2, 2, 0, true, 0};
// The picture panel's "Größe" goes down to 1 (a large photo pasted fits the display only below
// 5) and up to 1000, in steps of 5; a resize drag keeps at least 5.
inline constexpr NumberField IMAGE_SCALE{ObjectKind::image, "scale", 100, 100, 1, true, 5, 1000, 5};
inline constexpr NumberField QR_SCALE{ObjectKind::qr, "scale", 30, 50, 5, true, 5};
// A barcode without `width_scale` reads `scale` in its place, then this fallback.
inline constexpr NumberField BARCODE_WIDTH_SCALE{ObjectKind::barcode, "width_scale", 18, 100, 8, true, 8};
inline constexpr NumberField BARCODE_HEIGHT_SCALE{ObjectKind::barcode, "height_scale", 30, 100, 12, true, 12};
inline constexpr NumberField BARCODE_TEXT_SIZE{ObjectKind::barcode, "text_size", 12, 12, 6, true, 6};
// Optional keys: no creating command stores them, and a missing key means what the older
// layouts show. 0 is "off" for the fit width, and the plain picture for the two adjustments.
inline constexpr NumberField FIT_WIDTH{ObjectKind::text, "fit_width", 0, 0, 0, true, 0};
// The smallest size fit_width shrinks a text to; a text too wide even then keeps its width.
inline constexpr int FIT_SMALLEST_SIZE = 6;
// One step of 1 in 200 hardly moves a pixel of a dithered picture; 5 shows at every press.
inline constexpr NumberField BRIGHTNESS{ObjectKind::image,  "brightness",       0, 0, PICTURE_ADJUST_MIN, true,
                                        PICTURE_ADJUST_MIN, PICTURE_ADJUST_MAX, 5};
inline constexpr NumberField CONTRAST{ObjectKind::image,  "contrast",         0, 0, PICTURE_ADJUST_MIN, true,
                                      PICTURE_ADJUST_MIN, PICTURE_ADJUST_MAX, 5};
}  // namespace fields

// An on/off key, switched by a style or mode button; `fallback` is what a missing key means.
struct FlagField {
    ObjectKind kind;
    const char* key;
    bool fallback;
};

// A key that a button moves through a fixed cycle of names. A missing key counts as the first
// name, so the first press stores the second.
struct ChoiceField {
    ObjectKind kind;
    const char* key;
    std::array<const char*, 4> names;  // the cycle; places past its end are empty
    // A stored value outside the cycle: true counts it as the first name (a value of another type
    // too), false stores the first name (a value of another type is an error: nothing changes).
    bool unknown_is_first;
};

namespace fields {
inline constexpr FlagField BOLD{ObjectKind::text, "bold", false};
inline constexpr FlagField UNDERLINE{ObjectKind::text, "underline", false};
inline constexpr FlagField ITALIC{ObjectKind::text, "italic", false};
inline constexpr FlagField STRIKE{ObjectKind::text, "strike", false};
inline constexpr FlagField IMAGE_INVERT{ObjectKind::image, "invert", false};
inline constexpr FlagField QR_INVERT{ObjectKind::qr, "invert", false};
inline constexpr FlagField BARCODE_INVERT{ObjectKind::barcode, "invert", false};
inline constexpr FlagField BARCODE_SHOW_TEXT{ObjectKind::barcode, "show_text", true};

// Black turns white; white and anything else turn black.
inline constexpr ChoiceField TEXT_COLOUR{ObjectKind::text, "text_color_mode", {"black", "white"}, false};
// transparent -> white -> black -> transparent, for every kind that has a background.
inline constexpr ChoiceField TEXT_BACKGROUND{
    ObjectKind::text, "background_mode", {"transparent", "white", "black"}, false};
inline constexpr ChoiceField IMAGE_BACKGROUND{
    ObjectKind::image, "background_mode", {"transparent", "white", "black"}, false};
inline constexpr ChoiceField QR_BACKGROUND{ObjectKind::qr, "background_mode", {"transparent", "white", "black"}, false};
inline constexpr ChoiceField BARCODE_BACKGROUND{
    ObjectKind::barcode, "background_mode", {"transparent", "white", "black"}, false};
inline constexpr ChoiceField RECT_FILL{ObjectKind::rect, "fill_mode", {"black", "white", "transparent"}, false};
inline constexpr ChoiceField RECT_STROKE{ObjectKind::rect, "stroke_mode", {"transparent", "black", "white"}, false};
// The renderer draws a mode it does not know as "none", so the next press goes on from there.
inline constexpr ChoiceField DITHER{
    ObjectKind::image, "dither", {"none", "floyd-steinberg", "atkinson", "ordered"}, true};
}  // namespace fields

// The field's value in a record, with the field's fallback (conversion errors as read_int).
inline std::int64_t read_field(const Record& r, const NumberField& f) { return read_int(r, f.key, f.fallback); }

}  // namespace vellora
