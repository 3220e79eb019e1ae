// The preview refresh, the selection geometry and the drag state machine, driven with pointer
// positions as the preview widget sends them.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/arith.h"
#include "editor_fixture.h"
#include "file/layout_file.h"
#include "support/font_env.h"
#include "support/test_support.h"

namespace vellora {
namespace {

using test::EditorFixture;
using test::rect_at;

void expect_point(PointF p, double x, double y, const char* what) {
    EXPECT_NEAR(p.x, x, 1e-9) << what;
    EXPECT_NEAR(p.y, y, 1e-9) << what;
}

BBox box_of(EditorFixture& f, const std::string& id) { return f.editor.rendered_bboxes().at(id); }

TEST(PreviewRefresh, EmptyLayoutIsWhiteWithoutOverlay) {
    EditorFixture f;
    f.editor.update_preview();
    const Image& img = f.editor.preview_image();
    ASSERT_EQ(img.width(), PREVIEW_W);
    ASSERT_EQ(img.height(), PREVIEW_H);
    EXPECT_EQ(img.format(), PixelFormat::RGB);
    EXPECT_EQ(img, Image(PREVIEW_W, PREVIEW_H, PixelFormat::RGB, OPAQUE_WHITE));
    EXPECT_FALSE(f.editor.overlay());
    EXPECT_TRUE(f.editor.rendered_bboxes().empty());
    EXPECT_EQ(f.view.calls, std::vector<std::string>{"repaint"});
}

TEST(PreviewRefresh, PictureBoxesAndOverlayOfTheSelection) {
    EditorFixture f;
    const Record& r = f.add(rect_at(20, 20, 120, 60));
    const std::string id = r["id"];
    EXPECT_EQ(box_of(f, id), (BBox{20, 20, 140, 80}));
    // The black rectangle shows scaled: inside black, outside white.
    EXPECT_EQ(f.editor.preview_image().get(100, 60), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(f.editor.preview_image().get(300, 150), OPAQUE_WHITE);
    ASSERT_TRUE(f.editor.overlay());
    const Overlay& o = *f.editor.overlay();
    expect_point(o.corners[0], 20 * SCALE_X, 20 * SCALE_Y, "tl");
    expect_point(o.corners[2], 140 * SCALE_X, 80 * SCALE_Y, "br");
    expect_point(o.top_middle, 80 * SCALE_X, 20 * SCALE_Y, "top middle");
    expect_point(o.rotate, 80 * SCALE_X, 6 * SCALE_Y, "rotate");

    // An object that draws nothing has no box and no overlay, even while selected.
    Record blank = make_text_record(f.editor.document());
    blank["text"] = "   ";
    f.add(blank);
    EXPECT_FALSE(f.editor.overlay());
    EXPECT_EQ(f.editor.rendered_bboxes().size(), 1u);
}

TEST(PreviewRefresh, FailingRendererKeepsPictureBoxesAndOverlay) {
    test::TempDir dir;
    const auto path = dir / "pic.png";
    {
        Image img(40, 30, PixelFormat::RGB, OPAQUE_BLACK);
        const Bytes png = encode_png(img);
        write_file_atomically(path.string(), std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    }
    EditorFixture f;
    f.add(rect_at(0, 0, 10, 10));
    Record pic = make_image_record(path.string(), 40, 30);
    f.add(pic);
    const Image before = f.editor.preview_image();
    const auto boxes = f.editor.rendered_bboxes();
    const auto overlay = f.editor.overlay();
    ASSERT_TRUE(overlay);

    std::filesystem::remove(path);
    f.editor.change([&](Document& d) {
        d.objects.front()["x"] = 200;
        return false;
    });  // a change the refresh would show
    EXPECT_NE(test::error_of([&] { f.editor.update_preview(); }), "");
    EXPECT_EQ(f.editor.preview_image(), before);
    EXPECT_EQ(f.editor.rendered_bboxes(), boxes);
    EXPECT_EQ(f.editor.overlay()->corners[0].x, overlay->corners[0].x);
    // Pointer handlers swallow it, and the program goes on.
    EXPECT_NO_THROW(f.down(5, 5));
    EXPECT_NO_THROW(f.drag(7, 7));
    EXPECT_NO_THROW(f.editor.on_preview_up());
}

TEST(SelectionGeometry, RotatedRectangleCornersAndHandle) {
    EditorFixture f;
    Record r = rect_at(20, 20, 120, 60);
    r["rotation"] = 90.0;
    const std::string id = f.add(r)["id"];
    EXPECT_EQ(box_of(f, id), (BBox{20, 20, 80, 140}));
    const auto g = f.editor.get_selection_geometry(id);
    ASSERT_TRUE(g);
    expect_point(g->center, 50, 80, "centre");
    expect_point(g->corners[0], 20, 140, "tl");
    expect_point(g->corners[1], 20, 20, "tr");
    expect_point(g->corners[2], 80, 20, "br");
    expect_point(g->corners[3], 80, 140, "bl");
    expect_point(g->rotate, 6, 80, "rotate handle");
    expect_point(g->rotate_preview, 6 * SCALE_X, 80 * SCALE_Y, "rotate handle on the preview");
    expect_point(g->corners_preview[1], 20 * SCALE_X, 20 * SCALE_Y, "tr on the preview");

    EXPECT_FALSE(f.editor.get_selection_geometry_for(nullptr, BBox{}));
    EXPECT_FALSE(f.editor.get_selection_geometry_for(&r, std::nullopt));
    EXPECT_FALSE(f.editor.get_selection_geometry("no-such-id"));
}

TEST(Press, SelectsShowsFillsFocusesThenRefreshes) {
    EditorFixture f;
    const std::string a = f.add(rect_at(10, 10, 40, 40))["id"];
    f.add(rect_at(200, 60, 40, 40));
    f.down(20, 25);
    EXPECT_EQ(f.selected(), a);
    EXPECT_EQ(f.editor.drag_mode(), DragMode::move);
    EXPECT_EQ(f.editor.dragging_object_id(), a);
    EXPECT_EQ(f.view.take(), (std::vector<std::string>{"show rect", "fill rect", "focus", "repaint"}));

    // The grab offset keeps the point under the pointer fixed on the object.
    f.drag(100, 70);
    EXPECT_EQ(f.editor.document().get_object(a)->at("x"), 90);
    EXPECT_EQ(f.editor.document().get_object(a)->at("y"), 55);
    f.drag(-50, 500);  // off the display is allowed
    EXPECT_EQ(f.editor.document().get_object(a)->at("x"), -60);
    EXPECT_EQ(f.editor.document().get_object(a)->at("y"), 485);
    f.editor.on_preview_up();
    EXPECT_EQ(f.editor.drag_mode(), DragMode::none);
    EXPECT_FALSE(f.editor.dragging_object_id());
    EXPECT_EQ(f.selected(), a);
    f.drag(0, 0);
    EXPECT_EQ(f.editor.document().get_object(a)->at("x"), -60);
}

TEST(Drag, WorkPerMotionEvent) {
    // A move renders nothing again; a resize renders only the dragged object; a picture is
    // decoded once for the whole drag.
    test::FontEnv fonts;
    EditorFixture f;
    Record pic = make_image_record("", 60, 40);
    pic["image_src"] = make_binary(encode_png(Image(60, 40, PixelFormat::RGB, OPAQUE_BLACK)));
    f.add(pic);
    f.add(make_qr_record());
    Record text = make_text_record(f.editor.document());
    f.add(text);
    const std::string id = f.add(rect_at(150, 60, 50, 30))["id"];
    const RenderContext::Counters start = f.editor.render_context().counters();

    f.down(160, 70);
    for (int i = 0; i < 10; ++i) f.drag(161 + i, 70 - i);
    f.editor.on_preview_up();
    const RenderContext::Counters moved = f.editor.render_context().counters();
    EXPECT_EQ(moved.flat_layers_built, start.flat_layers_built);
    EXPECT_EQ(moved.pictures_decoded, start.pictures_decoded);
    EXPECT_EQ(f.editor.document().get_object(id)->at("x"), 160);

    const auto g = f.editor.get_selection_geometry(id);
    f.down_preview(g->corners_preview[2]);
    for (int i = 0; i < 10; ++i) f.drag(g->corners[2].x + 3 * (i + 1), g->corners[2].y + 2 * (i + 1));
    f.editor.on_preview_up();
    const RenderContext::Counters resized = f.editor.render_context().counters();
    EXPECT_LE(resized.flat_layers_built - moved.flat_layers_built, 10u);
    EXPECT_EQ(resized.pictures_decoded, start.pictures_decoded);
}

TEST(Press, HitTestRules) {
    // Boxes: back (50, 20, 150, 60), front (120, 11, 200, 40); a far-away third is selected.
    struct Case {
        const char* what;
        double px, py;       // preview coordinates
        std::string expect;  // "back", "front" or "far" (unchanged)
    };
    const Case cases[] = {
        {"right and bottom edges are inside", 150 * SCALE_X, 60 * SCALE_Y, "back"},
        {"one past the right edge", 151 * SCALE_X, 60 * SCALE_Y, "far"},
        {"left and top edges", 50 * SCALE_X, 20 * SCALE_Y, "back"},
        {"overlap: the front-most wins", 130 * SCALE_X, 30 * SCALE_Y, "front"},
        // 10.5 display pixels rounds to 10 (ties to even), above the front box's top at 11.
        {"a tie rounds to even (10.5 -> 10)", 180 * SCALE_X, 10.5 * SCALE_Y, "far"},
        {"a tie rounds to even (11.5 -> 12)", 180 * SCALE_X, 11.5 * SCALE_Y, "front"},
        {"empty canvas", 20 * SCALE_X, 100 * SCALE_Y, "far"},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        const std::string back = f.add(rect_at(50, 20, 100, 40))["id"];
        const std::string front = f.add(rect_at(120, 11, 80, 29))["id"];
        const std::string far = f.add(rect_at(260, 100, 20, 20))["id"];
        f.editor.on_preview_down(c.px, c.py);
        const std::string expect = c.expect == "back" ? back : c.expect == "front" ? front : far;
        EXPECT_EQ(f.selected(), expect) << c.what;
        if (c.expect == "far") {
            // Nothing hit: selection, panel and canvas stay; no drag.
            EXPECT_TRUE(f.view.calls.empty()) << c.what;
            EXPECT_EQ(f.editor.drag_mode(), DragMode::none) << c.what;
        }
    }
}

TEST(Press, DoublePressIsAPress) {
    EditorFixture f;
    const std::string a = f.add(rect_at(10, 10, 40, 40))["id"];
    f.add(rect_at(200, 60, 40, 40));
    f.editor.on_preview_double(20 * SCALE_X, 20 * SCALE_Y);
    EXPECT_EQ(f.selected(), a);
    EXPECT_EQ(f.editor.drag_mode(), DragMode::move);
}

TEST(Press, HandlesComeBeforeObjects) {
    EditorFixture f;
    const std::string back = f.add(rect_at(20, 20, 60, 40))["id"];  // br handle at (80, 60)
    f.add(rect_at(70, 50, 100, 60));                                // lies over that handle
    f.editor.change([&](Document& d) {
        d.selected_object_id = back;
        return false;
    });
    f.editor.update_preview();
    f.view.take();
    const auto g = f.editor.get_selection_geometry(back);
    // Within 8 preview pixels of the handle, not on it.
    f.editor.on_preview_down(g->corners_preview[2].x + 7, g->corners_preview[2].y - 7);
    EXPECT_EQ(f.editor.drag_mode(), DragMode::resize);
    EXPECT_EQ(f.editor.active_handle(), Handle::br);
    EXPECT_EQ(f.selected(), back);
    EXPECT_TRUE(f.view.calls.empty());  // the selection and the canvas stay

    // A small object: all handles lie close; the first in the order tl, tr, br, bl, rotate wins.
    EditorFixture s;
    const std::string tiny = s.add(rect_at(100, 60, 4, 4))["id"];
    const auto tg = s.editor.get_selection_geometry(tiny);
    s.editor.on_preview_down(tg->center.x * SCALE_X, tg->center.y * SCALE_Y);
    EXPECT_EQ(s.editor.active_handle(), Handle::tl);
    EXPECT_EQ(s.editor.get_preview_handle_hit(tg->rotate_preview.x, tg->rotate_preview.y - 8), Handle::rotate);
    EXPECT_FALSE(s.editor.get_preview_handle_hit(tg->rotate_preview.x, tg->rotate_preview.y - 8.5));
}

TEST(Rotate, HandleAnglesAroundTheFixedCentre) {
    EditorFixture f;
    const std::string id = f.add(rect_at(100, 40, 40, 20))["id"];  // centre (120, 50)
    const auto g = f.editor.get_selection_geometry(id);
    f.down_preview(g->rotate_preview);
    ASSERT_EQ(f.editor.drag_mode(), DragMode::rotate);
    struct Step {
        double x, y, rotation;
    };
    const Step steps[] = {{120, 10, 0}, {170, 50, 270}, {120, 100, 180}, {60, 50, 90}, {120, 50, 270}};
    for (const Step& s : steps) {
        f.drag(s.x, s.y);
        const Record& r = *f.editor.document().get_object(id);
        EXPECT_NEAR(angle_mod_360(r["rotation"].get<double>() + 1e-9), s.rotation, 1e-6) << s.x << "," << s.y;
        // The bounding box stays centred where it was at the press.
        const BBox b = box_of(f, id);
        EXPECT_NEAR((b.x1 + b.x2) / 2.0, 120, 0.5);
        EXPECT_NEAR((b.y1 + b.y2) / 2.0, 50, 0.5);
    }
}

TEST(Rotate, StraightUpStoresZeroNotMinusZero) {
    EditorFixture f;
    test::TempDir dir;
    const std::string id = f.add(rect_at(100, 40, 40, 20))["id"];  // centre (120, 50)
    f.down_preview(f.editor.get_selection_geometry(id)->rotate_preview);
    f.drag(140, 10);
    f.drag(120, 10);  // straight above the centre: -(-90 + 90)
    f.editor.on_preview_up();
    const Record& r = *f.editor.document().get_object(id);
    EXPECT_FALSE(std::signbit(r["rotation"].get<double>()));
    save_layout_file(f.editor.document(), (dir / "r.vellora").string());
    EXPECT_EQ(test::read_text_file(dir / "r.vellora").find("-0.0"), std::string::npos);
}

// Where the handle beyond the top edge would leave the preview, it is drawn below the object or
// at the preview's edge; grabbed there, the object follows the pointer round its centre.
TEST(Rotate, HandleStaysOnThePreviewAndTurnsTheWayThePointerGoes) {
    struct Case {
        const char* what;
        Record rec;
        double turn;  // degrees between the drawn handle and the one beyond the top edge
    };
    Record tilted = rect_at(100, 0, 40, 128);
    tilted["rotation"] = 30;
    const Case cases[] = {
        {"inside: the normal handle", rect_at(100, 40, 40, 20), 0.0},
        {"at the top edge: mirrored below", rect_at(20, 0, 120, 60), 180.0},
        {"full height: on the preview's edge", rect_at(100, 0, 40, 128), 0.0},
        {"full height, tilted: on the edge", tilted, std::nan("")},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        const std::string id = f.add(c.rec)["id"];
        const auto g = f.editor.get_selection_geometry(id);
        ASSERT_TRUE(g) << c.what;
        const PointF h = g->rotate_preview;
        EXPECT_TRUE(h.x >= 5 && h.x <= PREVIEW_W - 5 && h.y >= 5 && h.y <= PREVIEW_H - 5) << c.what;
        if (!std::isnan(c.turn)) {
            EXPECT_NEAR(g->rotate_turn, c.turn, 1e-9) << c.what;
        }
        // The overlay draws the handle where it can be grabbed.
        EXPECT_NEAR(f.editor.overlay()->rotate.x, h.x, 1e-9) << c.what;
        EXPECT_NEAR(f.editor.overlay()->rotate.y, h.y, 1e-9) << c.what;

        const double start = read_float(c.rec, "rotation", 0.0);
        f.down_preview(h);
        ASSERT_EQ(f.editor.drag_mode(), DragMode::rotate) << c.what;
        // The pointer goes 40 degrees clockwise round the centre on screen (y grows downward), in
        // steps; the object turns with it, which is 40 degrees less counter-clockwise rotation.
        const PointF centre = g->center;
        const double radius = std::max(40.0, std::hypot(g->rotate.x - centre.x, g->rotate.y - centre.y));
        const double from = std::atan2(g->rotate.y - centre.y, g->rotate.x - centre.x);
        for (int deg = 0; deg <= 40; deg += 10) {
            const double a = from + deg * 3.14159265358979323846 / 180.0;
            f.drag(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a));
            const double rotation = f.editor.document().get_object(id)->at("rotation").get<double>();
            const double expected = angle_mod_360(start - deg);
            const double diff = std::remainder(rotation - expected, 360.0);
            EXPECT_NEAR(diff, 0.0, 1.5) << c.what << " after " << deg << " degrees";
        }
        f.editor.on_preview_up();
    }
}

TEST(Resize, WorkedExampleBottomRight) {
    EditorFixture f;
    const std::string id = f.add(rect_at(20, 20, 120, 60))["id"];
    const auto g = f.editor.get_selection_geometry(id);
    f.down_preview(g->corners_preview[2]);
    ASSERT_EQ(f.editor.drag_mode(), DragMode::resize);
    ASSERT_EQ(f.editor.active_handle(), Handle::br);
    f.drag(200, 110);
    const Record& r = *f.editor.document().get_object(id);
    EXPECT_EQ(r["width"], 180);
    EXPECT_EQ(r["height"], 90);
    EXPECT_EQ(r["x"], 20);
    EXPECT_EQ(r["y"], 20);
    EXPECT_EQ(box_of(f, id), (BBox{20, 20, 200, 110}));
    // Every motion starts from the press: going back gives the start size again.
    f.drag(140, 80);
    EXPECT_EQ(r["width"], 120);
    EXPECT_EQ(r["height"], 60);
    // Across the fixed corner the object does not mirror; it grows from the fixed corner.
    f.drag(-40, -10);
    EXPECT_EQ(r["width"], 60);
    EXPECT_EQ(r["height"], 30);
    EXPECT_EQ(r["x"], 20);
    EXPECT_EQ(r["y"], 20);
}

TEST(Resize, EachCornerOfARotatedRectangleKeepsTheOppositeCorner) {
    const std::pair<Handle, int> handles[] = {{Handle::tl, 2}, {Handle::tr, 3}, {Handle::br, 0}, {Handle::bl, 1}};
    const int index[] = {0, 1, 2, 3};
    for (const auto& [handle, opposite] : handles) {
        EditorFixture f;
        const Record& r = f.add(rect_at(90, 30, 100, 50));
        const std::string id = r["id"];
        f.editor.change([&](Document& d) {
            set_object_rotation_keep_center(d.get_object(id), 30.0);
            return false;
        });
        f.editor.update_preview();
        const auto g = f.editor.get_selection_geometry(id);
        const int grabbed = index[static_cast<int>(handle)];
        const PointF O = g->corners[opposite];
        const PointF H = g->corners[grabbed];
        f.down_preview(g->corners_preview[grabbed]);
        ASSERT_EQ(f.editor.active_handle(), handle);
        // Pull the handle outward by 40 % of the width along the rotated width edge and by 10 %
        // of the height along the rotated height edge.
        const PointF along_w{g->corners[1].x - g->corners[0].x, g->corners[1].y - g->corners[0].y};
        const PointF along_h{g->corners[3].x - g->corners[0].x, g->corners[3].y - g->corners[0].y};
        const double sw = (handle == Handle::tr || handle == Handle::br) ? 1 : -1;
        const double sh = (handle == Handle::br || handle == Handle::bl) ? 1 : -1;
        f.drag(std::round(H.x + sw * 0.4 * along_w.x + sh * 0.1 * along_h.x),
               std::round(H.y + sw * 0.4 * along_w.y + sh * 0.1 * along_h.y));
        const Record& now = *f.editor.document().get_object(id);
        EXPECT_NEAR(now["width"].get<double>(), 140, 2) << static_cast<int>(handle);
        EXPECT_NEAR(now["height"].get<double>(), 55, 2) << static_cast<int>(handle);
        EXPECT_EQ(now["rotation"].get<double>(), 30.0);
        const auto after = f.editor.get_selection_geometry(id);
        EXPECT_NEAR(after->corners[opposite].x, O.x, 1.0) << static_cast<int>(handle);
        EXPECT_NEAR(after->corners[opposite].y, O.y, 1.0) << static_cast<int>(handle);
    }
}

TEST(Resize, MinimumSizesPerKind) {
    test::FontEnv fonts;
    Image big(300, 300, PixelFormat::RGB, OPAQUE_BLACK);
    Record image = make_image_record("", 300, 300);
    image["image_src"] = make_binary(encode_png(big));
    image["scale"] = 10;
    // On the preview (centred by its full size it would lie above it, its handles on the edge).
    image["x"] = 100;
    image["y"] = 40;
    Record zero_width = rect_at(100, 40, 0, 60);
    Record text = make_text_record(Document{});
    text["text"] = "Ein Text\nzwei Zeilen";
    Record qr = make_qr_record();
    Record barcode = make_barcode_record();

    struct Case {
        const char* what;
        Record rec;
        std::string fill;  // panel filled during the resize, or ""
    };
    const Case cases[] = {{"rect", rect_at(100, 40, 120, 60), ""},
                          {"rect of width 0", zero_width, ""},
                          {"image", image, "fill image"},
                          {"text", text, "fill text"},
                          {"qr", qr, "fill qr"},
                          {"barcode", barcode, "fill barcode"}};
    for (const Case& c : cases) {
        EditorFixture f;
        const std::string id = f.add(c.rec)["id"];
        const auto g = f.editor.get_selection_geometry(id);
        ASSERT_TRUE(g) << c.what;
        // Drag the bottom-right handle onto the fixed top-left corner.
        f.down_preview(g->corners_preview[2]);
        ASSERT_EQ(f.editor.active_handle(), Handle::br) << c.what;
        f.view.take();
        f.drag(g->corners[0].x, g->corners[0].y);
        const Record& r = *f.editor.document().get_object(id);
        const std::string type = r["type"];
        if (type == "rect") {
            const int start_w = c.rec["width"];
            // Edges within 12 display pixels of the fixed corner stay 12 long.
            EXPECT_EQ(r["width"], start_w == 0 ? 4 : 12) << c.what;
            EXPECT_EQ(r["height"], 12) << c.what;
        } else if (type == "image") {
            EXPECT_EQ(r["scale"], 5) << c.what;  // 10 * 12 / 30 = 4, raised to 5
        } else if (type == "qr") {
            EXPECT_GE(r["scale"].get<int>(), 5) << c.what;
            EXPECT_LT(r["scale"].get<int>(), 30) << c.what;
        } else if (type == "text") {
            EXPECT_GE(r["font_size"].get<int>(), 6) << c.what;
            EXPECT_LT(r["font_size"].get<int>(), 22) << c.what;
            EXPECT_EQ(r["line_gap"], 4) << c.what;  // int(8 * 0.5)
        } else if (type == "barcode") {
            EXPECT_EQ(r["height_scale"], 12) << c.what;
            EXPECT_GE(r["width_scale"].get<int>(), get_barcode_min_width_scale(c.rec)) << c.what;
        }
        const auto calls = f.view.take();
        const bool filled = std::find(calls.begin(), calls.end(), c.fill) != calls.end();
        if (!c.fill.empty()) {
            EXPECT_TRUE(filled) << c.what;
        }
        // The fixed corner stays where it was.
        const auto after = f.editor.get_selection_geometry(id);
        EXPECT_NEAR(after->corners[0].x, g->corners[0].x, 1.0) << c.what;
        EXPECT_NEAR(after->corners[0].y, g->corners[0].y, 1.0) << c.what;
    }
}

TEST(Drag, RecordRemovedDuringADragMakesMotionDoNothing) {
    for (const DragMode mode : {DragMode::move, DragMode::rotate, DragMode::resize}) {
        EditorFixture f;
        const std::string other = f.add(rect_at(200, 70, 40, 30))["id"];
        const std::string id = f.add(rect_at(20, 20, 60, 40))["id"];
        const auto g = f.editor.get_selection_geometry(id);
        if (mode == DragMode::move) f.down(40, 40);
        if (mode == DragMode::rotate) f.down_preview(g->rotate_preview);
        if (mode == DragMode::resize) f.down_preview(g->corners_preview[2]);
        ASSERT_EQ(f.editor.drag_mode(), mode);
        // A key press while the button is held: the front-most remaining object is selected.
        f.editor.delete_selected_object();
        ASSERT_EQ(f.selected(), other);
        const Record before = *f.editor.document().get_object(other);
        f.view.take();
        f.drag(150, 100);
        f.drag(10, 5);
        EXPECT_EQ(*f.editor.document().get_object(other), before) << static_cast<int>(mode);
        EXPECT_TRUE(f.view.calls.empty()) << static_cast<int>(mode);
        f.editor.on_preview_up();
        EXPECT_EQ(f.editor.drag_mode(), DragMode::none);
    }
}

}  // namespace
}  // namespace vellora
