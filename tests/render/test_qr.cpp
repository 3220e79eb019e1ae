// The QR renderer: encoder raster, version choice, scaling, the shortened box, the "no layer"
// cases and the errors. Reading the codes back with real decoders is in test_qr_decode.cpp.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "common/error.h"
#include "render/render.h"
#include "support/test_support.h"

namespace vellora {
namespace {

Record qr_record(const std::string& content, int scale = 100) {
    Record r;
    r["type"] = "qr";
    r["content"] = content;
    r["rotation"] = 0.0;
    r["scale"] = scale;
    r["invert"] = false;
    r["background_mode"] = "white";
    r["x"] = 88;
    r["y"] = 22;
    return r;
}

std::string error_of(const Record& rec) {
    return test::error_of([&] { render_qr_object(rec); });
}

class QrRender : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = components();
        if (!components().qr_encoder) GTEST_SKIP() << "built without libqrencode";
    }
    void TearDown() override { components() = saved_; }
    Components saved_;
};

TEST_F(QrRender, RasterIsEightPixelModulesWithOneModuleBorder) {
    RenderResult r = render_qr_object(qr_record("Vellora-Tag 42"));  // 14 bytes: version 1
    ASSERT_TRUE(r);
    const Image& img = r->image;
    ASSERT_EQ(img.width(), 184);
    ASSERT_EQ(img.height(), 184);
    // Every 8 x 8 block is one colour, and only black or white.
    for (int by = 0; by < 23; ++by)
        for (int bx = 0; bx < 23; ++bx) {
            const Rgba c = img.get(bx * 8, by * 8);
            ASSERT_TRUE(c == OPAQUE_BLACK || c == OPAQUE_WHITE);
            for (int dy = 0; dy < 8; ++dy)
                for (int dx = 0; dx < 8; ++dx) ASSERT_EQ(img.get(bx * 8 + dx, by * 8 + dy), c) << bx << "," << by;
        }
    auto module = [&](int mx, int my) { return img.get((mx + 1) * 8, (my + 1) * 8) == OPAQUE_BLACK; };
    // The one-module border is light all round.
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(img.get(i * 8, 0), OPAQUE_WHITE);
        EXPECT_EQ(img.get(i * 8, 183), OPAQUE_WHITE);
        EXPECT_EQ(img.get(0, i * 8), OPAQUE_WHITE);
        EXPECT_EQ(img.get(183, i * 8), OPAQUE_WHITE);
    }
    // Finder patterns in three corners (dark ring, light ring, dark 3 x 3 core), dark modules black.
    for (auto [ox, oy] : {std::pair{0, 0}, {14, 0}, {0, 14}}) {
        EXPECT_TRUE(module(ox, oy));
        EXPECT_TRUE(module(ox + 6, oy + 6));
        EXPECT_FALSE(module(ox + 1, oy + 1));
        EXPECT_TRUE(module(ox + 3, oy + 3));
    }
    // Timing pattern between the finders alternates.
    for (int i = 8; i <= 12; ++i) EXPECT_EQ(module(i, 6), i % 2 == 0);
}

TEST_F(QrRender, SmallestVersionAtLevelMForTheUtf8Bytes) {
    struct Case {
        std::string content;
        int side;
    };
    std::string umlauts;
    for (int i = 0; i < 7; ++i) umlauts += "ä";
    const Case cases[] = {
        {std::string(14, 'a'), 184},  // version 1 holds 14 bytes at level M
        {std::string(15, 'a'), 216},  // one more needs version 2
        {umlauts, 184},               // 7 umlauts are 14 UTF-8 bytes
        {umlauts + "a", 216},
        {std::string(62, 'a'), 33 * 8 + 16},  // version 4: 62 bytes
        {std::string(63, 'a'), 37 * 8 + 16},
        {std::string(2331, 'a'), 1432},  // version 40, the largest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.content.size()) + " bytes");
        RenderResult r = render_qr_object(qr_record(c.content));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->image.width(), c.side);
        EXPECT_EQ(r->image.height(), c.side);
        EXPECT_EQ(get_object_base_size(qr_record(c.content)), (std::pair<int, int>{c.side, c.side}));
    }
}

TEST_F(QrRender, ScaleAndShortenedBox) {
    struct Case {
        Record scale;
        Record show_text;  // null: key left out
        int side;
        int box_h;
    };
    const Case cases[] = {
        {30, nullptr, 55, 51},                                                      // the creation scale
        {30, true, 55, 51},       {30, false, 55, 55}, {nullptr, nullptr, 92, 88},  // fallback 50 %
        {100, nullptr, 184, 180}, {3, nullptr, 5, 1},  // 4 rows or fewer: the box stays 1 high
        {2, nullptr, 3, 1},       {0, nullptr, 1, 1},  // at least 1 %
        {-20, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + c.scale.dump() + " show_text " + c.show_text.dump());
        Record rec = qr_record("Vellora-Tag 42");
        if (c.scale.is_null()) rec.erase("scale");
        else rec["scale"] = c.scale;
        if (!c.show_text.is_null()) rec["show_text"] = c.show_text;
        RenderResult r = render_qr_object(rec);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->image.width(), c.side);
        EXPECT_EQ(r->image.height(), c.side);
        EXPECT_EQ(r->bbox, (BBox{88, 22, 88 + c.side, 22 + c.box_h}));
        EXPECT_EQ(get_object_base_size(rec), (std::pair<int, int>{c.side, c.side}));
    }
    // Position fallback 0; the trim applies to the rotated layer.
    Record rec = qr_record("Vellora-Tag 42", 30);
    rec.erase("x");
    rec.erase("y");
    rec["rotation"] = 45.0;
    RenderResult r = render_qr_object(rec);
    ASSERT_TRUE(r);
    const int w = r->image.width();
    EXPECT_GT(w, 55);
    EXPECT_EQ(r->bbox, (BBox{0, 0, w, r->image.height() - 4}));
}

TEST_F(QrRender, ColoursAndRotationFill) {
    struct Case {
        const char* mode;
        bool invert;
        Rgba dark, light, corner;
    };
    const Case cases[] = {
        {"white", false, OPAQUE_BLACK, OPAQUE_WHITE, OPAQUE_WHITE},
        {"transparent", false, OPAQUE_BLACK, TRANSPARENT_BLACK, TRANSPARENT_WHITE},
        {"black", true, OPAQUE_WHITE, OPAQUE_BLACK, OPAQUE_BLACK},
        {"transparent", true, OPAQUE_WHITE, TRANSPARENT_BLACK, TRANSPARENT_WHITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.invert ? " inverted" : ""));
        Record rec = qr_record("Vellora-Tag 42");
        rec["background_mode"] = c.mode;
        rec["invert"] = c.invert;
        RenderResult r = render_qr_object(rec);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->image.get(8, 8), c.dark);     // finder corner module
        EXPECT_EQ(r->image.get(0, 0), c.light);    // border
        EXPECT_EQ(r->image.get(16, 16), c.light);  // finder's light ring
        rec["rotation"] = 30.0;
        r = render_qr_object(rec);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->image.get(0, 0), c.corner);
    }
}

TEST_F(QrRender, NothingToDraw) {
    for (const char* blank : {"", "   ", " \t\n\r ", "\u3000\u00a0"}) {
        SCOPED_TRACE(std::string("content '") + blank + "'");
        EXPECT_FALSE(render_qr_object(qr_record(blank)));
        EXPECT_EQ(get_object_base_size(qr_record(blank)), (std::pair<int, int>{1, 1}));
    }
    Record no_content = qr_record("x");
    no_content.erase("content");
    EXPECT_FALSE(render_qr_object(no_content));

    // Surrounding white space is not encoded: same symbol as the bare text.
    EXPECT_EQ(render_qr_object(qr_record("  Vellora\n"))->image.width(),
              render_qr_object(qr_record("Vellora"))->image.width());
    EXPECT_EQ(render_qr_object(qr_record(" \tVellora-Tag 42 "))->image,
              render_qr_object(qr_record("Vellora-Tag 42"))->image);

    components().qr_encoder = false;
    EXPECT_FALSE(render_qr_object(qr_record("Vellora")));
    EXPECT_FALSE(render_object(qr_record("Vellora")));
    EXPECT_EQ(get_object_base_size(qr_record("Vellora")), (std::pair<int, int>{1, 1}));
}

TEST_F(QrRender, TooMuchContentOrTooLargeAScaleFailsInGerman) {
    std::string text = error_of(qr_record(std::string(2332, 'a')));
    EXPECT_NE(text.find("zu lang"), std::string::npos) << text;
    EXPECT_NE(text.find("2332 Bytes"), std::string::npos) << text;

    // 2000 umlauts are 4000 bytes: the count is of bytes, as encoded.
    std::string umlauts;
    for (int i = 0; i < 2000; ++i) umlauts += "ü";
    EXPECT_NE(error_of(qr_record(umlauts)).find("4000 Bytes"), std::string::npos);

    // A huge text is refused before the encoder sees it: handed over, 20 MB took over 3 GB and
    // seconds just to report the same error (the peak only grows, so this cannot fail wrongly).
    const auto peak_kb = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return u.ru_maxrss;
    };
    const long before = peak_kb();
    EXPECT_NE(error_of(qr_record(std::string(20'000'000, 'a'))).find("20000000 Bytes"), std::string::npos);
    EXPECT_LT(peak_kb() - before, 1'000'000);

    text = error_of(qr_record("Vellora", 100000));
    EXPECT_NE(text.find("zu groß"), std::string::npos) << text;
    text = error_of(qr_record(std::string(2331, 'a'), 600));  // 8592 x 8592 is past the pixel limit
    EXPECT_NE(text.find("zu groß"), std::string::npos) << text;

    Record bad_scale = qr_record("Vellora");
    bad_scale["scale"] = "riesig";
    EXPECT_FALSE(error_of(bad_scale).empty());
}

}  // namespace
}  // namespace vellora
