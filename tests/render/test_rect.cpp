// The rectangle renderer: size, fill, the stroke drawn as concentric outlines, rotation.
#include <gtest/gtest.h>

#include <cmath>

#include "common/error.h"
#include "render/render.h"

namespace vellora {
namespace {

Record rect_record(int w, int h, const std::string& fill, const std::string& stroke, double stroke_width) {
    Record r;
    r["type"] = "rect";
    r["x"] = 7;
    r["y"] = -3;
    r["width"] = w;
    r["height"] = h;
    r["rotation"] = 0.0;
    r["fill_mode"] = fill;
    r["stroke_mode"] = stroke;
    r["stroke_width"] = stroke_width;
    return r;
}

// One character per pixel: '#' black, '.' white, ' ' transparent black, '?' anything else.
std::vector<std::string> picture(const Image& img) {
    std::vector<std::string> rows;
    for (int y = 0; y < img.height(); ++y) {
        std::string row;
        for (int x = 0; x < img.width(); ++x) {
            const Rgba c = img.get(x, y);
            row += c == OPAQUE_BLACK ? '#' : c == OPAQUE_WHITE ? '.' : c == TRANSPARENT_BLACK ? ' ' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(RectRender, OutlinesThatWouldCollapseAreNotDrawn) {
    // Stroke 3 on 5 x 3: the second outline would have y-corners 1 and 1, so only the outer one
    // is drawn and the middle row keeps the white fill.
    RenderResult r = render_rect_object(rect_record(5, 3, "white", "black", 3));
    ASSERT_TRUE(r);
    EXPECT_EQ(picture(r->image), (std::vector<std::string>{"#####", "#...#", "#####"}));

    // Odd width, wide stroke: the middle column keeps the fill below and above the outer outline.
    r = render_rect_object(rect_record(3, 6, "black", "white", 10));
    ASSERT_TRUE(r);
    EXPECT_EQ(picture(r->image), (std::vector<std::string>{"...", ".#.", ".#.", ".#.", ".#.", "..."}));

    // 4 x 4 with a huge stroke: two outlines fit (i = 0 and i = 1), nothing is left of the fill.
    r = render_rect_object(rect_record(4, 4, "transparent", "black", 1e9));
    ASSERT_TRUE(r);
    EXPECT_EQ(picture(r->image), (std::vector<std::string>{"####", "####", "####", "####"}));
}

TEST(RectRender, StrokeWidthRoundsHalvesToEven) {
    struct Case {
        double width;
        int outlines;
    };
    for (const Case c :
         {Case{0.5, 0}, Case{1.5, 2}, Case{2.5, 2}, Case{3.5, 4}, Case{2.49, 2}, Case{-4, 0}, Case{0, 0}}) {
        SCOPED_TRACE("stroke_width " + std::to_string(c.width));
        RenderResult r = render_rect_object(rect_record(20, 20, "white", "black", c.width));
        ASSERT_TRUE(r);
        // Walking the diagonal counts the outlines from the outside in.
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(r->image.get(i, i), i < c.outlines ? OPAQUE_BLACK : OPAQUE_WHITE) << "ring " << i;
        // An outline is closed: its far corner and edge midpoints are stroked too.
        if (c.outlines > 0) {
            EXPECT_EQ(r->image.get(19, 19), OPAQUE_BLACK);
            EXPECT_EQ(r->image.get(10, 19), OPAQUE_BLACK);
            EXPECT_EQ(r->image.get(19, 10), OPAQUE_BLACK);
        }
    }
}

TEST(RectRender, FillAndStrokeModes) {
    struct Case {
        const char* fill;
        const char* stroke;
        Rgba inside;
        Rgba edge;
    };
    const Case cases[] = {
        {"black", "white", OPAQUE_BLACK, OPAQUE_WHITE},
        {"white", "black", OPAQUE_WHITE, OPAQUE_BLACK},
        {"white", "white", OPAQUE_WHITE, OPAQUE_WHITE},
        {"transparent", "black", TRANSPARENT_BLACK, OPAQUE_BLACK},
        {"transparent", "transparent", TRANSPARENT_BLACK, TRANSPARENT_BLACK},
        {"Black", "WHITE", TRANSPARENT_BLACK, TRANSPARENT_BLACK},  // only the exact lower-case names count
        {"black", "none", OPAQUE_BLACK, OPAQUE_BLACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fill) + " / " + c.stroke);
        RenderResult r = render_rect_object(rect_record(10, 8, c.fill, c.stroke, 2));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->image.get(5, 4), c.inside);
        EXPECT_EQ(r->image.get(0, 0), c.edge);
        EXPECT_EQ(r->image.get(8, 6), c.edge);
    }
}

TEST(RectRender, FullyTransparentRectangleStillHasItsBox) {
    RenderResult r = render_rect_object(rect_record(30, 12, "transparent", "transparent", 2));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bbox, (BBox{7, -3, 37, 9}));
    EXPECT_EQ(r->image.format(), PixelFormat::RGBA);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(r->image.get(x, y), TRANSPARENT_BLACK);
}

TEST(RectRender, FallbacksAndBounds) {
    Record bare;
    bare["type"] = "rect";
    RenderResult r = render_rect_object(bare);
    ASSERT_TRUE(r);
    // 120 x 60 at (20, 20), black fill, no stroke.
    EXPECT_EQ(r->bbox, (BBox{20, 20, 140, 80}));
    EXPECT_EQ(r->image.get(0, 0), OPAQUE_BLACK);
    EXPECT_EQ(r->image.get(60, 30), OPAQUE_BLACK);

    Record tiny = rect_record(0, -5, "black", "white", 3);
    tiny["x"] = 10.9;  // fractions truncate toward zero
    tiny["y"] = -2.9;
    r = render_rect_object(tiny);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bbox, (BBox{10, -2, 11, -1}));
    EXPECT_EQ(r->image.get(0, 0), OPAQUE_BLACK);  // a 1 x 1 outline would be a point: not drawn
}

TEST(RectRender, RotationGivesTransparentCornersAndExactQuarterTurns) {
    Record r45 = rect_record(120, 60, "black", "transparent", 0);
    r45["rotation"] = 45.0;
    RenderResult r = render_rect_object(r45);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image.width(), 128);
    EXPECT_EQ(r->image.height(), 128);
    EXPECT_EQ(r->bbox, (BBox{7, -3, 135, 125}));
    for (auto [x, y] : {std::pair{0, 0}, {127, 0}, {0, 127}, {127, 127}})
        EXPECT_EQ(r->image.get(x, y), TRANSPARENT_WHITE) << x << "," << y;
    EXPECT_EQ(r->image.get(64, 64), OPAQUE_BLACK);

    // A quarter turn of a stroked box: 60 x 120, no pixel of the fill colour, the outline intact.
    Record r90 = rect_record(120, 60, "white", "black", 1);
    r90["rotation"] = 90.0;
    r = render_rect_object(r90);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->image.width(), 60);
    ASSERT_EQ(r->image.height(), 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 60; ++x) {
            const bool edge = x == 0 || y == 0 || x == 59 || y == 119;
            ASSERT_EQ(r->image.get(x, y), edge ? OPAQUE_BLACK : OPAQUE_WHITE) << x << "," << y;
        }
}

TEST(RectRender, BadValuesFailWithAGermanError) {
    // Far too large for a layer: refused before anything is allocated.
    Record huge = rect_record(1, 1, "black", "transparent", 0);
    huge["width"] = 1000000000;
    try {
        render_rect_object(huge);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("zu groß"), std::string::npos) << e.what();
    }

    // Turned by 45 degrees a 16384 x 100 strip would need a canvas of about 11656 x 11656: refused
    // before the strip itself is built. A quarter turn of it fits.
    Record strip = rect_record(16384, 100, "black", "transparent", 0);
    strip["rotation"] = 45.0;
    try {
        render_rect_object(strip);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("zu groß"), std::string::npos) << e.what();
    }
    strip["rotation"] = 90.0;
    RenderResult turned = render_rect_object(strip);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->bbox, (BBox{7, -3, 107, 16381}));

    Record far = rect_record(10, 10, "black", "transparent", 0);
    far["x"] = 1e15;
    EXPECT_THROW(render_rect_object(far), Error);

    Record text_width = rect_record(10, 10, "black", "transparent", 0);
    text_width["width"] = "breit";
    EXPECT_THROW(render_rect_object(text_width), Error);

    Record bad_rotation = rect_record(10, 10, "black", "transparent", 0);
    bad_rotation["rotation"] = "schräg";
    EXPECT_THROW(render_rect_object(bad_rotation), Error);
}

}  // namespace
}  // namespace vellora
