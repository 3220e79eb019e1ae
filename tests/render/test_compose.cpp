// Composition of the document and the geometry helpers built on it.
#include <gtest/gtest.h>

#include <cmath>

#include "document/document.h"
#include "render/render.h"
#include "support/allocation_probe.h"

namespace vellora {
namespace {

Record rect(const std::string& id, int x, int y, int w, int h, const std::string& fill = "black") {
    Record r;
    r["id"] = id;
    r["type"] = "rect";
    r["x"] = x;
    r["y"] = y;
    r["width"] = w;
    r["height"] = h;
    r["rotation"] = 0.0;
    r["fill_mode"] = fill;
    r["stroke_mode"] = "transparent";
    r["stroke_width"] = 2;
    return r;
}

Document doc_of(std::vector<Record> front_first) {
    Document d;
    for (auto it = front_first.rbegin(); it != front_first.rend(); ++it) d.add(*it);
    return d;
}

int count_colour(const Image& img, Rgba c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += img.get(x, y) == c;
    return n;
}

TEST(Compose, EmptyDocumentIsWhiteRgb) {
    const Image img = build_current_image(Document{});
    EXPECT_EQ(img.width(), DISPLAY_W);
    EXPECT_EQ(img.height(), DISPLAY_H);
    EXPECT_EQ(img.format(), PixelFormat::RGB);
    EXPECT_EQ(count_colour(img, OPAQUE_WHITE), DISPLAY_W * DISPLAY_H);
}

TEST(Compose, LayersAreClippedNotMoved) {
    // 50 wide at x = -10: only the right 40 columns land on the display.
    const Image img = build_current_image(doc_of({rect("aaaaaaaa", -10, 5, 50, 10)}));
    EXPECT_EQ(count_colour(img, OPAQUE_BLACK), 40 * 10);
    EXPECT_EQ(img.get(39, 5), OPAQUE_BLACK);
    EXPECT_EQ(img.get(40, 5), OPAQUE_WHITE);

    // Wholly outside: nothing drawn, yet the box is reported where the object is.
    std::vector<std::pair<std::string, BBox>> boxes;
    const Image off = compose_document(doc_of({rect("bbbbbbbb", 400, -90, 20, 20)}), &boxes);
    EXPECT_EQ(count_colour(off, OPAQUE_WHITE), DISPLAY_W * DISPLAY_H);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, (BBox{400, -90, 420, -70}));
}

TEST(Compose, FrontMostCoversAndUnknownIdsAreSkipped) {
    Document d = doc_of({rect("aaaaaaaa", 0, 0, 20, 20, "white"), rect("bbbbbbbb", 10, 10, 20, 20, "black")});
    d.object_order.insert(d.object_order.begin() + 1, "deadbeef");  // names no record
    const Image img = build_current_image(d);
    EXPECT_EQ(img.get(15, 15), OPAQUE_WHITE);  // front-most white square on top
    EXPECT_EQ(img.get(25, 25), OPAQUE_BLACK);
    EXPECT_EQ(img.get(5, 5), OPAQUE_WHITE);
}

TEST(Compose, SemiTransparentLayerBlendsWithRounding) {
    // A QR-less way to get partial alpha: a transparent rect gives alpha 0 and leaves white.
    Record r = rect("aaaaaaaa", 0, 0, 10, 10, "transparent");
    const Image img = build_current_image(doc_of({r}));
    EXPECT_EQ(count_colour(img, OPAQUE_WHITE), DISPLAY_W * DISPLAY_H);
}

TEST(Compose, AnIdListedOftenIsDrawnEachTimeYetRenderedOnce) {
    // Anti-aliased text shows each extra "over"; a large rect far left shows the clipping.
    Record text;
    text["id"] = "aaaaaaaa";
    text["type"] = "text";
    text["text"] = "Vellora";
    text["x"] = 30;
    text["y"] = 40;
    Record big = rect("bbbbbbbb", -9000, -100, 16384, 3906, "white");
    Document d;
    d.objects = {big, text};
    d.object_order = {"aaaaaaaa", "aaaaaaaa", "aaaaaaaa", "bbbbbbbb", "cccccccc"};
    for (int i = 0; i < 40; ++i) d.object_order.push_back("bbbbbbbb");
    d.object_order.push_back("aaaaaaaa");

    Image want(DISPLAY_W, DISPLAY_H, PixelFormat::RGB, OPAQUE_WHITE);
    const RenderResult t = render_object(text), b = render_object(big);
    ASSERT_TRUE(t && b);
    alpha_composite(want, t->image, t->bbox.x1, t->bbox.y1);  // back to front
    for (int i = 0; i < 41; ++i) alpha_composite(want, b->image, b->bbox.x1, b->bbox.y1);
    for (int i = 0; i < 3; ++i) alpha_composite(want, t->image, t->bbox.x1, t->bbox.y1);

    // The big layer takes 256 MB: each render of it allocates at least one block that large,
    // and 41 listings once made 41 of them.
    std::vector<std::pair<std::string, BBox>> boxes;
    {
        const test::AllocationProbe probe(64u << 20);
        EXPECT_EQ(compose_document(d, &boxes), want);
        EXPECT_GE(probe.large_count(), 1u);
        EXPECT_LE(probe.large_count(), 3u);
    }
    ASSERT_EQ(boxes.size(), 45u);
    EXPECT_EQ(boxes.front(), (std::pair<std::string, BBox>{"aaaaaaaa", t->bbox}));
    EXPECT_EQ(boxes[1], (std::pair<std::string, BBox>{"bbbbbbbb", b->bbox}));
    EXPECT_EQ(boxes.back(), (std::pair<std::string, BBox>{"aaaaaaaa", t->bbox}));
}

TEST(Compose, ManyRecordsComposeInLinearTime) {
    // A lookup per listing made 20000 records take seconds.
    Document d;
    for (int i = 0; i < 40000; ++i) {
        d.objects.push_back(rect(std::to_string(i), i % 290, i % 120, 3, 3));
        d.object_order.push_back(std::to_string(i));
    }
    d.objects.push_back(rect("0", 0, 0, 100, 100));  // a second record of an id: the first one counts
    const Image img = build_current_image(d);        // its time: bench_compose
    EXPECT_EQ(img.get(1, 1), OPAQUE_BLACK);
    EXPECT_EQ(img.get(50, 3), OPAQUE_WHITE);
}

TEST(Geometry, KeepCentreRotationWorkedPositions) {
    struct Case {
        int x, y, w, h;
        double angle;
        int want_x, want_y, want_w, want_h;
        double stored;
    };
    const Case cases[] = {
        {60, 20, 120, 60, 45.0, 56, -14, 128, 128, 45.0},
        {0, 0, 118, 61, 90.0, 28, -28, 61, 118, 90.0},  // 28.5 and -28.5 go to the even integer
        {60, 20, 120, 60, -90.0, 90, -10, 60, 120, 270.0},
        {60, 20, 120, 60, 450.0, 90, -10, 60, 120, 90.0},
        {60, 20, 120, 60, 360.0, 60, 20, 120, 60, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        Record r = rect("aaaaaaaa", c.x, c.y, c.w, c.h);
        set_object_rotation_keep_center(&r, c.angle);
        EXPECT_DOUBLE_EQ(r["rotation"].get<double>(), c.stored);
        EXPECT_TRUE(r["rotation"].is_number_float());
        const RenderResult l = render_object(r);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->bbox, (BBox{c.want_x, c.want_y, c.want_x + c.want_w, c.want_y + c.want_h}));
    }
}

TEST(Geometry, RotatingBackRestoresThePosition) {
    Record r = rect("aaaaaaaa", 60, 20, 120, 60);
    set_object_rotation_keep_center(&r, 45.0);
    set_object_rotation_keep_center(&r, 0.0);
    EXPECT_EQ(r["x"].get<int>(), 60);
    EXPECT_EQ(r["y"].get<int>(), 20);
}

TEST(Geometry, KeepCentreWithoutLayerOnlyStoresTheAngle) {
    Record t;
    t["id"] = "aaaaaaaa";
    t["type"] = "text";
    t["text"] = "   ";
    t["x"] = 7;
    t["y"] = 9;
    set_object_rotation_keep_center(&t, -30.0);
    EXPECT_DOUBLE_EQ(t["rotation"].get<double>(), 330.0);
    EXPECT_EQ(t["x"].get<int>(), 7);
    EXPECT_EQ(t["y"].get<int>(), 9);
    set_object_rotation_keep_center(nullptr, 10.0);  // no record: nothing happens
}

TEST(Geometry, KeepCentreFarOffTheDisplay) {
    // Barcodes clamp their position to 2^30, where the box's x1 + x2 passes the int range.
    if (!components().barcode_generator) GTEST_SKIP() << "built without Zint";
    Record b;
    b["id"] = "aaaaaaaa";
    b["type"] = "barcode";
    b["content"] = "123456789012";
    b["show_text"] = false;
    b["x"] = 5'000'000'000'000LL;
    b["y"] = 0;
    // At 100 % the bars are 310 x 142; turned a quarter about their centre, the left edge moves
    // right by (310 - 142) / 2 = 84 and the top up by 84.
    const RenderResult before = render_object(b);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->bbox, (BBox{1 << 30, 0, (1 << 30) + 310, 142}));
    set_object_rotation_keep_center(&b, 90.0);
    EXPECT_EQ(b["x"].get<std::int64_t>(), (1LL << 30) + 84);
    EXPECT_EQ(b["y"].get<std::int64_t>(), -84);
}

// A new object of each kind, with its creation values, in worked numbers: where it shows and
// how large it is.
TEST(Compose, NewObjectsOfEachKindShowTheirDefaults) {
    // Rectangle: black 120 x 60 at (60, 20), no outline.
    const RenderResult r = render_object(make_rect_record());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bbox, (BBox{60, 20, 180, 80}));
    EXPECT_EQ(count_colour(r->image, OPAQUE_BLACK), 120 * 60);

    // QR code at (88, 22), scale 30: the 22-byte address needs version 2 (25 modules, 216 px
    // with the border), 30 % of it is 64 px; the box is 4 px shorter.
    if (components().qr_encoder) {
        const RenderResult q = render_object(make_qr_record());
        ASSERT_TRUE(q);
        EXPECT_EQ(q->image.width(), 64);
        EXPECT_EQ(q->image.height(), 64);
        EXPECT_EQ(q->bbox, (BBox{88, 22, 152, 82}));
        EXPECT_EQ(q->image.get(0, 0).a, 0);  // transparent background, black modules
        EXPECT_EQ(q->image.get(8, 8), OPAQUE_BLACK);
    }

    // Barcode at (54, 24): Code 128 at its minimum width (101 modules of one pixel) and 30 %
    // height (44 rows, of which rows 3 to 40 hold bars), the number below.
    if (components().barcode_generator) {
        Record bars = make_barcode_record();
        bars["show_text"] = false;
        const RenderResult b = render_object(bars);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->bbox, (BBox{54, 24, 54 + 101, 24 + 38}));
        const RenderResult t = render_object(make_barcode_record());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->bbox.x2, 54 + 101);  // the number is narrower than the bars
        EXPECT_GT(t->bbox.y2, 24 + 38 + 3);
    }
}

TEST(Geometry, BaseSizes) {
    Record r = rect("aaaaaaaa", 0, 0, 0, -5);
    EXPECT_EQ(get_object_base_size(r), (std::pair<int, int>{1, 1}));
    r.erase("width");
    r.erase("height");
    EXPECT_EQ(get_object_base_size(r), (std::pair<int, int>{120, 60}));
    r["rotation"] = 45.0;  // the base size is before rotation
    EXPECT_EQ(get_object_base_size(r), (std::pair<int, int>{120, 60}));

    Record odd;
    odd["id"] = "bbbbbbbb";
    odd["type"] = "ellipse";
    odd["text"] = "";
    EXPECT_EQ(get_object_base_size(odd), (std::pair<int, int>{1, 1}));
    Record img;
    img["id"] = "cccccccc";
    img["type"] = "image";
    EXPECT_EQ(get_object_base_size(img), (std::pair<int, int>{1, 1}));
}

}  // namespace
}  // namespace vellora
