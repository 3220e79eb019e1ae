#include "editor/clipboard.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <new>
#include <set>
#include <unordered_set>

#include "common/arith.h"
#include "common/display.h"
#include "common/error.h"
#include "common/utf8.h"
#include "document/field_table.h"
#include "file/layout_file.h"
#include "raster/image.h"
#include "render/context.h"
#include "render/placement.h"

namespace vellora {

namespace {

constexpr std::string_view PICTURE_HEADING = "Bild konnte nicht eingefügt werden: ";
constexpr std::string_view OBJECTS_HEADING = "Die Objekte der Zwischenablage können nicht eingefügt werden: ";

std::string lower_extension(const std::string& path) {
    return ascii_lower(std::filesystem::path(path).extension().string());
}

std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The place of a record, or none where x or y cannot be read (such a record stays where it is).
std::optional<std::pair<std::int64_t, std::int64_t>> place_of(const Record& rec) {
    try {
        return std::pair{read_int(rec, "x", 0), read_int(rec, "y", 0)};
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The same object but for its id and place: every other key with the same value (a number read
// back from the clipboard's text may have another JSON type than the one in the layout).
bool same_but_place(const Record& a, const Record& b) {
    if (!a.is_object() || !b.is_object()) return false;
    const auto counted = [](const Record& r) {
        std::size_t n = 0;
        for (auto it = r.begin(); it != r.end(); ++it)
            if (it.key() != "id" && it.key() != "x" && it.key() != "y") ++n;
        return n;
    };
    if (counted(a) != counted(b)) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (it.key() == "id" || it.key() == "x" || it.key() == "y") continue;
        const auto other = b.find(it.key());
        if (other == b.end() || it.value() != *other) return false;
    }
    return true;
}

// How many times PASTE_OFFSET the records move: the first step at which none of them would
// land exactly on a copy of itself.
std::int64_t paste_steps(const std::vector<Record>& records, const Document& doc) {
    std::multimap<std::pair<std::int64_t, std::int64_t>, const Record*> by_place;
    for (const Record& rec : doc.objects)
        if (const auto p = place_of(rec)) by_place.emplace(*p, &rec);
    // Each step needs a copy at a new place, so there are never more steps than objects.
    for (std::int64_t k = 0; k <= static_cast<std::int64_t>(doc.objects.size()); ++k) {
        bool covered = false;
        for (const Record& rec : records) {
            const auto p = place_of(rec);
            if (!p) continue;
            const auto [from, to] = by_place.equal_range({p->first + k * PASTE_OFFSET, p->second + k * PASTE_OFFSET});
            for (auto it = from; it != to && !covered; ++it) covered = same_but_place(rec, *it->second);
            if (covered) break;
        }
        if (!covered) return k;
    }
    return static_cast<std::int64_t>(doc.objects.size()) + 1;
}

std::vector<Record> pasted_objects(const std::string& text, const Document& doc, RenderContext& context) {
    if (text.size() > MAX_LAYOUT_FILE_BYTES)
        throw Error(OBJECTS_HEADING, "sie sind größer als " + std::to_string(MAX_LAYOUT_FILE_BYTES >> 20) + " MB.");
    Document copied;
    try {
        copied = layout_from_text(text, context);
    } catch (const Error& e) {
        throw Error(OBJECTS_HEADING, e.what());
    }
    // In stacking order; an id listed twice (or two records with one id) gives one object each.
    std::vector<Record> records;
    std::vector<bool> taken(copied.objects.size(), false);
    for (const std::string& id : copied.object_order) {
        for (std::size_t i = 0; i < copied.objects.size(); ++i) {
            if (taken[i] || copied.objects[i]["id"].get_ref<const std::string&>() != id) continue;
            taken[i] = true;
            records.push_back(std::move(copied.objects[i]));
            break;
        }
    }
    const std::int64_t steps = paste_steps(records, doc);
    std::unordered_set<std::string> ids = taken_ids(doc);
    for (Record& rec : records) {
        rec["id"] = new_id_not_in(ids);
        if (steps == 0) continue;
        if (const auto p = place_of(rec)) {
            rec["x"] = p->first + steps * PASTE_OFFSET;
            rec["y"] = p->second + steps * PASTE_OFFSET;
        }
    }
    return records;
}

Record pasted_picture(Bytes bytes, const std::string& name, RenderContext& context) {
    if (bytes.size() > MAX_PASTED_PICTURE_BYTES)
        throw Error(PICTURE_HEADING,
                    "das Bild ist größer als " + std::to_string(MAX_PASTED_PICTURE_BYTES >> 20) + " MB.");
    try {
        return picture_record_from_bytes(std::move(bytes), name, std::nullopt, &context);
    } catch (const Error& e) {
        throw Error(PICTURE_HEADING, e.reason());
    } catch (const std::bad_alloc&) {
        throw Error(PICTURE_HEADING, "Nicht genügend Arbeitsspeicher.");
    }
}

Record pasted_text(std::string text, const Document& doc) {
    // Line breaks as the text box writes them; a final one (a copied line) is no empty line.
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            clean += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            clean += text[i];
        }
    }
    while (!clean.empty() && clean.back() == '\n') clean.pop_back();
    if (clean.size() > MAX_PASTED_TEXT_BYTES)
        throw Error("Der Text ist zu lang, um eingefügt zu werden: ein Textobjekt nimmt höchstens " +
                    std::to_string(MAX_PASTED_TEXT_BYTES / 1024) + " KB auf.");
    Record rec = make_text_record(doc);
    rec["text"] = std::move(clean);
    return rec;
}

std::string_view kind_label(const Record& rec) {
    switch (kind_of(&rec)) {
        case ObjectKind::image: return "Bild";
        case ObjectKind::rect: return "Rechteck";
        case ObjectKind::qr: return "QR-Code";
        case ObjectKind::barcode: return "Barcode";
        case ObjectKind::text:
        case ObjectKind::other: break;
    }
    return "Text";
}

// What an object says in plain text: a text's text, a code's content, else its kind.
std::string plain_text_of(const Record& rec) {
    std::string said;
    try {
        const ObjectKind kind = read_kind(rec);
        if (kind == ObjectKind::text || kind == ObjectKind::other) said = read_text(rec, "text", "");
        if (kind == ObjectKind::qr || kind == ObjectKind::barcode) said = read_text(rec, "content", "");
    } catch (const Error&) {
    }
    return said.empty() ? std::string(kind_label(rec)) : said;
}

}  // namespace

std::optional<CopiedObjects> copy_objects(const Document& doc, const std::vector<std::string>& ids) {
    const std::set<std::string> wanted(ids.begin(), ids.end());
    Document part;
    for (const std::string& id : doc.object_order)
        if (wanted.count(id) &&
            std::find(part.object_order.begin(), part.object_order.end(), id) == part.object_order.end())
            part.object_order.push_back(id);
    for (const Record& rec : doc.objects) {
        const std::string* id = record_id(rec);
        if (id && std::find(part.object_order.begin(), part.object_order.end(), *id) != part.object_order.end())
            part.objects.push_back(rec);
    }
    if (part.objects.empty()) return std::nullopt;

    CopiedObjects out;
    out.objects = layout_to_text(part);
    // Top to bottom, then left to right: the order a reader takes the label in.
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, const Record*>> reading;
    for (const Record& rec : part.objects) {
        const auto p = place_of(rec).value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
        reading.push_back({{p.second, p.first}, &rec});
    }
    std::stable_sort(reading.begin(), reading.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < reading.size(); ++i) {
        if (i) out.plain_text += '\n';
        out.plain_text += plain_text_of(*reading[i].second);
    }
    return out;
}

std::vector<Record> paste_records(const ClipboardOffer& offer, const Document& doc, RenderContext* context) {
    std::optional<RenderContext> own;
    RenderContext& render = context ? *context : own.emplace();
    if (offer.objects) return pasted_objects(*offer.objects, doc, render);
    if (offer.picture) return {pasted_picture(*offer.picture, "Bild", render)};
    std::vector<Record> pictures;
    for (const std::string& file : offer.files) {
        if (classify_dropped_file(file) != DroppedFile::picture) continue;
        Bytes bytes;
        try {
            bytes = read_image_file_bytes(file);
        } catch (const Error& e) {
            throw Error(PICTURE_HEADING, e.reason());
        }
        pictures.push_back(pasted_picture(std::move(bytes), base_name(file), render));
    }
    if (!pictures.empty()) {
        // The first file front-most, as a selection of them is listed.
        return pictures;
    }
    if (offer.text) {
        const bool blank = offer.text->find_first_not_of(" \t\r\n") == std::string::npos;
        if (!blank) return {pasted_text(*offer.text, doc)};
    }
    return {};
}

std::int64_t fitting_picture_scale(int width, int height) {
    if (width <= DISPLAY_W && height <= DISPLAY_H) return 100;
    const std::int64_t w = std::max(1, width), h = std::max(1, height);
    return std::max<std::int64_t>(1, std::min(DISPLAY_W * 100LL / w, DISPLAY_H * 100LL / h));
}

Record picture_record_from_bytes(Bytes bytes, const std::string& name, std::optional<std::pair<int, int>> centre,
                                 RenderContext* context) {
    std::optional<RenderContext> own;
    RenderContext& render = context ? *context : own.emplace();
    const SharedBytes picture(std::move(bytes));
    // Decoded as the preview draws it, which is the check, and kept for the refresh that follows.
    if (const std::exception_ptr failure = render.decode_ahead({picture}).front()) std::rethrow_exception(failure);
    Record rec = make_image_record(name, 0, 0);
    rec["image_src"] = make_binary(picture);
    const auto [w, h] = render.image_source_size(rec).value_or(std::pair{0, 0});
    const std::int64_t scale = fitting_picture_scale(w, h);
    const std::int64_t sw = scale == 100 ? w : detail::scaled_side(w, scale);
    const std::int64_t sh = scale == 100 ? h : detail::scaled_side(h, scale);
    rec["image_name"] = name.empty() ? std::string("Bild") : name;
    rec[fields::IMAGE_SCALE.key] = scale;
    rec["x"] = floor_div(DISPLAY_W - sw, 2);
    rec["y"] = floor_div(DISPLAY_H - sh, 2);
    if (centre) {
        rec["x"] = centre->first - floor_div(sw, 2);
        rec["y"] = centre->second - floor_div(sh, 2);
    }
    return rec;
}

DroppedFile classify_dropped_file(const std::string& path) {
    const std::string ext = lower_extension(path);
    const auto among = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), ext) != names.end();
    };
    // As the layout dialogs offer them: the save dialog writes ".json" too.
    if (ext == ".vellora" || ext == ".json") return DroppedFile::layout;
    // What the picture and table dialogs offer (and WebP, which the decoders read too).
    if (among({".png", ".jpg", ".jpeg", ".bmp", ".gif", ".webp"})) return DroppedFile::picture;
    if (among({".csv", ".tsv", ".txt", ".xlsx", ".ods"})) return DroppedFile::table;
    return DroppedFile::other;
}

}  // namespace vellora
