#include "editor/drag.h"

#include <algorithm>
#include <cmath>

#include "common/arith.h"
#include "common/display.h"
#include "document/field_table.h"
#include "render/render.h"

namespace vellora {

namespace {

constexpr double PI = 3.14159265358979323846;

// Preview pixels around a handle that still grab it, in both directions.
constexpr double HANDLE_REACH = 8.0;
// Display pixels between the middle of the top edge and the rotate handle.
constexpr double ROTATE_HANDLE_OFFSET = 14.0;
// Shortest edge a resize gives, in display pixels, before the kind's own minimum applies.
constexpr double MIN_RESIZE_EDGE = 12.0;

PointF to_preview(PointF p) { return {p.x * SCALE_X, p.y * SCALE_Y}; }
PointF to_display(PointF p) { return {p.x / SCALE_X, p.y / SCALE_Y}; }

// The rotate handle's circle (radius 5) lies wholly on the preview.
constexpr double HANDLE_RADIUS = 5.0;
bool on_preview(PointF p) {
    return p.x >= HANDLE_RADIUS && p.x <= PREVIEW_W - HANDLE_RADIUS && p.y >= HANDLE_RADIUS &&
           p.y <= PREVIEW_H - HANDLE_RADIUS;
}

// The nearest point at which a handle lies wholly on the preview.
PointF within_preview(PointF p) {
    return {std::clamp(p.x, HANDLE_RADIUS, PREVIEW_W - HANDLE_RADIUS),
            std::clamp(p.y, HANDLE_RADIUS, PREVIEW_H - HANDLE_RADIUS)};
}

double direction_deg(PointF from, PointF to) { return std::atan2(to.y - from.y, to.x - from.x) * 180.0 / PI; }

std::int64_t scaled(std::int64_t value, double factor) { return clamp_int(trunc_to_int(value * factor)); }

void store_scaled(Record& rec, const Record& start, const NumberField& f, double factor) {
    rec[f.key] = std::max(f.resize_minimum, scaled(read_field(start, f), factor));
}

}  // namespace

int preview_to_display_x(double px) { return static_cast<int>(round_half_even(px / SCALE_X)); }
int preview_to_display_y(double py) { return static_cast<int>(round_half_even(py / SCALE_Y)); }

std::optional<SelectionGeometry> selection_geometry(RenderContext& render, const Record* rec,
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
    for (std::size_t i = 0; i < 4; ++i) {
        g.corners_preview[i] = to_preview(g.corners[i]);
        const PointF c = g.corners_preview[i];
        const bool outside = c.x < 0 || c.y < 0 || c.x > PREVIEW_W || c.y > PREVIEW_H;
        g.handles_preview[i] = outside ? within_preview(c) : c;
    }
    g.center = {cx, cy};
    const PointF normal = turn(0.0, -hh - ROTATE_HANDLE_OFFSET);
    const PointF mirrored = turn(0.0, hh + ROTATE_HANDLE_OFFSET);
    if (on_preview(to_preview(normal)) || !(on_preview(to_preview(mirrored)))) {
        g.rotate = normal;
        g.rotate_anchor_preview = to_preview(turn(0.0, -hh));
    } else {
        g.rotate = mirrored;
        g.rotate_anchor_preview = to_preview(turn(0.0, hh));
        g.rotate_turn = 180.0;
    }
    g.rotate_preview = to_preview(g.rotate);
    if (!on_preview(g.rotate_preview)) {
        // Neither beyond the top nor below the bottom fits: the handle stays on the preview's edge.
        g.rotate_preview = within_preview(g.rotate_preview);
        g.rotate = to_display(g.rotate_preview);
        g.rotate_turn = direction_deg(g.center, g.rotate) - direction_deg(g.center, normal);
    }
    return g;
}

namespace {
// The first handle within reach of a preview point, in the order tl, tr, br, bl, rotate.
std::optional<Handle> handle_at(const SelectionGeometry& g, double px, double py) {
    const std::array<std::pair<Handle, PointF>, 5> handles{{{Handle::tl, g.handles_preview[0]},
                                                            {Handle::tr, g.handles_preview[1]},
                                                            {Handle::br, g.handles_preview[2]},
                                                            {Handle::bl, g.handles_preview[3]},
                                                            {Handle::rotate, g.rotate_preview}}};
    for (const auto& [handle, p] : handles)
        if (std::abs(p.x - px) <= HANDLE_REACH && std::abs(p.y - py) <= HANDLE_REACH) return handle;
    return std::nullopt;
}
}  // namespace

std::optional<Handle> handle_hit(RenderContext& render, const Document& doc, const BoxMap& boxes, double px,
                                 double py) {
    if (!doc.selected_object_id) return std::nullopt;
    const Record* rec = doc.get_object(doc.selected_object_id);
    const auto box = boxes.find(*doc.selected_object_id);
    if (!rec || box == boxes.end()) return std::nullopt;
    const auto g = selection_geometry(render, rec, box->second);
    if (!g) return std::nullopt;
    return handle_at(*g, px, py);
}

Record DragController::shown_now(const Record& rec) const {
    if (!start_shown_ || !start_object_) return rec;
    Record shown = *start_shown_;
    for (auto it = rec.begin(); it != rec.end(); ++it) {
        const auto was = start_object_->find(it.key());
        if (was == start_object_->end() || !same_value(*was, it.value())) shown[it.key()] = it.value();
    }
    for (auto it = start_object_->begin(); it != start_object_->end(); ++it)
        if (!rec.contains(it.key())) shown.erase(it.key());
    return shown;
}

bool DragController::press_handle(RenderContext& render, const Document& doc, const Document& shown,
                                  const BoxMap& boxes, double px, double py) {
    const Record* selected = doc.get_object(doc.selected_object_id);
    if (!selected) return false;
    const auto box = boxes.find(*doc.selected_object_id);
    if (box == boxes.end()) return false;
    // None: drawn as it is.
    std::optional<Record> holder;
    if (const Record* drawn = shown.get_object(doc.selected_object_id); drawn && !same_value(*drawn, *selected))
        holder = *drawn;
    const auto g = selection_geometry(render, holder ? &*holder : selected, box->second);
    const auto handle = g ? handle_at(*g, px, py) : std::nullopt;
    if (!handle) return false;
    mode_ = *handle == Handle::rotate ? DragMode::rotate : DragMode::resize;
    handle_ = handle;
    start_bbox_ = box->second;
    start_object_ = *selected;
    start_geometry_ = g;
    start_shown_ = std::move(holder);
    rotate_turn_ = 0.0;
    if (*handle == Handle::rotate)
        if (const auto g = selection_geometry(render, selected, box->second)) rotate_turn_ = g->rotate_turn;
    return true;
}

std::optional<std::string> DragController::hit_object(const Document& doc, const BoxMap& boxes, int dx, int dy) {
    for (const std::string& id : doc.object_order) {
        const auto box = boxes.find(id);
        if (box == boxes.end()) continue;
        const BBox& b = box->second;
        if (b.x1 <= dx && dx <= b.x2 && b.y1 <= dy && dy <= b.y2) return id;
    }
    return std::nullopt;
}

void DragController::begin_move(const std::string& id, const BBox& box, int dx, int dy) {
    end();
    dragging_id_ = id;
    mode_ = DragMode::move;
    grab_dx_ = dx - box.x1;
    grab_dy_ = dy - box.y1;
}

void DragController::end() {
    mode_ = DragMode::none;
    dragging_id_.reset();
    handle_.reset();
    start_bbox_.reset();
    start_object_.reset();
    start_geometry_.reset();
    start_shown_.reset();
    rotate_turn_ = 0.0;
}

Record* DragController::grabbed_record(Document& doc) const {
    // The selected record, provided it is still the one grabbed at the press: a delete during
    // the drag moves the selection to another object, which must not take over the drag.
    Record* rec = doc.get_object(doc.selected_object_id);
    if (!rec || !start_object_) return nullptr;
    if (read_text(*rec, "id", "") != read_text(*start_object_, "id", "")) return nullptr;
    return rec;
}

bool DragController::motion(RenderContext& render, Document& doc, double px, double py,
                            std::optional<ObjectKind>& refill) {
    const int dx = preview_to_display_x(px);
    const int dy = preview_to_display_y(py);
    switch (mode_) {
        case DragMode::none: return false;
        case DragMode::move: {
            if (!dragging_id_) return false;
            Record* rec = doc.get_object(dragging_id_);
            if (!rec) return false;
            (*rec)["x"] = static_cast<std::int64_t>(dx) - grab_dx_;
            (*rec)["y"] = static_cast<std::int64_t>(dy) - grab_dy_;
            return true;
        }
        case DragMode::rotate: {
            if (!start_bbox_) return false;
            Record* rec = grabbed_record(doc);
            if (!rec) return false;
            const BBox& b = *start_bbox_;
            const double cx = (static_cast<double>(b.x1) + b.x2) / 2.0;
            const double cy = (static_cast<double>(b.y1) + b.y2) / 2.0;
            const double theta = std::atan2(dy - cy, dx - cx) * 180.0 / PI;
            // The edge the grabbed handle stands beyond turns to face the pointer: the top edge
            // for the normal handle, the bottom edge for the mirrored one.
            const double angle = -(theta + 90.0 - rotate_turn_);
            if (!start_shown_) {
                set_object_rotation_keep_center(render, rec, angle);
                return true;
            }
            // The centre that stays is the one of what is drawn.
            Record shown = shown_now(*rec);
            set_object_rotation_keep_center(render, &shown, angle);
            for (const char* key : {"rotation", "x", "y"})
                if (has_key(shown, key)) (*rec)[key] = shown[key];
            return true;
        }
        case DragMode::resize: {
            Record* rec = grabbed_record(doc);
            if (!start_bbox_ || !start_object_ || !rec) return false;
            resize(render, *rec, dx, dy, refill);
            return true;
        }
    }
    return false;
}

bool DragController::resize(RenderContext& render, Record& rec, int mx, int my, std::optional<ObjectKind>& refill) {
    if (!start_bbox_ || !handle_ || !start_object_ || !start_geometry_) return false;
    const Record& start = *start_object_;
    const Record& start_shown = start_shown_ ? *start_shown_ : start;
    const SelectionGeometry* g = &*start_geometry_;

    // Corners by index: tl 0, tr 1, br 2, bl 3. O stays fixed; H - O runs along the height,
    // V - O along the width.
    int o = 0, h = 0, v = 0;
    switch (*handle_) {
        case Handle::tl: o = 2, h = 1, v = 3; break;
        case Handle::tr: o = 3, h = 0, v = 2; break;
        case Handle::bl: o = 1, h = 2, v = 0; break;
        case Handle::br: o = 0, h = 3, v = 1; break;
        case Handle::rotate: return false;
    }
    const PointF O = g->corners[o];
    const PointF u{g->corners[h].x - O.x, g->corners[h].y - O.y};
    const PointF w{g->corners[v].x - O.x, g->corners[v].y - O.y};
    const double lu = std::hypot(u.x, u.y), lv = std::hypot(w.x, w.y);
    if (lu < 1.0 || lv < 1.0) return false;
    const PointF m{mx - O.x, my - O.y};
    const double pu = (m.x * u.x + m.y * u.y) / lu;
    const double pv = (m.x * w.x + m.y * w.y) / lv;
    const double sx = std::max(MIN_RESIZE_EDGE, std::abs(pv)) / std::max(1.0, lv);
    const double sy = std::max(MIN_RESIZE_EDGE, std::abs(pu)) / std::max(1.0, lu);

    // Every motion starts again from the state at the press.
    // Only what the last motion changed is written back.
    for (auto it = start.begin(); it != start.end(); ++it) {
        Record& field = rec[it.key()];
        if (field != it.value()) field = it.value();
    }

    switch (read_kind(start)) {
        case ObjectKind::text:
            store_scaled(rec, start, fields::FONT_SIZE, std::max(sx, sy));
            store_scaled(rec, start, fields::LINE_GAP, std::max(sy, 0.5));
            refill = ObjectKind::text;
            break;
        case ObjectKind::rect:
            store_scaled(rec, start, fields::RECT_WIDTH, sx);
            store_scaled(rec, start, fields::RECT_HEIGHT, sy);
            break;
        case ObjectKind::image:
            store_scaled(rec, start, fields::IMAGE_SCALE, std::max(sx, sy));
            refill = ObjectKind::image;
            break;
        case ObjectKind::qr:
            store_scaled(rec, start, fields::QR_SCALE, std::max(sx, sy));
            refill = ObjectKind::qr;
            break;
        case ObjectKind::barcode: {
            const auto& ws = fields::BARCODE_WIDTH_SCALE;
            const std::int64_t width_scale =
                has_key(start, ws.key) ? read_field(start, ws) : read_int(start, "scale", ws.fallback);
            rec[ws.key] = std::max<std::int64_t>(get_barcode_min_width_scale(start_shown), scaled(width_scale, sx));
            store_scaled(rec, start, fields::BARCODE_HEIGHT_SCALE, sy);
            refill = ObjectKind::barcode;
            break;
        }
        case ObjectKind::other: break;
    }

    // Re-anchor: the corner opposite the handle goes back where it was at the press. The layer
    // does not depend on the position, so the record's own box moved to the origin is the box a
    // copy placed at (0, 0) would have, without a copy of the record.
    std::optional<Record> holder;
    if (start_shown_) holder = shown_now(rec);
    const Record& shown = holder ? *holder : rec;
    const RenderResult layer = render.render(shown);
    if (!layer) return true;
    const int bw = layer->bbox.x2 - layer->bbox.x1;
    const int bh = layer->bbox.y2 - layer->bbox.y1;
    const auto pg = selection_geometry(render, &shown, BBox{0, 0, bw, bh});
    if (!pg) return true;
    const double cx = O.x + (pg->center.x - pg->corners[o].x);
    const double cy = O.y + (pg->center.y - pg->corners[o].y);
    rec["x"] = round_half_even(cx - bw / 2.0);
    rec["y"] = round_half_even(cy - bh / 2.0);
    return true;
}

}  // namespace vellora
