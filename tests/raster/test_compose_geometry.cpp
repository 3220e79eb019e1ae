// Porter-Duff over, crop, tight box, mirroring, grey conversion.
#include <gtest/gtest.h>

#include <cmath>

#include "common/error.h"
#include "raster/image.h"

namespace vellora {
namespace {

// Every pixel different, so that any misplaced copy shows.
Image numbered(int w, int h, PixelFormat f) {
    Image img(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Values step by 1 per column, 16 per row and 64 per channel: pixel (2, 1) holds 1 + 2
            // + 16 + 64 = 83 in channel 1. The cast wraps modulo 256, which the 50 x 20 layers
            // reach. In RGBA images channel 3 gives a varying alpha.
            std::uint8_t* p = img.pixel(x, y);
            for (int c = 0; c < img.channels(); ++c) p[c] = static_cast<std::uint8_t>(1 + x + 16 * y + 64 * c);
        }
    return img;
}

TEST(AlphaComposite, OverOpaqueMatchesRoundedFormulaForEveryValue) {
    // All 256^3 (destination, source, alpha) triples through one row each.
    Image dst(256, 1, PixelFormat::RGB), src(256, 1, PixelFormat::RGBA);
    for (int d = 0; d < 256; ++d) {
        for (int a = 0; a < 256; ++a) {
            for (int s = 0; s < 256; ++s) {
                // alpha_composite writes into dst, so the row is filled afresh for each pair of d
                // and a.
                dst.set(s, 0, {std::uint8_t(d), std::uint8_t(d), std::uint8_t(d), 255});
                // Column s carries s in red and 255 - s in green, so one row runs through the
                // source values in both directions.
                src.set(s, 0, {std::uint8_t(s), std::uint8_t(255 - s), std::uint8_t(s), std::uint8_t(a)});
            }
            alpha_composite(dst, src, 0, 0);
            for (int s = 0; s < 256; ++s) {
                const double al = a / 255.0;
                // Rounded once, at the end, with halves going away from zero: d = 255, sv = 0, a =
                // 128 gives 255 * 127 / 255 = 127.
                const auto want = [&](int sv) { return static_cast<int>(std::lround(d * (1 - al) + sv * al)); };
                const Rgba got = dst.get(s, 0);
                // ASSERT ends the test at the first mismatch; EXPECT could print millions of
                // lines.
                ASSERT_EQ(got.r, want(s)) << "d=" << d << " s=" << s << " a=" << a;
                ASSERT_EQ(got.g, want(255 - s)) << "d=" << d << " s=" << s << " a=" << a;
            }
        }
    }
}

TEST(AlphaComposite, HalfBlackOverWhiteAndOpaqueDestinationStaysOpaque) {
    Image dst(2, 1, PixelFormat::RGBA, OPAQUE_WHITE);
    Image src(2, 1, PixelFormat::RGBA, {0, 0, 0, 128});
    alpha_composite(dst, src, 0, 0);
    EXPECT_EQ(dst.get(0, 0), (Rgba{127, 127, 127, 255}));  // 255 * 127/255 = 127
    // An RGB destination stores no alpha and get() reports 255 for it, so both formats must give
    // the same pixel.
    Image rgb(1, 1, PixelFormat::RGB, OPAQUE_WHITE);
    alpha_composite(rgb, Image(1, 1, PixelFormat::RGBA, {0, 0, 0, 128}), 0, 0);
    EXPECT_EQ(rgb.get(0, 0), (Rgba{127, 127, 127, 255}));
}

TEST(AlphaComposite, TranslucentDestinationUsesGeneralOver) {
    struct Case {
        Rgba dst, src, want;
    };
    // Third row worked out: alpha is 128/255 + 128/255 * 127/255 = 0.752, stored as 192. The
    // colours are divided by that coverage: red 0.25 / 0.752 * 255 = 85, blue 0.502 / 0.752 * 255
    // = 170. In the second row nothing is covered, and the hidden white of the destination must go
    // too.
    const Case cases[] = {
        {TRANSPARENT_BLACK, {200, 100, 50, 128}, {200, 100, 50, 128}},  // over nothing: src itself
        {TRANSPARENT_WHITE, TRANSPARENT_BLACK, TRANSPARENT_BLACK},      // nothing over nothing
        {{255, 0, 0, 128}, {0, 0, 255, 128}, {85, 0, 170, 192}},        // 0.5 + 0.25 coverage
        {{10, 20, 30, 77}, {1, 2, 3, 255}, {1, 2, 3, 255}},             // opaque src replaces
        {{10, 20, 30, 77}, {1, 2, 3, 0}, {10, 20, 30, 77}},             // clear src keeps dst
    };
    for (const Case& c : cases) {
        Image dst(1, 1, PixelFormat::RGBA, c.dst);
        alpha_composite(dst, Image(1, 1, PixelFormat::RGBA, c.src), 0, 0);
        EXPECT_EQ(dst.get(0, 0), c.want) << int(c.src.a) << " over " << int(c.dst.a);
    }
}

TEST(AlphaComposite, ClipsAtEveryEdgeAndIgnoresLayersWhollyOutside) {
    const Image layer(50, 20, PixelFormat::RGBA, OPAQUE_BLACK);
    Image dst(296, 128, PixelFormat::RGB, OPAQUE_WHITE);
    // Ten columns hang off the left edge, so columns 0 to 39 of rows 5 to 24 turn black.
    alpha_composite(dst, layer, -10, 5);
    // Reads five columns past the layer's right edge; rows 4 and 25 lie just above and below the
    // layer.
    for (int x = 0; x < 45; ++x) {
        EXPECT_EQ(dst.get(x, 5).r, x < 40 ? 0 : 255) << x;
        EXPECT_EQ(dst.get(x, 4).r, 255) << x;
        EXPECT_EQ(dst.get(x, 25).r, 255) << x;
    }

    // Over the bottom-right corner only the layer's top-left 16 x 8 lands, and nothing else moves.
    Image corner(296, 128, PixelFormat::RGB, OPAQUE_WHITE);
    alpha_composite(corner, numbered(50, 20, PixelFormat::RGBA), 280, 120);
    Image expect(296, 128, PixelFormat::RGB, OPAQUE_WHITE);
    alpha_composite(expect, crop(numbered(50, 20, PixelFormat::RGBA), {0, 0, 16, 8}), 280, 120);
    // Without this check the comparison below would also pass if neither call had drawn anything.
    EXPECT_NE(corner, Image(296, 128, PixelFormat::RGB, OPAQUE_WHITE));
    EXPECT_EQ(corner, expect);

    const Image untouched = dst;
    // The first four positions only touch an edge: 296 is the width of dst, -50 the negated width
    // of layer. The extreme ones overflow an int in a sum such as x + width, so clipping must not
    // compute it that way. The lowest int is written as a subtraction because 2147483648 is no int
    // literal.
    for (auto [x, y] :
         {std::pair{296, 0}, {-50, 0}, {0, 128}, {0, -20}, {-2000000000, 2000000000}, {2147483647, -2147483647 - 1}}) {
        alpha_composite(dst, layer, x, y);
        EXPECT_EQ(dst, untouched) << x << "," << y;
    }
}

TEST(AlphaComposite, SourceWithoutAlphaIsOpaque) {
    Image dst(3, 1, PixelFormat::RGBA, TRANSPARENT_BLACK);
    // The two grey columns land on 1 and 2. dst starts transparent, so the alpha of 255 found
    // there can only come from the layer.
    alpha_composite(dst, Image(2, 1, PixelFormat::L, {90, 90, 90, 255}), 1, 0);
    EXPECT_EQ(dst.get(0, 0), TRANSPARENT_BLACK);
    EXPECT_EQ(dst.get(1, 0), (Rgba{90, 90, 90, 255}));
    EXPECT_EQ(dst.get(2, 0), (Rgba{90, 90, 90, 255}));
}

TEST(Crop, ClipsToTheImageAndRefusesAnEmptyResult) {
    const Image img = numbered(6, 4, PixelFormat::RGB);
    // Right and bottom are exclusive: the rectangle is cut to {0, 1, 2, 4}, which leaves 2 x 3
    // pixels. Parts outside the image are dropped, not padded.
    const Image c = crop(img, {-3, 1, 2, 99});
    ASSERT_EQ(c.width(), 2);
    ASSERT_EQ(c.height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(c.get(x, y), img.get(x, y + 1));
    // In turn: zero width, starting at the right edge, ending at the top edge, and corners
    // swapped.
    for (const Rect r : {Rect{2, 0, 2, 4}, Rect{6, 0, 9, 4}, Rect{0, -5, 6, 0}, Rect{4, 3, 1, 1}})
        EXPECT_THROW(crop(img, r), Error);
}

TEST(TightBox, SmallestRectWithAnyNonZeroChannel) {
    Image img(10, 8, PixelFormat::RGBA, TRANSPARENT_BLACK);
    EXPECT_FALSE(tight_box(img).has_value());
    img.set(3, 2, {0, 0, 0, 1});  // only alpha set
    img.set(7, 5, {0, 9, 0, 0});  // only green set
    // The box joins both pixels, with right and bottom one past the last hit: 7 + 1 and 5 + 1.
    EXPECT_EQ(tight_box(img), (Rect{3, 2, 8, 6}));
    // An L image stores opaque black as a single 0, so the alpha of 255 it implies must not count
    // as content.
    Image grey(5, 5, PixelFormat::L, OPAQUE_BLACK);
    grey.set(4, 4, OPAQUE_WHITE);
    EXPECT_EQ(tight_box(grey), (Rect{4, 4, 5, 5}));
}

TEST(Mirror, LeftRightAndTopBottomForEachFormat) {
    for (PixelFormat f : {PixelFormat::L, PixelFormat::RGB, PixelFormat::RGBA}) {
        const Image img = numbered(5, 3, f);
        const Image m = mirror_left_right(img), v = flip_top_bottom(img);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // Column 0 comes from column 4, while the middle column 2 stays in place.
                EXPECT_EQ(m.get(x, y), img.get(4 - x, y));
                EXPECT_EQ(v.get(x, y), img.get(x, 2 - y));
            }
    }
}

TEST(Convert, GreyUsesBt601WeightsAndIgnoresAlpha) {
    struct Case {
        Rgba in;
        int grey;
    };
    const Case cases[] = {
        {{255, 0, 0, 255}, 76},    {{0, 255, 0, 255}, 150},
        {{0, 0, 255, 255}, 29},    {{255, 0, 0, 0}, 76},  // a fully transparent pixel counts by its colour
        {{128, 128, 128, 7}, 128}, {{255, 255, 255, 0}, 255},
        {{0, 0, 250, 255}, 28},    {{0, 60, 20, 255}, 38},  // 28.5 and 37.5: halves go to even
    };
    for (const Case& c : cases) {
        Image img(1, 1, PixelFormat::RGBA, c.in);
        const Image g = to_grey(img);
        ASSERT_EQ(g.format(), PixelFormat::L);
        EXPECT_EQ(g.data()[0], c.grey) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
        // Dropping the alpha on the way through RGB must not change the grey.
        EXPECT_EQ(to_grey(to_rgb(img)).data()[0], c.grey);
    }
    const Image rgba = to_rgba(Image(1, 1, PixelFormat::L, {9, 9, 9, 255}));
    EXPECT_EQ(rgba.get(0, 0), (Rgba{9, 9, 9, 255}));
    // Every colour: the grey is the weighted sum in thousandths, rounded half to even.
    int wrong = 0;
    for (unsigned r = 0; r < 256; ++r)
        for (unsigned g = 0; g < 256; ++g)
            for (unsigned b = 0; b < 256; ++b) {
                // Integer thousandths keep ties exact, where a sum of doubles could land just
                // beside one half.
                const unsigned thousandths = 299 * r + 587 * g + 114 * b, whole = thousandths / 1000;
                const unsigned rest = thousandths % 1000;
                // Blue 250 alone gives 28500: 28 is even and stays. (0, 60, 20) gives 37500: 37 is
                // odd and becomes 38.
                const unsigned expected = whole + (rest > 500 || (rest == 500 && whole % 2 == 1) ? 1 : 0);
                // Mismatches are counted and checked once after the loops, not asserted for each
                // of the 16.7 million colours.
                wrong += luma(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                              static_cast<std::uint8_t>(b)) != expected;
            }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vellora
