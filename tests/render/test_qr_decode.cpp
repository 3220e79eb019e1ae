// Proof that the QR codes we draw are real: zbar and zxing-cpp read them back from what the tag
// would show.
//
// Where the code fits on the 296 x 128 display it is decoded from the composed picture after the
// tag's black/white threshold. Where it does not (version 1 at scale 100 is 184 px high; a
// 200-character URL needs version 10), the rendered layer itself is composed over white and
// thresholded the same way: that is what a larger display would show.
#include <gtest/gtest.h>

#include "document/document.h"
#include "render/render.h"
#include "support/decode.h"

namespace vellora {
namespace {

struct Content {
    const char* name;
    std::string text;
};

std::string long_url() {
    std::string url = "https://korvel.example/etiketten/vorlagen?kunde=Muster%20GmbH&lager=Nord-7&artikel=";
    for (int i = 0; url.size() < 200; ++i) url += static_cast<char>('a' + i % 26);
    return url;
}

const Content CONTENTS[] = {
    {"ascii", "Vellora-Tag 42"},
    {"utf8", "Grüße aus Köln: Ä Ö Ü ß 😀🏷"},
    {"url200", long_url()},
};

using Param = std::tuple<int /*content*/, int /*scale*/, int /*rotation*/>;

class QrReadBack : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        if (!components().qr_encoder) GTEST_SKIP() << "built without libqrencode";
    }

    // What the tag (or a larger display) shows, thresholded; also says which way it was made.
    Image shown(bool* on_display) {
        const auto [ci, scale, rotation] = GetParam();
        Record rec;
        rec["type"] = "qr";
        rec["content"] = CONTENTS[ci].text;
        rec["scale"] = scale;
        rec["rotation"] = static_cast<double>(rotation);
        rec["invert"] = false;
        rec["background_mode"] = "transparent";
        RenderResult layer = render_qr_object(rec);
        EXPECT_TRUE(layer);
        if (!layer) return Image(1, 1, PixelFormat::L);
        const int w = layer->image.width(), h = layer->image.height();
        *on_display = w <= DISPLAY_W && h <= DISPLAY_H;
        if (!*on_display) return test::tag_threshold(test::over_white(layer->image));
        rec["x"] = (DISPLAY_W - w) / 2;
        rec["y"] = (DISPLAY_H - h) / 2;
        return test::tag_threshold(test::compose_one(rec));
    }

    const std::string& expected() const { return CONTENTS[std::get<0>(GetParam())].text; }
};

TEST_P(QrReadBack, Zbar) {
    if (!test::have_zbar()) GTEST_SKIP() << "zbar not available";
    bool on_display = false;
    const Image picture = shown(&on_display);
    const std::vector<test::Decoded> found = test::zbar_decode(picture);
    ASSERT_EQ(found.size(), 1u) << (on_display ? "from the composed display picture" : "from the layer over white");
    EXPECT_EQ(found[0].symbology, "QR-Code");
    EXPECT_EQ(found[0].data, expected());
}

// The independent second reader: a test dependency, so its absence is a failure, not a skip.
TEST_P(QrReadBack, Zxing) {
    ASSERT_TRUE(test::have_zxing()) << "built without zxing-cpp (libzxing-dev)";
    bool on_display = false;
    const Image picture = shown(&on_display);
    const std::vector<test::Decoded> found = test::zxing_decode(picture);
    ASSERT_EQ(found.size(), 1u) << (on_display ? "from the composed display picture" : "from the layer over white");
    EXPECT_EQ(found[0].symbology, "QRCode");
    EXPECT_EQ(found[0].data, expected());
}

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
    return std::string(CONTENTS[std::get<0>(info.param)].name) + "_scale" + std::to_string(std::get<1>(info.param)) +
           "_rot" + std::to_string(std::get<2>(info.param));
}

// The creation scale and full size, at every quarter turn (exact, no resampling of the modules).
INSTANTIATE_TEST_SUITE_P(QuarterTurns, QrReadBack,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(30, 100),
                                            ::testing::Values(0, 90, 180, 270)),
                         param_name);

// Free angles resample the modules to the nearest pixel. From scale 50 on (4 px modules) they
// still read back; at 30 the 2-3 px modules turned by 45 degrees break up, as they would on the
// display itself.
INSTANTIATE_TEST_SUITE_P(FreeAngles, QrReadBack,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(50, 100),
                                            ::testing::Values(10, 30, 45)),
                         param_name);

// The decoders themselves work on this machine: a symbol drawn without our encoder reads back.
TEST(QrDecoders, ReadAReferenceSymbol) {
    ASSERT_TRUE(test::have_zxing());
    const auto zx = test::zxing_decode(test::reference_qr(3));
    ASSERT_EQ(zx.size(), 1u);
    EXPECT_EQ(zx[0].data, "vellora");
    if (test::have_zbar()) {
        const auto found = test::zbar_decode(test::reference_qr(3));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].data, "vellora");
    }
    if (test::have_opencv()) {
        EXPECT_TRUE(test::opencv_qr_detect(test::reference_qr(3)));
    }
}

// OpenCV's finder locates a new QR object (creation values) on the composed display picture,
// also where this build cannot decode it.
TEST(QrDecoders, OpenCvFindsANewQrObjectOnTheDisplay) {
    if (!components().qr_encoder) GTEST_SKIP() << "built without libqrencode";
    if (!test::have_opencv()) GTEST_SKIP() << "OpenCV not available";
    Record rec;
    rec["type"] = "qr";
    rec["content"] = DEFAULT_QR_CONTENT;
    rec["rotation"] = 0.0;
    rec["scale"] = 30;
    rec["invert"] = false;
    rec["background_mode"] = "transparent";
    rec["x"] = 88;
    rec["y"] = 22;
    const Image picture = test::tag_threshold(test::compose_one(rec));
    EXPECT_TRUE(test::opencv_qr_detect(picture));
    const auto zx = test::zxing_decode(picture);
    ASSERT_EQ(zx.size(), 1u);
    EXPECT_EQ(zx[0].data, DEFAULT_QR_CONTENT);
    if (test::have_zbar()) {
        const auto found = test::zbar_decode(picture);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].data, DEFAULT_QR_CONTENT);
    }
}

}  // namespace
}  // namespace vellora
