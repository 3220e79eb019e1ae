#pragma once
// Direct manipulation on the preview without widgets: the rotated selection frame of an object
// and its handles, and the drag state machine (move, rotate about the centre, resize from a
// corner). It works on the document and the boxes of the last refresh that the editor hands it;
// the editor decides the selection, the panels and the refresh around it.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "document/document.h"
#include "render/context.h"

namespace vellora {

// A point in display or preview coordinates (fractions).
struct PointF {
    double x = 0.0, y = 0.0;
};

enum class Handle { tl, tr, br, bl, rotate };
enum class DragMode { none, move, rotate, resize };

// The rotated frame of an object at a bounding box, in display and preview coordinates.
struct SelectionGeometry {
    std::array<PointF, 4> corners;          // tl, tr, br, bl (display)
    std::array<PointF, 4> corners_preview;  // tl, tr, br, bl (preview)
    // Where the corner handles are drawn and grabbed (preview): at the corners, except that a
    // corner off the preview (a picture larger than the display) has its handle pulled in to
    // the preview's edge, so that it can always be grabbed. A drag from there takes the corner
    // to the pointer.
    std::array<PointF, 4> handles_preview;
    // The rotate handle (display and preview): 14 display pixels beyond the middle of the top
    // edge; where that lies outside the preview, mirrored below the object, else pulled in to
    // the preview's edge, so that it can always be grabbed.
    PointF rotate;
    PointF rotate_preview;
    PointF rotate_anchor_preview;  // where its line starts: the middle of the top (or bottom) edge
    // Degrees between the drawn handle and the one beyond the top edge, seen from the centre
    // (0 for the normal handle, 180 when mirrored); a rotate drag adds it back.
    double rotate_turn = 0.0;
    PointF center;  // centre of the bounding box (display)
};

using BoxMap = std::map<std::string, BBox>;

// The frame of a record drawn at a box; none without either.
std::optional<SelectionGeometry> selection_geometry(RenderContext& render, const Record* rec,
                                                    const std::optional<BBox>& bbox);
// The handle of the selected object under a preview point, if any.
std::optional<Handle> handle_hit(RenderContext& render, const Document& doc, const BoxMap& boxes, double px, double py);

int preview_to_display_x(double px);
int preview_to_display_y(double py);

class DragController {
public:
    // A press on a handle of the selected object starts a rotate or resize drag. `shown` is the
    // document as the preview draws it (a row of a series filled in): handles and the geometry
    // of rotate and resize follow what is drawn, while the writes go to the record itself.
    bool press_handle(RenderContext& render, const Document& doc, const Document& shown, const BoxMap& boxes, double px,
                      double py);
    // The front-most object whose box holds the display point, with the grab offset; none misses.
    static std::optional<std::string> hit_object(const Document& doc, const BoxMap& boxes, int dx, int dy);
    // Starts moving the object grabbed at (dx, dy), with its box of the last refresh.
    void begin_move(const std::string& id, const BBox& box, int dx, int dy);
    // A motion to a preview point: writes the grabbed record. Returns whether it wrote; `refill`
    // names the kind whose panel follows a resize.
    bool motion(RenderContext& render, Document& doc, double px, double py, std::optional<ObjectKind>& refill);
    void end();

    DragMode mode() const { return mode_; }
    std::optional<Handle> handle() const { return handle_; }
    const std::optional<std::string>& dragging_id() const { return dragging_id_; }

private:
    Record* grabbed_record(Document& doc) const;
    // The grabbed record as drawn now: the copy drawn at the press, with what the drag has
    // changed in the record since (filling a row changes texts only, which a drag never touches).
    Record shown_now(const Record& rec) const;
    bool resize(RenderContext& render, Record& rec, int mx, int my, std::optional<ObjectKind>& refill);

    DragMode mode_ = DragMode::none;
    std::optional<std::string> dragging_id_;
    int grab_dx_ = 0, grab_dy_ = 0;
    std::optional<Handle> handle_;
    std::optional<BBox> start_bbox_;
    std::optional<Record> start_object_;
    // A resize's frame at the press and the record as drawn then (none: as it is). Neither can
    // change during the drag: a new row or table ends it.
    std::optional<SelectionGeometry> start_geometry_;
    std::optional<Record> start_shown_;
    double rotate_turn_ = 0.0;
};

}  // namespace vellora
