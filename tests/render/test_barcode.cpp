// The barcode renderer: content preparation, the minimum width, scaling, the text line, colours,
// rotation, errors - and real decoders reading back what it draws.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/utf8.h"
#include "document/document.h"
#include "render/render.h"
#include "render/text.h"
#include "support/decode.h"
#include "support/font_env.h"

namespace vellora {
namespace {

using test::FontEnv;

// ---- helpers -------------------------------------------------------------------------------

Record barcode(const std::string& type, const std::string& content) {
    Record r = make_barcode_record();
    r["barcode_type"] = type;
    r["content"] = content;
    return r;
}

Layer render(const Record& rec) {
    RenderResult r = render_barcode_object(rec);
    if (!r) throw std::runtime_error("no layer");
    return std::move(*r);
}

BarcodeSizes sizes(const Record& rec) {
    auto z = barcode_sizes(rec);
    if (!z) throw std::runtime_error("no sizes");
    return *z;
}

// Runs of equal colour along row y of an image, as (is_ink, length).
std::vector<std::pair<bool, int>> runs(const Image& img, int y, const std::function<bool(Rgba)>& ink) {
    std::vector<std::pair<bool, int>> out;
    for (int x = 0; x < img.width(); ++x) {
        const bool k = ink(img.get(x, y));
        if (out.empty() || out.back().first != k) out.push_back({k, 0});
        ++out.back().second;
    }
    return out;
}

// Inclusive column range holding ink in row y; (-1, -1) when none.
std::pair<int, int> ink_span(const Image& img, int y, Rgba ink) {
    int a = -1, b = -1;
    for (int x = 0; x < img.width(); ++x)
        if (img.get(x, y) == ink) {
            if (a < 0) a = x;
            b = x;
        }
    return {a, b};
}

// Number of top rows that are bars (ink in the first column of the bars' row span).
int bar_rows(const Image& img, Rgba ink) {
    int n = 0;
    while (n < img.height() && ink_span(img, n, ink).first >= 0) ++n;
    return n;
}

struct Symbol {
    const char* type;
    const char* content;
    const char* zbar_name;
    const char* zxing_name;
    const char* data;
};
const Symbol SYMBOLS[] = {
    {"code128", "123456789012", "CODE-128", "Code128", "123456789012"},
    {"code39", "CODE-39", "CODE-39", "Code39", "CODE-39"},
    {"ean13", "123456789012", "EAN-13", "EAN-13", "1234567890128"},
    {"ean8", "123456789012", "EAN-8", "EAN-8", "12345670"},
    {"itf", "123456789012", "I2/5", "ITF", "123456789012"},
};

// Both decoders find exactly this symbol in the picture (zbar only where it is built in; zxing-cpp
// is a test dependency and always there). enlarge: the picture is read that many times larger.
// The layer has no quiet zone of its own (its white is cropped away), so the picture gets 40
// pixels of white around it: zxing-cpp wants half a Code 39 character of it, 31 pixels at 200 %.
void expect_both_read(const Image& picture, const Symbol& s, const std::string& what, int enlarge) {
    const Image seen = test::enlarge_nearest(test::tag_threshold(picture), enlarge);
    const int margin = 40 * enlarge;
    ASSERT_TRUE(test::have_zxing()) << "built without zxing-cpp (libzxing-dev)";
    const auto zx = test::zxing_decode(seen, margin);
    EXPECT_TRUE(zx.size() == 1 && zx[0].symbology == s.zxing_name && zx[0].data == s.data)
        << "zxing-cpp: " << what << ": " << (zx.empty() ? "nothing" : zx[0].symbology + " " + zx[0].data);
    if (!test::have_zbar()) return;
    const auto zb = test::zbar_decode(seen, margin);
    EXPECT_TRUE(zb.size() == 1 && zb[0].symbology == s.zbar_name && zb[0].data == s.data)
        << "zbar: " << what << ": " << (zb.empty() ? "nothing" : zb[0].symbology + " " + zb[0].data);
}

class Barcode : public ::testing::Test {
protected:
    void SetUp() override {
        if (!components().barcode_generator) GTEST_SKIP() << "built without Zint";
    }
    FontEnv fonts;
};

// ---- minimum width scale -------------------------------------------------------------------

TEST(BarcodeMinWidth, FromNaturalWidth) {
    struct Row {
        const char* type;
        int natural;
        int want;
    };
    const Row rows[] = {
        {"code128", 300, 57},  // 168 / 300 * 100 lies just above 56 in double precision
        {"ean13", 250, 50},    // exactly 125 pixels
        {"code128", 60, 74},   // the absolute minimum of 44 pixels
        {"ean8", 182, 48},     // round(87.36) = 87
        {"itf", 173, 44},      // round(76.12) = 76
        {"code39", 267, 47},   // round(122.82) = 123
        {"CODE39", 267, 47},   // the table is looked up in lower case
        {"qr", 60, 74},        // a name the table lacks uses the Code 128 row
        {"ean13", 1, 4200},    // 42 pixels of a 1-pixel code
        {"ean13", 0, 4200},    // the base is at least 1
    };
    for (const Row& r : rows) {
        Record rec = barcode(r.type, "123456789012");
        EXPECT_EQ(get_barcode_min_width_scale(rec, r.natural), r.want) << r.type << " " << r.natural;
    }
}

TEST_F(Barcode, MinWidthOfRecordsAndRendererMinimumBarWidth) {
    // "ABCDE" in Code 128 is 90 modules: 276 pixels of bars plus two 12-pixel quiet zones.
    const BarcodeSizes z = sizes(barcode("code128", "ABCDE"));
    EXPECT_EQ(z.natural_w, 300);
    EXPECT_EQ(z.min_width_scale, 57);
    EXPECT_EQ(z.min_bar_width, 171);  // 300 * 0.57 rounded

    // Without a natural width the record is measured with 0.2 mm modules and, for Code 39, with
    // the check character; nothing to draw gives 8.
    EXPECT_EQ(get_barcode_min_width_scale(barcode("code128", "   ")), 8);
    EXPECT_EQ(get_barcode_min_width_scale(barcode("ean13", "12345678901")), 8);
    EXPECT_EQ(get_barcode_min_width_scale(barcode("itf", "123")), 8);
    const int ean = get_barcode_min_width_scale(barcode("ean13", "123456789012"));
    EXPECT_EQ(ean, 50);  // 95 modules -> 224 + 24 = 248 pixels, half of it is 124
    // A Code 39 check character adds 13 modules to the measured width, which moves the
    // rounding: CODE39 without it would be 267 pixels wide and give 47.
    EXPECT_EQ(get_barcode_min_width_scale(barcode("code39", "CODE39")), 46);
}

// ---- content preparation -------------------------------------------------------------------

TEST(BarcodePrepare, Table) {
    struct Row {
        const char* content;
        const char* type;
        std::optional<std::string> want;
    };
    const Row rows[] = {
        {"1234567890123", "ean13", "123456789012"},  // cut to 12, the check digit is Zint's
        {"123456789012", "ean13", "123456789012"},
        {"12345678901", "ean13", std::nullopt},
        {"4 006381-333931", "ean13", "400638133393"},  // digits picked out of mixed text
        {"1234567", "ean8", "1234567"},
        {"12345678", "ean8", "1234567"},
        {"123456", "ean8", std::nullopt},
        {"a1b2c3d4", "itf", "1234"},
        {"12", "itf", "12"},
        {"123", "itf", std::nullopt},
        {"1", "itf", std::nullopt},
        {"", "itf", std::nullopt},
        {"hello world", "code128", "hello world"},  // other names: unchanged
        {"12345", "EAN13", "12345"},                // the type name is taken exactly as stored
        {"x", "whatever", "x"},
    };
    for (const Row& r : rows) {
        const auto got = barcode_prepare(r.content, r.type);
        if (!r.want) {
            EXPECT_FALSE(got) << r.content << " " << r.type;
            continue;
        }
        ASSERT_TRUE(got) << r.content << " " << r.type;
        EXPECT_EQ(got->content, *r.want);
        EXPECT_EQ(got->type, r.type);
    }
}

TEST_F(Barcode, NothingDrawnForUnusableContent) {
    for (const auto& [type, content] : std::vector<std::pair<std::string, std::string>>{{"code128", ""},
                                                                                        {"code128", " \t\n"},
                                                                                        {"ean13", "12345678901"},
                                                                                        {"ean8", "123456"},
                                                                                        {"itf", "123"},
                                                                                        {"itf", "x"}}) {
        Record rec = barcode(type, content);
        EXPECT_FALSE(render_barcode_object(rec)) << type << " '" << content << "'";
        EXPECT_EQ(get_object_base_size(rec), (std::pair<int, int>{1, 1}));
    }
    Record no_content = make_barcode_record();
    no_content.erase("content");
    EXPECT_FALSE(render_barcode_object(no_content));
}

// ---- natural size and scaling ---------------------------------------------------------------

TEST_F(Barcode, NaturalSizesOfTheDefaults) {
    // 300 dpi, 1 mm quiet zones (12 px) and margins, 12 mm bars (142 px).
    struct Row {
        const char* type;
        const char* content;
        int w;
    };
    const Row rows[] = {
        {"code128", "123456789012", 334},  // 101 modules of 0.26 mm = 310 px
        {"code39", "CODE39", 267},         // 103 modules of 0.2 mm = 243 px
        {"ean13", "123456789012", 248},    // 95 modules = 224 px
        {"ean8", "123456789012", 182},     // 67 modules = 158 px
        {"itf", "123456789012", 300},      // 117 modules = 276 px
    };
    for (const Row& r : rows) {
        const BarcodeSizes z = sizes(barcode(r.type, r.content));
        EXPECT_EQ(z.natural_w, r.w) << r.type;
        EXPECT_EQ(z.natural_h, 166) << r.type;
    }
}

TEST_F(Barcode, WidthAndHeightInterpolation) {
    Record rec = barcode("code128", "123456789012");
    const BarcodeSizes natural = [&] {
        Record r = rec;
        r["width_scale"] = 100;
        r["height_scale"] = 100;
        return sizes(r);
    }();
    ASSERT_EQ(natural.target_w, natural.natural_w);
    ASSERT_EQ(natural.target_h, natural.natural_h);

    auto with = [&](const char* key, Record::value_type v) {
        Record r = rec;
        r[key] = v;
        return sizes(r);
    };
    // The creation default 18 lies below every minimum: the minimum bar width.
    EXPECT_EQ(with("width_scale", 18).target_w, natural.min_bar_width);
    EXPECT_EQ(with("width_scale", natural.min_width_scale).target_w, natural.min_bar_width);
    EXPECT_EQ(with("width_scale", 200).target_w, 2 * natural.natural_w);
    EXPECT_EQ(with("width_scale", 150).target_w, 501);  // 334 * 1.5
    // Half-way between the minimum scale and 100 % lies half-way between the two widths.
    const int mid_scale = (natural.min_width_scale + 100) / 2;  // 56 -> 78
    const double t = (mid_scale - natural.min_width_scale) / double(100 - natural.min_width_scale);
    EXPECT_EQ(with("width_scale", mid_scale).target_w,
              std::nearbyint(natural.min_bar_width + (natural.natural_w - natural.min_bar_width) * t));

    EXPECT_EQ(with("height_scale", 12).target_h, 12);
    EXPECT_EQ(with("height_scale", -40).target_h, 12);
    EXPECT_EQ(with("height_scale", 30).target_h, 44);  // 12 + 154 * 18 / 88 = 43.5 -> 44 (even)
    EXPECT_EQ(with("height_scale", 200).target_h, 332);

    // Without width_scale the record's scale is read, and 100 without either.
    Record old = rec;
    old.erase("width_scale");
    old["scale"] = 200;
    EXPECT_EQ(sizes(old).target_w, 2 * natural.natural_w);
    old.erase("scale");
    EXPECT_EQ(sizes(old).target_w, natural.natural_w);
}

TEST_F(Barcode, LayerIsTheCroppedBars) {
    Record rec = barcode("code128", "123456789012");
    rec["show_text"] = false;
    rec["height_scale"] = 100;

    rec["width_scale"] = 100;
    const Layer natural = render(rec);
    EXPECT_EQ(natural.image.width(), 310);   // quiet zones cropped away
    EXPECT_EQ(natural.image.height(), 142);  // margins cropped away
    EXPECT_EQ(natural.bbox, (BBox{54, 24, 54 + 310, 24 + 142}));
    Record unplaced = rec;
    unplaced.erase("x");
    unplaced.erase("y");
    EXPECT_EQ(render(unplaced).bbox, (BBox{0, 0, 310, 142}));

    rec["width_scale"] = 200;
    rec["height_scale"] = 200;
    const Layer twice = render(rec);
    EXPECT_EQ(twice.image.width(), 620);
    EXPECT_EQ(twice.image.height(), 284);
    // Edges sit within a pixel of their exact place along the whole code (no drift from
    // rounding module by module): 3.07 pixels per module at 100 %, 6.14 at 200 %.
    const double module_px = 0.26 * 300 / 25.4;
    for (const auto& [img, m] : {std::pair{&natural.image, module_px}, std::pair{&twice.image, 2 * module_px}}) {
        int x = 0, edges = 0;
        for (const auto& [ink, len] : runs(*img, 0, [](Rgba c) { return c.a == 255; })) {
            x += len;
            const double exact = std::round(x / m) * m;
            EXPECT_LE(std::abs(x - exact), 1.0) << "edge at " << x << " of " << img->width();
            ++edges;
        }
        EXPECT_GT(edges, 50);
    }

    // 12 % height: 12 rows of the 166-row raster, the rows sampled on the bars stay.
    rec["width_scale"] = 100;
    rec["height_scale"] = 12;
    EXPECT_EQ(render(rec).image.height(), 10);
}

TEST_F(Barcode, ThinModulesBecomeWholePixels) {
    // At the creation default width a module would be 1.0 to 1.8 pixels wide, too thin to keep
    // its proportions on a 1-bit display; each module then gets the same whole number of
    // pixels, rounded down so the bars stay within the target width, and every bar and space is
    // a multiple of it. From 2.3 pixels per module on the modules keep their fractional width.
    struct Row {
        const char* type;
        const char* content;
        int width_scale;
        int modules;
        int px;
    };
    const Row rows[] = {
        {"code128", "123456789012", 18, 101, 1},  // 3.07 px * 187 / 334 = 1.72 -> 1
        {"code128", "123456789012", 69, 101, 2},  // target 230: 3.07 px * 230 / 334 = 2.11 -> 2
        {"code39", "CODE39", 18, 103, 1},        {"ean13", "123456789012", 18, 95, 1},
        {"ean8", "123456789012", 18, 67, 1},     {"itf", "123456789012", 18, 117, 1},
    };
    for (const Row& r : rows) {
        Record rec = barcode(r.type, r.content);
        rec["show_text"] = false;
        rec["width_scale"] = r.width_scale;
        const Layer l = render(rec);
        EXPECT_EQ(l.image.width(), r.modules * r.px) << r.type << " " << r.width_scale;
        EXPECT_LE(l.image.width(), sizes(rec).target_w) << r.type << " " << r.width_scale;
        for (const auto& [ink, len] : runs(l.image, 0, [](Rgba c) { return c.a == 255; }))
            EXPECT_EQ(len % r.px, 0) << r.type << " " << r.width_scale;
    }
}

// ---- text line -----------------------------------------------------------------------------

// The text line as the renderer must draw it: `text` in the font of that size, opaque ink.
Image expected_text(const std::string& text, int size, Rgba ink) {
    const auto font = get_font(size, "Arial");
    const std::u32string u = utf8_to_u32(text);
    const TextBox box = font->measure(u);
    Image img(std::max(1, box.right - box.left), std::max(1, box.bottom - box.top), PixelFormat::RGBA,
              TRANSPARENT_BLACK);
    font->draw(img, 0, -box.top, u, ink);
    return img;
}

// The text image is found at the bottom of the layer, centred.
Image text_part(const Image& layer, const Image& like) {
    const int x = (layer.width() - like.width()) / 2;
    return crop(layer, Rect{x, layer.height() - like.height(), x + like.width(), layer.height()});
}

TEST_F(Barcode, EanTextLineShowsZintsCheckDigit) {
    struct Row {
        const char* type;
        const char* content;
        const char* line;
    };
    const Row rows[] = {
        {"ean13", "123456789012", "1234567890128"},
        {"ean13", "1234567890120", "1234567890128"},  // a typed, wrong check digit is replaced
        {"ean8", "1234567", "12345670"},
        {"itf", "12-34-56", "123456"},
        {"code39", "CODE 39", "CODE 39"},
    };
    for (const Row& r : rows) {
        Record rec = barcode(r.type, r.content);
        const Layer l = render(rec);
        const Image want = expected_text(r.line, 12, OPAQUE_BLACK);
        EXPECT_EQ(text_part(l.image, want), want) << r.type << " " << r.content;
        // Bars, a 3-pixel gap, then the text.
        EXPECT_EQ(l.image.height(), bar_rows(l.image, OPAQUE_BLACK) + 3 + want.height()) << r.type;
    }
}

TEST_F(Barcode, TextSizeHasAFloorOfEight) {
    Record rec = barcode("ean13", "123456789012");
    rec["text_size"] = 6;
    const Layer six = render(rec);
    rec["text_size"] = 8;
    const Layer eight = render(rec);
    rec["text_size"] = 12;
    const Layer twelve = render(rec);
    EXPECT_EQ(six.image, eight.image);
    EXPECT_LT(eight.image.height(), twelve.image.height());
    const Image want = expected_text("1234567890128", 8, OPAQUE_BLACK);
    EXPECT_EQ(text_part(six.image, want), want);
}

TEST_F(Barcode, TextWiderThanTheBars) {
    Record rec = barcode("ean8", "1234567");
    rec["text_size"] = 40;
    rec["background_mode"] = "white";
    const Layer l = render(rec);
    const Image want = expected_text("12345670", 40, OPAQUE_BLACK);
    ASSERT_GT(want.width(), 67);
    EXPECT_EQ(l.image.width(), want.width());
    // The 67-pixel bars sit in the middle, an odd remainder goes to the right.
    const auto [a, b] = ink_span(l.image, 0, OPAQUE_BLACK);
    EXPECT_EQ(b - a + 1, 67);
    EXPECT_EQ(a, (want.width() - 67) / 2);
    // White background everywhere the bars and text leave free, also beside the bars.
    EXPECT_EQ(l.image.get(0, 0), OPAQUE_WHITE);
    EXPECT_EQ(l.image.get(l.image.width() - 1, 0), OPAQUE_WHITE);
}

TEST_F(Barcode, ShowTextOff) {
    Record rec = barcode("ean13", "123456789012");
    rec["show_text"] = false;
    const Layer bars_only = render(rec);
    EXPECT_EQ(bar_rows(bars_only.image, OPAQUE_BLACK), bars_only.image.height());
    EXPECT_EQ(bars_only.image.width(), 95);
}

// ---- colours -------------------------------------------------------------------------------

TEST_F(Barcode, InkAndBackground) {
    struct Row {
        const char* mode;
        bool invert;
        Rgba ink, background;
    };
    const Row rows[] = {
        {"transparent", false, OPAQUE_BLACK, TRANSPARENT_BLACK},
        {"transparent", true, OPAQUE_WHITE, TRANSPARENT_BLACK},
        {"white", false, OPAQUE_BLACK, OPAQUE_WHITE},
        {"black", true, OPAQUE_WHITE, OPAQUE_BLACK},
        {"sparkly", false, OPAQUE_BLACK, TRANSPARENT_BLACK},  // anything else is transparent
    };
    for (const Row& r : rows) {
        Record rec = barcode("code128", "123456789012");
        rec["background_mode"] = r.mode;
        rec["invert"] = r.invert;
        rec["show_text"] = false;
        const Layer l = render(rec);
        int ink = 0, bg = 0, other = 0;
        for (int y = 0; y < l.image.height(); ++y)
            for (int x = 0; x < l.image.width(); ++x) {
                const Rgba c = l.image.get(x, y);
                c == r.ink ? ++ink : c == r.background ? ++bg : ++other;
            }
        EXPECT_GT(ink, 0) << r.mode;
        EXPECT_GT(bg, 0) << r.mode;
        EXPECT_EQ(other, 0) << r.mode << " " << r.invert;

        // With the text line, its anti-aliased pixels are the ink colour at partial alpha
        // (transparent) or blended with the background (opaque).
        rec["show_text"] = true;
        const Layer t = render(rec);
        const Image want = expected_text("123456789012", 12, r.ink);
        if (r.background.a == 0) {
            EXPECT_EQ(text_part(t.image, want), want) << r.mode;
        }
        EXPECT_EQ(t.image.get(t.image.width() - 1, t.image.height() - 1), r.background) << r.mode;
    }
}

// ---- rotation ------------------------------------------------------------------------------

TEST_F(Barcode, RotationFillAndQuarterTurns) {
    Record rec = barcode("ean13", "123456789012");
    const Layer flat = render(rec);
    const int w = flat.image.width(), h = flat.image.height();

    rec["rotation"] = 45.0;
    for (const auto& [mode, corner] : std::vector<std::pair<std::string, Rgba>>{
             {"black", OPAQUE_BLACK}, {"white", OPAQUE_WHITE}, {"transparent", TRANSPARENT_WHITE}}) {
        rec["background_mode"] = mode;
        const Layer l = render(rec);
        EXPECT_GT(l.image.width(), w);
        EXPECT_EQ(l.image.get(0, 0), corner) << mode;
        EXPECT_EQ(l.image.get(l.image.width() - 1, l.image.height() - 1), corner) << mode;
        EXPECT_EQ(l.bbox, (BBox{54, 24, 54 + l.image.width(), 24 + l.image.height()}));
    }

    // A quarter turn counter-clockwise moves pixel (x, y) to (y, w - 1 - x); nothing is filled.
    rec["background_mode"] = "black";
    const Layer black_flat = [&] {
        Record r = rec;
        r["rotation"] = 0.0;
        return render(r);
    }();
    rec["rotation"] = 90.0;
    const Layer q = render(rec);
    ASSERT_EQ(q.image.width(), h);
    ASSERT_EQ(q.image.height(), w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(q.image.get(y, w - 1 - x), black_flat.image.get(x, y));
}

TEST_F(Barcode, BaseSizeIgnoresRotation) {
    Record rec = barcode("code128", "123456789012");
    const Layer flat = render(rec);
    const std::pair<int, int> want{flat.image.width(), flat.image.height()};
    for (double a : {0.0, 33.0, 90.0, 180.0, 271.5}) {
        rec["rotation"] = a;
        EXPECT_EQ(get_object_base_size(rec), want) << a;
    }
    const Record before = rec;
    get_object_base_size(rec);
    EXPECT_EQ(rec, before);
}

// ---- unknown names, errors, missing generator -----------------------------------------------

TEST_F(Barcode, UnknownTypeIsCode128WithNarrowModules) {
    Record known = barcode("code128", "123456789012");
    Record unknown = barcode("upc", "123456789012");
    known["width_scale"] = unknown["width_scale"] = 100;
    known["show_text"] = unknown["show_text"] = false;
    // Same 101 modules: 0.2 mm is 2.36 px, against 3.07 px at 0.26 mm.
    EXPECT_EQ(render(known).image.width(), 310);
    EXPECT_EQ(render(unknown).image.width(), 239);
    EXPECT_EQ(get_barcode_min_width_scale(unknown), get_barcode_min_width_scale(known));
    EXPECT_EQ(get_barcode_min_width_scale(unknown, 300), 57);
    expect_both_read(test::over_white(render(unknown).image), SYMBOLS[0], "unknown type", 2);
}

TEST_F(Barcode, RefusedContentFailsWithGermanError) {
    struct Row {
        const char* type;
        const char* content;
        const char* says;
    };
    const Row rows[] = {
        {"code39", "Code39", "Code 39: Das Zeichen „o“"},  // Zint would upper-case it silently
        {"code39", "A*B", "Code 39: Das Zeichen „*“"},
        {"code128", "Preis 5 €", "Code 128: Das Zeichen „€“"},
        {"code128", "日本", "Code 128"},
        {"mystery", "€", "Code 128"},
    };
    for (const Row& r : rows) {
        Record rec = barcode(r.type, r.content);
        const Record before = rec;
        try {
            render_barcode_object(rec);
            ADD_FAILURE() << r.content << " rendered";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("Barcode-Inhalt ungültig für ") + r.says),
                      std::string::npos)
                << e.what();
        }
        EXPECT_THROW(get_barcode_min_width_scale(rec), Error) << r.content;
        EXPECT_EQ(rec, before);
    }
    // Latin-1 is fine for Code 128.
    EXPECT_TRUE(render_barcode_object(barcode("code128", "Größe")));
}

TEST_F(Barcode, HugeScalesFailBeforeAllocating) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, double>>{
             {"width_scale", 1e7}, {"height_scale", 1e7}, {"width_scale", 1e300}}) {
        Record rec = barcode("code128", "123456789012");
        rec[key] = value;
        const Record before = rec;
        try {
            render_barcode_object(rec);
            ADD_FAILURE() << key << " " << value << " rendered";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("zu groß"), std::string::npos) << e.what();
        }
        EXPECT_EQ(rec, before);
    }
}

// Runs in builds without Zint too, where this is the normal state.
TEST(BarcodeOff, WithoutGenerator) {
    struct Restore {
        Components saved = components();
        ~Restore() { components() = saved; }
    } restore;
    components().barcode_generator = false;
    Record rec = barcode("ean13", "123456789012");
    EXPECT_FALSE(render_barcode_object(rec));
    EXPECT_FALSE(barcode_sizes(rec));
    EXPECT_EQ(get_barcode_min_width_scale(rec), 8);
    EXPECT_EQ(get_barcode_min_width_scale(barcode("code39", "lower case")), 8);
    EXPECT_EQ(get_object_base_size(rec), (std::pair<int, int>{1, 1}));
}

// ---- read back with zbar and zxing-cpp ---------------------------------------------------------

// Every symbology at its creation defaults and at 100 % and 200 % width, at the four quarter
// turns, read back from what the tag would show: the composed 296 x 128 picture after the tag's
// 1-bit threshold, enlarged for the decoder. Where the layer does not fit on the display (Code
// 128 from 100 % on, and turned codes taller than 128 pixels) the layer itself, composited over
// white and thresholded the same way, is read instead - what a larger display would show.
TEST_F(Barcode, DecodersReadBackEverySymbology) {
    int on_display = 0, layer_only = 0;
    for (const Symbol& s : SYMBOLS) {
        for (int width_scale : {18, 100, 200}) {
            for (double rotation : {0.0, 90.0, 180.0, 270.0}) {
                Record rec = barcode(s.type, s.content);
                rec["width_scale"] = width_scale;
                rec["rotation"] = rotation;
                const Layer l = render(rec);
                const int w = l.image.width(), h = l.image.height();
                Image seen;
                if (w <= DISPLAY_W && h <= DISPLAY_H) {
                    // Where it sits by default if it fits there, else centred.
                    if (l.bbox.x2 > DISPLAY_W || l.bbox.y2 > DISPLAY_H) {
                        rec["x"] = (DISPLAY_W - w) / 2;
                        rec["y"] = (DISPLAY_H - h) / 2;
                    }
                    seen = test::compose_one(rec);
                    ++on_display;
                } else {
                    seen = test::over_white(l.image);
                    ++layer_only;
                }
                expect_both_read(seen, s,
                                 std::string(s.type) + " width " + std::to_string(width_scale) + " turned " +
                                     std::to_string(int(rotation)) + " (" + std::to_string(w) + " x " +
                                     std::to_string(h) + ")",
                                 3);
            }
        }
    }
    // Every creation-default code fits the display, flat and turned a quarter (4 x 5 of the 60).
    EXPECT_GE(on_display, 20);
    RecordProperty("on_display", on_display);
    RecordProperty("layer_only", layer_only);
}

// Between the minimum and twice the natural width every width a resize drag can produce must
// still read: the module rounding is where codes break.
TEST_F(Barcode, DecodersReadBackAcrossAllWidths) {
    for (const Symbol& s : SYMBOLS) {
        Record rec = barcode(s.type, s.content);
        rec["show_text"] = false;
        rec["height_scale"] = 12;
        const int min_scale = sizes(rec).min_width_scale;
        for (int width_scale = min_scale; width_scale <= 200; ++width_scale) {
            rec["width_scale"] = width_scale;
            expect_both_read(test::over_white(render(rec).image), s,
                             std::string(s.type) + " at " + std::to_string(width_scale), 2);
        }
    }
}

// At the minimum width the bars are never wider than the target width (whole-pixel modules are
// rounded down), so a code placed where it fits by that width stays on the display and reads.
// Rounded up, the 1.72-pixel modules of Code 128 became 2: a ten-character code at x = 20 was
// 290 pixels wide (its target 267) and ran off the display, and a three-character one turned a
// quarter was 136 pixels tall (its target 130).
TEST_F(Barcode, AtTheMinimumWidthCodesFitTheirTargetWidthAndReadOnTheDisplay) {
    struct Case {
        Symbol symbol;
        int x, y;
        double rotation;
        int target_w;  // the minimum bar width: natural width x minimum width scale, rounded
        int bars_w;    // modules x 1 pixel
    };
    const Case cases[] = {
        // 145 modules: 469 px natural, 57 % of it
        {{"code128", "ABCDEFGHIJ", "CODE-128", "Code128", "ABCDEFGHIJ"}, 20, 20, 0.0, 267, 145},
        // 68 modules: 233 px natural, 56 % of it
        {{"code128", "ABC", "CODE-128", "Code128", "ABC"}, 100, 5, 90.0, 130, 68},
        {{"code128", "ABC", "CODE-128", "Code128", "ABC"}, 100, 5, 270.0, 130, 68},
        {SYMBOLS[0], 20, 20, 0.0, 187, 101},
        {SYMBOLS[1], 20, 20, 0.0, 137, 116},
        {SYMBOLS[2], 20, 20, 0.0, 124, 95},
        {SYMBOLS[3], 20, 20, 0.0, 87, 67},
        {SYMBOLS[4], 20, 20, 0.0, 132, 117},
    };
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.symbol.type) + " " + c.symbol.content + " turned " + std::to_string(int(c.rotation));
        Record rec = barcode(c.symbol.type, c.symbol.content);
        ASSERT_EQ(rec["width_scale"], 18);  // the creation default, below every minimum
        rec["x"] = c.x;
        rec["y"] = c.y;
        const BarcodeSizes z = sizes(rec);
        EXPECT_EQ(z.target_w, z.min_bar_width) << what;
        EXPECT_EQ(z.target_w, c.target_w) << what;
        Record bars_only = rec;
        bars_only["show_text"] = false;
        const int bars_w = render(bars_only).image.width();
        EXPECT_EQ(bars_w, c.bars_w) << what;
        EXPECT_LE(bars_w, z.target_w) << what;

        rec["rotation"] = c.rotation;
        const Layer l = render(rec);
        EXPECT_LE(l.bbox.x2, DISPLAY_W) << what;
        EXPECT_LE(l.bbox.y2, DISPLAY_H) << what;
        expect_both_read(test::compose_one(rec), c.symbol, what, 3);
    }
}

}  // namespace
}  // namespace vellora
