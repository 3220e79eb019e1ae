// The snap search: which line a moved box or a dragged corner is pulled onto, by how much, and
// which guides show; Alt turns it off.
#include <gtest/gtest.h>

#include "common/display.h"
#include "editor/snap.h"

namespace vellora {
namespace {

std::string describe(const SnapResult& r) {
    std::string s = "dx " + std::to_string(r.dx) + " dy " + std::to_string(r.dy);
    for (const SnapGuide& g : r.guides)
        s += std::string(g.vertical ? " | x=" : " - y=") + std::to_string(g.at) + " " + std::to_string(g.from) + ".." +
             std::to_string(g.to);
    return s;
}

TEST(Snap, ReachIsFourScreenPixelsOnThePreview) {
    const SnapReach reach = snap_reach(SCALE_X, SCALE_Y);
    EXPECT_NEAR(reach.x * SCALE_X, 4.0, 1e-9);
    EXPECT_NEAR(reach.y * SCALE_Y, 4.0, 1e-9);
    EXPECT_TRUE(reach.on);
    // Twice the zoom, half the display pixels.
    EXPECT_NEAR(snap_reach(2 * SCALE_X, 2 * SCALE_Y).x, reach.x / 2, 1e-9);
    EXPECT_FALSE(snap_reach(SCALE_X, SCALE_Y, true).on);
}

TEST(Snap, MovedBoxMeetsTheNearestLineWithinReach) {
    struct Case {
        const char* name;
        std::vector<BBox> others;
        BBox moved;
        bool alt;
        SnapResult expected;
    };
    const Case cases[] = {
        {"left edge to another's right edge",
         {{40, 20, 98, 40}},
         {100, 80, 120, 90},
         false,
         {-2, 0, {{true, 98, 20, 90}}}},
        {"centre to another's centre", {{200, 10, 240, 30}}, {209, 50, 229, 60}, false, {1, 0, {{true, 220, 10, 60}}}},
        {"centre to the display's centre lines",
         {},
         {140, 60, 160, 70},
         false,
         {-2, -1, {{true, 148, 0, 128}, {false, 64, 0, 296}}}},
        {"edges to the display's edges, three pixels out",
         {},
         {-3, 3, 20, 20},
         false,
         {3, -3, {{true, 0, 0, 128}, {false, 0, 0, 296}}}},
        {"bottom right to the display's corner",
         {},
         {270, 100, 294, 126},
         false,
         {2, 2, {{true, 296, 0, 128}, {false, 128, 0, 296}}}},
        {"four pixels off is out of reach", {{40, 20, 98, 40}}, {102, 80, 120, 90}, false, {0, 0, {}}},
        {"the nearer of two lines wins",
         {{10, 10, 48, 20}, {10, 30, 51, 40}},
         {50, 100, 60, 110},
         false,
         {1, 0, {{true, 51, 30, 110}}}},
        {"a centre between two pixels lies half a pixel off, with its guide",
         {{105, 10, 115, 20}},
         {100, 100, 121, 110},
         false,
         {0, 0, {{true, 110, 10, 110}}}},
        {"two objects on one line give one guide over both",
         {{50, 10, 62, 20}, {50, 40, 90, 50}},
         {52, 80, 82, 90},
         false,
         {-2, 0, {{true, 50, 10, 90}}}},
        {"Alt: the display centre does not pull", {}, {140, 60, 160, 70}, true, {0, 0, {}}},
        {"Alt: no guide even where it lies on a line", {{40, 20, 98, 40}}, {98, 80, 120, 90}, true, {0, 0, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SnapTargets targets(c.others);
        const SnapResult got = targets.snap_box(c.moved, snap_reach(SCALE_X, SCALE_Y, c.alt));
        EXPECT_EQ(got, c.expected) << describe(got);
    }
}

TEST(Snap, DraggedCornerIsPulledOntoLines) {
    const SnapTargets targets({{60, 20, 100, 50}});
    const SnapReach reach = snap_reach(SCALE_X, SCALE_Y);
    // Onto the other's right edge and the display's centre line.
    SnapResult got = targets.snap_point(102, 62, reach);
    EXPECT_EQ(got, (SnapResult{-2, 2, {{true, 100, 20, 64}, {false, 64, 0, 296}}})) << describe(got);
    // Nothing near.
    got = targets.snap_point(120, 90, reach);
    EXPECT_EQ(got, SnapResult{}) << describe(got);
    EXPECT_EQ(targets.snap_point(101, 62, snap_reach(SCALE_X, SCALE_Y, true)), SnapResult{});
}

TEST(Snap, ManyObjectsStillFindTheNearest) {
    // 200 objects in a grid; the moved box is nearest to one of them by one pixel.
    std::vector<BBox> others;
    for (int i = 0; i < 200; ++i)
        others.push_back({(i % 20) * 14, (i / 20) * 12, (i % 20) * 14 + 9, (i / 20) * 12 + 7});
    const SnapTargets targets(others);
    const SnapResult got = targets.snap_box({1, 200, 12, 210}, snap_reach(SCALE_X, SCALE_Y));
    // x: the left edge 1 goes to 0 (display and the first column); y: out of every reach.
    EXPECT_EQ(got.dx, -1);
    EXPECT_EQ(got.dy, 0);
    ASSERT_EQ(got.guides.size(), 1u);
    EXPECT_EQ(got.guides[0].at, 0.0);
}

}  // namespace
}  // namespace vellora
