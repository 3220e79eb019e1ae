// What a dithered photo costs the editor: the dithered layer is kept like every layer, so a move
// drag dithers nothing and a change of its mode, tone or angle dithers once, and the preview
// composes what the export composes.
#include <cmath>

#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "render/render.h"

namespace vellora {
namespace {

using test::EditorFixture;

// A 4000 x 3000 grey photo stand-in: soft gradients with a fine texture.
Bytes twelve_megapixel_png() {
    Image img(4000, 3000, PixelFormat::L);
    for (int y = 0; y < img.height(); ++y) {
        std::uint8_t* row = img.pixel(0, y);
        for (int x = 0; x < img.width(); ++x)
            row[x] = static_cast<std::uint8_t>((x / 16 + y / 12 + ((x * 31) ^ (y * 17)) % 40) & 0xFF);
    }
    return encode_png(img);
}

TEST(DitheredPhoto, MoveDragDithersNothingAndAChangeDithersOnce) {
    EditorFixture f;
    Record pic = make_image_record("", 4000, 3000);
    pic["image_src"] = make_binary(twelve_megapixel_png());
    pic["scale"] = 5;  // 200 x 150 on the display
    pic["x"] = 40;
    pic["y"] = -10;
    pic["dither"] = "floyd-steinberg";
    const Record& rec = f.add(pic);
    const std::string id = f.selected();
    const RenderContext::Counters start = f.editor.render_context().counters();
    EXPECT_EQ(start.layers_dithered, 1u);

    const BBox box = f.editor.rendered_bboxes().at(id);
    const double cx = (box.x1 + box.x2) / 2.0, cy = (box.y1 + box.y2) / 2.0;
    f.down(cx, cy);
    for (int i = 1; i <= 40; ++i) f.drag(cx + i, cy + (i % 7) - 3);
    f.editor.on_preview_up();
    EXPECT_EQ(read_int(rec, "x", 0), 80);
    const RenderContext::Counters& after = f.editor.render_context().counters();
    EXPECT_EQ(after.layers_dithered, start.layers_dithered);
    EXPECT_EQ(after.flat_layers_built, start.flat_layers_built);
    EXPECT_EQ(after.pictures_decoded, start.pictures_decoded);
    EXPECT_GE(after.layer_hits, start.layer_hits + 40);
    // What the preview shows is what the export and the send compose.
    EXPECT_TRUE(f.editor.render_context().build_current_image(f.editor.document()) ==
                build_current_image(f.editor.document()));

    struct Change {
        const char* key;
        Record value;
    };
    const Change changes[] = {{"dither", "atkinson"}, {"dither", "ordered"}, {"brightness", 25},
                              {"contrast", -40},      {"invert", true},      {"background_mode", "black"}};
    for (const Change& c : changes) {
        SCOPED_TRACE(c.key);
        const std::uint64_t before = f.editor.render_context().counters().layers_dithered;
        f.editor.change([&](Document& d) {
            (*d.get_object(id))[c.key] = c.value;
            return false;
        });
        f.editor.update_preview();
        f.editor.update_preview();  // a second refresh finds it kept
        EXPECT_EQ(f.editor.render_context().counters().layers_dithered, before + 1);
    }

    // Turning: the keep-centre step and the refresh after it share one dithering.
    const std::uint64_t before = f.editor.render_context().counters().layers_dithered;
    f.editor.change([&](Document& d) {
        set_object_rotation_keep_center(f.editor.render_context(), d.get_object(id), 30.0);
        return true;
    });
    EXPECT_EQ(f.editor.render_context().counters().layers_dithered, before + 1);
    EXPECT_TRUE(f.editor.render_context().build_current_image(f.editor.document()) ==
                build_current_image(f.editor.document()));
}

}  // namespace
}  // namespace vellora
