// Placeholder until the document operations land.
#include "common/error.h"
#include "document/document.h"
namespace vellora {
std::string new_id() { return "00000000"; }
Record* Document::get_object(const std::optional<std::string>&) { return nullptr; }
const Record* Document::get_object(const std::optional<std::string>&) const { return nullptr; }
std::vector<const Record*> Document::list_objects() const { return {}; }
void Document::add(Record) {}
Record* Document::duplicate_selected() { return nullptr; }
void Document::delete_selected() {}
bool Document::bring_selected_to_front() { return false; }
bool Document::move_selected_forward() { return false; }
bool Document::move_selected_backward() { return false; }
bool Document::send_selected_to_back() { return false; }
void Document::clear() {}
Record make_text_record(const Document&) { return {}; }
Record make_rect_record() { return {}; }
Record make_qr_record() { return {}; }
Record make_barcode_record() { return {}; }
Record make_image_record(const std::string&, int, int) { return {}; }
}  // namespace vellora
