/*
 * Holds a layout as a flat list of records, a list of ids for the stacking order and one selected
 * id. The three are linked only by id text, so adding or deleting a record with an id updates them
 * together, while the four stacking moves change object_order alone. The make functions return a
 * record with a fresh id that belongs to no document until Document::add takes it.
 */
#include "document/document.h"
#include "document/field_table.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <unordered_map>

#include "common/arith.h"
#include "common/error.h"
#include "common/random_bytes.h"

namespace vellora {

namespace {

// A record without a text id matches no id at all, not even an empty one.
bool has_id(const Record& rec, const std::string& id) {
    const std::string* own = record_id(rec);
    return own && *own == id;
}

std::vector<std::string>::iterator find_in_order(std::vector<std::string>& order, const std::string& id) {
    return std::find(order.begin(), order.end(), id);
}

}  // namespace

std::string new_id() {
    // A version-4 UUID; its version and variant digits lie beyond the 8 digits we keep.
    std::array<std::uint8_t, 16> uuid{};
    fill_random_bytes(uuid.data(), uuid.size());
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    // Four bytes give the eight digits, high half first: a byte 0xAF becomes "af". Ids already in
    // use are not consulted here; new_id_not_in does that.
    for (int i = 0; i < 4; ++i) {
        id.push_back(kHex[uuid[i] >> 4]);
        id.push_back(kHex[uuid[i] & 0x0F]);
    }
    return id;
}

// The pointer leads into the record itself, so copy the text before moving the record or changing
// its id.
const std::string* record_id(const Record& rec) {
    if (!rec.is_object()) return nullptr;
    auto it = rec.find("id");
    if (it == rec.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

std::unordered_set<std::string> taken_ids(const Document& doc) {
    std::unordered_set<std::string> ids;
    for (const Record& rec : doc.objects)
        if (const std::string* id = record_id(rec)) ids.insert(*id);
    return ids;
}

std::string new_id_not_in(std::unordered_set<std::string>& taken) {
    // The insert tests the id and reserves it in one step; a failed insert draws again. Repeated
    // calls with the same set therefore give ids that also differ from each other.
    for (;;) {
        std::string id = new_id();
        if (taken.insert(id).second) return id;
    }
}

Record* Document::get_object(const std::optional<std::string>& id) {
    if (!id) return nullptr;
    for (Record& rec : objects)
        if (has_id(rec, *id)) return &rec;
    return nullptr;
}

// Dropping const is allowed here because the scan only reads, and the result is const again for
// the caller.
const Record* Document::get_object(const std::optional<std::string>& id) const {
    return const_cast<Document*>(this)->get_object(id);
}

std::vector<const Record*> Document::list_objects() const {
    // One index rather than a search per listed id, which made a file of many records quadratic;
    // the first record of an id wins, as in get_object.
    std::unordered_map<std::string_view, const Record*> by_id;
    // The keys are views of id strings inside `objects`, so the index must not outlive this call.
    for (const Record& rec : objects)
        if (const std::string* id = record_id(rec)) by_id.emplace(*id, &rec);
    std::vector<const Record*> out;
    out.reserve(object_order.size());
    // An id without a record is skipped, a record whose id is not listed is left out, and an id
    // listed twice yields its record twice.
    for (const std::string& id : object_order)
        if (auto it = by_id.find(id); it != by_id.end()) out.push_back(it->second);
    return out;
}

void Document::add(Record record) {
    std::optional<std::string> id;
    // Copied because `own` points into `record`, which the next statement moves from.
    if (const std::string* own = record_id(record)) id = *own;
    objects.push_back(std::move(record));
    // A record without a text id is kept in `objects` but neither stacked nor selected.
    if (id) {
        object_order.insert(object_order.begin(), *id);
        selected_object_id = id;
    }
}

Record* Document::duplicate_selected() {
    const Record* source = get_object(selected_object_id);
    if (!source) return nullptr;
    // Build the copy completely before touching the document: reading x or y may fail for a
    // record from a file, and then nothing must have changed.
    Record copy = *source;
    const std::int64_t x = read_int(*source, "x", 0) + 8;
    const std::int64_t y = read_int(*source, "y", 0) + 8;
    const std::string source_id = *selected_object_id;
    const std::string id = new_id();
    copy["id"] = id;
    copy["x"] = x;
    copy["y"] = y;

    objects.push_back(std::move(copy));
    // Inserting at the source's position puts the copy directly above it: order a, b, c with b
    // selected becomes a, copy, b, c. If the source is not in the order, the copy goes to the
    // front.
    auto at = find_in_order(object_order, source_id);
    object_order.insert(at == object_order.end() ? object_order.begin() : at, id);
    selected_object_id = id;
    return &objects.back();
}

void Document::delete_selected() {
    if (!selected_object_id) return;
    const std::string id = *selected_object_id;
    // Every record and every order entry with this id goes, not just the first. The selection then
    // moves to the front-most id left: deleting b from a, b, c selects a.
    std::erase_if(objects, [&](const Record& rec) { return has_id(rec, id); });
    std::erase(object_order, id);
    if (object_order.empty()) selected_object_id.reset();
    else selected_object_id = object_order.front();
}

bool Document::bring_selected_to_front() {
    if (!selected_object_id) return false;
    auto it = find_in_order(object_order, *selected_object_id);
    if (it == object_order.end()) return false;
    // The text is copied first because erase invalidates the iterator. An id already in front
    // takes the same path and still returns true.
    std::string id = *it;
    object_order.erase(it);
    object_order.insert(object_order.begin(), id);
    return true;
}

bool Document::move_selected_forward() {
    if (!selected_object_id) return false;
    auto it = find_in_order(object_order, *selected_object_id);
    // Index 0 is the front, so forward means one index lower; false tells the caller that the
    // order is unchanged.
    if (it == object_order.end() || it == object_order.begin()) return false;
    std::iter_swap(it, it - 1);
    return true;
}

bool Document::move_selected_backward() {
    if (!selected_object_id) return false;
    auto it = find_in_order(object_order, *selected_object_id);
    if (it == object_order.end() || it + 1 == object_order.end()) return false;
    std::iter_swap(it, it + 1);
    return true;
}

bool Document::send_selected_to_back() {
    if (!selected_object_id) return false;
    auto it = find_in_order(object_order, *selected_object_id);
    if (it == object_order.end()) return false;
    std::string id = *it;
    object_order.erase(it);
    object_order.push_back(id);
    return true;
}

void Document::clear() {
    objects.clear();
    object_order.clear();
    selected_object_id.reset();
}

Record make_text_record(const Document& doc) {
    const auto n = std::count_if(doc.objects.begin(), doc.objects.end(), [](const Record& rec) {
        // A kind that cannot be read (from a file) counts as no text.
        try {
            return read_kind(rec) == ObjectKind::text;
        } catch (const Error&) {
            return false;
        }
    });
    // Staggers new texts diagonally: the first lands at 20, 20 and one added beside three others
    // at 50, 50.
    const std::int64_t pos = 20 + 10 * static_cast<std::int64_t>(n);
    Record r = Record::object();
    r["id"] = new_id();
    r["type"] = kind_name(ObjectKind::text);
    r["text"] = "Text";
    r["x"] = pos;
    r["y"] = pos;
    r[fields::FONT_SIZE.key] = fields::FONT_SIZE.created;
    r[fields::LINE_GAP.key] = fields::LINE_GAP.created;
    r["font_name"] = "Arial";
    r["bold"] = false;
    r["underline"] = false;
    // Written as 0.0 to store a floating-point value; same_leaf treats 0 and 0.0 as different.
    r["rotation"] = 0.0;
    r["align"] = align_name(Align::left);
    r["italic"] = false;
    r["strike"] = false;
    r["text_color_mode"] = colour_mode_name(ColourMode::black);
    r["background_mode"] = colour_mode_name(ColourMode::transparent);
    return r;
}

Record make_rect_record() {
    Record r = Record::object();
    r["id"] = new_id();
    r["type"] = kind_name(ObjectKind::rect);
    r["x"] = 60;
    r["y"] = 20;
    r[fields::RECT_WIDTH.key] = fields::RECT_WIDTH.created;
    r[fields::RECT_HEIGHT.key] = fields::RECT_HEIGHT.created;
    r["rotation"] = 0.0;
    r["fill_mode"] = colour_mode_name(ColourMode::black);
    r["stroke_mode"] = colour_mode_name(ColourMode::transparent);
    r[fields::STROKE_WIDTH.key] = fields::STROKE_WIDTH.created;
    return r;
}

Record make_qr_record() {
    Record r = Record::object();
    r["id"] = new_id();
    r["type"] = kind_name(ObjectKind::qr);
    r["content"] = DEFAULT_QR_CONTENT;
    r["rotation"] = 0.0;
    // Stored explicitly because the value for new records is not the readers' fallback: a new code
    // has scale 30, while a record without the key reads as 50. The barcode's two scales differ in
    // the same way.
    r[fields::QR_SCALE.key] = fields::QR_SCALE.created;
    r["invert"] = false;
    r["background_mode"] = colour_mode_name(ColourMode::transparent);
    r["x"] = 88;
    r["y"] = 22;
    return r;
}

Record make_barcode_record() {
    Record r = Record::object();
    r["id"] = new_id();
    r["type"] = kind_name(ObjectKind::barcode);
    r["content"] = "123456789012";
    r["barcode_type"] = barcode_type_name(BarcodeType::code128);
    r["rotation"] = 0.0;
    r[fields::BARCODE_WIDTH_SCALE.key] = fields::BARCODE_WIDTH_SCALE.created;
    r[fields::BARCODE_HEIGHT_SCALE.key] = fields::BARCODE_HEIGHT_SCALE.created;
    r["show_text"] = true;
    r[fields::BARCODE_TEXT_SIZE.key] = fields::BARCODE_TEXT_SIZE.created;
    r["invert"] = false;
    r["background_mode"] = colour_mode_name(ColourMode::transparent);
    r["x"] = 54;
    r["y"] = 24;
    return r;
}

Record make_image_record(const std::string& path, int w, int h) {
    Record r = Record::object();
    r["id"] = new_id();
    r["type"] = kind_name(ObjectKind::image);
    r["image_name"] = std::filesystem::path(path).filename().string();
    r["image_src"] = path;
    r["rotation"] = 0.0;
    r[fields::IMAGE_SCALE.key] = fields::IMAGE_SCALE.created;
    r["invert"] = false;
    r["background_mode"] = colour_mode_name(ColourMode::transparent);
    // Centres the unscaled picture in 296 by 128: 100 by 50 gives x 98 and y 39. A larger picture
    // gets a negative position, so a width of 400 gives x -52.
    r["x"] = floor_div(296 - static_cast<std::int64_t>(w), 2);
    r["y"] = floor_div(128 - static_cast<std::int64_t>(h), 2);
    return r;
}

}  // namespace vellora
