// Dithered pictures: the keys and their fallbacks, each mode against what it promises (grey
// shares, its own definition, the repeating pattern), brightness and contrast at their ends, the
// background and invert rules, the other objects of a label, and old layouts unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "document/document.h"
#include "file/layout_file.h"
#include "raster/image.h"
#include "render/render.h"
#include "support/decode.h"
#include "support/font_env.h"
#include "support/test_support.h"
#include "tag/bitmap.h"

namespace vellora {
namespace {

constexpr DitherMode ALL_MODES[] = {DitherMode::none, DitherMode::floyd_steinberg, DitherMode::atkinson,
                                    DitherMode::ordered};
constexpr DitherMode DITHERED[] = {DitherMode::floyd_steinberg, DitherMode::atkinson, DitherMode::ordered};

Record picture(const Image& src, DitherMode mode, const std::string& background = "white", int scale = 100) {
    Record r;
    r["id"] = "0000d17e";
    r["type"] = "image";
    r["image_name"] = "Bild";
    r["image_src"] = make_binary(encode_png(src));
    r["rotation"] = 0.0;
    r["scale"] = scale;
    r["invert"] = false;
    r["background_mode"] = background;
    r["x"] = 0;
    r["y"] = 0;
    if (mode != DitherMode::none) r["dither"] = std::string(dither_mode_name(mode));
    return r;
}

// Column x has grey min(255, x * 256 / w) (0..255 over 256 columns).
Image ramp(int w, int h) {
    Image img(w, h, PixelFormat::L);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) *img.pixel(x, y) = static_cast<std::uint8_t>(std::min(255, x * 256 / w));
    return img;
}

Image uniform(int w, int h, std::uint8_t g) { return Image(w, h, PixelFormat::L, {g, g, g, 255}); }

Image layer_of(const Record& rec) {
    const RenderResult r = render_image_object(rec);
    if (!r) throw std::runtime_error("no layer");
    return r->image;
}

// Black pixels of a layer drawn on background "white" within the columns [x1, x2).
int black_in(const Image& layer, int x1, int x2) {
    int n = 0;
    for (int y = 0; y < layer.height(); ++y)
        for (int x = x1; x < x2; ++x) n += layer.get(x, y) == OPAQUE_BLACK;
    return n;
}

TEST(DitherKeys, ModesAndAdjustmentsAreReadWithTheirFallbacks) {
    struct ModeCase {
        Record value;
        DitherMode mode;
    };
    const ModeCase modes[] = {
        {"none", DitherMode::none},
        {"floyd-steinberg", DitherMode::floyd_steinberg},
        {"atkinson", DitherMode::atkinson},
        {"ordered", DitherMode::ordered},
        {"Floyd-Steinberg", DitherMode::none},
        {"raster", DitherMode::none},
        {3, DitherMode::none},
        {Record::array({"atkinson"}), DitherMode::none},
        {nullptr, DitherMode::none},
    };
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(read_dither_mode(Record{{"dither", c.value}}), c.mode);
    }
    EXPECT_EQ(read_dither_mode(Record::object()), DitherMode::none);

    // Stored names read back as their mode; the panel's cycle visits every mode once.
    const char* labels[] = {"Schwelle", "Floyd-Steinberg", "Atkinson", "Raster"};
    DitherMode m = DitherMode::none;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m, ALL_MODES[i]);
        EXPECT_EQ(dither_mode_label(m), labels[i]);
        EXPECT_EQ(read_dither_mode(Record{{"dither", std::string(dither_mode_name(m))}}), m);
        m = next_dither_mode(m);
    }
    EXPECT_EQ(m, DitherMode::none);

    struct AdjustCase {
        Record value;
        int read;
    };
    const AdjustCase adjustments[] = {
        {42, 42},     {-100, -100},   {150, 100},   {-250, -100}, {42.9, 42}, {-0.5, 0},
        {"17", 17},   {" -60 ", -60}, {"1e9", 100}, {"hell", 0},  {true, 1},  {Record::array({5}), 0},
        {nullptr, 0},
    };
    for (const AdjustCase& c : adjustments) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(read_picture_adjustment(Record{{"brightness", c.value}}, "brightness"), c.read);
    }
    EXPECT_EQ(read_picture_adjustment(Record::object(), "contrast"), 0);

    // Bad values are no errors: the picture renders as with the defaults.
    Record odd = picture(ramp(64, 8), DitherMode::none);
    const Image plain = layer_of(odd);
    odd["dither"] = "zufall";
    odd["brightness"] = "hell";
    odd["contrast"] = Record::object();
    EXPECT_TRUE(layer_of(odd) == plain);
}

TEST(Dither, FloydSteinbergRampBandsFollowTheGrey) {
    // A 0..255 ramp scaled up to 294 x 127 display pixels.
    const Image layer = layer_of(picture(ramp(256, 111), DitherMode::floyd_steinberg, "white", 115));
    ASSERT_EQ(layer.width(), 294);
    ASSERT_EQ(layer.height(), 127);
    const int w = layer.width();
    for (int band = 0; band < 16; ++band) {
        const int x1 = band * w / 16, x2 = (band + 1) * w / 16;
        // The grey the scaled ramp has at each column: the source column under its centre.
        double want = 0;
        for (int x = x1; x < x2; ++x) want += (255.0 - std::clamp((x + 0.5) * 256.0 / w - 0.5, 0.0, 255.0)) / 255.0;
        want = 100.0 * want / (x2 - x1);
        const double got = 100.0 * black_in(layer, x1, x2) / ((x2 - x1) * layer.height());
        EXPECT_NEAR(got, want, 3.0) << "band " << band;
    }
}

// Atkinson as it is defined: each pixel (its grey plus the error it received) becomes black
// below 128, and an eighth of its error goes to each of six neighbours, to the right (1, 2), below
// (-1, 0, 1) and two below (0); error aimed outside the picture is lost.
std::vector<bool> atkinson_reference(const Image& grey) {
    const int w = grey.width(), h = grey.height();
    std::vector<float> err(static_cast<std::size_t>(w) * h, 0.0f);
    std::vector<bool> black(err.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = static_cast<float>(*grey.pixel(x, y)) + err[static_cast<std::size_t>(y) * w + x];
            const bool b = v < 128.0f;
            black[static_cast<std::size_t>(y) * w + x] = b;
            const float e = (v - (b ? 0.0f : 255.0f)) / 8.0f;
            const int to[6][2] = {{1, 0}, {2, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, 2}};
            for (const auto& d : to) {
                const int nx = x + d[0], ny = y + d[1];
                if (nx >= 0 && nx < w && ny < h) err[static_cast<std::size_t>(ny) * w + nx] += e;
            }
        }
    return black;
}

TEST(Dither, AtkinsonFollowsItsDefinition) {
    // Greys of every kind of neighbourhood: steps, a slope and light and dark patches.
    Image grey(23, 17, PixelFormat::L);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            *grey.pixel(x, y) = static_cast<std::uint8_t>((x * 11 + y * 7 + (x * y) % 13 * 5) % 256);
    const std::vector<bool> want = atkinson_reference(grey);
    for (const char* background : {"white", "transparent"}) {
        SCOPED_TRACE(background);
        const Image layer = layer_of(picture(grey, DitherMode::atkinson, background));
        const Rgba paper = std::string(background) == "white" ? OPAQUE_WHITE : TRANSPARENT_BLACK;
        int wrong = 0;
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x)
                wrong +=
                    layer.get(x, y) != (want[static_cast<std::size_t>(y) * grey.width() + x] ? OPAQUE_BLACK : paper);
        EXPECT_EQ(wrong, 0);
    }
    // Not Floyd-Steinberg under another name: on this picture the two differ.
    EXPECT_FALSE(layer_of(picture(grey, DitherMode::atkinson)) == layer_of(picture(grey, DitherMode::floyd_steinberg)));
}

TEST(Dither, OrderedPatternRepeatsEveryEightPixels) {
    // A ramp along x: every column keeps its grey, so each 8 rows repeat exactly.
    const Image r = layer_of(picture(ramp(256, 40), DitherMode::ordered));
    int differ = 0;
    for (int y = 8; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) differ += r.get(x, y) != r.get(x, y - 8);
    EXPECT_EQ(differ, 0);
    // Darker greys never black out fewer cells of a tile.
    int last = 64;
    for (int tile = 0; tile < 32; ++tile) {
        const int n = black_in(crop(r, {tile * 8, 0, tile * 8 + 8, 8}), 0, 8);
        EXPECT_LE(n, last) << "tile " << tile;
        last = n;
    }

    // One grey: the same tile everywhere, with the share of black cells the grey asks for.
    for (const int g : {0, 1, 64, 127, 128, 200, 254, 255}) {
        SCOPED_TRACE(g);
        const Image u = layer_of(picture(uniform(40, 24, static_cast<std::uint8_t>(g)), DitherMode::ordered));
        int off = 0;
        for (int y = 0; y < u.height(); ++y)
            for (int x = 0; x < u.width(); ++x) off += u.get(x, y) != u.get(x % 8, y % 8);
        EXPECT_EQ(off, 0);
        const int n = black_in(crop(u, {0, 0, 8, 8}), 0, 8);
        EXPECT_NEAR(n, 64.0 * (255 - g) / 255.0, 1.0);
        if (g == 0) {
            EXPECT_EQ(n, 64);
        }
        if (g == 255) {
            EXPECT_EQ(n, 0);
        }
        if (g == 128) {
            EXPECT_EQ(n, 32);
        }
    }
}

TEST(PictureTone, BrightnessAndContrastAtTheirEnds) {
    const Image grey = ramp(256, 16);
    for (const DitherMode mode : ALL_MODES) {
        SCOPED_TRACE(std::string(dither_mode_name(mode)));
        auto with = [&](int brightness, int contrast) {
            Record r = picture(grey, mode);
            r["brightness"] = brightness;
            r["contrast"] = contrast;
            return layer_of(r);
        };
        const int all = 256 * 16;
        EXPECT_EQ(black_in(with(100, 0), 0, 256), 0);
        EXPECT_EQ(black_in(with(100, 100), 0, 256), 0);  // brightness wins over any contrast
        EXPECT_EQ(black_in(with(-100, 0), 0, 256), all);
        EXPECT_EQ(black_in(with(-100, -100), 0, 256), all);
        // Contrast +100: the hard threshold at the mid grey, whatever the mode.
        const Image hard = with(0, 100);
        EXPECT_EQ(black_in(hard, 0, 128), all / 2);
        EXPECT_EQ(black_in(hard, 128, 256), 0);
        // Contrast -100: every grey is the mid grey.
        const Image flat = with(0, -100);
        EXPECT_TRUE(flat == layer_of(picture(uniform(256, 16, 128), mode)));
        if (mode == DitherMode::none) EXPECT_EQ(black_in(flat, 0, 256), 0);  // 128 is paper
        else EXPECT_NEAR(black_in(flat, 0, 256), all / 2, all / 50);
    }
    // The documented table at a few points.
    const auto t = tone_table(0, 50);  // factor 3 about 128
    EXPECT_EQ(t[100], 44);
    EXPECT_EQ(t[128], 128);
    EXPECT_EQ(t[200], 255);
    EXPECT_EQ(tone_table(50, 0)[0], 128);  // 127.5 goes to the even 128
    EXPECT_EQ(tone_table(-20, 0)[100], 49);
    for (int g = 0; g < 256; ++g) EXPECT_EQ(tone_table(0, 0)[static_cast<std::size_t>(g)], g);
}

TEST(Dither, PureBlackAndWhitePicturesLookAsWithoutDithering) {
    // Black and white only, unscaled: nothing to dither, so every mode must give the threshold
    // layer exactly, which pins down the background, the inversion and the turned corners.
    Image bw(30, 20, PixelFormat::RGB, OPAQUE_WHITE);
    fill_rect(bw, 3, 2, 12, 15, OPAQUE_BLACK);
    fill_rect(bw, 18, 9, 29, 19, OPAQUE_BLACK);
    for (const char* background : {"transparent", "white", "black", "grau"})
        for (const bool invert : {false, true})
            for (const double rotation : {0.0, 30.0, 90.0, 200.0}) {
                Record plain = picture(bw, DitherMode::none, background);
                plain["invert"] = invert;
                plain["rotation"] = rotation;
                const RenderResult want = render_image_object(plain);
                for (const DitherMode mode : DITHERED) {
                    SCOPED_TRACE(std::string(background) + (invert ? " invert " : " ") + std::to_string(rotation) +
                                 " " + std::string(dither_mode_name(mode)));
                    Record r = plain;
                    r["dither"] = std::string(dither_mode_name(mode));
                    const RenderResult got = render_image_object(r);
                    ASSERT_TRUE(got);
                    EXPECT_EQ(got->bbox, want->bbox);
                    EXPECT_TRUE(got->image == want->image);
                }
            }
}

// Scaled, a black-and-white picture gets grey edges from the resampling; they are cut at the
// threshold as without dithering, so the tag shows the same pixels in every mode.
TEST(Dither, ScaledBlackAndWhitePicturesLookAsWithoutDithering) {
    Image bw(120, 80, PixelFormat::RGB, OPAQUE_WHITE);
    fill_rect(bw, 7, 5, 40, 61, OPAQUE_BLACK);
    for (int y = 0; y < 80; ++y)  // a slanted edge and a disc: edges between the scaled pixels
        for (int x = 0; x < 120; ++x)
            if ((x > 50 + y / 3 && x < 70 + y / 2) || (x - 95) * (x - 95) + (y - 40) * (y - 40) < 17 * 17)
                fill_rect(bw, x, y, x, y, OPAQUE_BLACK);
    for (const int scale : {73, 50, 150, 237})
        for (const char* background : {"transparent", "white", "black"})
            for (const bool invert : {false, true})
                for (const double rotation : {0.0, 30.0}) {
                    Document plain;
                    Record r = picture(bw, DitherMode::none, background, scale);
                    r["invert"] = invert;
                    r["rotation"] = rotation;
                    r["x"] = 5;
                    r["y"] = 3;
                    plain.add(r);
                    const Bytes want = image_to_display_bitmap(build_current_image(plain));
                    for (const DitherMode mode : DITHERED) {
                        SCOPED_TRACE(std::to_string(scale) + " " + background + (invert ? " invert " : " ") +
                                     std::to_string(rotation) + " " + std::string(dither_mode_name(mode)));
                        Document dithered = plain;
                        dithered.objects[0]["dither"] = std::string(dither_mode_name(mode));
                        const Bytes got = image_to_display_bitmap(build_current_image(dithered));
                        std::size_t differ = 0;
                        for (std::size_t i = 0; i < got.size(); ++i)
                            differ += static_cast<std::size_t>(__builtin_popcount(got[i] ^ want[i]));
                        EXPECT_EQ(differ, 0u);
                    }
                }
}

// A photo-like picture of the display's size: soft light and dark areas and fine texture.
Image photo(int w, int h) {
    Image img(w, h, PixelFormat::L);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - w * 0.6, y - h * 0.4);
            const double v = 128 + 100 * std::cos(d / 14.0) * std::exp(-d / 200.0) + ((x * 7 + y * 13) % 17) - 8;
            *img.pixel(x, y) = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return img;
}

TEST(Dither, OtherObjectsKeepTheirPixelsAndAQrCodeOverThePhotoReadsBack) {
    test::FontEnv fonts;
    Document base;
    base.add(picture(photo(160, 70), DitherMode::none, "transparent", 185));  // 296 x 129, the whole display
    Record text = make_text_record(base);
    text["text"] = "Preis 1,99 €";
    text["x"] = 8;
    text["y"] = 6;
    base.add(text);
    Record rect = make_rect_record();
    rect["x"] = 12;
    rect["y"] = 90;
    rect["width"] = 70;
    rect["height"] = 30;
    rect["fill_mode"] = "transparent";
    rect["stroke_mode"] = "black";
    rect["stroke_width"] = 3;
    rect["rotation"] = 10.0;
    base.add(rect);
    Record barcode = make_barcode_record();
    barcode["barcode_type"] = "ean13";
    barcode["content"] = "400638133393";
    barcode["background_mode"] = "white";
    barcode["x"] = 96;
    barcode["y"] = 60;
    base.add(barcode);
    Record qr = make_qr_record();
    qr["content"] = "https://vellora.example/ä";
    qr["background_mode"] = "white";
    qr["scale"] = 45;
    qr["x"] = 200;
    qr["y"] = 14;
    base.add(qr);

    // Where each front object is opaque, it alone decides the pixel.
    Image covered(DISPLAY_W, DISPLAY_H, PixelFormat::L);
    int opaque = 0;
    for (const Record& r : {text, rect, barcode, qr}) {
        const RenderResult layer = render_object(r);
        ASSERT_TRUE(layer);
        for (int y = 0; y < layer->image.height(); ++y)
            for (int x = 0; x < layer->image.width(); ++x) {
                const int dx = layer->bbox.x1 + x, dy = layer->bbox.y1 + y;
                if (dx < 0 || dy < 0 || dx >= DISPLAY_W || dy >= DISPLAY_H || layer->image.get(x, y).a != 255) continue;
                opaque += *covered.pixel(dx, dy) == 0;
                *covered.pixel(dx, dy) = 255;
            }
    }
    ASSERT_GT(opaque, 5000);
    const Image threshold = build_current_image(base);

    for (const DitherMode mode : DITHERED) {
        SCOPED_TRACE(std::string(dither_mode_name(mode)));
        Document d = base;
        d.objects.front()["dither"] = std::string(dither_mode_name(mode));
        const Image got = build_current_image(d);
        int changed = 0, photo_changed = 0;
        for (int y = 0; y < DISPLAY_H; ++y)
            for (int x = 0; x < DISPLAY_W; ++x) {
                const bool same = got.get(x, y) == threshold.get(x, y);
                if (*covered.pixel(x, y)) changed += !same;
                else photo_changed += !same;
            }
        EXPECT_EQ(changed, 0);
        EXPECT_GT(photo_changed, 3000);  // the photo itself did change
        // Where only the photo shows, the picture is black and white, so the tag shows it as it is.
        Document photo_only;
        photo_only.add(d.objects.front());
        const Image alone = build_current_image(photo_only);
        EXPECT_TRUE(to_rgb(test::tag_threshold(alone)) == alone);

        if (test::have_zbar()) {
            const auto found = test::zbar_decode(got);
            EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const test::Decoded& c) {
                return c.symbology == "QR-Code" && c.data == "https://vellora.example/ä";
            }));
        } else {
            ADD_FAILURE() << "zbar missing";
        }
        if (test::have_zxing()) {
            // The code's own layer, so that zxing (which reports one symbol) does not pick the barcode.
            const RenderResult q = render_object(qr);
            const auto found = test::zxing_decode(
                crop(got, {q->bbox.x1, q->bbox.y1, q->bbox.x1 + q->image.width(), q->bbox.y1 + q->image.height()}));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].data, "https://vellora.example/ä");
        } else {
            ADD_FAILURE() << "zxing-cpp missing";
        }
    }
}

// Layouts without the new keys, against what the build before them rendered.
TEST(Dither, LayoutsWithoutTheKeysRenderAsBefore) {
    test::FontEnv fonts;
    struct Case {
        const char* layout;
        const char* reference;
    };
    const Case cases[] = {
        {VELLORA_TEST_FIXTURES "/render/old_pictures.vellora", VELLORA_TEST_FIXTURES "/render/old_pictures.png"},
        {VELLORA_SOURCE_DIR "/docs/all_kinds.vellora", VELLORA_TEST_FIXTURES "/render/all_kinds.png"},
        {VELLORA_SOURCE_DIR "/bench/layouts/mixed.vellora", VELLORA_TEST_FIXTURES "/render/mixed.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        Document doc = load_layout_file(c.layout);
        const Image want = to_rgb(decode_image_file(c.reference));
        EXPECT_TRUE(build_current_image(doc) == want);
        // Writing the defaults out changes nothing either.
        for (Record& r : doc.objects) {
            if (read_kind(r) != ObjectKind::image) continue;
            r["dither"] = "none";
            r["brightness"] = 0;
            r["contrast"] = 0;
        }
        EXPECT_TRUE(build_current_image(doc) == want);
    }
}

}  // namespace
}  // namespace vellora
