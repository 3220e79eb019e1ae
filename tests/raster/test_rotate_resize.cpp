// Layer rotation and resampling.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

#include "common/error.h"
#include "raster/image.h"

namespace vellora {
namespace {

const PixelFormat ALL_FORMATS[] = {PixelFormat::L, PixelFormat::RGB, PixelFormat::RGBA};

// Grey values 10, 20, 30, ... row by row, alpha 255.
Image grid(int w, int h, PixelFormat f) {
    Image img(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A 3 x 2 grid holds 10 to 60. Larger ones wrap modulo 256, yet the values repeat only
            // after 128 pixels, so the 84 pixels of a 12 x 7 grid still differ from one another.
            const auto v = static_cast<std::uint8_t>(10 * (1 + x + w * y));
            img.set(x, y, {v, v, v, 255});
        }
    return img;
}

// Reads red alone, which is enough for pictures from grid() because their three colours are equal.
std::vector<std::vector<int>> grey_rows(const Image& img) {
    std::vector<std::vector<int>> rows(img.height());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) rows[y].push_back(img.get(x, y).r);
    return rows;
}

TEST(RotateLayer, CanvasSizes) {
    struct Case {
        int w, h;
        double deg;
        int W, H;
    };
    // The sizes fit a box whose four edges are each rounded outwards. 120 x 60 turned by 1 degree
    // is 62.08 high and reaches from -1.04 to 61.04, widened to -2 and 62, hence 64 and not 63.
    // Multiples of 90 get no such margin, and angles beyond a full turn count as their remainder:
    // 450 acts as 90, -720 as 0.
    const Case cases[] = {
        {120, 60, 45, 128, 128}, {120, 60, 30, 134, 112},  {120, 60, 1, 122, 64},   {120, 60, 359, 122, 64},
        {120, 60, 90, 60, 120},  {120, 60, -90, 60, 120},  {120, 60, 450, 60, 120}, {120, 60, 180, 120, 60},
        {120, 60, 360, 120, 60}, {120, 60, -720, 120, 60}, {10, 10, 45, 16, 16},    {1, 1, 45, 3, 3},
    };
    for (const Case& c : cases) {
        const Image r = rotate_layer(Image(c.w, c.h, PixelFormat::RGBA, OPAQUE_BLACK), c.deg, TRANSPARENT_WHITE);
        EXPECT_EQ(r.width(), c.W) << c.w << "x" << c.h << " by " << c.deg;
        EXPECT_EQ(r.height(), c.H) << c.w << "x" << c.h << " by " << c.deg;
    }
}

TEST(RotateLayer, QuarterAndHalfTurnsAreExactForEachFormat) {
    // 10 20 30
    // 40 50 60
    using Rows = std::vector<std::vector<int>>;
    struct Case {
        double deg;
        Rows want;
    };
    // Negative angles stand beside their positive equals, so -270 must give the same rows as 90.
    const Case cases[] = {
        {0, {{10, 20, 30}, {40, 50, 60}}},
        {90, {{30, 60}, {20, 50}, {10, 40}}},  // counter-clockwise: the right column goes to the top
        {-270, {{30, 60}, {20, 50}, {10, 40}}},
        {180, {{60, 50, 40}, {30, 20, 10}}},
        {270, {{40, 10}, {50, 20}, {60, 30}}},
        {-90, {{40, 10}, {50, 20}, {60, 30}}},
    };
    for (PixelFormat f : ALL_FORMATS)
        for (const Case& c : cases) {
            // Quarter turns leave no corner to fill. If the white fill did leak in, it would show
            // as 255 among values of 10 to 60.
            const Image r = rotate_layer(grid(3, 2, f), c.deg, OPAQUE_WHITE);
            EXPECT_EQ(r.format(), f);
            EXPECT_EQ(grey_rows(r), c.want) << c.deg << " degrees, " << static_cast<int>(f) << " channels";
        }
}

TEST(RotateLayer, TurnsCounterClockwiseOnScreen) {
    // A marker 8 pixels right of the centre of a 21 x 21 layer.
    Image img(21, 21, PixelFormat::L, OPAQUE_BLACK);
    // The pixel's centre is at 18.5 and the layer's at 10.5, which makes the 8 pixels.
    img.set(18, 10, OPAQUE_WHITE);
    struct Case {
        double deg;
        double dx, dy;
    };  // expected marker offset from the result centre
    // dx is 8 * cos(deg) and dy is -8 * sin(deg), since y grows downwards: 30 degrees gives 6.93
    // and -4, to the right and up.
    const Case cases[] = {{30, 6.93, -4.0}, {330, 6.93, 4.0}, {135, -5.66, -5.66}, {89, 0.14, -8.0}};
    for (const Case& c : cases) {
        // The fill is black like the layer, so a white pixel in the result can only be the marker.
        const Image r = rotate_layer(img, c.deg, OPAQUE_BLACK);
        // Nearest sampling may copy the marker to more than one pixel or shift it slightly. Each
        // copy must therefore lie within one pixel of the exact place, and at least one must
        // exist.
        int found = 0;
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                if (r.get(x, y).r == 255) {
                    ++found;
                    // Adding 0.5 takes the pixel's centre, and dividing by 2.0 keeps the half when
                    // the canvas has an odd width.
                    EXPECT_NEAR(x + 0.5 - r.width() / 2.0, c.dx, 1.0) << c.deg;
                    EXPECT_NEAR(y + 0.5 - r.height() / 2.0, c.dy, 1.0) << c.deg;
                }
        EXPECT_GE(found, 1) << c.deg;
    }
}

TEST(RotateLayer, FillsTheCornersAndCopiesSourcePixelsUnblended) {
    struct Case {
        PixelFormat f;
        Rgba fill;
        Rgba want_corner;
    };
    const Case cases[] = {
        {PixelFormat::RGBA, TRANSPARENT_WHITE, TRANSPARENT_WHITE},
        {PixelFormat::RGBA, OPAQUE_BLACK, OPAQUE_BLACK},
        {PixelFormat::RGB, {255, 0, 0, 255}, {255, 0, 0, 255}},
        {PixelFormat::L, {255, 0, 0, 255}, {76, 76, 76, 255}},  // grey layers get the fill's luma
    };
    for (const Case& c : cases) {
        const Image src = grid(12, 7, c.f);
        // Blending would produce values between neighbouring pixels. The grid uses only 84 of the
        // 256 possible greys, so such mixtures show up as values missing from this set.
        std::set<int> allowed;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 12; ++x) allowed.insert(src.get(x, y).r);
        // None of these is a multiple of 90, so each leaves corners to fill.
        for (double deg : {45.0, 33.3, 200.0}) {
            const Image r = rotate_layer(src, deg, c.fill);
            ASSERT_EQ(r.format(), c.f);
            for (auto [x, y] :
                 {std::pair{0, 0}, {r.width() - 1, 0}, {0, r.height() - 1}, {r.width() - 1, r.height() - 1}})
                EXPECT_EQ(r.get(x, y), c.want_corner) << deg << " at " << x << "," << y;
            int copied = 0;
            for (int y = 0; y < r.height(); ++y)
                for (int x = 0; x < r.width(); ++x) {
                    const Rgba p = r.get(x, y);
                    // Fill pixels are told from copies by value alone. This works because no grid
                    // pixel equals a fill used here: neither 0 nor 76 occurs among the 84 greys,
                    // and the red and the transparent fill are not opaque grey.
                    if (p == c.want_corner) continue;
                    ++copied;
                    EXPECT_TRUE(allowed.count(p.r) && p.a == 255) << "blended pixel " << int(p.r) << " at " << deg;
                }
            // Nearest-neighbour keeps the area: about 84 source pixels land in the result.
            EXPECT_NEAR(copied, 84, 12) << deg;
        }
    }
}

TEST(RotateLayer, RefusesANonFiniteAngle) {
    const Image img(4, 4, PixelFormat::RGBA);
    // NaN needs its own case beside infinity, because comparisons with it are false and a plain
    // range check can let it through.
    EXPECT_THROW(rotate_layer(img, std::nan(""), OPAQUE_WHITE), Error);
    EXPECT_THROW(rotate_layer(img, INFINITY, OPAQUE_WHITE), Error);
}

// ---- resize ----

const Resample ALL_METHODS[] = {Resample::Nearest, Resample::Bicubic, Resample::Lanczos};

TEST(Resize, ConstantStaysConstant) {
    // The alpha of 180 makes the RGBA case demanding. Premultiplied and rounded to a byte, 90
    // would become 64 and come back as 91, so the filter has to carry more precision between its
    // steps.
    const Rgba colour{200, 90, 17, 180};
    struct Size {
        int w, h, W, H;
    };
    // The sizes mix growing and shrinking: the first grows in width and shrinks in height, the
    // second does the reverse. From a 1 x 1 source a filter's reach lies almost wholly outside the
    // image, so the weights must still add up to one at the borders.
    const Size sizes[] = {{37, 23, 100, 7}, {5, 80, 3, 200}, {296, 128, 380, 165}, {1, 1, 9, 4}, {64, 64, 1, 1}};
    for (PixelFormat f : ALL_FORMATS)
        for (Resample m : ALL_METHODS)
            for (const Size& s : sizes) {
                const Image src(s.w, s.h, f, colour);
                const Image r = resize(src, s.W, s.H, m);
                ASSERT_EQ(r.width(), s.W);
                ASSERT_EQ(r.height(), s.H);
                ASSERT_EQ(r.format(), f);
                // The expected image is built by the same constructor, so the colour is reduced to
                // L or RGB alike on both sides.
                EXPECT_EQ(r, Image(s.W, s.H, f, colour))
                    << static_cast<int>(m) << " " << s.w << "x" << s.h << "->" << s.W << "x" << s.H;
            }
}

TEST(Resize, FiltersRgbaPremultipliedSoHiddenColourDoesNotBleed) {
    // Transparent red beside opaque black: the edge turns partly transparent, never reddish.
    Image img(40, 10, PixelFormat::RGBA, {255, 0, 0, 0});
    for (int y = 0; y < 10; ++y)
        for (int x = 20; x < 40; ++x) img.set(x, y, OPAQUE_BLACK);
    for (Resample m : {Resample::Bicubic, Resample::Lanczos})
        for (auto [w, h] : {std::pair{13, 10}, {97, 23}}) {
            // The width of 13 shrinks across the edge with the height unchanged; 97 x 23 enlarges
            // both sides.
            const Image r = resize(img, w, h, m);
            int partial = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Rgba p = r.get(x, y);
                    // A fully clear pixel shows no colour, so whatever it hides is left unchecked.
                    if (p.a == 0) continue;
                    // Filtering the channels without weighting by alpha would give about (128, 0,
                    // 0, 128) in the middle of the edge, a visible red.
                    EXPECT_EQ(p, (Rgba{0, 0, 0, p.a})) << x << "," << y;
                    partial += p.a < 255;
                }
            EXPECT_GT(partial, 0);  // the edge is soft, not cut
        }
}

// A picture of two colours, one where the grey is dark and one elsewhere, scaled straight from
// the grey: the same bytes as the picture made first and then scaled.
TEST(Resize, TwoColoursFromTheGreyAsFromThePicture) {
    Image grey(61, 37, PixelFormat::L);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.pixel(x, y)[0] = static_cast<std::uint8_t>((x * 29 + y * y * 7) % 251 ^ (x * y));
    // The pairs cover two opaque colours, a clear one with either hidden colour, and a half
    // transparent one, where premultiplying matters on both sides.
    const std::pair<Rgba, Rgba> colours[] = {{OPAQUE_BLACK, OPAQUE_WHITE},
                                             {OPAQUE_WHITE, TRANSPARENT_BLACK},
                                             {OPAQUE_BLACK, TRANSPARENT_WHITE},
                                             {{10, 200, 30, 128}, {250, 5, 90, 255}}};
    for (const auto& [dark, light] : colours) {
        Image picture(grey.width(), grey.height(), PixelFormat::RGBA);
        // The split is strict: 127 takes the dark colour, 128 the light one. resize_two_colours
        // must draw the line at the same place.
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x) picture.set(x, y, grey.pixel(x, y)[0] < 128 ? dark : light);
        // The sizes include keeping one side (1 x 37 and 61 x 5) and growing by a single pixel (62
        // x 38), where a pass may have little or nothing to do.
        for (Resample m : {Resample::Bicubic, Resample::Lanczos})
            for (auto [w, h] : {std::pair{3, 2}, {1, 37}, {61, 5}, {20, 13}, {150, 91}, {62, 38}}) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(dark.a));
                // Equality is exact, so a change to the rounding in resize has to be matched in
                // resize_two_colours.
                EXPECT_EQ(resize_two_colours(grey, dark, light, w, h, m), resize(picture, w, h, m));
            }
    }
}

TEST(Resize, NearestSamplesAtPixelCentres) {
    // floor((i + 0.5) * src / dst): 4 -> 3 takes 0, 2, 3 (1.5 * 4/3 is exactly 2); 2 -> 5 takes 0, 0, 1, 1, 1.
    const Image row4 = grid(4, 1, PixelFormat::L);
    EXPECT_EQ(grey_rows(resize(row4, 3, 1, Resample::Nearest)), (std::vector<std::vector<int>>{{10, 30, 40}}));
    const Image col2 = grid(1, 2, PixelFormat::RGBA);
    EXPECT_EQ(grey_rows(resize(col2, 1, 5, Resample::Nearest)),
              (std::vector<std::vector<int>>{{10}, {10}, {20}, {20}, {20}}));
    // Exact hits that a floating-point src/dst step misses by a hair: 30 -> 11 at 5 is source 15,
    // 184 -> 55 (a QR code at 30 %) at 27 is source 92.
    for (auto [src, dst, i, want] : {std::array{30, 11, 5, 15}, {184, 55, 27, 92}, {26, 23, 11, 13}}) {
        Image row(src, 1, PixelFormat::L);
        // Each pixel holds its own column number, so the result names the source column it was
        // taken from. The widest row has 184 columns, which fits a byte.
        for (int x = 0; x < src; ++x) row.data()[x] = static_cast<std::uint8_t>(x);
        // For 30 to 11 at 5 the exact position is 5.5 * 30 / 11 = 15. A step rounded slightly low
        // would give 14.
        EXPECT_EQ(resize(row, dst, 1, Resample::Nearest).get(i, 0).r, want) << src << "->" << dst;
    }
}

TEST(Resize, ConvolutionIsCentredOnPixelCentres) {
    // A linear ramp stays a ramp away from the borders: any half-pixel shift would show. Along x
    // and along y, with the other side scaled too.
    for (bool vertical : {false, true}) {
        const auto at = [&](const Image& img, int i) { return vertical ? img.get(1, i) : img.get(i, 1); };
        Image ramp(vertical ? 3 : 26, vertical ? 26 : 3, PixelFormat::RGB);
        // Red rises by 10 per pixel while green falls by 10, so a shift moves them in opposite
        // directions. A shift of half a source pixel is worth 5 levels, well over the tolerance of
        // 1.
        for (int i = 0; i < 26; ++i)
            for (int j = 0; j < 3; ++j)
                ramp.set(vertical ? j : i, vertical ? i : j,
                         {std::uint8_t(10 * i), std::uint8_t(250 - 10 * i), 0, 255});
        for (Resample m : {Resample::Bicubic, Resample::Lanczos}) {
            SCOPED_TRACE(std::string(vertical ? "vertical " : "horizontal ") +
                         (m == Resample::Bicubic ? "bicubic" : "lanczos"));
            // Up: output i centre lies at source (i + 0.5) / 2 - 0.5.
            const Image up = vertical ? resize(ramp, 5, 52, m) : resize(ramp, 52, 5, m);
            // Output 8 lies at source 3.75 and output 43 at 21.25. Even a filter reaching three
            // source pixels to each side then stays inside the ramp, clear of the borders where it
            // bends.
            for (int i = 8; i < 44; ++i) {
                // Ten times the source position: 10 * ((i + 0.5) / 2 - 0.5) = 5i - 2.5, so output
                // 8 expects 37.5.
                EXPECT_NEAR(at(up, i).r, 5.0 * i - 2.5, 1.0) << "up " << i;
                EXPECT_NEAR(at(up, i).g, 250 - (5.0 * i - 2.5), 1.0) << "up " << i;
            }
            // Down: output i centre lies at source 2i + 0.5.
            const Image down = vertical ? resize(ramp, 2, 13, m) : resize(ramp, 13, 2, m);
            // Shrinking by two doubles the filter's reach in source pixels, so more outputs are
            // left out at the ends in proportion. Output 3 lies at source 6.5 and expects 65.
            for (int i = 3; i < 10; ++i) EXPECT_NEAR(at(down, i).r, 20.0 * i + 5, 1.0) << "down " << i;
        }
    }
}

TEST(Resize, DownscaledCheckerboardAveragesToGrey) {
    // The pattern repeats every 2 or 4 pixels, less than the 8 or 4.9 source pixels behind one
    // output pixel. The filter has to widen with the scale to average it; a fixed narrow reach
    // would leave light and dark patches.
    for (int cell : {1, 2}) {
        Image board(64, 64, PixelFormat::L);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) board.set(x, y, ((x / cell + y / cell) % 2) ? OPAQUE_WHITE : OPAQUE_BLACK);
        for (Resample m : {Resample::Bicubic, Resample::Lanczos})
            for (int size : {8, 13}) {
                const Image r = resize(board, size, size, m);
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                        EXPECT_NEAR(r.get(x, y).r, 127.5, 6)
                            << "cell " << cell << " to " << size << " at " << x << "," << y;
            }
    }
}

TEST(Resize, ChecksTheTargetSize) {
    const Image img(4, 4, PixelFormat::RGB);
    // 16385 x 1 holds few pixels, so a limit on the total alone would let it pass, while 10000 x
    // 10000 asks for 100 million. The refusal must come for each method, including Nearest, which
    // needs no filter.
    for (auto [w, h] : {std::pair{0, 4}, {4, -1}, {16385, 1}, {10000, 10000}})
        for (Resample m : ALL_METHODS) EXPECT_THROW(resize(img, w, h, m), Error) << w << "x" << h;
}

}  // namespace
}  // namespace vellora
