#pragma once
// The clipboard and dropped files, without the toolkit: what a copy puts on the clipboard, and
// the records that pasting or dropping what another program offers gives. The window only moves
// bytes between the toolkit's clipboard and these functions.
//
// Our own objects travel as a layout text (the records with their pictures embedded, their
// stacking order) under OBJECTS_MIME_TYPE, beside a plain text of what they say; pasting reads
// that text with every check of a layout file, so a clipboard from another program (or another
// version of this one) can do no more than a file could.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "document/record.h"

namespace vellora {

class RenderContext;

inline constexpr std::string_view OBJECTS_MIME_TYPE = "application/x-vellora-objects";

// What pasting the same objects again moves them by, right and down, while copies lie there.
inline constexpr int PASTE_OFFSET = 10;
// A text pasted as a text object: far more than a label can show, little enough to render.
inline constexpr std::size_t MAX_PASTED_TEXT_BYTES = 64 * 1024;
// Picture bytes from the clipboard (a 12-megapixel PNG is about 30 MB).
inline constexpr std::size_t MAX_PASTED_PICTURE_BYTES = 128ULL << 20;

// What a copy puts on the clipboard.
struct CopiedObjects {
    std::string objects;     // OBJECTS_MIME_TYPE
    std::string plain_text;  // text/plain: the texts and codes, top to bottom; else the kinds
};

// The objects with these ids (in their stacking order, whatever the order of `ids`); none when
// no id names an object. A picture given by a path is read now (vellora::Error when it cannot).
std::optional<CopiedObjects> copy_objects(const Document& doc, const std::vector<std::string>& ids);

// What the clipboard or a drop offers, as the window read it. Pasting takes the first of these
// that is there: our objects, a picture's bytes, files, a text.
struct ClipboardOffer {
    std::optional<std::string> objects;  // OBJECTS_MIME_TYPE
    std::optional<Bytes> picture;        // image/png, image/jpeg, ... (any format the decoders read)
    std::vector<std::string> files;      // the local files of file URLs
    std::optional<std::string> text;     // text/plain, UTF-8
};

// The records that pasting the offer into `doc` adds, front-most first, each with a new id
// (unique in `doc`). Our objects keep their place unless copies of them already lie there; then
// they move by PASTE_OFFSET right and down, as often as needed. A foreign picture becomes a
// picture object fitted into the display and centred on it, a text a text object. Nothing usable
// gives no records. A refused offer throws vellora::Error with the message the user sees.
// Pictures are checked by decoding them through `context` as the preview draws them, and kept
// there for its next composition, so pasting decodes each picture once (none: a context of its
// own, which keeps nothing).
std::vector<Record> paste_records(const ClipboardOffer& offer, const Document& doc, RenderContext* context = nullptr);

// A picture object of these bytes (checked by decoding them, through `context` as above), at the
// picture's own size when it fits the display, else scaled down to fit; centred on the display
// point (cx, cy), or on the display without one. vellora::Error (the decoder's German reason)
// when the bytes are no picture.
Record picture_record_from_bytes(Bytes bytes, const std::string& name, std::optional<std::pair<int, int>> centre = {},
                                 RenderContext* context = nullptr);
// The scale in per cent that fits a picture of this size into the display: 100 where it fits.
std::int64_t fitting_picture_scale(int width, int height);

// What a file dropped onto the window is taken for, by its extension (any letter case).
enum class DroppedFile { picture, layout, table, other };
DroppedFile classify_dropped_file(const std::string& path);

}  // namespace vellora
