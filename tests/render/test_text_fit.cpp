// fit_width: the largest size from font_size down to 6 at which the text fits, aligned within it.
#include <gtest/gtest.h>

#include "render/text.h"
#include "support/font_env.h"

namespace vellora {
namespace {

Record text_record(int size, int fit_width, const char* align = "links") {
    Record r = {{"type", "text"}, {"text", "Käse aus Österreich"}, {"font_size", size}, {"align", align}};
    if (fit_width >= 0) r["fit_width"] = fit_width;
    return r;
}

int block_width(int size) { return measure_text_layer(text_record(size, -1))->first - 4; }

// The layer `fitted` holds the layer `plain` at column offset dx, and nothing else.
void expect_placed(const Image& fitted, const Image& plain, int dx) {
    ASSERT_EQ(fitted.height(), plain.height());
    for (int y = 0; y < fitted.height(); ++y)
        for (int x = 0; x < fitted.width(); ++x) {
            const int px = x - dx;
            const Rgba want = px >= 0 && px < plain.width() ? plain.get(px, y) : TRANSPARENT_WHITE;
            ASSERT_EQ(fitted.get(x, y), want) << x << "," << y;
        }
}

TEST(TextFitWidth, LargestSizeThatFitsAtAndJustAboveTheLimit) {
    test::FontEnv fonts;
    const int at_20 = block_width(20);
    ASSERT_GT(block_width(30), at_20);
    for (const int limit : {at_20, at_20 - 1}) {
        SCOPED_TRACE(limit);
        int expected = 6;
        for (int s = 30; s >= 6; --s)
            if (block_width(s) <= limit) {
                expected = s;
                break;
            }
        if (limit == at_20) EXPECT_GE(expected, 20);
        else EXPECT_LT(expected, 20);
        const Image plain = *render_text_layer(text_record(expected, -1));
        const Image left = *render_text_layer(text_record(30, limit));
        EXPECT_EQ(left.width(), limit + 4);
        expect_placed(left, plain, 0);
        const int spare = limit - block_width(expected);
        expect_placed(*render_text_layer(text_record(30, limit, "zentriert")), plain, spare / 2);
        expect_placed(*render_text_layer(text_record(30, limit, "rechtsbuendig")), plain, spare);
    }
}

TEST(TextFitWidth, OffOrTooNarrowKeepsTheOwnWidth) {
    test::FontEnv fonts;
    // Missing, 0 and negative: off; a short text is not blown up to font_size beyond its record.
    const Image plain = *render_text_layer(text_record(22, -1));
    EXPECT_EQ(*render_text_layer(text_record(22, 0)), plain);
    EXPECT_EQ(*render_text_layer(text_record(22, -5)), plain);
    // Narrower than the text at size 6: size 6, at its own width.
    EXPECT_EQ(*render_text_layer(text_record(22, 3)), *render_text_layer(text_record(6, -1)));
    // Wider than the text at font_size: font_size, aligned in the wider box.
    const Image wide = *render_text_layer(text_record(22, block_width(22) + 40, "rechtsbuendig"));
    expect_placed(wide, plain, 40);
}

}  // namespace
}  // namespace vellora
