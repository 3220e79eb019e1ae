#pragma once
// Several objects at once: the document operations that act on a set of objects (move, copy,
// delete, stacking order, align), the objects a selection frame touches, and the common frame
// of a selection. Ids may come in any order; ids that name no object are left out. Every
// operation builds what can fail (reading a position from a file) before it changes anything.
#include <optional>
#include <string>
#include <vector>

#include "document/document.h"
#include "editor/drag.h"
#include "editor/snap.h"

namespace vellora {

// The ids that name an object, each once, in stacking order (front-most first).
std::vector<std::string> in_stacking_order(const Document& doc, const std::vector<std::string>& ids);

// Adds (dx, dy) to the position of each; false when none of them exists.
bool move_objects(Document& doc, const std::vector<std::string>& ids, std::int64_t dx, std::int64_t dy);
// Sets the position of each object named in `places` (id, x, y).
struct Place {
    std::string id;
    std::int64_t x = 0, y = 0;
};
void place_objects(Document& doc, const std::vector<Place>& places);

// A copy of each, offset by (8, 8) and directly in front of its source, as one object's
// duplicate is. Returns the copies' ids in stacking order (none when nothing exists).
std::vector<std::string> duplicate_objects(Document& doc, const std::vector<std::string>& ids);
// Removes them; the selection becomes the front-most remaining object (or none).
bool delete_objects(Document& doc, const std::vector<std::string>& ids);

// The stacking order, with the chosen objects keeping their order among themselves: all to the
// front or the back (as a block), or each one step past its next unchosen neighbour. False when
// the order stays as it was.
enum class Layering { to_front, forward, backward, to_back };
bool layer_objects(Document& doc, const std::vector<std::string>& ids, Layering how);

// The smallest box around the boxes of these objects (those with a box of the last refresh).
std::optional<BBox> common_frame(const BoxMap& boxes, const std::vector<std::string>& ids);

// The objects whose box touches the frame (edges included), in stacking order.
std::vector<std::string> objects_touching(const Document& doc, const BoxMap& boxes, const BBox& frame);

// Lines up each object's box with the frame: left edges, centres or right edges; top, middle
// or bottom. Objects without a box stay. False when no position changed.
enum class AlignTo { left, centre, right, top, middle, bottom };
bool align_objects(Document& doc, const BoxMap& boxes, const std::vector<std::string>& ids, const BBox& frame,
                   AlignTo to);

// A move drag of one or more objects: every object keeps its offset to the pointer, and the
// frame around them snaps to the display and to the objects that stay. Positions follow the
// boxes of the press (an object is placed by its box, as a single move places it); one that
// draws nothing moves from its own position by as much.
class GroupMove {
public:
    // At the press on (x, y), display pixels.
    GroupMove(const Document& doc, const BoxMap& boxes, const std::vector<std::string>& ids, int x, int y);

    // The places for the pointer at (x, y), and the guides of what the frame snapped to.
    std::vector<Place> motion(int x, int y, SnapReach reach, std::vector<SnapGuide>& guides) const;
    const std::vector<std::string>& ids() const { return ids_; }

private:
    std::vector<std::string> ids_;
    std::vector<Place> start_;
    std::optional<BBox> frame_;
    SnapTargets targets_;
    int press_x_, press_y_;
};

// The boxes of the objects that are not among `ids` (what a moved or resized object snaps to).
std::vector<BBox> boxes_except(const BoxMap& boxes, const std::vector<std::string>& ids);

}  // namespace vellora
