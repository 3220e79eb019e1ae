#include "editor/editor.h"

namespace vellora {

std::optional<std::int64_t> parse_entry_integer(std::string_view) { return std::nullopt; }
std::string barcode_content_filter(std::string_view, std::string_view text) { return std::string(text); }
std::string barcode_missing_hint(const Record*) { return {}; }
Panel panel_for_type(std::string_view) { return Panel::text; }

struct Editor::Impl {
    Image preview;
    std::optional<Overlay> overlay;
    DragMode mode = DragMode::none;
    std::optional<Handle> handle;
    std::optional<std::string> drag_id;
};

Editor::Editor(EditorView& view, Dialogs& dialogs, ReaderListView& reader_list,
               std::shared_ptr<PcscTransport> transport, SleepFn sleep)
    : pcsc([](const std::string&) {}, std::move(transport), sleep),
      readers(reader_list, pcsc, sleep),
      impl_(std::make_unique<Impl>()),
      view_(view),
      dialogs_(dialogs) {}
Editor::~Editor() = default;

const Image& Editor::preview_image() const { return impl_->preview; }
const std::optional<Overlay>& Editor::overlay() const { return impl_->overlay; }
Record* Editor::selected_record() { return doc.get_object(doc.selected_object_id); }
const Record* Editor::selected_record() const { return doc.get_object(doc.selected_object_id); }

void Editor::update_preview() {}
std::optional<SelectionGeometry> Editor::get_selection_geometry_for(const Record*, const std::optional<BBox>&) {
    return std::nullopt;
}
std::optional<SelectionGeometry> Editor::get_selection_geometry(const std::string&) { return std::nullopt; }
std::optional<Handle> Editor::get_preview_handle_hit(double, double) { return std::nullopt; }
void Editor::on_preview_down(double, double) {}
void Editor::on_preview_double(double, double) {}
void Editor::on_preview_drag(double, double) {}
void Editor::on_preview_up() {}
void Editor::resize_selected_object(int, int) {}
DragMode Editor::drag_mode() const { return impl_->mode; }
std::optional<Handle> Editor::active_handle() const { return impl_->handle; }
const std::optional<std::string>& Editor::dragging_object_id() const { return impl_->drag_id; }

void Editor::add_textfield() {}
void Editor::add_rectangle_object() {}
void Editor::add_qr_object() {}
void Editor::add_barcode_object() {}
void Editor::load_image() {}
void Editor::on_duplicate_key() {}
void Editor::delete_selected_object() {}
void Editor::on_delete_key() {}
void Editor::on_escape_key() {}
void Editor::new_layout() {}
void Editor::align_selected_left() {}
void Editor::align_selected_right() {}
void Editor::align_selected_top() {}
void Editor::align_selected_bottom() {}
void Editor::common_center_horizontal() {}
void Editor::common_center_vertical() {}
void Editor::common_nudge(int, int) {}
void Editor::bring_selected_to_front() {}
void Editor::move_selected_forward() {}
void Editor::move_selected_backward() {}
void Editor::send_selected_to_back() {}
void Editor::select_panel_for_selection() {}

void Editor::sync_free_text(const std::string&) {}
void Editor::free_font_smaller() {}
void Editor::free_font_larger() {}
void Editor::apply_free_font_entry(const std::string&) {}
void Editor::free_gap_smaller() {}
void Editor::free_gap_larger() {}
void Editor::apply_free_gap_entry(const std::string&) {}
void Editor::change_font_family(const std::string&) {}
void Editor::toggle_bold() {}
void Editor::toggle_underline() {}
void Editor::toggle_italic() {}
void Editor::toggle_strike() {}
void Editor::toggle_text_color() {}
void Editor::toggle_text_background() {}
void Editor::set_free_align(const std::string&) {}

void Editor::rect_toggle_fill() {}
void Editor::rect_toggle_stroke() {}
void Editor::rect_stroke_change(int) {}
void Editor::apply_rect_stroke_entry(const std::string&) {}
void Editor::image_toggle_invert() {}
void Editor::image_toggle_background() {}
void Editor::image_flip_horizontal() {}
void Editor::image_flip_vertical() {}
void Editor::apply_qr_content(const std::string&) {}
void Editor::qr_toggle_background() {}
void Editor::qr_toggle_invert() {}
void Editor::apply_barcode_content(const std::string&) {}
void Editor::apply_barcode_type(const std::string&, const std::string&) {}
void Editor::barcode_font_change(int) {}
void Editor::apply_barcode_font_entry(const std::string&) {}
void Editor::apply_barcode_show_text() {}
void Editor::barcode_toggle_background() {}
void Editor::barcode_toggle_invert() {}

void Editor::apply_qr_scan(const std::string&) {}
void Editor::apply_barcode_scan(const std::string&, const std::string&) {}

void Editor::save_layout() {}
void Editor::load_layout() {}
void Editor::export_image() {}
void Editor::load_layout_from(const std::string&) {}

void Editor::refresh_readers_at_start() {}
void Editor::refresh_readers_periodic() {}
void Editor::send_inkbridge_ui() {}

}  // namespace vellora
