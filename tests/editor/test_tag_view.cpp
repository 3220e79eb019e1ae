// The tag view: the display bitmap's own black and white pixels, scaled to the preview, and
// nothing of the grey the smooth preview shows.
#include <gtest/gtest.h>

#include "common/display.h"
#include "document/document.h"
#include "editor/tag_view.h"
#include "render/context.h"
#include "support/font_env.h"
#include "tag/bitmap.h"

namespace vellora {
namespace {

// Whether the bitmap says white at a display pixel, read the way the tag reads it.
bool bitmap_white(const Bytes& bitmap, int x, int y) {
    const int from_bottom = DISPLAY_H - 1 - y;
    const std::uint8_t byte = bitmap[16 * static_cast<std::size_t>(DISPLAY_W - 1 - x) + from_bottom / 8];
    return byte & (0x80 >> (from_bottom % 8));
}

// A label with what goes grey on the smooth preview: a one-pixel line, a small text, a picture
// of mid greys.
Image composed_label() {
    Document doc;
    Record line = make_rect_record();
    line["x"] = 10;
    line["y"] = 7;
    line["width"] = 200;
    line["height"] = 1;
    doc.add(line);
    Record text = make_text_record(doc);
    text["text"] = "Preis 1,99";
    text["font_size"] = 9;
    doc.add(text);
    Image ramp(120, 40, PixelFormat::L);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) ramp.pixel(x, y)[0] = static_cast<std::uint8_t>(x * 2 + y);
    Record pic = make_image_record("ramp.png", 120, 40);
    pic["image_src"] = make_binary(encode_png(ramp));
    pic["x"] = 160;
    pic["y"] = 70;
    doc.add(pic);
    RenderContext render;
    return render.compose(doc);
}

TEST(TagView, IsTheDisplayBitmapScaledToThePreview) {
    const test::FontEnv fonts;
    const Image composed = composed_label();
    const Bytes bitmap = image_to_display_bitmap(composed);
    for (const auto& [w, h] : {std::pair{PREVIEW_W, PREVIEW_H}, std::pair{2 * PREVIEW_W, 2 * PREVIEW_H}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const Image view = tag_view_picture(composed, w, h);
        ASSERT_EQ(view.width(), w);
        ASSERT_EQ(view.height(), h);
        ASSERT_EQ(view.format(), PixelFormat::RGB);
        int mismatches = 0, black = 0;
        for (int py = 0; py < h; ++py) {
            for (int px = 0; px < w; ++px) {
                // Each preview pixel shows the display pixel under its centre.
                const int x = static_cast<int>((px + 0.5) * DISPLAY_W / w);
                const int y = static_cast<int>((py + 0.5) * DISPLAY_H / h);
                const Rgba want = bitmap_white(bitmap, x, y) ? OPAQUE_WHITE : OPAQUE_BLACK;
                if (view.get(px, py) != want) ++mismatches;
                if (want == OPAQUE_BLACK) ++black;
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(black, w * h / 50);  // the label is really there
    }
}

TEST(TagView, BitmapUnpacksToWhatWasPacked) {
    // Black and white in, the same out; a short bitmap shows white where bytes are missing.
    Image bw(DISPLAY_W, DISPLAY_H, PixelFormat::L, OPAQUE_WHITE);
    for (int y = 0; y < DISPLAY_H; ++y)
        for (int x = 0; x < DISPLAY_W; ++x)
            if ((x * 7 + y * 3) % 5 == 0 || x == 0 || y == DISPLAY_H - 1) bw.pixel(x, y)[0] = 0;
    const Bytes bitmap = image_to_display_bitmap(bw);
    EXPECT_EQ(display_bitmap_to_image(bitmap), bw);
    const Image white = display_bitmap_to_image(Bytes(16, 0x00));  // only column 295, all black
    EXPECT_EQ(white.get(295, 0), OPAQUE_BLACK);
    EXPECT_EQ(white.get(294, 0), OPAQUE_WHITE);
    EXPECT_EQ(white.get(0, 127), OPAQUE_WHITE);
}

}  // namespace
}  // namespace vellora
