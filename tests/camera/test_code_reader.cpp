// Reading codes in camera pictures drawn by our own renderers, and the marks drawn into them.
// Needs the camera library and the decoder of this build.
#if defined(VELLORA_HAVE_OPENCV) && defined(VELLORA_HAVE_ZBAR)
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "camera/camera_fixture.h"
#include "camera/code_reader.h"

namespace vellora {
namespace {

using test::Placed;

// The view borrows the image's pixels and uses its stride, since rows may be longer than their
// visible pixels. cvtColor writes into a matrix of its own, so the result stays valid after the
// image is gone and the const pixels are only read.
cv::Mat bgr_of(const Image& rgb) {
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<std::uint8_t*>(rgb.data()), rgb.stride());
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// The green of the marks in BGR order. The comparison is exact, so blended or merely greenish
// pixels do not count.
bool is_mark(const cv::Vec3b& px) { return px == cv::Vec3b(0, 180, 0); }

int mark_pixels(const cv::Mat& bgr, const cv::Rect& area) {
    int n = 0;
    // Callers pass areas with a margin around a mark, which may reach past the picture; at() must
    // not be called there.
    const cv::Rect clipped = area & cv::Rect(0, 0, bgr.cols, bgr.rows);
    for (int y = clipped.y; y < clipped.y + clipped.height; ++y)
        for (int x = clipped.x; x < clipped.x + clipped.width; ++x) n += is_mark(bgr.at<cv::Vec3b>(y, x));
    return n;
}

// Names are matched with their case, so "ean13" is unknown. UPCA and QRCODE also have no barcode
// kind, while both spellings of interleaved 2 of 5 lead to itf.
TEST(DetectedTypeMap, DecoderNamesToKinds) {
    const std::pair<const char*, const char*> cases[] = {
        {"EAN13", "ean13"},     {"EAN8", "ean8"},
        {"CODE128", "code128"}, {"CODE39", "code39"},
        {"I25", "itf"},         {"INTERLEAVED 2 OF 5", "itf"},
        {"UPCA", ""},           {"QRCODE", ""},
        {"ean13", ""},          {"", ""},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(barcode_type_name(detected_kind(name)), kind) << name;
}

// The literals are split after an escape because a hex escape takes in every hex digit that
// follows: "\xffB" would be read as one escape. In the last case the two bytes of the cut euro
// sign are dropped, and reading starts afresh at the next lead byte, so the whole sign after it
// survives.
TEST(KeepValidUtf8, DropsOnlyTheBrokenBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"Grüße 😀", "Grüße 😀"},
        {"A\xff"
         "B",
         "AB"},
        {"\xc3", ""},  // cut sequence
        {"\xc0\xaf"
         "x",
         "x"},  // overlong slash
        {"\xed\xa0\x80"
         "y",
         "y"},  // surrogate
        {"\xf4\x90\x80\x80"
         "z",
         "z"},  // above U+10FFFF
        {"\xe2\x82"
         "\xe2\x82\xac",
         "\xe2\x82\xac"},  // broken euro, then a whole one
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(keep_valid_utf8(in), out);
}

TEST(CodeReader, QrTextOutlineAndLabel) {
    // Umlauts and the double space check that the text comes back unchanged, byte for byte.
    const std::string text = "Grüße aus Köln  mit Leerzeichen";
    cv::Mat frame = bgr_of(test::camera_frame(640, 480, {{test::qr_record(text), 200, 120, 3}}));
    CodeReader reader(ScanKind::qr);
    const Detection found = reader.look(frame);
    EXPECT_EQ(found.text, text);
    EXPECT_EQ(found.label, "QR erkannt");
    ASSERT_EQ(found.outlines.size(), 1u);
    ASSERT_EQ(found.outlines[0].size(), 4u);
    // The outline runs along the code's corners, drawn in green into the picture.
    const RenderResult layer = render_object(test::qr_record(text));
    ASSERT_TRUE(layer);
    // The same record is rendered again to learn its size; times the zoom of 3 and at the same
    // corner, this is the area that camera_frame covered.
    const cv::Rect pasted(200, 120, layer->image.width() * 3, layer->image.height() * 3);
    const cv::Rect box = cv::boundingRect(found.outlines[0]);
    // The intersection equals the box only if the box lies entirely within the pasted area.
    EXPECT_EQ(box & pasted, box);                 // on the code, not somewhere else
    EXPECT_GT(box.width, pasted.width * 6 / 10);  // around all of it, quiet zone aside
    // A band of five rows around the top edge. More green than the box is wide means that the line
    // runs along the edge and is more than a few stray pixels.
    EXPECT_GT(mark_pixels(frame, cv::Rect(box.x - 2, box.y - 2, box.width + 4, 5)), box.width);
    // The label sits at the top left.
    EXPECT_GT(mark_pixels(frame, cv::Rect(10, 8, 150, 26)), 100);
}

TEST(CodeReader, QrScanIgnoresBarcodes) {
    cv::Mat frame = bgr_of(test::camera_frame(640, 480, {{test::barcode_record("code128", "ABC-123"), 40, 100, 2}}));
    CodeReader reader(ScanKind::qr);
    const Detection found = reader.look(frame);
    EXPECT_TRUE(found.text.empty());
    EXPECT_TRUE(found.outlines.empty());
    // The whole picture is searched, so a label without an outline would be noticed too.
    EXPECT_EQ(mark_pixels(frame, cv::Rect(0, 0, 640, 480)), 0);
}

// The EAN contents are given without their check digit, which the reader returns: 9638507 is read
// as 96385074. The UPC-A case loses its leading zero in reading and has no kind, yet its label
// still uses the decoder's type name.
TEST(CodeReader, BarcodeKindsAndLabels) {
    struct Case {
        const char* type;
        const char* content;
        const char* text;
        const char* type_name;
        const char* kind;
    };
    const Case cases[] = {
        {"ean13", "400638133393", "4006381333931", "EAN13", "ean13"},
        {"ean13", "003600029145", "036000291452", "UPCA", ""},  // EAN-13 with a leading 0 is a UPC-A symbol
        {"ean8", "9638507", "96385074", "EAN8", "ean8"},
        {"code39", "VELLORA-42", "VELLORA-42", "CODE39", "code39"},
        {"code128", "Lager 7/Nord", "Lager 7/Nord", "CODE128", "code128"},
        {"itf", "12345678", "12345678", "I25", "itf"},
    };
    for (const Case& c : cases) {
        cv::Mat frame = bgr_of(test::camera_frame(800, 480, {{test::barcode_record(c.type, c.content), 40, 120, 2}}));
        CodeReader reader(ScanKind::barcode);
        const Detection found = reader.look(frame);
        EXPECT_EQ(found.text, c.text) << c.type;
        EXPECT_EQ(found.type_name, c.type_name) << c.type;
        EXPECT_EQ(barcode_type_name(found.kind), c.kind) << c.type;
        EXPECT_EQ(found.label, std::string(c.type_name) + " erkannt") << c.type;
        EXPECT_EQ(found.rectangles.size(), 1u) << c.type;
    }
}

TEST(CodeReader, FirstReadBarcodeWinsAndTheRestIsNotMarked) {
    const Placed left{test::barcode_record("code128", "LINKS"), 20, 100, 2};
    const Placed right{test::barcode_record("code39", "RECHTS"), 420, 100, 2};
    CodeReader reader(ScanKind::barcode);
    // Without this check, a code that can never be read would make the other one win and the test
    // would prove nothing.
    for (const Placed& alone : {left, right}) {  // each is readable on its own
        cv::Mat single = bgr_of(test::camera_frame(800, 480, {alone}));
        EXPECT_FALSE(reader.look(single).text.empty());
    }
    cv::Mat frame = bgr_of(test::camera_frame(800, 480, {left, right}));
    const Detection found = reader.look(frame);
    // The decoder decides which code comes first, so either winner is accepted and the checks
    // below follow from it.
    ASSERT_TRUE(found.text == "LINKS" || found.text == "RECHTS") << found.text;
    ASSERT_EQ(found.rectangles.size(), 1u);
    // The one rectangle is around the winner; the other code's half has no green at all.
    const bool left_won = found.text == "LINKS";
    const cv::Rect& r = found.rectangles[0];
    // The left code is pasted at x = 20 and the right one at x = 420, so the rectangle's left edge
    // tells them apart.
    EXPECT_EQ(r.x < 400, left_won);
    // The label is at the top left whichever code wins. The left half is therefore searched only
    // from y = 40 down, while the right half can be searched from the top.
    const cv::Rect other_half = left_won ? cv::Rect(410, 0, 390, 480) : cv::Rect(0, 40, 400, 440);
    EXPECT_EQ(mark_pixels(frame, other_half), 0);
}

// Symbols as a decoder may report them, for what zbar will not make from our own codes.
TEST(MarkSymbols, BytesThatAreNoTextDoNotCount) {
    const std::vector<cv::Point> first{{10, 100}, {200, 100}, {200, 160}, {10, 160}};
    const std::vector<cv::Point> second{{300, 100}, {500, 100}, {500, 160}, {300, 160}};
    const std::vector<cv::Point> third{{300, 300}, {500, 300}, {500, 360}, {300, 360}};
    struct Case {
        const char* name;
        std::vector<DecodedSymbol> symbols;
        std::string text, label, kind;
        // Symbols are marked as they are tried, until one yields text. In the second case CODE39
        // has no valid byte and is marked but passed over, EAN8 is read and ends the search, and
        // CODE128 is not reached: two rectangles.
        std::size_t rectangles;
    };
    const Case cases[] = {
        {"only the valid parts",
         {{"CODE128",
           "\xff"
           "A1\xfe",
           first}},
         "A1",
         "CODE128 erkannt",
         "code128",
         1},
        {"nothing valid: the next symbol is read",
         {{"CODE39", "\xff\xfe", first}, {"EAN8", "96385074", second}, {"CODE128", "NIE", third}},
         "96385074",
         "EAN8 erkannt",
         "ean8",
         2},
        {"no type name", {{"", "xyz", first}}, "xyz", "Barcode erkannt", "", 1},
        {"nothing readable at all", {{"CODE39", "\xc3", first}}, "", "", "", 1},
    };
    for (const Case& c : cases) {
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
        // The symbols are handed over directly, so no decoder is involved and the frame can stay
        // blank.
        const Detection found = mark_symbols(ScanKind::barcode, c.symbols, frame);
        EXPECT_EQ(found.text, c.text) << c.name;
        EXPECT_EQ(found.label, c.label) << c.name;
        EXPECT_EQ(barcode_type_name(found.kind), c.kind) << c.name;
        EXPECT_EQ(found.rectangles.size(), c.rectangles) << c.name;
        EXPECT_EQ(mark_pixels(frame, cv::Rect(290, 290, 220, 80)), 0) << c.name;  // the third: never marked
        // The label area ends above y = 34 and the symbols start at y = 100, so green found here
        // can only come from a label. It must be there exactly when a label is reported.
        EXPECT_EQ(mark_pixels(frame, cv::Rect(10, 8, 200, 26)) > 0, !c.label.empty()) << c.name;
    }
}

TEST(MarkSymbols, QrWithoutValidTextIsOutlinedButNotRead) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
    // Finding a code and reading it are separate results: the outline is kept although both bytes
    // are invalid and no text remains.
    const Detection found =
        mark_symbols(ScanKind::qr, {{"QRCODE", "\xfe\xff", {{100, 100}, {300, 100}, {300, 300}, {100, 300}}}}, frame);
    EXPECT_TRUE(found.text.empty());
    EXPECT_TRUE(found.label.empty());
    EXPECT_EQ(found.outlines.size(), 1u);
    // The top edge runs from x = 100 to 300, about 200 pixels; 150 leaves room for how the line is
    // drawn.
    EXPECT_GT(mark_pixels(frame, cv::Rect(98, 98, 205, 5)), 150);
}

TEST(CodeReader, GreyAndColourPicturesBecomeBgr) {
    const cv::Mat grey(10, 12, CV_8UC1, cv::Scalar(7));
    const cv::Mat bgra(10, 12, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    EXPECT_EQ(to_bgr_frame(grey).type(), CV_8UC3);
    // The alpha value 4 is dropped and the other three channels keep their order.
    EXPECT_EQ(to_bgr_frame(bgra).at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}

}  // namespace
}  // namespace vellora

#endif
