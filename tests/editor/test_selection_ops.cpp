// The document operations on several objects: stacking order kept among the chosen ones, copies
// in front of their sources, align to the common frame, what a selection frame touches.
#include <gtest/gtest.h>

#include "common/display.h"
#include "common/error.h"
#include "editor/selection.h"

namespace vellora {
namespace {

Record rect(const std::string& id, int x, int y) {
    Record r = make_rect_record();
    r["id"] = id;
    r["x"] = x;
    r["y"] = y;
    return r;
}

// Objects a..f, "a" front-most; boxes as given.
Document letters(int n = 6) {
    Document doc;
    for (int i = n - 1; i >= 0; --i) doc.add(rect(std::string(1, static_cast<char>('a' + i)), 10 * i, 5 * i));
    return doc;
}

std::string order_of(const Document& doc) {
    std::string s;
    for (const std::string& id : doc.object_order) s += id;
    return s;
}

TEST(SelectionOps, LayeringKeepsTheChosenObjectsInTheirOrder) {
    struct Case {
        Layering how;
        std::vector<std::string> chosen;
        std::string expected;
        bool changed;
    };
    const Case cases[] = {
        {Layering::to_front, {"e", "b", "d"}, "bdeacf", true},
        {Layering::to_front, {"b", "a"}, "abcdef", false},
        {Layering::to_back, {"b", "e", "a"}, "cdfabe", true},
        {Layering::to_back, {"f", "e"}, "abcdef", false},
        {Layering::forward, {"c", "e"}, "acbedf", true},
        {Layering::forward, {"c", "d"}, "acdbef", true},   // a run moves as a block
        {Layering::forward, {"a", "d"}, "abdcef", true},   // the front-most stays in front
        {Layering::forward, {"a", "b"}, "abcdef", false},  // already in front
        {Layering::backward, {"b", "d"}, "acbedf", true},
        {Layering::backward, {"e", "f"}, "abcdef", false},
        {Layering::backward, {"x"}, "abcdef", false},
    };
    for (const Case& c : cases) {
        Document doc = letters();
        const bool changed = layer_objects(doc, c.chosen, c.how);
        EXPECT_EQ(order_of(doc), c.expected) << static_cast<int>(c.how) << " " << c.expected;
        EXPECT_EQ(changed, c.changed) << c.expected;
    }
}

TEST(SelectionOps, CopiesLieInFrontOfTheirSourcesAndDeleteLeavesTheFrontMost) {
    Document doc = letters(4);  // abcd
    const auto copies = duplicate_objects(doc, {"d", "b", "missing"});
    ASSERT_EQ(copies.size(), 2u);
    // The copy of b directly in front of b, the copy of d in front of d.
    EXPECT_EQ(doc.object_order, (std::vector<std::string>{"a", copies[0], "b", "c", copies[1], "d"}));
    EXPECT_EQ(read_int(*doc.get_object(copies[0]), "x", 0), 18);
    EXPECT_EQ(read_int(*doc.get_object(copies[1]), "y", 0), 23);
    EXPECT_NE(copies[0], copies[1]);

    EXPECT_TRUE(delete_objects(doc, {"a", copies[0]}));
    EXPECT_EQ(doc.object_order, (std::vector<std::string>{"b", "c", copies[1], "d"}));
    EXPECT_EQ(doc.selected_object_id, "b");
    EXPECT_EQ(doc.objects.size(), 4u);
    EXPECT_FALSE(delete_objects(doc, {"gone"}));
    EXPECT_TRUE(delete_objects(doc, doc.object_order));
    EXPECT_FALSE(doc.selected_object_id);
}

TEST(SelectionOps, AFailingPositionChangesNothing) {
    Document doc = letters(3);
    doc.get_object(std::string("c"))->operator[]("x") = "links";
    const Document before = doc;
    EXPECT_THROW(move_objects(doc, {"a", "c"}, 1, 1), Error);
    EXPECT_THROW(duplicate_objects(doc, {"a", "c"}), Error);
    EXPECT_EQ(doc.objects, before.objects);
    EXPECT_EQ(doc.object_order, before.object_order);
}

TEST(SelectionOps, AlignLinesBoxesUpWithTheCommonFrame) {
    Document doc;
    doc.add(rect("a", 10, 20));
    doc.add(rect("b", 50, 5));
    doc.add(rect("c", 30, 60));
    // Boxes as a refresh gives them (widths 20, 40, 11; a text's box may start off its x).
    const BoxMap boxes{{"a", {10, 20, 30, 30}}, {"b", {50, 5, 90, 15}}, {"c", {32, 60, 43, 100}}};
    const auto frame = common_frame(boxes, {"a", "b", "c", "none"});
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (BBox{10, 5, 90, 100}));

    struct Case {
        AlignTo to;
        std::int64_t a, b, c;  // x or y of each afterwards
    };
    const Case cases[] = {
        {AlignTo::left, 10, 10, 8}, {AlignTo::right, 70, 50, 77},  {AlignTo::centre, 40, 30, 42},
        {AlignTo::top, 5, 5, 5},    {AlignTo::bottom, 90, 90, 60}, {AlignTo::middle, 47, 47, 32},
    };
    for (const Case& c : cases) {
        Document d = doc;
        EXPECT_TRUE(align_objects(d, boxes, {"a", "b", "c"}, *frame, c.to));
        const bool vertical = c.to == AlignTo::top || c.to == AlignTo::middle || c.to == AlignTo::bottom;
        const char* key = vertical ? "y" : "x";
        EXPECT_EQ(read_int(*d.get_object(std::string("a")), key, 0), c.a) << static_cast<int>(c.to);
        EXPECT_EQ(read_int(*d.get_object(std::string("b")), key, 0), c.b) << static_cast<int>(c.to);
        EXPECT_EQ(read_int(*d.get_object(std::string("c")), key, 0), c.c) << static_cast<int>(c.to);
    }
    // Lined up already: nothing changes, not even the records' keys.
    Document d = doc;
    EXPECT_FALSE(align_objects(d, boxes, {"a"}, boxes.at("a"), AlignTo::left));
    EXPECT_FALSE(align_objects(d, boxes, {"a"}, boxes.at("a"), AlignTo::bottom));
    EXPECT_EQ(d.objects, doc.objects);
}

TEST(SelectionOps, AFrameSelectsWhatItTouches) {
    const Document doc = letters(3);  // a front-most
    const BoxMap boxes{{"a", {0, 0, 10, 10}}, {"b", {20, 0, 30, 10}}, {"c", {40, 40, 50, 50}}};
    struct Case {
        BBox frame;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{5, 5, 25, 8}, {"a", "b"}},     // across two
        {{10, 10, 20, 39}, {"a", "b"}},  // corners touching count
        {{11, 11, 19, 39}, {}},          // in the gap
        {{-100, -100, 500, 500}, {"a", "b", "c"}},
        {{45, 45, 46, 46}, {"c"}},  // inside one
    };
    for (const Case& c : cases) EXPECT_EQ(objects_touching(doc, boxes, c.frame), c.expected);
}

}  // namespace
}  // namespace vellora

namespace vellora {
namespace {

TEST(SelectionOps, AGroupMovesTogetherAndItsFrameSnaps) {
    Document doc;
    doc.add(rect("a", 10, 10));
    doc.add(rect("b", 40, 30));
    doc.add(rect("still", 210, 90));
    const BoxMap boxes{{"a", {10, 10, 30, 20}}, {"b", {40, 30, 60, 50}}, {"still", {210, 90, 250, 110}}};
    const GroupMove move(doc, boxes, {"b", "a"}, 45, 35);
    std::vector<SnapGuide> guides;
    // 100 right, 20 down: the frame (10..60, 10..50) would lie at 110..160 x 30..70; its centre
    // (135, 50) is out of reach of everything, its right edge 160 too.
    auto places = move.motion(145, 55, snap_reach(SCALE_X, SCALE_Y), guides);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].id, "b");  // stacking order
    EXPECT_EQ(places[0].x, 140);
    EXPECT_EQ(places[0].y, 50);
    EXPECT_EQ(places[1].x, 110);
    EXPECT_EQ(places[1].y, 30);
    EXPECT_TRUE(guides.empty());
    // Two pixels short of the still object's left edge with the frame's right edge: pulled on.
    places = move.motion(45 + 148, 35, snap_reach(SCALE_X, SCALE_Y), guides);
    EXPECT_EQ(places[1].x, 10 + 150);
    ASSERT_EQ(guides.size(), 1u);
    EXPECT_EQ(guides[0].at, 210.0);
    // Alt: where the pointer says.
    places = move.motion(45 + 148, 35, snap_reach(SCALE_X, SCALE_Y, true), guides);
    EXPECT_EQ(places[1].x, 10 + 148);
    EXPECT_TRUE(guides.empty());
}

}  // namespace
}  // namespace vellora
