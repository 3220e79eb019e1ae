#include "editor/editor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/arith.h"
#include "common/error.h"
#include "file/layout_file.h"
#include "tag/bitmap.h"

namespace vellora {

namespace {

bool is_known_kind(ObjectKind kind) { return kind != ObjectKind::other; }

// The kind of a record; no record, or a type from a file that cannot be read, is `other`.
ObjectKind kind_of(const Record* rec) {
    if (!rec) return ObjectKind::other;
    try {
        return read_kind(*rec);
    } catch (const Error&) {
        return ObjectKind::other;
    }
}

// Stores the mode after the stored one in a cycle of three: a missing key counts as the first
// mode, a value outside the set starts the cycle again at the first mode.
void cycle_colour_mode(Record& rec, const char* key, const std::array<ColourMode, 3>& order) {
    const ColourMode mode = read_colour_mode(rec, key, order.front());
    const auto it = std::find(order.begin(), order.end(), mode);
    const ColourMode next = it == order.end() || std::next(it) == order.end() ? order.front() : *std::next(it);
    rec[key] = colour_mode_name(next);
}

// transparent -> white -> black -> transparent; anything else starts the cycle again.
void cycle_background(Record& rec) {
    cycle_colour_mode(rec, "background_mode", {ColourMode::transparent, ColourMode::white, ColourMode::black});
}

void toggle_flag(Record& rec, const char* key, bool fallback) { rec[key] = !read_flag(rec, key, fallback); }

}  // namespace

struct Editor::Impl {
    Image preview;
    std::optional<Overlay> overlay;
    // Inside `change`: a nested change (a command built from others) records with the outer one.
    int depth = 0;
};

Editor::Editor(EditorView& view, Dialogs& dialogs) : impl_(std::make_unique<Impl>()), view_(view), dialogs_(dialogs) {
    impl_->preview = Image(PREVIEW_W, PREVIEW_H, PixelFormat::RGB, OPAQUE_WHITE);
    // With a table attached the preview draws the current row: the handles follow that.
    drag_.show_records_as([this](const Record& rec) { return filled_for_row(rec); });
    history_.reset(doc_);
    saved_serial_ = history_.serial();
}

Editor::~Editor() = default;

const Image& Editor::preview_image() const { return impl_->preview; }
const std::optional<Overlay>& Editor::overlay() const { return impl_->overlay; }
Record* Editor::selected_record_mut() { return doc_.get_object(doc_.selected_object_id); }
const Record* Editor::selected_record() const { return doc_.get_object(doc_.selected_object_id); }

Record* Editor::selected_of_kind(ObjectKind kind) {
    Record* rec = selected_record_mut();
    return kind_of(rec) == kind ? rec : nullptr;
}

void Editor::refresh() {
    try {
        update_preview();
    } catch (const std::exception&) {
        // The picture, overlay and boxes of the last good refresh stay; the command has no
        // message of its own for this, and the program goes on.
    }
}

// --- the one path for changes ----------------------------------------------------------------

void Editor::checkpoint_pending() {
    // A drag writes between press and release; whatever is outstanding is its own step.
    if (history_.checkpoint(doc_, step_selection_)) history_.close_merge();
    step_selection_ = doc_.selected_object_id;
}

bool Editor::change(const std::function<bool(Document&)>& body, const ChangeOptions& options) {
    if (impl_->depth > 0) return body(doc_);
    const bool outer_merge_differs = options.merge.empty();
    checkpoint_pending();
    if (outer_merge_differs) history_.close_merge();
    // What the body wrote is a step however it ends, an error included.
    const auto record = [&] {
        --impl_->depth;
        history_.checkpoint(doc_, step_selection_, options.merge);
        step_selection_ = doc_.selected_object_id;
    };
    bool done = false;
    ++impl_->depth;
    try {
        done = body(doc_);
    } catch (...) {
        record();
        throw;
    }
    record();
    if (done && options.refresh) refresh();
    return done;
}

void Editor::select_object(const std::optional<std::string>& id) {
    checkpoint_pending();
    history_.close_merge();
    doc_.selected_object_id = doc_.get_object(id) ? id : std::nullopt;
    step_selection_ = doc_.selected_object_id;
    show_panel_for_selection(true);
    refresh();
}

void Editor::end_typing() { history_.close_merge(); }

void Editor::step_history(bool forward) {
    drag_.end();
    checkpoint_pending();
    const auto selection = forward ? history_.redo(doc_) : history_.undo(doc_);
    if (!selection) return;
    // The selection of the step, if its object is there.
    doc_.selected_object_id = doc_.get_object(*selection) ? *selection : std::nullopt;
    step_selection_ = doc_.selected_object_id;
    show_panel_for_selection(true);
    refresh();
}

void Editor::undo() { step_history(false); }
void Editor::redo() { step_history(true); }

void Editor::on_undo_key() {
    if (view_.text_input_has_focus()) return;
    undo();
}

void Editor::on_redo_key() {
    if (view_.text_input_has_focus()) return;
    redo();
}

bool Editor::has_unsaved_changes() const {
    if (doc_.objects.empty()) return false;
    return history_.serial() != saved_serial_;
}

// --- preview -------------------------------------------------------------------------------

void Editor::update_preview() {
    std::vector<std::pair<std::string, BBox>> boxes;
    std::map<std::string, BBox> fresh;
    std::optional<Overlay> overlay;
    Image scaled;
    {
        // The current row of an attached table, filled in for the picture and the overlay.
        const FilledRowScope row(*this);
        const Image picture = render_.compose(doc_, &boxes);
        for (auto& [id, box] : boxes) fresh[id] = box;
        scaled = resize(to_rgb(picture), PREVIEW_W, PREVIEW_H, Resample::Bicubic);

        if (doc_.selected_object_id) {
            const auto it = fresh.find(*doc_.selected_object_id);
            if (it != fresh.end()) {
                if (auto g = get_selection_geometry_for(selected_record(), it->second)) {
                    Overlay o;
                    o.corners = g->corners_preview;
                    o.top_middle = g->rotate_anchor_preview;
                    o.rotate = g->rotate_preview;
                    overlay = o;
                }
            }
        }
    }
    std::vector<RowHint> hints;
    if (table_) hints = vellora::row_hints(doc_, *table_, row_, render_);
    // Nothing is replaced before every step above has succeeded.
    row_hints_ = std::move(hints);
    impl_->preview = std::move(scaled);
    impl_->overlay = overlay;
    rendered_bboxes_ = std::move(fresh);
    view_.preview_changed();
}

std::optional<SelectionGeometry> Editor::get_selection_geometry_for(const Record* rec,
                                                                    const std::optional<BBox>& bbox) {
    return selection_geometry(render_, rec, bbox);
}

std::optional<SelectionGeometry> Editor::get_selection_geometry(const std::string& id) {
    const Record* rec = doc_.get_object(id);
    const auto it = rendered_bboxes_.find(id);
    if (!rec || it == rendered_bboxes_.end()) return std::nullopt;
    return selection_geometry(render_, rec, it->second);
}

std::optional<Handle> Editor::get_preview_handle_hit(double px, double py) {
    const FilledRowScope row(*this);
    return handle_hit(render_, doc_, rendered_bboxes_, px, py);
}

// --- pointer ---------------------------------------------------------------------------------

void Editor::on_preview_down(double px, double py) {
    try {
        press(px, py);
    } catch (const std::exception&) {
        // A failing renderer ends the handler; the program goes on without a message.
    }
}

void Editor::on_preview_double(double px, double py) { on_preview_down(px, py); }

void Editor::press(double px, double py) {
    // What came before the press (a drag without its release) is a step of its own.
    checkpoint_pending();
    history_.close_merge();
    if (drag_.press_handle(render_, doc_, rendered_bboxes_, px, py)) return;

    const int dx = preview_to_display_x(px);
    const int dy = preview_to_display_y(py);
    if (const auto hit = DragController::hit_object(doc_, rendered_bboxes_, dx, dy)) {
        // Copies: filling the panel and moving the focus can apply an entry, whose refresh
        // replaces the boxes under our feet.
        const std::string id = *hit;
        const BBox box = rendered_bboxes_.at(id);
        doc_.selected_object_id = id;
        show_panel_for_selection(false);
        // After the panel is filled, so that an entry's unapplied text is already replaced
        // when its focus-out applies it.
        view_.focus_main_window();
        // The drag's step begins with the object selected.
        checkpoint_pending();
        drag_.begin_move(id, box, dx, dy);
        update_preview();
        return;
    }
    drag_.end();
}

void Editor::on_preview_drag(double px, double py) {
    try {
        std::optional<ObjectKind> refill;
        if (!drag_.motion(render_, doc_, px, py, refill)) return;
        if (refill) view_.fill_panel(panel_for_kind(*refill));
        update_preview();
    } catch (const std::exception&) {
    }
}

void Editor::on_preview_up() {
    drag_.end();
    // The whole drag, every motion of it, is one step.
    checkpoint_pending();
}

// --- panels ------------------------------------------------------------------------------------

void Editor::show_panel_for_selection(bool unknown_kind_clears) {
    const Record* rec = selected_record();
    if (!rec) {
        view_.clear_editor();
        return;
    }
    const ObjectKind kind = kind_of(rec);
    if (!is_known_kind(kind)) {
        // A kind from a file that no panel edits: a click or a duplicate shows the text panel
        // unfilled, a load or a delete clears the editor.
        if (unknown_kind_clears) view_.clear_editor();
        else view_.show_panel(Panel::text);
        return;
    }
    const Panel panel = panel_for_kind(kind);
    view_.show_panel(panel);
    view_.fill_panel(panel);
}

void Editor::select_panel_for_selection() { show_panel_for_selection(true); }

// --- object commands -------------------------------------------------------------------------

void Editor::add_object(Record record) {
    change([&](Document& d) {
        d.add(std::move(record));
        show_panel_for_selection(false);
        view_.focus_main_window();
        return true;
    });
}

void Editor::add_textfield() { add_object(make_text_record(doc_)); }
void Editor::add_rectangle_object() { add_object(make_rect_record()); }

void Editor::add_qr_object() {
    if (!components().qr_encoder) {
        dialogs_.show_error("Fehler", "Das Paket 'libqrencode' ist nicht installiert.");
        return;
    }
    add_object(make_qr_record());
}

void Editor::add_barcode_object() {
    if (!components().barcode_generator) {
        dialogs_.show_error("Fehler", "Das Paket 'zint' ist nicht installiert.");
        return;
    }
    add_object(make_barcode_record());
}

void Editor::add_shown_object(Record record) {
    const std::optional<std::string> previous_selection = doc_.selected_object_id;
    std::exception_ptr error;
    change(
        [&](Document& d) {
            bool added = false;
            try {
                d.add(std::move(record));
                added = true;
                show_panel_for_selection(false);
                view_.focus_main_window();
                update_preview();
            } catch (...) {
                if (added) {
                    // A record the preview cannot show is not kept: it would make every
                    // refresh fail.
                    d.delete_selected();
                    d.selected_object_id = previous_selection;
                    show_panel_for_selection(true);
                    refresh();
                }
                error = std::current_exception();
            }
            return false;  // refreshed above
        },
        {});
    if (error) std::rethrow_exception(error);
}

void Editor::on_duplicate_key() {
    if (view_.text_input_has_focus()) return;
    change([&](Document& d) {
        if (!d.duplicate_selected()) return false;
        show_panel_for_selection(false);
        return true;
    });
}

void Editor::delete_selected_object() {
    change([&](Document& d) {
        if (!d.selected_object_id) return false;
        d.delete_selected();
        show_panel_for_selection(true);
        return true;
    });
}

void Editor::on_delete_key() {
    if (view_.text_input_has_focus()) return;
    if (!doc_.selected_object_id) return;
    delete_selected_object();
}

void Editor::on_escape_key() {
    if (view_.text_input_has_focus()) return;
    checkpoint_pending();
    history_.close_merge();
    doc_.selected_object_id.reset();
    step_selection_.reset();
    view_.clear_editor();
    refresh();
}

void Editor::align_selected_left() {
    change([&](Document&) {
        Record* rec = selected_record_mut();
        if (!rec) return false;
        (*rec)["x"] = 0;
        return true;
    });
}

void Editor::align_selected_top() {
    change([&](Document&) {
        Record* rec = selected_record_mut();
        if (!rec) return false;
        (*rec)["y"] = 0;
        return true;
    });
}

template <typename Place>
void Editor::place_by_box(bool known_kind_only, Place place) {
    change([&](Document&) {
        Record* rec = known_kind_only ? selected_of_known_kind() : selected_record_mut();
        if (!rec) return false;
        try {
            const RenderResult layer = render_.render(*rec);
            if (!layer) return false;  // nothing drawn: nothing to place, no refresh
            place(*rec, layer->bbox.x2 - layer->bbox.x1, layer->bbox.y2 - layer->bbox.y1);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    });
}

void Editor::align_selected_right() {
    place_by_box(false, [](Record& r, int w, int) { r["x"] = std::max(0, DISPLAY_W - w); });
}

void Editor::align_selected_bottom() {
    place_by_box(false, [](Record& r, int, int h) { r["y"] = std::max(0, DISPLAY_H - h); });
}

Record* Editor::selected_of_known_kind() {
    Record* rec = selected_record_mut();
    return is_known_kind(kind_of(rec)) ? rec : nullptr;
}

// Truncated toward zero, not floored: an object wider than the display gets x = -2 for 301.
void Editor::common_center_horizontal() {
    place_by_box(true,
                 [](Record& r, int w, int) { r["x"] = trunc_to_int((DISPLAY_W - static_cast<double>(w)) / 2.0); });
}

void Editor::common_center_vertical() {
    place_by_box(true,
                 [](Record& r, int, int h) { r["y"] = trunc_to_int((DISPLAY_H - static_cast<double>(h)) / 2.0); });
}

void Editor::common_nudge(int dx, int dy) {
    change([&](Document&) {
        Record* rec = selected_of_known_kind();
        if (!rec) return false;
        try {
            // The renderers' fallbacks for a missing position: 20 for text and rectangles, else 0.
            const ObjectKind kind = read_kind(*rec);
            const std::int64_t fallback = (kind == ObjectKind::text || kind == ObjectKind::rect) ? 20 : 0;
            const std::int64_t x = clamp_int(read_int(*rec, "x", fallback)) + dx;
            const std::int64_t y = clamp_int(read_int(*rec, "y", fallback)) + dy;
            (*rec)["x"] = x;
            (*rec)["y"] = y;
        } catch (const Error&) {
            return false;
        }
        return true;
    });
}

void Editor::on_arrow_key(int dx, int dy, bool shift) {
    if (view_.text_input_has_focus()) return;
    const int step = shift ? 10 : 1;
    common_nudge(dx * step, dy * step);
}

void Editor::bring_selected_to_front() {
    change([](Document& d) { return d.bring_selected_to_front(); });
}
void Editor::move_selected_forward() {
    change([](Document& d) { return d.move_selected_forward(); });
}
void Editor::move_selected_backward() {
    change([](Document& d) { return d.move_selected_backward(); });
}
void Editor::send_selected_to_back() {
    change([](Document& d) { return d.send_selected_to_back(); });
}

// --- text panel --------------------------------------------------------------------------------

template <typename Change>
void Editor::edit_selected(ObjectKind kind, Change edit, std::string merge) {
    ChangeOptions options;
    options.merge = std::move(merge);
    change(
        [&](Document&) {
            Record* rec = selected_of_kind(kind);
            if (!rec) return false;
            try {
                edit(*rec);
            } catch (const Error&) {
                // A stored value of the wrong kind (from a file) that cannot be read: nothing
                // changes.
                return false;
            }
            view_.record_changed(panel_for_kind(kind));
            return true;
        },
        options);
}

namespace {
// Typing into one field of one object is one step.
std::string typing_key(const char* field, const Record* rec) {
    return std::string("typing:") + field + ":" + (rec ? read_text(*rec, "id", "") : "");
}
}  // namespace

void Editor::sync_free_text(const std::string& text_box_content) {
    edit_selected(
        ObjectKind::text,
        [&](Record& r) {
            std::string text = text_box_content;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            r["text"] = text;
        },
        typing_key("text", selected_record()));
}

void Editor::step_number(const NumberField& field, int delta) {
    edit_selected(field.kind, [&](Record& r) {
        std::int64_t stored = clamp_int(read_field(r, field));
        if (field.bounded()) stored = std::clamp(stored, field.minimum, field.maximum);
        const std::int64_t value = std::min(field.maximum, stored + delta * field.step);
        // The text panel's "+" is the whole value plus one, whatever a file stored.
        r[field.key] = delta < 0 || field.raise_keeps_minimum ? std::max(field.minimum, value) : value;
        view_.fill_panel(panel_for_kind(field.kind));
    });
}

void Editor::apply_number_entry(const NumberField& field, const std::string& entry_text) {
    edit_selected(field.kind, [&](Record& r) {
        // Text that is no integer changes nothing; the refill shows the stored value again.
        if (const auto v = parse_entry_integer(entry_text)) r[field.key] = std::clamp(*v, field.minimum, field.maximum);
        view_.fill_panel(panel_for_kind(field.kind));
    });
}

void Editor::free_font_smaller() { step_number(fields::FONT_SIZE, -1); }
void Editor::free_font_larger() { step_number(fields::FONT_SIZE, 1); }
void Editor::apply_free_font_entry(const std::string& entry_text) { apply_number_entry(fields::FONT_SIZE, entry_text); }
void Editor::free_gap_smaller() { step_number(fields::LINE_GAP, -1); }
void Editor::free_gap_larger() { step_number(fields::LINE_GAP, 1); }
void Editor::apply_free_gap_entry(const std::string& entry_text) { apply_number_entry(fields::LINE_GAP, entry_text); }

void Editor::fit_width_change(int delta) { step_number(fields::FIT_WIDTH, delta); }
void Editor::apply_fit_width_entry(const std::string& entry_text) { apply_number_entry(fields::FIT_WIDTH, entry_text); }

void Editor::change_font_family(const std::string& name) {
    edit_selected(ObjectKind::text, [&](Record& r) { r["font_name"] = name; });
}

void Editor::toggle_bold() {
    edit_selected(ObjectKind::text, [](Record& r) { toggle_flag(r, "bold", false); });
}

void Editor::toggle_underline() {
    edit_selected(ObjectKind::text, [](Record& r) { toggle_flag(r, "underline", false); });
}

void Editor::toggle_italic() {
    edit_selected(ObjectKind::text, [](Record& r) { toggle_flag(r, "italic", false); });
}

void Editor::toggle_strike() {
    edit_selected(ObjectKind::text, [](Record& r) { toggle_flag(r, "strike", false); });
}

void Editor::toggle_text_color() {
    edit_selected(ObjectKind::text, [&](Record& r) {
        // Black turns white; white and anything else turn black.
        const bool black = read_colour_mode(r, "text_color_mode", ColourMode::black) == ColourMode::black;
        r["text_color_mode"] = colour_mode_name(black ? ColourMode::white : ColourMode::black);
    });
}

void Editor::toggle_text_background() { edit_selected(ObjectKind::text, cycle_background); }

void Editor::set_free_align(Align align) {
    edit_selected(ObjectKind::text, [&](Record& r) { r["align"] = align_name(align); });
}

// --- rectangle, image, QR and barcode panels -------------------------------------------------

void Editor::rect_toggle_fill() {
    edit_selected(ObjectKind::rect, [](Record& r) {
        cycle_colour_mode(r, "fill_mode", {ColourMode::black, ColourMode::white, ColourMode::transparent});
    });
}

void Editor::rect_toggle_stroke() {
    edit_selected(ObjectKind::rect, [](Record& r) {
        cycle_colour_mode(r, "stroke_mode", {ColourMode::transparent, ColourMode::black, ColourMode::white});
    });
}

void Editor::rect_stroke_change(int delta) { step_number(fields::STROKE_WIDTH, delta); }
void Editor::apply_rect_stroke_entry(const std::string& entry_text) {
    apply_number_entry(fields::STROKE_WIDTH, entry_text);
}

void Editor::image_toggle_invert() {
    edit_selected(ObjectKind::image, [](Record& r) { toggle_flag(r, "invert", false); });
}

void Editor::image_toggle_background() { edit_selected(ObjectKind::image, cycle_background); }

void Editor::image_cycle_dither() {
    // Only the mode's name follows (record_changed): the brightness and contrast entries keep
    // a value typed but not yet applied, as the text panel's entries do for its style buttons.
    edit_selected(ObjectKind::image,
                  [](Record& r) { r["dither"] = dither_mode_name(next_dither_mode(read_dither_mode(r))); });
}

void Editor::image_brightness_change(int delta) { step_number(fields::BRIGHTNESS, delta); }
void Editor::apply_image_brightness_entry(const std::string& entry_text) {
    apply_number_entry(fields::BRIGHTNESS, entry_text);
}
void Editor::image_contrast_change(int delta) { step_number(fields::CONTRAST, delta); }
void Editor::apply_image_contrast_entry(const std::string& entry_text) {
    apply_number_entry(fields::CONTRAST, entry_text);
}

void Editor::flip_selected_image(bool horizontal) {
    change([&](Document&) {
        Record* rec = selected_of_kind(ObjectKind::image);
        if (!rec) return false;
        Bytes png;
        try {
            Image picture;
            if (const auto bytes = read_bytes(*rec, "image_src")) picture = decode_image(*bytes);
            else if (has_key(*rec, "image_src")) picture = decode_image_file(read_text(*rec, "image_src", ""));
            else return false;
            // The decoder keeps grey, colour and alpha as the file has them, so the PNG does too.
            png = encode_png(horizontal ? mirror_left_right(picture) : flip_top_bottom(picture));
        } catch (const std::exception&) {
            // A source that cannot be opened or encoded leaves the record as it is, silently.
            return false;
        }
        (*rec)["image_src"] = make_binary(std::move(png));
        if (!has_key(*rec, "image_name")) (*rec)["image_name"] = "Bild";
        return true;
    });
}

void Editor::image_flip_horizontal() { flip_selected_image(true); }
void Editor::image_flip_vertical() { flip_selected_image(false); }

void Editor::apply_qr_content(const std::string& entry_text) {
    edit_selected(
        ObjectKind::qr, [&](Record& r) { r["content"] = entry_text; }, typing_key("qr", selected_record()));
}

void Editor::qr_toggle_background() { edit_selected(ObjectKind::qr, cycle_background); }

void Editor::qr_toggle_invert() {
    edit_selected(ObjectKind::qr, [](Record& r) { toggle_flag(r, "invert", false); });
}

void Editor::apply_barcode_content(const std::string& entry_text) {
    edit_selected(
        ObjectKind::barcode,
        [&](Record& r) {
            // The filter takes the stored type in any letter case; the view shows the entry
            // as kept, and the hint, through record_changed.
            r["content"] = barcode_content_filter(read_barcode_type(r, NameCase::any), entry_text);
        },
        typing_key("barcode", selected_record()));
}

void Editor::apply_barcode_type(BarcodeType type, const std::string& entry_text) {
    change([&](Document&) {
        Record* rec = selected_of_kind(ObjectKind::barcode);
        if (!rec) return false;
        if (type != BarcodeType::other) (*rec)["barcode_type"] = barcode_type_name(type);
        apply_barcode_content(entry_text);
        refresh();
        return false;  // refreshed by the content
    });
}

void Editor::barcode_font_change(int delta) { step_number(fields::BARCODE_TEXT_SIZE, delta); }
void Editor::apply_barcode_font_entry(const std::string& entry_text) {
    apply_number_entry(fields::BARCODE_TEXT_SIZE, entry_text);
}

void Editor::apply_barcode_show_text() {
    edit_selected(ObjectKind::barcode, [](Record& r) { toggle_flag(r, "show_text", true); });
}

void Editor::barcode_toggle_background() { edit_selected(ObjectKind::barcode, cycle_background); }

void Editor::barcode_toggle_invert() {
    edit_selected(ObjectKind::barcode, [](Record& r) { toggle_flag(r, "invert", false); });
}

// --- camera results ----------------------------------------------------------------------------

void Editor::apply_qr_scan(const std::string& text) {
    change([&](Document&) {
        Record* rec = selected_of_kind(ObjectKind::qr);
        if (!rec) return false;
        (*rec)["content"] = text;
        view_.fill_panel(Panel::qr);
        return true;
    });
}

void Editor::apply_barcode_scan(const std::string& text, BarcodeType detected) {
    change([&](Document&) {
        Record* rec = selected_of_kind(ObjectKind::barcode);
        if (!rec) return false;
        std::string content = text;
        // A scanned EAN carries its check digit last; the generator adds its own.
        if (detected == BarcodeType::ean13 || detected == BarcodeType::ean8)
            content = barcode_content_filter(detected, text);
        (*rec)["content"] = content;
        if (detected != BarcodeType::other) (*rec)["barcode_type"] = barcode_type_name(detected);
        apply_barcode_content(content);
        refresh();
        if (!selected_of_kind(ObjectKind::barcode)) return false;
        view_.fill_panel(Panel::barcode);
        return true;
    });
}

// --- the document as a whole ----------------------------------------------------------------

void Editor::clear_document() {
    change([&](Document& d) {
        d.clear();
        drag_.end();
        view_.clear_editor();
        return true;
    });
}

void Editor::replace_document(Document doc) {
    // Composed before it replaces the layout: pictures that do not decode and layouts too large
    // to draw would otherwise make every later refresh fail; the composition is kept for the
    // refresh.
    render_.compose(doc, nullptr);
    change(
        [&](Document& d) {
            d = std::move(doc);
            drag_.end();
            show_panel_for_selection(true);
            update_preview();
            return false;  // refreshed above
        },
        {});
}

void Editor::mark_saved() {
    checkpoint_pending();
    saved_serial_ = history_.serial();
}

void Editor::start_history() {
    history_.reset(doc_);
    step_selection_ = doc_.selected_object_id;
    saved_serial_ = history_.serial();
}

void Editor::check_table_fields() const {
    if (table_) check_fields(doc_, *table_);
}

Image Editor::compose_for_tag() {
    check_table_fields();
    const FilledRowScope row(*this);
    return render_.build_current_image(doc_);
}

}  // namespace vellora
