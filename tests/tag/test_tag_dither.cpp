// A dithered label on the tag: the send puts exactly the exported pixels on the display, since
// a dithered picture is black and white already and the tag's threshold leaves it as it is.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "file/layout_file.h"
#include "raster/image.h"
#include "support/test_support.h"
#include "support/virtual_tag_harness.h"

namespace vellora {
namespace {

using test::cli;
using test::run_command;
using test::shell_quote;

// Draws a colour picture with smooth gradients, so the dithering has in-between tones to turn into
// dots, and wraps it in an image record with a fixed id.
Record photo_record(const std::string& id, int w, int h, const std::string& dither) {
    Image img(w, h, PixelFormat::RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - w * 0.4, y - h * 0.5);
            // Rings fade outwards from a centre at 40% of the width and half the height. There d
            // is 0 and v is 128 + 110 = 238, which makes green 255 - 119 = 136; blue rises from
            // left to right.
            const auto v =
                static_cast<std::uint8_t>(std::clamp(128 + 110 * std::cos(d / 9.0) * std::exp(-d / 90.0), 0.0, 255.0));
            img.set(x, y, {v, static_cast<std::uint8_t>(255 - v / 2), static_cast<std::uint8_t>(x * 255 / w), 255});
        }
    Record r = make_image_record("", w, h);
    r["id"] = id;
    r["image_src"] = make_binary(encode_png(img));
    r["dither"] = dither;
    return r;
}

TEST(DitheredSend, TheTagShowsExactlyTheExportedPixels) {
    // Declared first and so released last, after the tag and the folder are gone.
    test::VirtualReaderLock lock;
    const std::string problem = test::ensure_pcscd();
    ASSERT_TRUE(problem.empty()) << problem;
    test::TempDir dir;

    Document doc;
    // Three dither modes, each with different adjustments; this one starts left of and above the
    // display's origin.
    Record a = photo_record("0000000a", 150, 90, "floyd-steinberg");
    a["scale"] = 130;
    a["rotation"] = 12.0;
    a["x"] = -6;
    a["y"] = -10;
    doc.add(a);
    Record b = photo_record("0000000b", 90, 60, "ordered");
    b["background_mode"] = "black";
    b["invert"] = true;
    b["contrast"] = 30;
    b["x"] = 190;
    b["y"] = 40;
    doc.add(b);
    Record c = photo_record("0000000c", 60, 40, "atkinson");
    c["brightness"] = -20;
    c["rotation"] = 250.0;
    c["background_mode"] = "white";
    c["x"] = 120;
    c["y"] = 20;
    doc.add(c);
    const std::string layout = (dir / "dithered.vellora").string();
    save_layout_file(doc, layout);

    // Both exports come from the same saved layout as the send: the PNG for comparing pixels, the
    // bitmap for comparing bytes.
    const std::string png = (dir / "export.png").string(), bin = (dir / "export.bin").string();
    ASSERT_EQ(run_command(cli("render " + shell_quote(layout) + " " + shell_quote(png))).exit_code, 0);
    const auto bits = run_command(cli("bitmap " + shell_quote(layout) + " " + shell_quote(bin)));
    ASSERT_EQ(bits.exit_code, 0) << bits.err;
    const Image exported = decode_image_file(png);
    int grey = 0, black = 0;
    for (int y = 0; y < DISPLAY_H; ++y)
        for (int x = 0; x < DISPLAY_W; ++x) {
            const Rgba e = exported.get(x, y);
            grey += e != OPAQUE_BLACK && e != OPAQUE_WHITE;
            black += e == OPAQUE_BLACK;
        }
    EXPECT_EQ(grey, 0);
    // More than a fifth, 7577 of 296 x 128 pixels, must be black; otherwise an empty picture would
    // pass every comparison below.
    EXPECT_GT(black, DISPLAY_W * DISPLAY_H / 5);

    test::VirtualTag tag;
    ASSERT_TRUE(tag.ready()) << tag.problem();
    const auto sent = run_command(cli("send " + shell_quote(layout)));
    ASSERT_EQ(sent.exit_code, 0) << sent.err;
    const test::TagRecord rec = tag.stop();
    EXPECT_EQ(std::string(rec.bitmap.begin(), rec.bitmap.end()), test::read_text_file(bin));
    const Image shown = decode_image_file((rec.dir / "display.png").string());
    // The sizes must match before the loop reads both pictures at the same coordinates.
    ASSERT_EQ(shown.width(), DISPLAY_W);
    ASSERT_EQ(shown.height(), DISPLAY_H);
    int wrong = 0;
    // Compared without a threshold, unlike an undithered picture, because the export holds no
    // grey.
    for (int y = 0; y < DISPLAY_H; ++y)
        for (int x = 0; x < DISPLAY_W; ++x) wrong += shown.get(x, y) != exported.get(x, y);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vellora
