// One font file, many sizes: the sizes share the parsed file and keep their glyphs, and every
// size measures and draws exactly as a font loaded on its own.
#include <gtest/gtest.h>

#include "common/error.h"
#include "raster/font.h"
#include "raster/image.h"
#include "support/font_env.h"

namespace vellora {
namespace {

Image drawn(const Font& font, std::u32string_view text) {
    Image img(400, 120, PixelFormat::RGBA, TRANSPARENT_WHITE);
    font.draw(img, 3, 2, text, OPAQUE_BLACK);
    return img;
}

TEST(FontFile, SharedSizesMeasureAndDrawAsFontsOfTheirOwn) {
    const std::string path = test::FontEnv::liberation_file("LiberationSans-Regular.ttf").string();
    const auto file = FontFile::open(path);
    ASSERT_TRUE(file);
    const std::u32string text = U"AVa Täg 1,99 €";
    const int sizes[] = {12, 40, 12, 23, 40, 7};
    std::vector<std::shared_ptr<Font>> kept;
    for (int size : sizes) kept.push_back(file->at_size(size));
    // Used in turn, so each size must switch the shared face to itself first; twice round, so the
    // second round draws from kept glyphs.
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE(sizes[i]);
            const auto alone = Font::load_file(path, sizes[i]);
            ASSERT_TRUE(alone && kept[i]);
            EXPECT_EQ(kept[i]->measure_line(text).box, alone->measure_line(text).box);
            EXPECT_EQ(kept[i]->measure_line(text).advance, alone->measure_line(text).advance);
            EXPECT_EQ(kept[i]->ascender(), alone->ascender());
            EXPECT_TRUE(drawn(*kept[i], text) == drawn(*alone, text));
        }
    EXPECT_NE(kept[0]->measure(text), kept[1]->measure(text));
}

TEST(FontFile, WhatIsNoFontIsRefusedQuietly) {
    const test::TempDir dir;
    test::write_text_file(dir / "kaputt.ttf", "kein Font");
    EXPECT_FALSE(FontFile::open((dir / "kaputt.ttf").string()));
    EXPECT_FALSE(FontFile::open((dir / "fehlt.ttf").string()));
    EXPECT_FALSE(FontFile::open(dir.path().string()));  // a folder
    const auto file = FontFile::open(test::FontEnv::liberation_file("LiberationMono-Regular.ttf").string());
    ASSERT_TRUE(file);
    EXPECT_THROW(file->at_size(0), Error);
    EXPECT_THROW(file->at_size(MAX_FONT_PIXEL_SIZE + 1), Error);
}

}  // namespace
}  // namespace vellora
