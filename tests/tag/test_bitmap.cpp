// Packing pictures into the display bitmap, and the tag frames.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "common/error.h"
#include "tag/bitmap.h"

namespace vellora {
namespace {

Image white_picture(PixelFormat f = PixelFormat::RGB) { return Image(296, 128, f, OPAQUE_WHITE); }

// How many bytes differ from `fill`, and the first one that does.
struct Diff {
    int count = 0;
    std::size_t first = 0;
};
Diff diff_from(const Bytes& b, std::uint8_t fill) {
    Diff d;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (b[i] != fill && d.count++ == 0) d.first = i;
    return d;
}

TEST(DisplayBitmap, UniformPicturesPackToUniformBytes) {
    for (PixelFormat f : {PixelFormat::L, PixelFormat::RGB, PixelFormat::RGBA}) {
        const Bytes white = image_to_display_bitmap(white_picture(f));
        ASSERT_EQ(white.size(), DISPLAY_BITMAP_BYTES);
        EXPECT_EQ(diff_from(white, 0xFF).count, 0);
        const Bytes black = image_to_display_bitmap(Image(296, 128, f, OPAQUE_BLACK));
        ASSERT_EQ(black.size(), DISPLAY_BITMAP_BYTES);
        EXPECT_EQ(diff_from(black, 0x00).count, 0);
    }
}

TEST(DisplayBitmap, OneBlackPixelLandsInItsByteAndBit) {
    struct Case {
        int x, y;
        std::size_t byte;
        std::uint8_t value;
    };
    const Case cases[] = {
        {295, 127, 0, 0x7F},   // bottom-right: first pixel of the order, bit 7
        {0, 0, 4735, 0xFE},    // top-left: last pixel, bit 0
        {295, 0, 15, 0xFE},    // top-right: end of the first column
        {294, 127, 16, 0x7F},  // next column starts a new 16-byte run
        {295, 120, 0, 0xFE},   // eighth pixel from the bottom
        {295, 119, 1, 0x7F},   // ninth pixel starts byte 1
        {100, 64, 16 * 195 + 7, 0xFE},
    };
    for (const Case& c : cases) {
        Image img = white_picture();
        img.set(c.x, c.y, OPAQUE_BLACK);
        const Bytes b = image_to_display_bitmap(img);
        const Diff d = diff_from(b, 0xFF);
        EXPECT_EQ(d.count, 1) << c.x << "," << c.y;
        EXPECT_EQ(d.first, c.byte) << c.x << "," << c.y;
        EXPECT_EQ(b[c.byte], c.value) << c.x << "," << c.y;
    }
}

TEST(DisplayBitmap, ThresholdAtLuminance128) {
    struct Case {
        Rgba colour;
        bool white;
    };
    const Case cases[] = {
        {{128, 128, 128, 255}, false}, {{129, 129, 129, 255}, true},
        {{1, 205, 69, 255}, false},  // exactly 128.5, rounds to even 128
        {{2, 205, 69, 255}, true},   // 128.799
        {{255, 0, 0, 255}, false},   // 76.2
        {{0, 255, 0, 255}, true},    // 149.7
        {{0, 0, 255, 255}, false},     {{255, 255, 0, 255}, true},
    };
    for (const Case& c : cases) {
        Image img = white_picture();
        img.fill(c.colour);
        const Bytes b = image_to_display_bitmap(img);
        EXPECT_EQ(b[0], c.white ? 0xFF : 0x00) << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b);
    }
    // Grey pictures go the same way; alpha plays no part.
    Image grey(296, 128, PixelFormat::L, Rgba{128, 128, 128, 255});
    EXPECT_EQ(image_to_display_bitmap(grey)[0], 0x00);
    grey.fill(Rgba{129, 129, 129, 255});
    EXPECT_EQ(image_to_display_bitmap(grey)[0], 0xFF);
    Image clear(296, 128, PixelFormat::RGBA, Rgba{200, 200, 200, 0});
    EXPECT_EQ(image_to_display_bitmap(clear)[0], 0xFF);
}

// Every pixel of a noisy picture against the closed form and the floating-point luminance rule.
TEST(DisplayBitmap, NoisyPictureMatchesClosedForm) {
    std::mt19937 rng(7);
    Image img(296, 128, PixelFormat::RGB);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 296; ++x) {
            // Colours near the threshold, so a wrong weight or rounding shows.
            const auto r = static_cast<std::uint8_t>(rng() % 256);
            const auto g = static_cast<std::uint8_t>(std::clamp<int>(
                static_cast<int>((128.5 - 0.299 * r) / 0.587) + static_cast<int>(rng() % 7) - 3, 0, 255));
            img.set(x, y, Rgba{r, g, static_cast<std::uint8_t>(rng() % 40), 255});
        }
    const Bytes b = image_to_display_bitmap(img);
    int mismatches = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 296; ++x) {
            const std::uint8_t* p = img.pixel(x, y);
            const double lum = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            const bool white = std::nearbyint(lum) > 128;
            const int n = (295 - x) * 128 + (127 - y);
            const bool bit = (b[n / 8] >> (7 - n % 8)) & 1;
            mismatches += bit != white;
        }
    EXPECT_EQ(mismatches, 0);
}

bool white_at(const Bytes& b, int x, int y) {
    const int n = (295 - x) * 128 + (127 - y);
    return (b[n / 8] >> (7 - n % 8)) & 1;
}

// Pictures of another size are scaled to the display first: the left half black stays the left
// half, whatever the scale and format.
TEST(DisplayBitmap, OtherSizesAreResizedFirst) {
    struct Case {
        int w, h;
        PixelFormat f;
    };
    for (const Case c : {Case{592, 256, PixelFormat::RGB}, Case{148, 64, PixelFormat::L},
                         Case{300, 100, PixelFormat::RGBA}, Case{1, 1, PixelFormat::RGB}}) {
        Image img(c.w, c.h, c.f, OPAQUE_WHITE);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w / 2; ++x) img.set(x, y, OPAQUE_BLACK);
        const Bytes b = image_to_display_bitmap(img);
        ASSERT_EQ(b.size(), DISPLAY_BITMAP_BYTES) << c.w << "x" << c.h;
        if (c.w == 1) {
            EXPECT_EQ(diff_from(b, 0xFF).count, 0);  // the one white pixel fills the display
            continue;
        }
        for (int y : {0, 64, 127}) {
            EXPECT_FALSE(white_at(b, 10, y)) << c.w << "x" << c.h;
            EXPECT_FALSE(white_at(b, 140, y)) << c.w << "x" << c.h;
            EXPECT_TRUE(white_at(b, 156, y)) << c.w << "x" << c.h;
            EXPECT_TRUE(white_at(b, 290, y)) << c.w << "x" << c.h;
        }
    }
    EXPECT_THROW(image_to_display_bitmap(Image()), Error);
}

TEST(TagFrame, HeaderFrame) {
    const Bytes header(DEFAULT_HEADER_TEXT.begin(), DEFAULT_HEADER_TEXT.end());
    ASSERT_EQ(header.size(), 33u);
    const Bytes f = inkbridge_frame(header);
    ASSERT_EQ(f.size(), 67u);
    EXPECT_EQ((Bytes{f[0], f[1], f[2]}), (Bytes{0xA6, 0xF0, 0xFF}));
    EXPECT_EQ(Bytes(f.begin() + 3, f.begin() + 36), header);
    EXPECT_EQ(Bytes(f.begin() + 36, f.end()), Bytes(31, 0));
}

TEST(TagFrame, PayloadOffsetsAndZeroFill) {
    const Bytes ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes expect{0xA6, 0xF0, 0xFF};
    expect.insert(expect.end(), ten.begin(), ten.end());
    expect.resize(67, 0);
    EXPECT_EQ(inkbridge_frame(ten), expect);

    Bytes empty_frame{0xA6, 0xF0, 0xFF};
    empty_frame.resize(67, 0);
    EXPECT_EQ(inkbridge_frame(ten, 10), empty_frame);
    EXPECT_EQ(inkbridge_frame(ten, 1000), empty_frame);
    EXPECT_EQ(inkbridge_frame({}, 0), empty_frame);

    Bytes partial{0xA6, 0xF0, 0xFF, 9, 10};
    partial.resize(67, 0);
    EXPECT_EQ(inkbridge_frame(ten, 8), partial);

    // The last of the 74 data frames carries bitmap bytes 4672 to 4735, no zero fill.
    Bytes bitmap(DISPLAY_BITMAP_BYTES);
    for (std::size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const Bytes last = inkbridge_frame(bitmap, 4672);
    EXPECT_EQ(Bytes(last.begin() + 3, last.end()), Bytes(bitmap.begin() + 4672, bitmap.end()));
}

}  // namespace
}  // namespace vellora
