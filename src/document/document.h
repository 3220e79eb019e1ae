#pragma once
// The layout document: the objects, their stacking order (front-most first) and the selection.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "document/record.h"

namespace vellora {

inline constexpr const char* DEFAULT_QR_CONTENT = "https://korvel.example";

// First 8 hex digits (lower case) of a random version-4 UUID.
std::string new_id();
// A record's id where it is a text (records from files are checked for that on load), else null.
const std::string* record_id(const Record& rec);
// A new id that is not among `taken`; `taken` then holds it as well.
std::string new_id_not_in(std::unordered_set<std::string>& taken);

// Pointers handed out by the document stay valid until the next operation that adds or removes
// records.
struct Document {
    std::vector<Record> objects;            // creation order
    std::vector<std::string> object_order;  // stacking order, index 0 on top
    std::optional<std::string> selected_object_id;

    Record* get_object(const std::optional<std::string>& id);
    const Record* get_object(const std::optional<std::string>& id) const;
    std::vector<const Record*> list_objects() const;

    void add(Record record);       // appended, front-most, selected
    Record* duplicate_selected();  // the copy, or nullptr
    void delete_selected();
    bool bring_selected_to_front();
    bool move_selected_forward();
    bool move_selected_backward();
    bool send_selected_to_back();
    void clear();
};

// The ids the document's records hold.
std::unordered_set<std::string> taken_ids(const Document& doc);

// Records with the creation values of each kind, in the key order of the creating command.
Record make_text_record(const Document& doc);
Record make_rect_record();
Record make_qr_record();
Record make_barcode_record();
// image_src is the path; (w, h) is the picture's pixel size, for centring.
Record make_image_record(const std::string& path, int w, int h);

}  // namespace vellora
