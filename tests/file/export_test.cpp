// The PNG export of the composed picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "file/layout_file.h"
#include "raster/image.h"
#include "support/test_support.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Exports documents to a temporary folder and checks the result at two levels: png_header reads
// the raw bytes, so the file type and colour type are seen without the project's decoder, and
// decode_image gives pixels to compare. The last test provokes a failure while rendering and looks
// at what is left on disk.
Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Width, height, bit depth and colour type straight from the IHDR chunk.
struct PngHeader {
    std::uint32_t w = 0, h = 0;
    int depth = 0, colour_type = 0;
};
PngHeader png_header(const Bytes& b) {
    static const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_GE(b.size(), 33u);
    // EXPECT_GE does not end the function, so this return keeps the reads below inside the buffer.
    // 33 bytes are the signature (8) plus the whole IHDR chunk: length 4, type 4, data 13,
    // checksum 4.
    if (b.size() < 33) return {};
    EXPECT_TRUE(std::equal(kSignature.begin(), kSignature.end(), b.begin())) << "not a PNG";
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
    // PNG stores numbers with the highest byte first: 00 00 01 28 is 256 + 40 = 296. The casts
    // come before the shifts because a byte would otherwise be promoted to a signed int.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
               b[at + 3];
    };
    return {be32(16), be32(20), b[24], b[25]};
}

TEST(ExportPng, EmptyLayoutIsAWhiteRgbPictureEvenNamedJpg) {
    test::TempDir dir;
    const fs::path out = dir / "tag-export.jpg";
    export_png_file(Document{}, out.string());
    const Bytes png = slurp(out);
    const PngHeader h = png_header(png);
    EXPECT_EQ(h.w, 296u);
    EXPECT_EQ(h.h, 128u);
    EXPECT_EQ(h.depth, 8);
    EXPECT_EQ(h.colour_type, 2);  // RGB, no alpha

    const Image img = decode_image(png);
    ASSERT_EQ(img.width(), 296);
    ASSERT_EQ(img.height(), 128);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ASSERT_EQ(img.get(x, y), OPAQUE_WHITE) << x << "," << y;
}

TEST(ExportPng, WritesTheComposedPicture) {
    test::TempDir dir;
    Document d;
    d.add(make_rect_record());  // black 120 x 60 at (60, 20), no outline
    const fs::path out = dir / "out.png";
    export_png_file(d, out.string());
    const Image img = decode_image(slurp(out));
    // The right and bottom edges are exclusive: 60 + 120 = 180 and 20 + 60 = 80, so (179, 79) is
    // the last black pixel and x = 180 or y = 80 is background.
    EXPECT_EQ(img.get(60, 20), OPAQUE_BLACK);
    EXPECT_EQ(img.get(179, 79), OPAQUE_BLACK);
    EXPECT_EQ(img.get(59, 20), OPAQUE_WHITE);
    EXPECT_EQ(img.get(180, 79), OPAQUE_WHITE);
    EXPECT_EQ(img.get(60, 80), OPAQUE_WHITE);
}

TEST(ExportPng, ARenderErrorLeavesAnExistingFileAlone) {
    test::TempDir dir;
    const fs::path out = dir / "out.png";
    { std::ofstream(out) << "old"; }
    Document d;
    Record r = make_rect_record();
    r["width"] = "breit";
    d.add(r);
    try {
        export_png_file(d, out.string());
        ADD_FAILURE() << "exported";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("„width“"), std::string::npos) << e.what();
    }
    EXPECT_EQ(slurp(out), (Bytes{'o', 'l', 'd'}));
    // A single entry means that no temporary file stayed behind beside out.png.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vellora
