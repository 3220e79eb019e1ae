#pragma once
// Snapping while the pointer moves or resizes objects: the edges and the centre of what moves are
// pulled onto the display's edges and centre lines and onto the edges and centres of the other
// objects when they come close enough, and the lines they met are handed back for the overlay.
// Everything is in display pixels; the tolerance comes from screen pixels through the preview's
// scale, so it feels the same at every zoom.
#include <vector>

#include "render/render.h"

namespace vellora {

// Screen pixels within which an edge or a centre snaps.
inline constexpr double SNAP_SCREEN_PIXELS = 4.0;

// A guide line in display coordinates: vertical at x = `at` (from y `from` to `to`), or
// horizontal at y = `at` (from x `from` to `to`).
struct SnapGuide {
    bool vertical = true;
    double at = 0.0;
    double from = 0.0, to = 0.0;
    friend bool operator==(const SnapGuide&, const SnapGuide&) = default;
};

// How far a snap reaches, in display pixels per axis.
struct SnapReach {
    double x = 0.0, y = 0.0;
    bool on = true;  // off: nothing snaps and no guide shows (Alt held)
};
// The reach of `screen_pixels` on a preview that shows a display pixel this many screen pixels
// wide and high; off while the user moves freely.
SnapReach snap_reach(double preview_scale_x, double preview_scale_y, bool free_move = false,
                     double screen_pixels = SNAP_SCREEN_PIXELS);

struct SnapResult {
    int dx = 0, dy = 0;  // whole display pixels to add to the position
    std::vector<SnapGuide> guides;
    friend bool operator==(const SnapResult&, const SnapResult&) = default;
};

// The lines to snap to: the display's edges and centre lines, and the edges and centre lines of
// the objects that stay put. Built once when a drag starts; each motion then only searches.
class SnapTargets {
public:
    explicit SnapTargets(const std::vector<BBox>& others = {});

    // A box that moves: the offset that puts the nearest of its left edge, centre and right edge
    // onto a vertical line within reach (the same for top, middle and bottom), and the guides of
    // every line the snapped box then lies on. No line within reach: no offset on that axis.
    SnapResult snap_box(const BBox& moved, SnapReach reach) const;
    // A dragged corner: the point pulled onto the nearest line within reach on each axis.
    SnapResult snap_point(int x, int y, SnapReach reach) const;

private:
    // A line on one axis, in half pixels so that centres stay whole numbers, with the extent of
    // what it belongs to on the other axis (also in half pixels).
    struct Line {
        long long at2;
        long long from2, to2;
    };
    SnapResult snap(const long long (&xs)[3], int nx, const long long (&ys)[3], int ny, long long span_x1,
                    long long span_x2, long long span_y1, long long span_y2, SnapReach reach) const;

    std::vector<Line> vertical_;    // x lines, extent in y
    std::vector<Line> horizontal_;  // y lines, extent in x
};

}  // namespace vellora
