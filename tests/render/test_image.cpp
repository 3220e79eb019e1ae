// The image renderer: grey conversion, ink mask and recolouring, bicubic scaling, rotation fill,
// and the errors of sources that cannot be read.
#include <gtest/gtest.h>

#include <fstream>

#include "common/error.h"
#include "render/render.h"
#include "support/allocation_probe.h"
#include "support/decode.h"
#include "support/test_support.h"

namespace vellora {
namespace {

Record image_record(Record src, const std::string& mode = "transparent", bool invert = false, int scale = 100) {
    Record r;
    r["type"] = "image";
    r["x"] = 3;
    r["y"] = 4;
    r["rotation"] = 0.0;
    r["image_src"] = std::move(src);
    r["background_mode"] = mode;
    r["invert"] = invert;
    r["scale"] = scale;
    return r;
}

Record png_src(const Image& img) { return make_binary(encode_png(img)); }

using test::write_bytes;

// Left half black, right half white, RGB.
Image half_black(int w, int h) {
    Image img(w, h, PixelFormat::RGB, OPAQUE_WHITE);
    fill_rect(img, 0, 0, w / 2 - 1, h - 1, OPAQUE_BLACK);
    return img;
}

std::string error_of(const Record& rec) {
    return test::error_of([&] { render_image_object(rec); });
}

TEST(ImageRender, InkThresholdAndColourWeights) {
    // Grey 127 is ink, 128 is not; colours count by their BT.601 luma (red 76, green 150, blue 29).
    Image src(6, 1, PixelFormat::RGB);
    src.set(0, 0, {127, 127, 127, 255});
    src.set(1, 0, {128, 128, 128, 255});
    src.set(2, 0, {255, 0, 0, 255});
    src.set(3, 0, {0, 255, 0, 255});
    src.set(4, 0, {0, 0, 255, 255});
    src.set(5, 0, {0, 0, 0, 255});
    RenderResult r = render_image_object(image_record(png_src(src)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bbox, (BBox{3, 4, 9, 5}));
    const Rgba expect[] = {OPAQUE_BLACK,      TRANSPARENT_BLACK, OPAQUE_BLACK,
                           TRANSPARENT_BLACK, OPAQUE_BLACK,      OPAQUE_BLACK};
    for (int x = 0; x < 6; ++x) EXPECT_EQ(r->image.get(x, 0), expect[x]) << "pixel " << x;
}

TEST(ImageRender, BackgroundAndInversion) {
    const Record src = png_src(half_black(8, 4));
    struct Case {
        const char* mode;
        bool invert;
        Rgba ink, paper;
    };
    const Case cases[] = {
        {"transparent", false, OPAQUE_BLACK, TRANSPARENT_BLACK},
        {"white", false, OPAQUE_BLACK, OPAQUE_WHITE},
        {"black", true, OPAQUE_WHITE, OPAQUE_BLACK},
        {"transparent", true, OPAQUE_WHITE, TRANSPARENT_BLACK},
        {"white", true, OPAQUE_WHITE, OPAQUE_WHITE},   // shows nothing but white
        {"black", false, OPAQUE_BLACK, OPAQUE_BLACK},  // shows nothing but black
        {"grau", false, OPAQUE_BLACK, TRANSPARENT_BLACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.invert ? " inverted" : ""));
        RenderResult r = render_image_object(image_record(src, c.mode, c.invert));
        ASSERT_TRUE(r);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(r->image.get(x, y), x < 4 ? c.ink : c.paper) << x << "," << y;
    }
}

TEST(ImageRender, AlphaIsIgnoredHiddenColourCounts) {
    // Fully transparent pixels: a hidden black one becomes ink, a hidden white one does not.
    Image src(2, 1, PixelFormat::RGBA);
    src.set(0, 0, {0, 0, 0, 0});
    src.set(1, 0, {255, 255, 255, 0});
    RenderResult r = render_image_object(image_record(png_src(src), "white"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image.get(0, 0), OPAQUE_BLACK);
    EXPECT_EQ(r->image.get(1, 0), OPAQUE_WHITE);
}

TEST(ImageRender, ScaleSizes) {
    const Record src = png_src(half_black(200, 100));
    struct Case {
        Record scale;
        int w, h;
    };
    const Case cases[] = {
        {50, 100, 50},  {100, 200, 100}, {150, 300, 150}, {33, 66, 33}, {0, 2, 1}, {-7, 2, 1},  // at least 1 percent
        {1, 2, 1},      {12.9, 24, 12},                                                         // a fraction truncates
        {"25", 50, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + c.scale.dump());
        Record rec = image_record(src);
        rec["scale"] = c.scale;
        RenderResult r = render_image_object(rec);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->image.width(), c.w);
        EXPECT_EQ(r->image.height(), c.h);
        EXPECT_EQ(r->bbox, (BBox{3, 4, 3 + c.w, 4 + c.h}));
        EXPECT_EQ(get_object_base_size(rec), (std::pair<int, int>{c.w, c.h}));
    }
    // A 50 x 3 picture at 1 %: never below 1 x 1.
    RenderResult r = render_image_object(image_record(png_src(half_black(50, 3)), "transparent", false, 1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image.width(), 1);
    EXPECT_EQ(r->image.height(), 1);

    // Missing scale: 100 %, drawn unchanged.
    Record bare = image_record(src);
    bare.erase("scale");
    EXPECT_EQ(render_image_object(bare)->image.width(), 200);
}

TEST(ImageRender, ScaledEdgesArePartlyTransparentWithoutColourBleeding) {
    // White ink on a transparent (black) background, enlarged: the edge pixels must be white and
    // partly transparent. Filtering straight colour would drag the hidden black into them.
    Image src(20, 20, PixelFormat::RGB, OPAQUE_WHITE);
    fill_rect(src, 5, 5, 14, 14, OPAQUE_BLACK);
    RenderResult r = render_image_object(image_record(png_src(src), "transparent", true, 170));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->image.width(), 34);
    int partial = 0;
    for (int y = 0; y < r->image.height(); ++y)
        for (int x = 0; x < r->image.width(); ++x) {
            const Rgba c = r->image.get(x, y);
            if (c.a == 0 || c.a == 255) continue;
            ++partial;
            EXPECT_GE(std::min({c.r, c.g, c.b}), 250) << x << "," << y << " alpha " << int(c.a);
        }
    EXPECT_GT(partial, 20);

    // Black ink on transparent, shrunk: composed over white the edges come out grey.
    r = render_image_object(image_record(png_src(src), "transparent", false, 45));
    ASSERT_TRUE(r);
    const Image shown = test::over_white(r->image);
    int grey = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const Rgba c = shown.get(x, y);
            grey += c.r > 20 && c.r < 235;
        }
    EXPECT_GT(grey, 4);
}

TEST(ImageRender, PathIsReadAgainOnEveryRender) {
    test::TempDir dir;
    const auto path = dir / "bild.png";
    write_bytes(path, encode_png(Image(10, 10, PixelFormat::RGB, OPAQUE_BLACK)));
    const Record rec = image_record(path.string(), "white");
    RenderResult first = render_image_object(rec);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image.width(), 10);
    EXPECT_EQ(first->image.get(5, 5), OPAQUE_BLACK);

    write_bytes(path, encode_png(Image(20, 6, PixelFormat::RGB, OPAQUE_WHITE)));
    RenderResult second = render_image_object(rec);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->image.width(), 20);
    EXPECT_EQ(second->image.height(), 6);
    EXPECT_EQ(second->image.get(5, 5), OPAQUE_WHITE);

    // Once the file is gone the render fails instead of showing a stale picture.
    std::filesystem::remove(path);
    EXPECT_FALSE(error_of(rec).empty());
}

TEST(ImageRender, RotatedCornersTakeTheBackground) {
    const Record src = png_src(half_black(10, 10));
    struct Case {
        const char* mode;
        Rgba corner;
    };
    // An unknown mode has a transparent background but black corners: the rotation fill treats
    // everything but "transparent" and "white" as black.
    for (const Case c : {Case{"transparent", TRANSPARENT_WHITE}, Case{"white", OPAQUE_WHITE},
                         Case{"black", OPAQUE_BLACK}, Case{"bunt", OPAQUE_BLACK}}) {
        SCOPED_TRACE(c.mode);
        Record rec = image_record(src, c.mode);
        rec["rotation"] = 45.0;
        RenderResult r = render_image_object(rec);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->image.width(), 16);
        ASSERT_EQ(r->image.height(), 16);
        EXPECT_EQ(r->bbox, (BBox{3, 4, 19, 20}));
        for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) EXPECT_EQ(r->image.get(x, y), c.corner);
        EXPECT_EQ(get_object_base_size(rec), (std::pair<int, int>{10, 10}));
    }
    // A quarter turn counter-clockwise puts the black left half at the bottom.
    Record rec = image_record(src, "white");
    rec["rotation"] = 90.0;
    RenderResult r = render_image_object(rec);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image.get(5, 2), OPAQUE_WHITE);
    EXPECT_EQ(r->image.get(5, 7), OPAQUE_BLACK);
}

TEST(ImageRender, NoSourceNoLayer) {
    Record rec = image_record(nullptr);
    EXPECT_FALSE(render_image_object(rec));
    rec.erase("image_src");
    EXPECT_FALSE(render_image_object(rec));
    EXPECT_EQ(get_object_base_size(rec), (std::pair<int, int>{1, 1}));
}

TEST(ImageRender, UnreadableSourcesFailWithAGermanError) {
    test::TempDir dir;
    write_bytes(dir / "kein-bild.png", Bytes{'h', 'a', 'l', 'l', 'o'});
    const std::string not_a_picture = "kein Bild";
    const std::vector<std::pair<std::string, Record>> cases = {
        {"bytes that are no picture", make_binary(Bytes(not_a_picture.begin(), not_a_picture.end()))},
        {"empty bytes", make_binary(Bytes{})},
        {"truncated PNG", make_binary([] {
             Bytes b = encode_png(Image(40, 40, PixelFormat::RGB, OPAQUE_WHITE));
             b.resize(b.size() / 2);
             return b;
         }())},
        {"missing file", (dir / "fehlt.png").string()},
        {"file that is no picture", (dir / "kein-bild.png").string()},
        {"folder", dir.path().string()},
    };
    for (const auto& [name, src] : cases) {
        SCOPED_TRACE(name);
        const Record rec = image_record(src);
        const Record before = rec;
        const std::string text = error_of(rec);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("nicht implementiert"), std::string::npos) << text;
        EXPECT_EQ(rec, before);
    }
}

TEST(ImageRender, OversizedScaleFailsBeforeAnyPixelWork) {
    // The 200 x 200 source takes 160 kB as RGBA; a layer of the refused size would take
    // gigabytes. Nothing larger than the source's own passes may be allocated before the error.
    const Record rec = image_record(png_src(half_black(200, 200)), "white", false, 100000);
    {
        const test::AllocationProbe probe;
        EXPECT_NE(error_of(rec).find("zu groß"), std::string::npos);
        EXPECT_LT(probe.largest(), 1u << 20);
    }
    // 8000 x 8000 is just within the limits (256 MB as RGBA), but not once it is turned by 30
    // degrees: that is found before the scaled layer is made.
    Record turned = rec;
    turned["scale"] = 4000;
    turned["rotation"] = 30.0;
    {
        const test::AllocationProbe probe;
        EXPECT_NE(error_of(turned).find("zu groß"), std::string::npos);
        EXPECT_LT(probe.largest(), 1u << 20);
    }

    // Scales that overflow any integer are refused the same way.
    Record wild = rec;
    wild["scale"] = 1e300;
    EXPECT_NE(error_of(wild).find("zu groß"), std::string::npos);
}

}  // namespace
}  // namespace vellora
