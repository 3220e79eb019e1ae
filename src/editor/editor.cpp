#include "editor/editor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "common/arith.h"
#include "common/error.h"
#include "file/layout_file.h"
#include "tag/bitmap.h"

namespace vellora {

namespace {

constexpr double PI = 3.14159265358979323846;

// Preview pixels around a handle that still grab it, in both directions.
constexpr double HANDLE_REACH = 8.0;
// Display pixels between the middle of the top edge and the rotate handle.
constexpr double ROTATE_HANDLE_OFFSET = 14.0;
// Shortest edge a resize gives, in display pixels, before the kind's own minimum applies.
constexpr double MIN_RESIZE_EDGE = 12.0;

const std::vector<FileFilter> IMAGE_FILTERS{{"Bilder", "*.png;*.jpg;*.jpeg;*.bmp;*.gif"},
                                            {"Alle Dateien", "*.*"}};
const std::vector<FileFilter> SAVE_LAYOUT_FILTERS{
    {"Vellora Layout", "*.vellora"}, {"JSON", "*.json"}, {"Alle Dateien", "*.*"}};
const std::vector<FileFilter> LOAD_LAYOUT_FILTERS{{"Vellora Layout", "*.vellora;*.json"},
                                                  {"Alle Dateien", "*.*"}};
const std::vector<FileFilter> EXPORT_FILTERS{{"PNG", "*.png"}, {"Alle Dateien", "*.*"}};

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

PointF to_preview(PointF p) { return {p.x * SCALE_X, p.y * SCALE_Y}; }

int preview_to_display_x(double px) { return static_cast<int>(round_half_even(px / SCALE_X)); }
int preview_to_display_y(double py) { return static_cast<int>(round_half_even(py / SCALE_Y)); }

// The error text of anything a command may meet: our own German errors, and the rare library
// failure (memory) that must not end the program.
std::string error_text(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "Nicht genügend Arbeitsspeicher.";
    return e.what();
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

// Keeps arithmetic on values from a file (a position or size near the 64-bit limits) from
// overflowing; far beyond anything a display of 296 x 128 pixels can show.
std::int64_t clamp_int(std::int64_t v) {
    return std::clamp<std::int64_t>(v, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2);
}

}  // namespace

struct Editor::Impl {
    Image preview;
    std::optional<Overlay> overlay;

    DragMode mode = DragMode::none;
    std::optional<std::string> dragging_id;
    int drag_dx = 0, drag_dy = 0;
    std::optional<Handle> handle;
    std::optional<BBox> start_bbox;
    std::optional<Record> start_object;

    void end_drag() {
        mode = DragMode::none;
        dragging_id.reset();
        handle.reset();
        start_bbox.reset();
        start_object.reset();
    }
};

Editor::Editor(EditorView& view, Dialogs& dialogs, ReaderListView& reader_list,
               std::shared_ptr<PcscTransport> transport, SleepFn sleep)
    // The connection reports to a sink that discards every message: nothing is logged.
    : pcsc([](const std::string&) {}, std::move(transport), sleep),
      readers(reader_list, pcsc, sleep),
      impl_(std::make_unique<Impl>()),
      view_(view),
      dialogs_(dialogs) {
    impl_->preview = Image(PREVIEW_W, PREVIEW_H, PixelFormat::RGB, OPAQUE_WHITE);
}

Editor::~Editor() = default;

const Image& Editor::preview_image() const { return impl_->preview; }
const std::optional<Overlay>& Editor::overlay() const { return impl_->overlay; }
Record* Editor::selected_record() { return doc.get_object(doc.selected_object_id); }
const Record* Editor::selected_record() const { return doc.get_object(doc.selected_object_id); }

DragMode Editor::drag_mode() const { return impl_->mode; }
std::optional<Handle> Editor::active_handle() const { return impl_->handle; }
const std::optional<std::string>& Editor::dragging_object_id() const { return impl_->dragging_id; }

Record* Editor::selected_of_kind(ObjectKind kind) {
    Record* rec = selected_record();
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

// --- preview -------------------------------------------------------------------------------

void Editor::update_preview() {
    std::vector<std::pair<std::string, BBox>> boxes;
    const Image picture = render.compose(doc, &boxes);
    std::map<std::string, BBox> fresh;
    for (auto& [id, box] : boxes) fresh[id] = box;
    Image scaled = resize(to_rgb(picture), PREVIEW_W, PREVIEW_H, Resample::Bicubic);

    std::optional<Overlay> overlay;
    if (doc.selected_object_id) {
        const auto it = fresh.find(*doc.selected_object_id);
        if (it != fresh.end()) {
            if (auto g = get_selection_geometry_for(selected_record(), it->second)) {
                Overlay o;
                o.corners = g->corners_preview;
                o.top_middle = {(g->corners_preview[0].x + g->corners_preview[1].x) / 2.0,
                                (g->corners_preview[0].y + g->corners_preview[1].y) / 2.0};
                o.rotate = g->rotate_preview;
                overlay = o;
            }
        }
    }
    // Nothing is replaced before every step above has succeeded.
    impl_->preview = std::move(scaled);
    impl_->overlay = overlay;
    rendered_bboxes = std::move(fresh);
    view_.preview_changed();
}

std::optional<SelectionGeometry> Editor::get_selection_geometry_for(const Record* rec,
                                                                    const std::optional<BBox>& bbox) {
    if (!rec || !bbox) return std::nullopt;
    const double cx = (static_cast<double>(bbox->x1) + bbox->x2) / 2.0;
    const double cy = (static_cast<double>(bbox->y1) + bbox->y2) / 2.0;
    const auto [w, h] = get_object_base_size(render, *rec);
    const double hw = w / 2.0, hh = h / 2.0;
    const double a = -read_float(*rec, "rotation", 0.0) * PI / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    auto turn = [&](double dx, double dy) { return PointF{cx + dx * ca - dy * sa, cy + dx * sa + dy * ca}; };

    SelectionGeometry g;
    g.corners = {turn(-hw, -hh), turn(hw, -hh), turn(hw, hh), turn(-hw, hh)};
    for (std::size_t i = 0; i < 4; ++i) g.corners_preview[i] = to_preview(g.corners[i]);
    g.rotate = turn(0.0, -hh - ROTATE_HANDLE_OFFSET);
    g.rotate_preview = to_preview(g.rotate);
    g.center = {cx, cy};
    return g;
}

std::optional<SelectionGeometry> Editor::get_selection_geometry(const std::string& id) {
    const Record* rec = doc.get_object(id);
    const auto it = rendered_bboxes.find(id);
    if (!rec || it == rendered_bboxes.end()) return std::nullopt;
    return get_selection_geometry_for(rec, it->second);
}

std::optional<Handle> Editor::get_preview_handle_hit(double px, double py) {
    if (!doc.selected_object_id) return std::nullopt;
    const auto g = get_selection_geometry(*doc.selected_object_id);
    if (!g) return std::nullopt;
    const std::array<std::pair<Handle, PointF>, 5> handles{{{Handle::tl, g->corners_preview[0]},
                                                            {Handle::tr, g->corners_preview[1]},
                                                            {Handle::br, g->corners_preview[2]},
                                                            {Handle::bl, g->corners_preview[3]},
                                                            {Handle::rotate, g->rotate_preview}}};
    for (const auto& [handle, p] : handles)
        if (std::abs(p.x - px) <= HANDLE_REACH && std::abs(p.y - py) <= HANDLE_REACH) return handle;
    return std::nullopt;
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
    const int dx = preview_to_display_x(px);
    const int dy = preview_to_display_y(py);

    if (const Record* selected = selected_record()) {
        const auto box = rendered_bboxes.find(*doc.selected_object_id);
        if (box != rendered_bboxes.end()) {
            if (const auto handle = get_preview_handle_hit(px, py)) {
                impl_->mode = *handle == Handle::rotate ? DragMode::rotate : DragMode::resize;
                impl_->handle = handle;
                impl_->start_bbox = box->second;
                impl_->start_object = *selected;
                return;
            }
        }
    }

    for (const std::string& id : doc.object_order) {
        const auto box = rendered_bboxes.find(id);
        if (box == rendered_bboxes.end()) continue;
        // Copies: filling the panel and moving the focus can apply an entry, whose refresh
        // replaces the boxes (and the loop's element) under our feet.
        const BBox b = box->second;
        if (b.x1 <= dx && dx <= b.x2 && b.y1 <= dy && dy <= b.y2) {
            const std::string hit = id;
            doc.selected_object_id = hit;
            show_panel_for_selection(false);
            // After the panel is filled, so that an entry's unapplied text is already replaced
            // when its focus-out applies it.
            view_.focus_main_window();
            impl_->dragging_id = hit;
            impl_->mode = DragMode::move;
            impl_->drag_dx = dx - b.x1;
            impl_->drag_dy = dy - b.y1;
            update_preview();
            return;
        }
    }

    impl_->dragging_id.reset();
    impl_->mode = DragMode::none;
    impl_->handle.reset();
}

void Editor::on_preview_drag(double px, double py) {
    try {
        drag(px, py);
    } catch (const std::exception&) {
    }
}

Record* Editor::grabbed_record() {
    // The selected record, provided it is still the one grabbed at the press: a delete during
    // the drag moves the selection to another object, which must not take over the drag.
    Record* rec = selected_record();
    if (!rec || !impl_->start_object) return nullptr;
    if (read_text(*rec, "id", "") != read_text(*impl_->start_object, "id", "")) return nullptr;
    return rec;
}

void Editor::drag(double px, double py) {
    const int dx = preview_to_display_x(px);
    const int dy = preview_to_display_y(py);
    switch (impl_->mode) {
        case DragMode::none:
            return;
        case DragMode::move: {
            if (!impl_->dragging_id) return;
            Record* rec = doc.get_object(impl_->dragging_id);
            if (!rec) return;
            (*rec)["x"] = static_cast<std::int64_t>(dx) - impl_->drag_dx;
            (*rec)["y"] = static_cast<std::int64_t>(dy) - impl_->drag_dy;
            update_preview();
            return;
        }
        case DragMode::rotate: {
            if (!impl_->start_bbox) return;
            Record* rec = grabbed_record();
            if (!rec) return;
            const BBox& b = *impl_->start_bbox;
            const double cx = (static_cast<double>(b.x1) + b.x2) / 2.0;
            const double cy = (static_cast<double>(b.y1) + b.y2) / 2.0;
            const double theta = std::atan2(dy - cy, dx - cx) * 180.0 / PI;
            set_object_rotation_keep_center(render, rec, -(theta + 90.0));
            update_preview();
            return;
        }
        case DragMode::resize: {
            if (!impl_->start_bbox || !impl_->start_object || !grabbed_record()) return;
            resize_selected_object(dx, dy);
            update_preview();
            return;
        }
    }
}

void Editor::on_preview_up() { impl_->end_drag(); }

void Editor::resize_selected_object(int mx, int my) {
    Record* rec = grabbed_record();
    if (!rec || !impl_->start_bbox || !impl_->handle) return;
    const Record& start = *impl_->start_object;
    const auto g = get_selection_geometry_for(&start, impl_->start_bbox);
    if (!g) return;

    // Corners by index: tl 0, tr 1, br 2, bl 3. O stays fixed; H - O runs along the height,
    // V - O along the width.
    int o = 0, h = 0, v = 0;
    switch (*impl_->handle) {
        case Handle::tl: o = 2, h = 1, v = 3; break;
        case Handle::tr: o = 3, h = 0, v = 2; break;
        case Handle::bl: o = 1, h = 2, v = 0; break;
        case Handle::br: o = 0, h = 3, v = 1; break;
        case Handle::rotate: return;
    }
    const PointF O = g->corners[o];
    const PointF u{g->corners[h].x - O.x, g->corners[h].y - O.y};
    const PointF w{g->corners[v].x - O.x, g->corners[v].y - O.y};
    const double lu = std::hypot(u.x, u.y), lv = std::hypot(w.x, w.y);
    if (lu < 1.0 || lv < 1.0) return;
    const PointF m{mx - O.x, my - O.y};
    const double pu = (m.x * u.x + m.y * u.y) / lu;
    const double pv = (m.x * w.x + m.y * w.y) / lv;
    const double sx = std::max(MIN_RESIZE_EDGE, std::abs(pv)) / std::max(1.0, lv);
    const double sy = std::max(MIN_RESIZE_EDGE, std::abs(pu)) / std::max(1.0, lu);

    // Every motion starts again from the state at the press.
    // (A picture's bytes are copied only where they differ, which they do not during a drag.)
    for (auto it = start.begin(); it != start.end(); ++it) {
        Record& field = (*rec)[it.key()];
        if (field != it.value()) field = it.value();
    }

    auto scaled = [](std::int64_t value, double factor) { return clamp_int(trunc_to_int(value * factor)); };
    std::optional<Panel> fill;
    switch (read_kind(start)) {
        case ObjectKind::text:
            (*rec)["font_size"] =
                std::max<std::int64_t>(6, scaled(read_int(start, "font_size", 22), std::max(sx, sy)));
            (*rec)["line_gap"] =
                std::max<std::int64_t>(0, scaled(read_int(start, "line_gap", 8), std::max(sy, 0.5)));
            fill = Panel::text;
            break;
        case ObjectKind::rect:
            (*rec)["width"] = std::max<std::int64_t>(4, scaled(read_int(start, "width", 120), sx));
            (*rec)["height"] = std::max<std::int64_t>(4, scaled(read_int(start, "height", 60), sy));
            break;
        case ObjectKind::image:
            (*rec)["scale"] = std::max<std::int64_t>(5, scaled(read_int(start, "scale", 100), std::max(sx, sy)));
            fill = Panel::image;
            break;
        case ObjectKind::qr:
            (*rec)["scale"] = std::max<std::int64_t>(5, scaled(read_int(start, "scale", 50), std::max(sx, sy)));
            fill = Panel::qr;
            break;
        case ObjectKind::barcode: {
            const std::int64_t width_scale =
                has_key(start, "width_scale") ? read_int(start, "width_scale", 100) : read_int(start, "scale", 100);
            (*rec)["width_scale"] =
                std::max<std::int64_t>(get_barcode_min_width_scale(start), scaled(width_scale, sx));
            (*rec)["height_scale"] = std::max<std::int64_t>(12, scaled(read_int(start, "height_scale", 100), sy));
            fill = Panel::barcode;
            break;
        }
        case ObjectKind::other: break;
    }
    if (fill) view_.fill_panel(*fill);

    // Re-anchor: the corner opposite the handle goes back where it was at the press. The layer
    // does not depend on the position, so the record's own box moved to the origin is the box a
    // copy placed at (0, 0) would have, without copying the record (and a picture's bytes).
    const RenderResult layer = render.render(*rec);
    if (!layer) return;
    const int bw = layer->bbox.x2 - layer->bbox.x1;
    const int bh = layer->bbox.y2 - layer->bbox.y1;
    const auto pg = get_selection_geometry_for(rec, BBox{0, 0, bw, bh});
    if (!pg) return;
    const double cx = O.x + (pg->center.x - pg->corners[o].x);
    const double cy = O.y + (pg->center.y - pg->corners[o].y);
    (*rec)["x"] = round_half_even(cx - bw / 2.0);
    (*rec)["y"] = round_half_even(cy - bh / 2.0);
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

void Editor::add_record(Record record) {
    doc.add(std::move(record));
    show_panel_for_selection(false);
    view_.focus_main_window();
    refresh();
}

void Editor::add_textfield() { add_record(make_text_record(doc)); }
void Editor::add_rectangle_object() { add_record(make_rect_record()); }

void Editor::add_qr_object() {
    if (!components().qr_encoder) {
        dialogs_.show_error("Fehler", "Das Paket 'libqrencode' ist nicht installiert.");
        return;
    }
    add_record(make_qr_record());
}

void Editor::add_barcode_object() {
    if (!components().barcode_generator) {
        dialogs_.show_error("Fehler", "Das Paket 'zint' ist nicht installiert.");
        return;
    }
    add_record(make_barcode_record());
}

void Editor::load_image() {
    const auto path = dialogs_.open_file_name("Bild auswählen", IMAGE_FILTERS);
    if (!path) return;
    const std::optional<std::string> previous_selection = doc.selected_object_id;
    bool added = false;
    try {
        // The whole picture is decoded, not only its header, so that a damaged file or one
        // beyond the size limits is refused here instead of breaking every later refresh.
        const Image picture = decode_image_file(*path);
        doc.add(make_image_record(*path, picture.width(), picture.height()));
        added = true;
        show_panel_for_selection(false);
        view_.focus_main_window();
        update_preview();
    } catch (const std::exception& e) {
        if (added) {
            // A picture the preview cannot show is not kept: it would make every refresh fail.
            doc.delete_selected();
            doc.selected_object_id = previous_selection;
            show_panel_for_selection(true);
            refresh();
        }
        dialogs_.show_error("Fehler", "Bild konnte nicht geladen werden: " + error_text(e));
    }
}

void Editor::on_duplicate_key() {
    if (view_.text_input_has_focus()) return;
    if (!doc.duplicate_selected()) return;
    show_panel_for_selection(false);
    refresh();
}

void Editor::delete_selected_object() {
    if (!doc.selected_object_id) return;
    doc.delete_selected();
    show_panel_for_selection(true);
    refresh();
}

void Editor::on_delete_key() {
    if (view_.text_input_has_focus()) return;
    if (!doc.selected_object_id) return;
    delete_selected_object();
}

void Editor::on_escape_key() {
    if (view_.text_input_has_focus()) return;
    doc.selected_object_id.reset();
    view_.clear_editor();
    refresh();
}

void Editor::new_layout() {
    if (!doc.objects.empty() && !dialogs_.ask_yes_no("Neu", "Aktuelles Layout wirklich verwerfen?")) return;
    doc.clear();
    impl_->end_drag();
    view_.clear_editor();
    refresh();
}

void Editor::align_selected_left() {
    Record* rec = selected_record();
    if (!rec) return;
    (*rec)["x"] = 0;
    refresh();
}

void Editor::align_selected_top() {
    Record* rec = selected_record();
    if (!rec) return;
    (*rec)["y"] = 0;
    refresh();
}

template <typename Place>
void Editor::place_by_box(Record* rec, Place place) {
    if (!rec) return;
    try {
        const RenderResult layer = render.render(*rec);
        if (!layer) return;  // nothing drawn: nothing to place, no refresh
        place(*rec, layer->bbox.x2 - layer->bbox.x1, layer->bbox.y2 - layer->bbox.y1);
    } catch (const std::exception&) {
        return;
    }
    refresh();
}

void Editor::align_selected_right() {
    place_by_box(selected_record(), [](Record& r, int w, int) { r["x"] = std::max(0, DISPLAY_W - w); });
}

void Editor::align_selected_bottom() {
    place_by_box(selected_record(), [](Record& r, int, int h) { r["y"] = std::max(0, DISPLAY_H - h); });
}

Record* Editor::selected_of_known_kind() {
    Record* rec = selected_record();
    return is_known_kind(kind_of(rec)) ? rec : nullptr;
}

// Truncated toward zero, not floored: an object wider than the display gets x = -2 for 301.
void Editor::common_center_horizontal() {
    place_by_box(selected_of_known_kind(),
                 [](Record& r, int w, int) { r["x"] = trunc_to_int((DISPLAY_W - static_cast<double>(w)) / 2.0); });
}

void Editor::common_center_vertical() {
    place_by_box(selected_of_known_kind(),
                 [](Record& r, int, int h) { r["y"] = trunc_to_int((DISPLAY_H - static_cast<double>(h)) / 2.0); });
}

void Editor::common_nudge(int dx, int dy) {
    Record* rec = selected_of_known_kind();
    if (!rec) return;
    try {
        // The renderers' fallbacks for a missing position: 20 for text and rectangles, else 0.
        const ObjectKind kind = read_kind(*rec);
        const std::int64_t fallback = (kind == ObjectKind::text || kind == ObjectKind::rect) ? 20 : 0;
        (*rec)["x"] = clamp_int(read_int(*rec, "x", fallback)) + dx;
        (*rec)["y"] = clamp_int(read_int(*rec, "y", fallback)) + dy;
    } catch (const Error&) {
        return;
    }
    refresh();
}

void Editor::bring_selected_to_front() {
    if (doc.bring_selected_to_front()) refresh();
}
void Editor::move_selected_forward() {
    if (doc.move_selected_forward()) refresh();
}
void Editor::move_selected_backward() {
    if (doc.move_selected_backward()) refresh();
}
void Editor::send_selected_to_back() {
    if (doc.send_selected_to_back()) refresh();
}

// --- text panel --------------------------------------------------------------------------------

template <typename Change>
void Editor::edit_selected(ObjectKind kind, Change change) {
    Record* rec = selected_of_kind(kind);
    if (!rec) return;
    try {
        change(*rec);
    } catch (const Error&) {
        // A stored value of the wrong kind (from a file) that cannot be read: nothing changes.
        return;
    }
    refresh();
}

void Editor::sync_free_text(const std::string& text_box_content) {
    edit_selected(ObjectKind::text, [&](Record& r) {
        std::string text = text_box_content;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        r["text"] = text;
    });
}

void Editor::step_number(const NumberField& field, int delta) {
    edit_selected(field.kind, [&](Record& r) {
        r[field.key] = std::max(field.minimum, clamp_int(read_int(r, field.key, field.fallback)) + delta);
        view_.fill_panel(field.panel);
    });
}

void Editor::apply_number_entry(const NumberField& field, const std::string& entry_text) {
    edit_selected(field.kind, [&](Record& r) {
        // Text that is no integer changes nothing; the refill shows the stored value again.
        if (const auto v = parse_entry_integer(entry_text)) r[field.key] = std::max(field.minimum, *v);
        view_.fill_panel(field.panel);
    });
}

namespace {
const Editor::NumberField FONT_SIZE{ObjectKind::text, "font_size", 22, 0, Panel::text};
const Editor::NumberField LINE_GAP{ObjectKind::text, "line_gap", 8, 0, Panel::text};
const Editor::NumberField STROKE_WIDTH{ObjectKind::rect, "stroke_width", 2, 0, Panel::rect};
const Editor::NumberField BARCODE_TEXT_SIZE{ObjectKind::barcode, "text_size", 12, 6, Panel::barcode};
}  // namespace

void Editor::free_font_smaller() { step_number(FONT_SIZE, -1); }
void Editor::free_font_larger() { step_number(FONT_SIZE, 1); }
void Editor::apply_free_font_entry(const std::string& entry_text) { apply_number_entry(FONT_SIZE, entry_text); }
void Editor::free_gap_smaller() { step_number(LINE_GAP, -1); }
void Editor::free_gap_larger() { step_number(LINE_GAP, 1); }
void Editor::apply_free_gap_entry(const std::string& entry_text) { apply_number_entry(LINE_GAP, entry_text); }

void Editor::change_font_family(const std::string& name) {
    edit_selected(ObjectKind::text, [&](Record& r) {
        r["font_name"] = name;
        view_.update_font_preview();
    });
}

void Editor::toggle_bold() {
    edit_selected(ObjectKind::text, [&](Record& r) {
        toggle_flag(r, "bold", false);
        view_.update_font_preview();
        view_.update_style_buttons();
    });
}

void Editor::toggle_underline() {
    edit_selected(ObjectKind::text, [&](Record& r) {
        toggle_flag(r, "underline", false);
        view_.update_style_buttons();
    });
}

void Editor::toggle_italic() {
    edit_selected(ObjectKind::text, [&](Record& r) {
        toggle_flag(r, "italic", false);
        view_.update_style_buttons();
    });
}

void Editor::toggle_strike() {
    edit_selected(ObjectKind::text, [&](Record& r) {
        toggle_flag(r, "strike", false);
        view_.update_style_buttons();
    });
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

void Editor::rect_stroke_change(int delta) { step_number(STROKE_WIDTH, delta); }
void Editor::apply_rect_stroke_entry(const std::string& entry_text) { apply_number_entry(STROKE_WIDTH, entry_text); }

void Editor::image_toggle_invert() {
    edit_selected(ObjectKind::image, [](Record& r) { toggle_flag(r, "invert", false); });
}

void Editor::image_toggle_background() { edit_selected(ObjectKind::image, cycle_background); }

void Editor::flip_selected_image(bool horizontal) {
    Record* rec = selected_of_kind(ObjectKind::image);
    if (!rec) return;
    Bytes png;
    try {
        Image picture;
        if (const auto bytes = read_bytes(*rec, "image_src")) picture = decode_image(*bytes);
        else if (has_key(*rec, "image_src")) picture = decode_image_file(read_text(*rec, "image_src", ""));
        else return;
        // The decoder keeps grey, colour and alpha as the file has them, so the PNG does too.
        png = encode_png(horizontal ? mirror_left_right(picture) : flip_top_bottom(picture));
    } catch (const std::exception&) {
        // A source that cannot be opened or encoded leaves the record as it is, silently.
        return;
    }
    (*rec)["image_src"] = make_binary(std::move(png));
    if (!has_key(*rec, "image_name")) (*rec)["image_name"] = "Bild";
    refresh();
}

void Editor::image_flip_horizontal() { flip_selected_image(true); }
void Editor::image_flip_vertical() { flip_selected_image(false); }

void Editor::apply_qr_content(const std::string& entry_text) {
    edit_selected(ObjectKind::qr, [&](Record& r) { r["content"] = entry_text; });
}

void Editor::qr_toggle_background() { edit_selected(ObjectKind::qr, cycle_background); }

void Editor::qr_toggle_invert() {
    edit_selected(ObjectKind::qr, [](Record& r) { toggle_flag(r, "invert", false); });
}

void Editor::apply_barcode_content(const std::string& entry_text) {
    edit_selected(ObjectKind::barcode, [&](Record& r) {
        // The filter takes the stored type in any letter case.
        const std::string kept = barcode_content_filter(read_barcode_type(r, NameCase::any), entry_text);
        r["content"] = kept;
        if (kept != entry_text) view_.set_barcode_content_entry(kept);
        view_.update_barcode_missing_label();
    });
}

void Editor::apply_barcode_type(BarcodeType type, const std::string& entry_text) {
    Record* rec = selected_of_kind(ObjectKind::barcode);
    if (!rec) return;
    if (type != BarcodeType::other) (*rec)["barcode_type"] = barcode_type_name(type);
    apply_barcode_content(entry_text);
}

void Editor::barcode_font_change(int delta) { step_number(BARCODE_TEXT_SIZE, delta); }
void Editor::apply_barcode_font_entry(const std::string& entry_text) {
    apply_number_entry(BARCODE_TEXT_SIZE, entry_text);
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
    Record* rec = selected_of_kind(ObjectKind::qr);
    if (!rec) return;
    (*rec)["content"] = text;
    view_.fill_panel(Panel::qr);
    refresh();
}

void Editor::apply_barcode_scan(const std::string& text, BarcodeType detected) {
    Record* rec = selected_of_kind(ObjectKind::barcode);
    if (!rec) return;
    std::string content = text;
    // A scanned EAN carries its check digit last; the generator adds its own.
    if (detected == BarcodeType::ean13 || detected == BarcodeType::ean8)
        content = barcode_content_filter(detected, text);
    view_.set_barcode_content_entry(content);
    (*rec)["content"] = content;
    if (detected != BarcodeType::other) (*rec)["barcode_type"] = barcode_type_name(detected);
    apply_barcode_content(content);
    if (!selected_of_kind(ObjectKind::barcode)) return;
    view_.fill_panel(Panel::barcode);
    refresh();
}

// --- layout file -------------------------------------------------------------------------------

void Editor::save_layout() {
    if (doc.objects.empty()) {
        dialogs_.show_info("Speichern", "Keine Objekte vorhanden.");
        return;
    }
    const auto path = dialogs_.save_file_name("Layout speichern", "vellora", SAVE_LAYOUT_FILTERS, "");
    if (!path) return;
    try {
        save_layout_file(doc, *path);
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", "Layout konnte nicht gespeichert werden: " + error_text(e));
    }
}

void Editor::load_layout() {
    if (!doc.objects.empty() &&
        !dialogs_.ask_yes_no("Laden", "Aktuelles Layout durch geladenes Layout ersetzen?"))
        return;
    const auto path = dialogs_.open_file_name("Layout laden", LOAD_LAYOUT_FILTERS);
    if (!path) return;
    load_layout_from(*path);
}

void Editor::load_layout_from(const std::string& path) {
    try {
        // Read and checked as a whole first: a file that fails leaves the current layout. That
        // includes pictures that do not decode and layouts too large to draw, which would
        // otherwise make every later refresh fail; the composition is kept for the refresh.
        Document loaded = load_layout_file(path);
        render.compose(loaded, nullptr);
        doc = std::move(loaded);
        impl_->end_drag();
        show_panel_for_selection(true);
        update_preview();
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", "Layout konnte nicht geladen werden: " + error_text(e));
    }
}

void Editor::export_image() {
    try {
        // Composed before the dialog, so a renderer's error comes before any question.
        const Image picture = render.build_current_image(doc);
        const auto path = dialogs_.save_file_name("Bild exportieren", "png", EXPORT_FILTERS, "tag-export.png");
        if (!path) return;
        const Bytes png = encode_png(to_rgb(picture));
        write_file_atomically(*path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", "Export Fehler: " + error_text(e));
    }
}

// --- readers and send --------------------------------------------------------------------------

void Editor::refresh_readers_at_start() {
    try {
        readers.refresh();
    } catch (const std::exception&) {
        // The poll lists the readers again a moment later.
    }
}

void Editor::refresh_readers_periodic() {
    try {
        if (readers.refresh()) view_.set_title(readers.title());
    } catch (const std::exception&) {
        // A failed listing changes nothing; the next run tries again.
    }
}

void Editor::send_inkbridge_ui() {
    try {
        readers.send_inkbridge([this] { return render.build_current_image(doc); }, [this] { update_preview(); });
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", error_text(e));
    }
    pcsc.disconnect();
}

}  // namespace vellora
