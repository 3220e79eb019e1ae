// What a render context keeps between refreshes: the results stay those of a fresh render, a
// drag redoes only what it changes, changed files are picked up, memory stays bounded, and a
// composition past the work bound fails with a German message before the work is done.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "document/document.h"
#include "raster/image.h"
#include "render/context.h"
#include "render/render.h"
#include "render/text.h"
#include "support/font_env.h"
#include "support/test_support.h"

namespace vellora {
namespace {

using test::FontEnv;

Record with(Record r, const std::string& id, std::initializer_list<std::pair<const char*, Record>> values) {
    r["id"] = id;
    for (const auto& [k, v] : values) r[k] = v;
    return r;
}

Bytes png_of(int w, int h, Rgba colour) {
    Image img(w, h, PixelFormat::RGBA, colour);
    for (int y = 0; y < h; ++y) img.set(y % w, y, OPAQUE_BLACK);  // a diagonal, so it is not blank
    return encode_png(img);
}

// An uncompressed 24-bit BMP of one grey level: its length depends only on the size.
Bytes bmp_of(int w, int h, std::uint8_t grey) {
    const int row = (w * 3 + 3) / 4 * 4;
    const std::uint32_t size = 54 + static_cast<std::uint32_t>(row * h);
    Bytes b(size, 0);
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, size, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(w), 4);
    put(22, static_cast<std::uint32_t>(h), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < h; ++y) std::fill_n(b.begin() + 54 + y * row, w * 3, grey);
    return b;
}

using test::write_bytes;

void expect_same(const RenderResult& got, const RenderResult& want) {
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) return;
    EXPECT_EQ(got->bbox, want->bbox);
    EXPECT_TRUE(got->image == want->image);
}

// A label with every kind, for the drag tests.
Document label(const Bytes& picture) {
    Document d;
    Record pic = make_image_record("", 40, 30);
    pic["image_src"] = make_binary(picture);
    pic["scale"] = 50;
    d.add(pic);
    d.add(make_rect_record());
    d.add(make_qr_record());
    d.add(make_barcode_record());
    Record t = make_text_record(d);
    t["text"] = "Preis\n1,99 €";
    d.add(t);
    return d;
}

TEST(RenderContext, KeptResultsEqualFreshRendersBitForBit) {
    FontEnv fonts;
    const Bytes picture = png_of(40, 30, {200, 120, 40, 255});
    const Record text = make_text_record(Document{});
    std::vector<Record> records = {
        with(text, "t1", {{"text", "Vellora Äpfel"}, {"font_size", 22}}),
        with(text, "t2", {{"text", "Vellora Äpfel"}, {"font_size", 40}, {"bold", true}, {"align", "zentriert"}}),
        with(text, "t3",
             {{"text", "Zwei\nZeilen"},
              {"font_size", 22},
              {"italic", true},
              {"rotation", 33.0},
              {"background_mode", "black"},
              {"text_color_mode", "white"},
              {"underline", true}}),
        with(text, "t4", {{"text", "Mono"}, {"font_name", "Courier New"}, {"font_size", 17}, {"strike", true}}),
        with(make_rect_record(), "r1", {{"rotation", 45.0}, {"stroke_mode", "white"}, {"fill_mode", "grau"}}),
        with(make_qr_record(), "q1", {{"rotation", 90.0}, {"background_mode", "white"}}),
        with(make_barcode_record(), "b1", {{"barcode_type", "ean13"}, {"rotation", 12.0}, {"background_mode", "nix"}}),
        with(make_image_record("", 40, 30), "i1",
             {{"image_src", make_binary(picture)}, {"scale", 150}, {"invert", true}}),
    };
    RenderContext ctx;
    // Twice round, so the second round comes from what the first kept; sizes of one font file
    // alternate, which shares the file between them.
    for (int round = 0; round < 2; ++round)
        for (const Record& r : records) {
            SCOPED_TRACE(r["id"].get<std::string>() + " round " + std::to_string(round));
            expect_same(ctx.render(r), render_object(r));
            EXPECT_EQ(get_object_base_size(ctx, r), get_object_base_size(r));
        }
    EXPECT_GE(ctx.counters().layer_hits, records.size());
    Document d;
    for (const Record& r : records) d.add(r);
    std::vector<std::pair<std::string, BBox>> kept_boxes, fresh_boxes;
    EXPECT_TRUE(ctx.compose(d, &kept_boxes) == compose_document(d, &fresh_boxes));
    EXPECT_EQ(kept_boxes, fresh_boxes);
}

TEST(RenderContext, DragsRedoOnlyWhatTheyChange) {
    FontEnv fonts;
    Document d = label(png_of(40, 30, OPAQUE_WHITE));
    RenderContext ctx;
    ctx.compose(d, nullptr);
    const std::uint64_t built = ctx.counters().flat_layers_built;
    EXPECT_EQ(built, d.objects.size());

    // Move: every object somewhere else, nothing rendered again.
    for (Record& r : d.objects) r["x"] = read_int(r, "x", 0) + 7;
    EXPECT_TRUE(ctx.build_current_image(d) == build_current_image(d));
    EXPECT_EQ(ctx.counters().flat_layers_built, built);

    // Resize: only the dragged text again.
    Record& text = d.objects.back();
    text["font_size"] = 30;
    EXPECT_TRUE(ctx.build_current_image(d) == build_current_image(d));
    EXPECT_EQ(ctx.counters().flat_layers_built, built + 1);

    // Rotate (keep-centre, then the refresh): the flat layer is turned, not drawn again.
    Record& rect = d.objects[1];
    const std::uint64_t turned = ctx.counters().layers_turned;
    Record fresh = rect;
    set_object_rotation_keep_center(&fresh, 30.0);
    set_object_rotation_keep_center(ctx, &rect, 30.0);
    EXPECT_EQ(rect, fresh);
    EXPECT_TRUE(ctx.build_current_image(d) == build_current_image(d));
    EXPECT_EQ(ctx.counters().flat_layers_built, built + 1);
    EXPECT_EQ(ctx.counters().layers_turned, turned + 1);  // the refresh found the turned layer
}

TEST(RenderContext, ChangedFilesAndSettingsArePickedUp) {
    FontEnv fonts;
    RenderContext ctx;
    Record text = with(make_text_record(Document{}), "t", {{"text", "Wechsel"}});

    // The font file behind a name changes: another file (inode) under the same path.
    const RenderResult sans = ctx.render(text);
    std::filesystem::remove(fonts.dir() / "arial.ttf");
    fonts.link("arial.ttf", FontEnv::liberation_file("LiberationSerif-Regular.ttf"));
    const RenderResult serif = ctx.render(text);
    expect_same(serif, render_object(text));
    ASSERT_TRUE(sans && serif);
    EXPECT_FALSE(sans->image == serif->image);

    // The font folders are switched: the context follows the setting.
    std::filesystem::remove(fonts.dir() / "arial.ttf");
    const test::TempDir folder;
    std::filesystem::create_symlink(FontEnv::liberation_file("LiberationMono-Regular.ttf"), folder / "arial.ttf");
    set_font_search_dirs({folder.path()});
    expect_same(ctx.render(text), render_object(text));
    set_font_search_dirs({});  // back to none, as FontEnv left it

    // A picture file rewritten in place: the new bytes are drawn.
    const test::TempDir dir;
    const auto path = dir / "bild.png";
    write_bytes(path, png_of(20, 10, OPAQUE_WHITE));
    Record pic = with(make_image_record(path.string(), 20, 10), "p", {});
    const RenderResult first = ctx.render(pic);
    write_bytes(path, png_of(20, 16, OPAQUE_WHITE));
    const RenderResult second = ctx.render(pic);
    expect_same(second, render_object(pic));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->bbox.y2 - second->bbox.y1, 16);
    std::filesystem::remove(path);
    EXPECT_NE(test::error_of([&] { ctx.render(pic); }), "");  // gone is gone, not served from memory

    // Embedded bytes replaced by others of the same length (the old buffer freed, perhaps its
    // memory reused): the new picture is drawn.
    Record embedded = with(make_image_record("", 8, 4), "e", {{"image_src", make_binary(bmp_of(8, 4, 255))}});
    const RenderResult light = ctx.render(embedded);
    const Bytes dark = bmp_of(8, 4, 0);
    ASSERT_EQ(dark.size(), embedded["image_src"].get_binary().size());
    embedded["image_src"] = make_binary(dark);
    const RenderResult now = ctx.render(embedded);
    expect_same(now, render_object(embedded));
    ASSERT_TRUE(light && now);
    EXPECT_FALSE(light->image == now->image);

    // An optional component switched off draws nothing, as without the context.
    const Record qr = with(make_qr_record(), "q", {});
    ASSERT_TRUE(ctx.render(qr));
    components().qr_encoder = false;
    EXPECT_FALSE(ctx.render(qr));
    components().qr_encoder = Components::built_in().qr_encoder;
    EXPECT_TRUE(ctx.render(qr));
}

TEST(RenderContext, KeptLayersStayWithinTheBudgetLeastRecentlyUsedOut) {
    constexpr std::size_t budget = 1u << 20;
    RenderContext ctx(budget);
    Record rect = with(make_rect_record(), "r", {{"width", 200}, {"height", 100}});  // 80 kB each
    for (int i = 0; i < 40; ++i) {
        rect["height"] = 100 + i;
        ctx.render(rect);
        EXPECT_LE(ctx.kept_layer_bytes(), budget);
    }
    const std::uint64_t built = ctx.counters().flat_layers_built;
    ctx.render(rect);  // the most recent is kept
    EXPECT_EQ(ctx.counters().flat_layers_built, built);
    rect["height"] = 100;  // the first one went out long ago
    ctx.render(rect);
    EXPECT_EQ(ctx.counters().flat_layers_built, built + 1);

    // A composition of more layers than the budget holds keeps what fits rather than pushing out
    // its own first layers, so the next refresh still finds some.
    Document many;
    for (int i = 0; i < 40; ++i) many.add(with(make_rect_record(), "m" + std::to_string(i), {{"width", 200 + i}}));
    RenderContext small(budget);
    const Image first = small.build_current_image(many);
    const std::uint64_t after_first = small.counters().flat_layers_built;
    EXPECT_TRUE(small.build_current_image(many) == first);
    EXPECT_LE(small.counters().flat_layers_built - after_first, 40u - 10u);
    EXPECT_LE(small.kept_layer_bytes(), budget);

    // A layer larger than half the budget is drawn but not kept.
    Record big = with(make_rect_record(), "b", {{"width", 1000}, {"height", 1000}});
    expect_same(ctx.render(big), render_object(big));
    EXPECT_LE(ctx.kept_layer_bytes(), budget);
}

TEST(RenderContext, TooMuchWorkFailsBeforeItIsDoneAndAgainWhenKept) {
    // Four layers of 64 megapixels reach the bound exactly; a fifth is refused before it is built.
    Document d;
    for (int i = 0; i < 5; ++i) {
        Record r = with(make_rect_record(), "r" + std::to_string(i),
                        {{"width", 16000}, {"height", 4000}, {"x", -i}, {"y", 0}});
        d.add(r);
    }
    RenderContext ctx(512u << 20);
    const std::string message = test::error_of([&] { ctx.compose(d, nullptr); });
    EXPECT_NE(message.find("256 Megapixel"), std::string::npos) << message;
    EXPECT_EQ(ctx.counters().flat_layers_built, 3u);  // the fourth fits only without the objects' share
    EXPECT_LE(ctx.last_work(), MAX_COMPOSITION_PIXELS + 16000ull * 4000);
    // Kept layers count the same: the same layout fails the same way, the document is untouched.
    EXPECT_EQ(test::error_of([&] { ctx.compose(d, nullptr); }), message);
    EXPECT_EQ(d.objects.size(), 5u);
    EXPECT_EQ(read_int(d.objects[0], "width", 0), 16000);

    // Far too many objects fail at once, before any is drawn.
    Document many;
    for (int i = 0; i < 70000; ++i) {
        Record r = with(make_rect_record(), std::to_string(i), {{"width", 2}, {"height", 2}});
        many.objects.push_back(r);
        many.object_order.push_back(std::to_string(i));
    }
    RenderContext other;
    EXPECT_NE(test::error_of([&] { other.compose(many, nullptr); }).find("256 Megapixel"), std::string::npos);
    EXPECT_EQ(other.counters().flat_layers_built, 0u);
}

TEST(RenderContext, ContextsOnTwoThreadsRenderAlike) {
    FontEnv fonts;
    Document d = label(png_of(40, 30, OPAQUE_WHITE));
    const Image want = build_current_image(d);
    bool same[2] = {false, false};
    auto work = [&](int k) {
        RenderContext ctx;  // each thread its own, as a worker would hold one
        Document mine = d;
        bool ok = true;
        for (int i = 0; i < 20; ++i) {
            mine.objects.back()["font_size"] = 12 + (i + k) % 5;  // new sizes: faces made and dropped
            ok = ok && ctx.build_current_image(mine) == build_current_image(mine);
        }
        mine.objects.back()["font_size"] = d.objects.back()["font_size"];
        same[k] = ok && ctx.build_current_image(mine) == want;
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

TEST(RenderContext, ARealLabelStaysFarInsideTheBound) {
    FontEnv fonts;
    Document d = label(png_of(400, 300, OPAQUE_WHITE));
    for (int i = 0; i < 30; ++i) {
        Record t = make_text_record(d);
        t["text"] = "Zeile " + std::to_string(i);
        t["rotation"] = 3.0 * i;
        d.add(t);
    }
    RenderContext ctx;
    ctx.compose(d, nullptr);
    EXPECT_LT(ctx.last_work(), MAX_COMPOSITION_PIXELS / 50);
}

}  // namespace
}  // namespace vellora
