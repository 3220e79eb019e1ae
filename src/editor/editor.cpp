#include "editor/editor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/arith.h"
#include "common/error.h"
#include "editor/tag_view.h"
#include "file/layout_file.h"
#include "tag/bitmap.h"

namespace vellora {

namespace {

bool is_known_kind(ObjectKind kind) { return kind != ObjectKind::other; }

// The position of the stored value in the field's cycle; a missing key is the first, a value
// outside the cycle is none (or the first, where the field says so).
std::optional<std::size_t> choice_index(const Record& rec, const ChoiceField& field) {
    if (!has_key(rec, field.key)) return 0;
    std::string stored;
    if (field.unknown_is_first) {
        const Record& v = rec.at(field.key);
        if (!v.is_string()) return 0;
        stored = v.get<std::string>();
    } else stored = read_text(rec, field.key, "");
    for (std::size_t i = 0; i < field.names.size() && field.names[i]; ++i)
        if (stored == field.names[i]) return i;
    if (field.unknown_is_first) return 0;
    return std::nullopt;
}

// Whether two layouts write the same file: the records in creation order, value for value, and
// the stacking order (the selection is not saved).
bool same_file(const Document& a, const Document& b) {
    if (a.object_order != b.object_order || a.objects.size() != b.objects.size()) return false;
    for (std::size_t i = 0; i < a.objects.size(); ++i)
        if (!saves_the_same(a.objects[i], b.objects[i])) return false;
    return true;
}

}  // namespace

struct Editor::Impl {
    Image preview;
    std::optional<Overlay> overlay;
    // Inside `change`: a nested change (a command built from others) records with the outer one.
    int depth = 0;
    // Open notice scopes, and what the view hears when the last one closes.
    int notice_depth = 0;
    EditorChange pending;
};

void EditorChange::add(const EditorChange& later) {
    if (later.area != Area::keep) {
        area = later.area;
        panel = later.panel;
        // A cleared area has nothing left to fill or update.
        if (area == Area::clear) fill.reset(), record.reset();
    }
    if (later.fill) fill = later.fill;
    if (later.record) record = later.record;
    focus = focus || later.focus;
    preview = preview || later.preview;
    series = series || later.series;
}

Editor::Editor(EditorView& view, Dialogs& dialogs) : impl_(std::make_unique<Impl>()), view_(view), dialogs_(dialogs) {
    impl_->preview = Image(PREVIEW_W, PREVIEW_H, PixelFormat::RGB, OPAQUE_WHITE);
    // With a table attached the preview draws the current row: the handles follow that.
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

// --- what the view hears --------------------------------------------------------------------

Editor::NoticeScope::NoticeScope(Editor& editor) : editor_(editor) { ++editor_.impl_->notice_depth; }

Editor::NoticeScope::~NoticeScope() {
    if (--editor_.impl_->notice_depth > 0) return;
    EditorChange told = std::exchange(editor_.impl_->pending, EditorChange{});
    if (told.empty()) return;
    try {
        editor_.view_.changed(told);
    } catch (...) {
        // The view reports its own errors; a command's end is no place for one to surface.
    }
}

void Editor::note(const EditorChange& change) {
    if (impl_->notice_depth > 0) return impl_->pending.add(change);
    view_.changed(change);
}

void Editor::note_area(EditorChange::Area area, Panel panel) { note({.area = area, .panel = panel}); }
void Editor::note_fill(Panel panel) { note({.fill = panel}); }
void Editor::note_record(Panel panel) { note({.record = panel}); }
void Editor::note_focus() { note({.focus = true}); }
void Editor::note_preview() { note({.preview = true}); }
void Editor::note_series() { note({.series = true}); }

void Editor::before_selection_change() {
    if (impl_->depth == 0 && impl_->notice_depth == 0) view_.apply_pending_input();
}

void Editor::check_drawable() {
    // With a table, as the preview draws it: the current row filled in.
    render_.compose(*shown_document(), nullptr);
}

// --- the one path for changes ----------------------------------------------------------------

void Editor::checkpoint_pending() {
    // A drag writes between press and release; whatever is outstanding is its own step.
    if (history_.checkpoint(doc_, step_selection_)) {
        history_.close_merge();
        note_step_selection();
    }
    step_selection_ = doc_.selected_object_id;
    step_ids_ = selected_ids();
}

bool Editor::change(const std::function<bool(Document&)>& body, const ChangeOptions& options) {
    if (impl_->depth > 0) return body(doc_);
    const NoticeScope notice(*this);
    const bool outer_merge_differs = options.merge.empty();
    checkpoint_pending();
    if (outer_merge_differs) history_.close_merge();
    // What the body wrote is a step however it ends, an error included.
    const auto record = [&] {
        --impl_->depth;
        if (history_.checkpoint(doc_, step_selection_, options.merge)) note_step_selection();
        step_selection_ = doc_.selected_object_id;
        step_ids_ = selected_ids();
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
    before_selection_change();
    const NoticeScope notice(*this);
    checkpoint_pending();
    history_.close_merge();
    doc_.selected_object_id = doc_.get_object(id) ? id : std::nullopt;
    selection_.clear();
    step_selection_ = doc_.selected_object_id;
    step_ids_ = selected_ids();
    show_panel_for_selection(true);
    refresh();
}

void Editor::end_typing() { history_.close_merge(); }

void Editor::step_history(bool forward) {
    before_selection_change();
    const NoticeScope notice(*this);
    drag_.end();
    checkpoint_pending();
    const std::uint64_t serial_before = history_.serial();
    const auto selection = forward ? history_.redo(doc_) : history_.undo(doc_);
    if (!selection) return;
    // The selection of the step, if its object is there.
    doc_.selected_object_id = doc_.get_object(*selection) ? *selection : std::nullopt;
    restore_step_selection(serial_before, forward);
    step_selection_ = doc_.selected_object_id;
    step_ids_ = selected_ids();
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
    if (history_.serial() == saved_serial_) return false;
    // Steps that lead back to what the file holds (a nudge and its opposite) change nothing.
    return !same_file(doc_, saved_);
}

// --- preview -------------------------------------------------------------------------------

void Editor::update_preview() {
    std::vector<std::pair<std::string, BBox>> boxes;
    std::map<std::string, BBox> fresh;
    std::optional<Overlay> overlay;
    Image scaled;
    // The current row of an attached table, filled in for the picture and the overlay.
    const ShownDocument shown = shown_document();
    {
        const Image picture = render_.compose(*shown, &boxes);
        for (auto& [id, box] : boxes) fresh[id] = box;
        scaled = tag_view_ ? tag_view_picture(picture, PREVIEW_W, PREVIEW_H)
                           : resize(to_rgb(picture), PREVIEW_W, PREVIEW_H, Resample::Bicubic);

        // The handles only while one object is selected; several get a thin frame each.
        if (shown->selected_object_id && selected_ids().size() == 1) {
            const auto it = fresh.find(*shown->selected_object_id);
            if (it != fresh.end()) {
                if (auto g = get_selection_geometry_for(shown->get_object(shown->selected_object_id), it->second)) {
                    Overlay o;
                    o.corners = g->corners_preview;
                    o.handles = g->handles_preview;
                    o.top_middle = g->rotate_anchor_preview;
                    o.rotate = g->rotate_preview;
                    overlay = o;
                }
            }
        }
    }
    std::vector<RowFinding> findings;
    if (table_) findings = check_row(doc_, *table_, row_, render_);
    std::vector<RowHint> hints = vellora::row_hints(findings);
    // Nothing is replaced before every step above has succeeded.
    row_hints_ = std::move(hints);
    row_findings_ = std::move(findings);
    impl_->preview = std::move(scaled);
    impl_->overlay = overlay;
    rendered_bboxes_ = std::move(fresh);
    compute_marks(*shown);
    note_preview();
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
    return handle_hit(render_, *shown_document(), rendered_bboxes_, px, py);
}

// --- pointer ---------------------------------------------------------------------------------

void Editor::on_preview_down(double px, double py) { on_preview_down(px, py, PointerKeys{}); }

void Editor::on_preview_down(double px, double py, PointerKeys keys) {
    // Typed for the object selected until now, not for the one the press may select.
    before_selection_change();
    const NoticeScope notice(*this);
    try {
        press(px, py, keys);
    } catch (const std::exception&) {
        // A failing renderer ends the handler; the program goes on without a message.
    }
}

void Editor::on_preview_double(double px, double py) { on_preview_down(px, py); }

void Editor::on_preview_drag(double px, double py) { on_preview_drag(px, py, PointerKeys{}); }

void Editor::on_preview_drag(double px, double py, PointerKeys keys) {
    const NoticeScope notice(*this);
    try {
        const int dx = preview_to_display_x(px), dy = preview_to_display_y(py);
        if (band_start_) {
            // The frame only: nothing is drawn again but the overlay.
            marks_.band = BBox{std::min(band_start_->first, dx), std::min(band_start_->second, dy),
                               std::max(band_start_->first, dx), std::max(band_start_->second, dy)};
            note_preview();
            return;
        }
        if (drag_.mode() == DragMode::move && group_) {
            // The grabbed object gone (a key during the drag): the drag does nothing more.
            if (!doc_.get_object(drag_.dragging_id())) return;
            std::vector<SnapGuide> guides;
            place_objects(doc_, group_->motion(dx, dy, snap_reach(SCALE_X, SCALE_Y, keys.alt), guides));
            moved_ = true;
            marks_.guides = std::move(guides);
            update_preview();
            return;
        }
        // A corner snaps where the pointer comes near a line (the rotation never does).
        std::vector<SnapGuide> guides;
        if (drag_.mode() == DragMode::resize && resize_targets_) {
            const SnapResult snap = resize_targets_->snap_point(dx, dy, snap_reach(SCALE_X, SCALE_Y, keys.alt));
            px = (dx + snap.dx) * SCALE_X;
            py = (dy + snap.dy) * SCALE_Y;
            guides = snap.guides;
        }
        std::optional<ObjectKind> refill;
        if (!drag_.motion(render_, doc_, px, py, refill)) return;
        marks_.guides = guides;
        if (refill) note_fill(panel_for_kind(*refill));
        update_preview();
    } catch (const std::exception&) {
    }
}

void Editor::on_preview_up() {
    const NoticeScope notice(*this);
    drag_.end();
    group_.reset();
    resize_targets_.reset();
    // The whole drag, every motion of it, is one step.
    checkpoint_pending();
    try {
        release_band();
    } catch (const std::exception&) {
    }
}

// --- panels ------------------------------------------------------------------------------------

void Editor::show_panel_for_selection(bool unknown_kind_clears) {
    const Record* rec = selected_record();
    if (!rec) {
        note_area(EditorChange::Area::clear);
        return;
    }
    const ObjectKind kind = kind_of(rec);
    if (!is_known_kind(kind)) {
        // A kind from a file that no panel edits: a click or a duplicate shows the text panel
        // unfilled, a load or a delete clears the editor.
        if (unknown_kind_clears) note_area(EditorChange::Area::clear);
        else note_area(EditorChange::Area::show, Panel::text);
        return;
    }
    const Panel panel = panel_for_kind(kind);
    note_area(EditorChange::Area::show, panel);
    note_fill(panel);
}

void Editor::select_panel_for_selection() {
    const NoticeScope notice(*this);
    show_panel_for_selection(true);
}

// --- object commands -------------------------------------------------------------------------

void Editor::add_object(Record record) {
    before_selection_change();
    change([&](Document& d) {
        d.add(std::move(record));
        show_panel_for_selection(false);
        note_focus();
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
    before_selection_change();
    std::exception_ptr error;
    change([&](Document& d) {
        const std::optional<std::string> previous_selection = d.selected_object_id;
        d.add(std::move(record));
        try {
            check_drawable();
        } catch (...) {
            // A record the preview cannot show is not kept: it would make every refresh fail.
            d.delete_selected();
            d.selected_object_id = previous_selection;
            error = std::current_exception();
            return false;
        }
        show_panel_for_selection(false);
        note_focus();
        return true;
    });
    if (error) std::rethrow_exception(error);
}

void Editor::on_duplicate_key() {
    if (view_.text_input_has_focus()) return;
    before_selection_change();
    if (act_on_several([&](Document& d, const std::vector<std::string>& ids) {
            // The copies become the selection, the primary's copy the primary.
            const std::vector<std::string> sources = in_stacking_order(d, ids);
            const std::vector<std::string> copies = duplicate_objects(d, ids);
            const auto primary = std::find(sources.begin(), sources.end(), d.selected_object_id.value_or(""));
            d.selected_object_id = copies.at(static_cast<std::size_t>(primary - sources.begin()) % copies.size());
            selection_ = copies;
            show_panel_for_selection(false);
            return true;
        }))
        return;
    change([&](Document& d) {
        if (!d.duplicate_selected()) return false;
        show_panel_for_selection(false);
        return true;
    });
}

void Editor::delete_selected_object() {
    before_selection_change();
    if (act_on_several([&](Document& d, const std::vector<std::string>& ids) {
            delete_objects(d, ids);
            selection_.clear();
            show_panel_for_selection(true);
            return true;
        }))
        return;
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
    before_selection_change();
    const NoticeScope notice(*this);
    checkpoint_pending();
    history_.close_merge();
    doc_.selected_object_id.reset();
    selection_.clear();
    step_selection_.reset();
    step_ids_.clear();
    note_area(EditorChange::Area::clear);
    refresh();
}

void Editor::align_selected_left() {
    if (selected_ids().size() > 1) return align_several(AlignTo::left);
    change([&](Document&) {
        Record* rec = selected_record_mut();
        if (!rec) return false;
        (*rec)["x"] = 0;
        return true;
    });
}

void Editor::align_selected_top() {
    if (selected_ids().size() > 1) return align_several(AlignTo::top);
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
    if (selected_ids().size() > 1) return align_several(AlignTo::right);
    place_by_box(false, [](Record& r, int w, int) { r["x"] = std::max(0, DISPLAY_W - w); });
}

void Editor::align_selected_bottom() {
    if (selected_ids().size() > 1) return align_several(AlignTo::bottom);
    place_by_box(false, [](Record& r, int, int h) { r["y"] = std::max(0, DISPLAY_H - h); });
}

Record* Editor::selected_of_known_kind() {
    Record* rec = selected_record_mut();
    return is_known_kind(kind_of(rec)) ? rec : nullptr;
}

// Truncated toward zero, not floored: an object wider than the display gets x = -2 for 301.
void Editor::common_center_horizontal() {
    if (selected_ids().size() > 1) return align_several(AlignTo::centre);
    place_by_box(true,
                 [](Record& r, int w, int) { r["x"] = trunc_to_int((DISPLAY_W - static_cast<double>(w)) / 2.0); });
}

void Editor::common_center_vertical() {
    if (selected_ids().size() > 1) return align_several(AlignTo::middle);
    place_by_box(true,
                 [](Record& r, int, int h) { r["y"] = trunc_to_int((DISPLAY_H - static_cast<double>(h)) / 2.0); });
}

void Editor::common_nudge(int dx, int dy) {
    if (act_on_several([&](Document& d, const std::vector<std::string>& ids) { return move_objects(d, ids, dx, dy); }))
        return;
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
    if (selected_ids().size() > 1)
        return (void)change([&](Document& d) { return layer_objects(d, selected_ids(), Layering::to_front); });
    change([](Document& d) { return d.bring_selected_to_front(); });
}
void Editor::move_selected_forward() {
    if (selected_ids().size() > 1)
        return (void)change([&](Document& d) { return layer_objects(d, selected_ids(), Layering::forward); });
    change([](Document& d) { return d.move_selected_forward(); });
}
void Editor::move_selected_backward() {
    if (selected_ids().size() > 1)
        return (void)change([&](Document& d) { return layer_objects(d, selected_ids(), Layering::backward); });
    change([](Document& d) { return d.move_selected_backward(); });
}
void Editor::send_selected_to_back() {
    if (selected_ids().size() > 1)
        return (void)change([&](Document& d) { return layer_objects(d, selected_ids(), Layering::to_back); });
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
            // With several selected, the others of this kind take what the change wrote (the
            // copy shares the record's picture).
            std::optional<Record> before;
            if (selected_ids().size() > 1) before = *rec;
            try {
                edit(*rec);
            } catch (const Error&) {
                // A stored value of the wrong kind (from a file) that cannot be read: nothing
                // changes.
                return false;
            }
            if (before) follow_primary(kind, *before, *rec);
            note_record(panel_for_kind(kind));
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

void Editor::step_field(const NumberField& field, int delta) {
    edit_selected(field.kind, [&](Record& r) {
        std::int64_t stored = clamp_int(read_field(r, field));
        if (field.bounded()) stored = std::clamp(stored, field.minimum, field.maximum);
        const std::int64_t value = std::min(field.maximum, stored + delta * field.step);
        // The text panel's "+" is the whole value plus one, whatever a file stored.
        r[field.key] = delta < 0 || field.raise_keeps_minimum ? std::max(field.minimum, value) : value;
        note_fill(panel_for_kind(field.kind));
    });
}

void Editor::apply_field_entry(const NumberField& field, const std::string& entry_text) {
    edit_selected(field.kind, [&](Record& r) {
        // Text that is no integer changes nothing; the refill shows the stored value again.
        if (const auto v = parse_entry_integer(entry_text)) r[field.key] = std::clamp(*v, field.minimum, field.maximum);
        note_fill(panel_for_kind(field.kind));
    });
}

void Editor::toggle_flag(const FlagField& field) {
    edit_selected(field.kind, [&](Record& r) { r[field.key] = !read_flag(r, field.key, field.fallback); });
}

void Editor::cycle_choice(const ChoiceField& field) {
    // Only what shows the record follows (record_changed): the entries of the panel keep a value
    // typed but not yet applied, as the text panel's entries do for its style buttons.
    edit_selected(field.kind, [&](Record& r) {
        const auto index = choice_index(r, field);
        std::size_t next = index ? *index + 1 : 0;
        if (next >= field.names.size() || !field.names[next]) next = 0;
        r[field.key] = field.names[next];
    });
}

void Editor::change_font_family(const std::string& name) {
    edit_selected(ObjectKind::text, [&](Record& r) { r["font_name"] = name; });
}

void Editor::set_free_align(Align align) {
    edit_selected(ObjectKind::text, [&](Record& r) { r["align"] = align_name(align); });
}

void Editor::flip_image(bool horizontal) {
    const auto flip = [&](Record& rec) {
        Bytes png;
        try {
            Image picture;
            if (const auto bytes = read_bytes(rec, "image_src")) picture = decode_image(*bytes);
            else if (has_key(rec, "image_src")) picture = decode_image_file(read_text(rec, "image_src", ""));
            else return false;
            // The decoder keeps grey, colour and alpha as the file has them, so the PNG does too.
            png = encode_png(horizontal ? mirror_left_right(picture) : flip_top_bottom(picture));
        } catch (const std::exception&) {
            // A source that cannot be opened or encoded leaves the record as it is, silently.
            return false;
        }
        rec["image_src"] = make_binary(std::move(png));
        if (!has_key(rec, "image_name")) rec["image_name"] = "Bild";
        return true;
    };
    change([&](Document& d) {
        Record* rec = selected_of_kind(ObjectKind::image);
        if (!rec || !flip(*rec)) return false;
        // Every other selected picture turns with it, each its own picture.
        for (const std::string& id : selected_ids()) {
            Record* other = d.get_object(id);
            if (other && other != rec && kind_of(other) == ObjectKind::image) flip(*other);
        }
        return true;
    });
}

void Editor::apply_qr_content(const std::string& entry_text) {
    edit_selected(
        ObjectKind::qr, [&](Record& r) { r["content"] = entry_text; }, typing_key("qr", selected_record()));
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
        return true;
    });
}

// --- camera results ----------------------------------------------------------------------------

void Editor::apply_qr_scan(const std::string& text) {
    change([&](Document&) {
        Record* rec = selected_of_kind(ObjectKind::qr);
        if (!rec) return false;
        (*rec)["content"] = text;
        note_fill(Panel::qr);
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
        note_fill(Panel::barcode);
        return true;
    });
}

// --- the document as a whole ----------------------------------------------------------------

void Editor::clear_document() {
    before_selection_change();
    change([&](Document& d) {
        d.clear();
        drag_.end();
        note_area(EditorChange::Area::clear);
        return true;
    });
}

void Editor::replace_document(Document doc) {
    before_selection_change();
    // Composed before it replaces the layout: pictures that do not decode and layouts too large
    // to draw would otherwise make every later refresh fail; the composition is kept for the
    // refresh.
    render_.compose(doc, nullptr);
    change([&](Document& d) {
        d = std::move(doc);
        drag_.end();
        show_panel_for_selection(true);
        return true;
    });
}

void Editor::mark_saved() {
    checkpoint_pending();
    saved_serial_ = history_.serial();
    saved_ = doc_;
}

void Editor::start_history() {
    history_.reset(doc_);
    step_selection_ = doc_.selected_object_id;
    saved_serial_ = history_.serial();
    saved_ = doc_;
}

void Editor::check_table_fields() const {
    if (table_) check_fields(doc_, *table_);
}

Image Editor::compose_for_tag() {
    check_table_fields();
    // The tag gets the row itself: what cannot be drawn is an error here, not its template.
    return render_.build_current_image(*filled_document(false));
}

}  // namespace vellora
