// The text renderer: lines, layer size, alignment, decorations, background, rotation, box.
#include <gtest/gtest.h>

#include "common/error.h"
#include "common/utf8.h"
#include "raster/font.h"
#include "render/render.h"
#include "render/text.h"
#include "support/allocation_probe.h"
#include "support/font_env.h"

namespace vellora {
namespace {

using test::FontEnv;

Record text_record(const std::string& text) {
    Record r;
    r["type"] = "text";
    r["text"] = text;
    return r;
}

// Liberation Sans Regular at 22 px (what "Arial" resolves to in the fixture), boxes as measured
// by an independent FreeType computation: "AV" is 29 x 15 (top 5), "AVjog" 58 x 21 (top 4).
constexpr int AV_W = 29, AV_H = 15, AVJOG_W = 58, AVJOG_H = 21;

bool row_is(const Image& img, int y, int x1, int x2, Rgba inside) {
    for (int x = 0; x < img.width(); ++x) {
        const Rgba p = img.get(x, y);
        const bool in = x >= x1 && x <= x2;
        if (in && p != inside) return false;
        if (!in && p.a != 0) return false;
    }
    return true;
}

std::pair<int, int> ink_rows(const Image& img, int from_row = 0) {
    int top = -1, bottom = -1;
    for (int y = from_row; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.get(x, y).a != 0) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return {top, bottom};
}

TEST(SplitLines, EveryBreakKindAndTheTrailingRule) {
    struct Case {
        std::u32string text;
        std::vector<std::u32string> lines;
    };
    const Case cases[] = {
        {U"a", {U"a"}},
        {U"a\nb", {U"a", U"b"}},
        {U"a\r\nb", {U"a", U"b"}},
        {U"a\rb", {U"a", U"b"}},
        {U"a\n\rb", {U"a", U"", U"b"}},  // LF CR is two breaks
        {U"a\vb\fc", {U"a", U"b", U"c"}},
        {U"a\x1c"
         U"b\x1d"
         U"c\x1e"
         U"d",
         {U"a", U"b", U"c", U"d"}},
        {U"a\u0085b\u2028c\u2029d", {U"a", U"b", U"c", U"d"}},
        {U"a\n", {U"a"}},
        {U"a\r\n", {U"a"}},
        {U"a\n\n", {U"a", U""}},
        {U"a\n\nb", {U"a", U"", U"b"}},
        {U"\nb", {U"", U"b"}},
        {U"a\tb\x1f"
         U"c\u00a0d",
         {U"a\tb\x1f"
          U"c\u00a0d"}},  // white space that is not a break
        {U"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u32_to_utf8(c.text));
        EXPECT_EQ(split_lines(c.text), c.lines);
    }
}

TEST(TextLayer, BlankTextGivesNoLayer) {
    FontEnv env;
    for (const char* blank : {"", " ", "   \t\n\r\n", "\u3000\u2028\u00a0\x1f\x0b"}) {
        SCOPED_TRACE(blank);
        const Record r = text_record(blank);
        EXPECT_FALSE(render_text_object(r).has_value());
        EXPECT_FALSE(measure_text_layer(r).has_value());
        EXPECT_EQ(get_object_base_size(r), (std::pair<int, int>{1, 1}));
    }
    Record no_text;
    no_text["type"] = "text";
    EXPECT_FALSE(render_text_object(no_text).has_value());
    // A leading space is part of the line: its advance widens the box.
    const auto spaced = measure_text_layer(text_record(" AV"));
    ASSERT_TRUE(spaced);
    // The space advances 5 px after its kerning with the A (independent FreeType computation).
    EXPECT_EQ(spaced->first, 34 + 4);
}

TEST(TextLayer, LayerSizeFromLineHeightGapAndMargin) {
    FontEnv env;
    struct Case {
        const char* text;
        int w, h;
    };
    // Fallbacks: size 22, gap 8.
    const Case cases[] = {
        {"AV", AV_W + 4, AV_H + 4},
        {"AV\nAV", AV_W + 4, 2 * AV_H + 8 + 4},
        {"AV\n", AV_W + 4, AV_H + 4},
        {"AV\r\nAVjog", AVJOG_W + 4, 2 * AVJOG_H + 8 + 4},  // the tallest line sets line_h
        {"AV\n\nAV", AV_W + 4, 3 * AV_H + 2 * 8 + 4},       // the empty line keeps its room
        {"AV\u2029AV\u0085AV", AV_W + 4, 3 * AV_H + 2 * 8 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto layer = render_text_layer(text_record(c.text));
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->width(), c.w);
        EXPECT_EQ(layer->height(), c.h);
        EXPECT_EQ(measure_text_layer(text_record(c.text)), (std::pair<int, int>{c.w, c.h}));
    }
    // A line of spaces has box height 0 and its advance as width; it still takes line_h of room.
    Record r = text_record("AV\n    ");
    r["line_gap"] = 0;
    EXPECT_EQ(measure_text_layer(r), (std::pair<int, int>{AV_W + 4, 2 * AV_H + 4}));
}

TEST(TextLayer, SizeAndGapAreClampedAndTruncated) {
    FontEnv env;
    auto layer_of = [](Record size, Record gap) {
        Record r = text_record("Hg\nHg");
        r["font_size"] = size;
        r["line_gap"] = gap;
        return render_text_layer(r);
    };
    const auto at_one = layer_of(1, 0);
    ASSERT_TRUE(at_one);
    EXPECT_EQ(layer_of(0, -5), at_one);
    EXPECT_EQ(layer_of(-40, "-5"), at_one);
    EXPECT_EQ(layer_of(22.9, 8.7), layer_of(22, 8));
    EXPECT_EQ(layer_of("22", "8"), layer_of(22, 8));
    // Gap 0: the two lines are stacked directly.
    const TextBox b = get_font(1)->measure(U"Hg");
    EXPECT_EQ(at_one->height(), 2 * std::max(1, b.bottom - b.top) + 4);
}

TEST(TextLayer, AlignmentOffsetsUseFloorDivision) {
    FontEnv env;
    // Line 1 "AVjog" (58) sets block_w, line 2 "AV" (29): centring 2 + 29 // 2 = 16, right 2 + 29.
    struct Case {
        const char* align;
        int x_draw;
    };
    for (const Case& c : {Case{"links", 2}, Case{"zentriert", 16}, Case{"rechtsbuendig", 31}, Case{"mitte", 2}}) {
        SCOPED_TRACE(c.align);
        Record r = text_record("AVjog\nAV");
        r["align"] = c.align;
        r["underline"] = true;
        const auto layer = render_text_layer(r);
        ASSERT_TRUE(layer);
        // Line 2 starts at y_cur = 2 + 21 + 8; its underline lies h + 1 below and spans tw + 1 pixels.
        const int u = 2 + AVJOG_H + 8 + AV_H + 1;
        EXPECT_TRUE(row_is(*layer, u, c.x_draw, c.x_draw + AV_W, OPAQUE_BLACK));
        // Line 1 always starts at 2.
        EXPECT_TRUE(row_is(*layer, 2 + AVJOG_H + 1, 2, 2 + AVJOG_W, OPAQUE_BLACK));
    }
    // One line: every alignment draws the same layer.
    Record single = text_record("AVjog");
    const auto left = render_text_layer(single);
    for (const char* align : {"zentriert", "rechtsbuendig"}) {
        single["align"] = align;
        EXPECT_EQ(render_text_layer(single), left) << align;
    }
}

TEST(TextLayer, LinesAlignByTheTopOfTheirOwnBox) {
    FontEnv env;
    Record r = text_record("AVjog\nace");
    r["line_gap"] = 3;
    const auto layer = render_text_layer(r);
    ASSERT_TRUE(layer);
    // Line 1's ink reaches its box top (the dot of the j) at y = 2; line 2 has no ascenders, yet
    // its ink starts right at its own y_cur instead of on a shared baseline.
    EXPECT_EQ(ink_rows(*layer).first, 2);
    const int y2 = 2 + AVJOG_H + 3;
    const auto [top2, bottom2] = ink_rows(*layer, 2 + AVJOG_H);
    EXPECT_EQ(top2, y2);
    const TextBox ace = get_font(22)->measure(U"ace");
    EXPECT_EQ(bottom2, y2 + (ace.bottom - ace.top) - 1);
}

TEST(TextLayer, UnderlineAndStrikeRows) {
    FontEnv env;
    Record r = text_record("AV\n\nAV");
    r["underline"] = true;
    const auto layer = render_text_layer(r);
    ASSERT_TRUE(layer);
    const int line_step = AV_H + 8;
    // Line 1: from x_draw to x_draw + tw, both ends included, one row below the box.
    EXPECT_TRUE(row_is(*layer, 2 + AV_H + 1, 2, 2 + AV_W, OPAQUE_BLACK));
    // The empty middle line: box height 0 and tw 0 give a single pixel at (2, y_cur + 1).
    EXPECT_TRUE(row_is(*layer, 2 + line_step + 1, 2, 2, OPAQUE_BLACK));
    // The last line's underline is the last row of the layer.
    EXPECT_EQ(2 + 2 * line_step + AV_H + 1, layer->height() - 1);
    EXPECT_TRUE(row_is(*layer, layer->height() - 1, 2, 2 + AV_W, OPAQUE_BLACK));

    Record s = text_record("AV");
    s["strike"] = true;
    s["text_color_mode"] = "white";
    const auto struck = render_text_layer(s);
    ASSERT_TRUE(struck);
    // Solid across the glyphs: opaque white on every pixel of the row, nothing blended.
    const int row = 2 + AV_H / 2;
    for (int x = 2; x <= 2 + AV_W; ++x) EXPECT_EQ(struck->get(x, row), OPAQUE_WHITE) << x;
    EXPECT_EQ(struck->get(1, row).a, 0);
    EXPECT_EQ(struck->get(3 + AV_W, row).a, 0);

    // With several lines the strike sits at half the common line height, the underline below each
    // line's own box.
    Record both = text_record("AVjog\nAV");
    both["strike"] = true;
    both["underline"] = true;
    both["line_gap"] = 0;
    both["background_mode"] = "white";
    const auto two = render_text_layer(both);
    ASSERT_TRUE(two);
    const int y2 = 2 + AVJOG_H;
    for (int x = 2; x <= 2 + AV_W; ++x) {
        EXPECT_EQ(two->get(x, y2 + AVJOG_H / 2), OPAQUE_BLACK) << x;
        EXPECT_EQ(two->get(x, y2 + AV_H + 1), OPAQUE_BLACK) << x;
    }
    EXPECT_EQ(two->get(3 + AV_W, y2 + AVJOG_H / 2), OPAQUE_WHITE);
}

TEST(TextLayer, InkLeftOfThePenStartFallsIntoTheMargin) {
    FontEnv env;
    // "jAV." has left = -1: the layer is right - left + 4 wide, and the pen still starts at 2, so
    // the j's hook reaches column 1.
    const auto layer = render_text_layer(text_record("jAV."));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->width(), 38 + 1 + 4);
    int margin_ink = 0;
    for (int y = 0; y < layer->height(); ++y) {
        EXPECT_EQ(layer->get(0, y).a, 0);
        margin_ink += layer->get(1, y).a != 0;
    }
    EXPECT_GT(margin_ink, 0);
}

TEST(TextLayer, InkColourAndBackgroundModes) {
    FontEnv env;
    Record r = text_record("AVjog");
    const auto clear = render_text_layer(r);
    ASSERT_TRUE(clear);
    int partial = 0;
    for (int y = 0; y < clear->height(); ++y)
        for (int x = 0; x < clear->width(); ++x) {
            const Rgba p = clear->get(x, y);
            if (p.a == 0) EXPECT_EQ(p, TRANSPARENT_WHITE);
            else EXPECT_EQ((Rgba{p.r, p.g, p.b, 0}), TRANSPARENT_BLACK);
            partial += p.a > 0 && p.a < 255;
        }
    EXPECT_GT(partial, 10);  // anti-aliased edges stay partly transparent

    for (const char* mode : {"white", "black"}) {
        SCOPED_TRACE(mode);
        r["background_mode"] = mode;
        r["text_color_mode"] = std::string(mode) == "black" ? "white" : "black";
        const auto layer = render_text_layer(r);
        ASSERT_TRUE(layer);
        const Rgba bg = std::string(mode) == "white" ? OPAQUE_WHITE : OPAQUE_BLACK;
        EXPECT_EQ(layer->get(0, 0), bg);
        EXPECT_EQ(layer->get(layer->width() - 1, layer->height() - 1), bg);
        int grey = 0;
        for (int y = 0; y < layer->height(); ++y)
            for (int x = 0; x < layer->width(); ++x) {
                const Rgba p = layer->get(x, y);
                ASSERT_EQ(p.a, 255);  // blended with the background, opaque everywhere
                grey += p.r != 0 && p.r != 255;
            }
        EXPECT_GT(grey, 10);
    }
}

TEST(TextObject, BoundingBoxPositionAndFallbacks) {
    FontEnv env;
    Record r = text_record("AV");
    auto res = render_text_object(r);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->bbox, (BBox{20, 20, 20 + AV_W + 4, 20 + AV_H + 4}));
    r["x"] = 7.9;
    r["y"] = -3.7;
    res = render_text_object(r);
    EXPECT_EQ(res->bbox, (BBox{7, -3, 7 + AV_W + 4, -3 + AV_H + 4}));
    r["x"] = "150";
    r.erase("y");
    EXPECT_EQ(render_text_object(r)->bbox, (BBox{150, 20, 150 + AV_W + 4, 20 + AV_H + 4}));
    // Dispatch: any unknown type is text.
    r["type"] = "banner";
    EXPECT_TRUE(render_object(r).has_value());
}

TEST(TextObject, RotationKeepsCornersTransparentAndTheBaseSizeUnrotated) {
    FontEnv env;
    Record r = text_record("AVjog\nAV");
    r["background_mode"] = "black";
    r["rotation"] = 30.0;
    r["x"] = 5;
    r["y"] = 6;
    const auto res = render_text_object(r);
    ASSERT_TRUE(res);
    const Image& img = res->image;
    EXPECT_GT(img.width(), AVJOG_W + 4);
    EXPECT_EQ(res->bbox, (BBox{5, 6, 5 + img.width(), 6 + img.height()}));
    for (auto [x, y] :
         {std::pair{0, 0}, {img.width() - 1, 0}, {0, img.height() - 1}, {img.width() - 1, img.height() - 1}})
        EXPECT_EQ(img.get(x, y), TRANSPARENT_WHITE) << x << "," << y;
    EXPECT_EQ(img.get(img.width() / 2, img.height() / 2).a, 255);
    EXPECT_EQ(measure_text_layer(r), (std::pair<int, int>{AVJOG_W + 4, 2 * AVJOG_H + 8 + 4}));
    EXPECT_EQ(get_object_base_size(r), (std::pair<int, int>{AVJOG_W + 4, 2 * AVJOG_H + 8 + 4}));

    r["rotation"] = 90.0;
    const auto quarter = render_text_object(r);
    EXPECT_EQ(quarter->image.width(), 2 * AVJOG_H + 8 + 4);
    EXPECT_EQ(quarter->image.height(), AVJOG_W + 4);
}

TEST(TextObject, MeasuredSizeEqualsTheUnrotatedLayer) {
    FontEnv env;
    const char* texts[] = {"AVjog", "Wolke 7\nffi  \n\n x", "Tag\r\nj"};
    for (const char* text : texts)
        for (int style = 0; style < 4; ++style)
            for (const char* family : {"Arial", "Courier New"}) {
                SCOPED_TRACE(std::string(text) + " " + family + " style " + std::to_string(style));
                Record r = text_record(text);
                r["font_name"] = family;
                r["bold"] = (style & 1) != 0;
                r["italic"] = (style & 2) != 0;
                r["font_size"] = 17 + style * 9;
                r["align"] = "zentriert";
                const auto layer = render_text_layer(r);
                ASSERT_TRUE(layer);
                EXPECT_EQ(measure_text_layer(r), (std::pair<int, int>{layer->width(), layer->height()}));
            }
    // The italic face is wider than the upright one, and the base size follows it.
    Record up = text_record("ffff");
    up["font_size"] = 40;
    Record slanted = up;
    slanted["italic"] = true;
    EXPECT_NE(measure_text_layer(up), measure_text_layer(slanted));
}

TEST(TextObject, WithoutFontsTheBuiltInFontIgnoresTheSize) {
    Record big = text_record("Hallo\nWelt");
    big["font_size"] = 60;
    std::pair<int, int> with_fonts;
    {
        FontEnv env;
        with_fonts = *measure_text_layer(big);
    }
    FontEnv none(FontEnv::Set::none);
    const auto layer = render_text_layer(big);
    ASSERT_TRUE(layer);
    EXPECT_LT(layer->width() * 3, with_fonts.first);
    EXPECT_LT(layer->height() * 2, with_fonts.second);
    Record small = big;
    small["font_size"] = 10;
    EXPECT_EQ(render_text_layer(small), layer);
    int ink = 0;
    for (int y = 0; y < layer->height(); ++y)
        for (int x = 0; x < layer->width(); ++x) ink += layer->get(x, y).a != 0;
    EXPECT_GT(ink, 20);
}

TEST(TextObject, HugeSizesFailFastWithAGermanError) {
    struct Case {
        Record font_size, line_gap;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {22, 8, std::string(20'000'000, 'A'), "Der Text ist zu lang: 20000000 Zeichen (höchstens 100000)."},
        {1'000'000'000, 8, "AV", "Schriftgröße 1000000000 ist zu groß."},
        {1e30, 8, "AV", "ist zu groß"},
        {"99999", 8, "AV", "Schriftgröße 99999 ist zu groß."},
        {9000, 8, "AVAVAVAVAVAV", "Der Text ist zu groß"},  // fits FreeType, not the layer limits
        {22, 1'000'000'000'000LL, "A\nB", "Zeilenabstand 1000000000000 ist zu groß."},
    };
    for (bool fonts : {true, false}) {
        FontEnv env(fonts ? FontEnv::Set::liberation : FontEnv::Set::none);
        for (const Case& c : cases) {
            if (!fonts && c.font_size == 9000) continue;  // the built-in font is small whatever the size
            SCOPED_TRACE(c.message);
            Record r = text_record(c.text);
            r["font_size"] = c.font_size;
            r["line_gap"] = c.line_gap;
            for (auto* fn :
                 {+[](const Record& x) { render_text_object(x); }, +[](const Record& x) { measure_text_layer(x); }}) {
                // The check comes before the layer: what is allocated is bounded by the text
                // itself (its characters as UTF-32), never by the size it asks for.
                const test::AllocationProbe probe;
                try {
                    fn(r);
                    ADD_FAILURE() << "no error";
                } catch (const Error& e) {
                    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
                }
                EXPECT_LE(probe.largest(), 4 * c.text.size() + (1u << 20));
            }
        }
    }
    // A large gap does not matter for a single line.
    FontEnv env;
    Record one = text_record("A");
    one["line_gap"] = 1'000'000'000'000LL;
    EXPECT_TRUE(render_text_object(one).has_value());
}

TEST(TextObject, NonNumericSizeNamesTheKey) {
    FontEnv env;
    Record r = text_record("AV");
    r["font_size"] = "groß";
    try {
        render_text_object(r);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("font_size"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vellora
