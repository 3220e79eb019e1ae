// Several objects at once through the editor core: choosing them (Shift+click, the selection
// frame, Ctrl+A, Escape, a click on empty canvas), the commands on all of them as one step each
// with the selection given back by undo, the panel's changes on every object of the primary's
// kind, snapping while dragging, the clipboard within one window and the tag view.
#include <gtest/gtest.h>

#include "editor/tag_view.h"
#include "editor_fixture.h"
#include "file/layout_file.h"
#include "support/font_env.h"

namespace vellora {
namespace {

using test::EditorFixture;
using test::rect_at;

Record text_at(const Document& d, const std::string& text, int x, int y) {
    Record r = make_text_record(d);
    r["text"] = text;
    r["x"] = x;
    r["y"] = y;
    return r;
}

// Three rectangles apart from each other and from the display's lines, "c" front-most.
struct Three : EditorFixture {
    std::string a, b, c;
    Three() {
        a = add(rect_at(10, 10, 30, 20))["id"];
        b = add(rect_at(100, 40, 30, 20))["id"];
        c = add(rect_at(200, 90, 30, 20))["id"];
        editor.on_escape_key();
        view.take();
    }
    void click(const std::string& id, Editor::PointerKeys keys = {}) {
        const BBox box = editor.rendered_bboxes().at(id);
        press_at((box.x1 + box.x2) / 2.0, (box.y1 + box.y2) / 2.0, keys);
        editor.on_preview_up();
    }
    void press_at(double x, double y, Editor::PointerKeys keys = {}) {
        editor.on_preview_down(x * SCALE_X, y * SCALE_Y, keys);
    }
    std::vector<std::string> chosen() const { return editor.selected_ids(); }
    std::string file() const { return layout_to_text(editor.document()); }
    std::int64_t x_of(const std::string& id) const { return read_int(*editor.document().get_object(id), "x", -999); }
    std::int64_t y_of(const std::string& id) const { return read_int(*editor.document().get_object(id), "y", -999); }
};

const Editor::PointerKeys SHIFT{.shift = true, .alt = false};
const Editor::PointerKeys ALT{.shift = false, .alt = true};

TEST(Selecting, ShiftClickFrameSelectAllEscapeAndEmptyClicks) {
    Three f;
    const std::size_t steps = f.editor.history().undo_steps();
    f.click(f.a);
    f.click(f.c, SHIFT);
    EXPECT_EQ(f.chosen(), (std::vector<std::string>{f.c, f.a}));  // stacking order
    EXPECT_EQ(f.selected(), f.c);                                 // the last clicked leads
    // Out again: the one left leads.
    f.click(f.c, SHIFT);
    EXPECT_EQ(f.chosen(), (std::vector<std::string>{f.a}));
    EXPECT_EQ(f.selected(), f.a);
    f.click(f.b, SHIFT);
    f.click(f.a, SHIFT);
    EXPECT_EQ(f.chosen(), (std::vector<std::string>{f.b}));

    // A frame from empty canvas: what it touches, when the button is released.
    f.press_at(5, 5);
    f.editor.on_preview_drag(110 * SCALE_X, 45 * SCALE_Y);
    ASSERT_TRUE(f.editor.selection_marks().band);
    EXPECT_EQ(f.chosen(), (std::vector<std::string>{f.b}));  // nothing yet
    f.editor.on_preview_up();
    EXPECT_EQ(f.chosen(), (std::vector<std::string>{f.b, f.a}));
    EXPECT_FALSE(f.editor.selection_marks().band);
    // With Shift the frame adds.
    f.press_at(290, 120, SHIFT);
    f.editor.on_preview_drag(220 * SCALE_X, 100 * SCALE_Y, SHIFT);
    f.editor.on_preview_up();
    EXPECT_EQ(f.chosen().size(), 3u);

    // A click on empty canvas clears; one with Shift keeps.
    f.press_at(60, 100, SHIFT);
    f.editor.on_preview_up();
    EXPECT_EQ(f.chosen().size(), 3u);
    f.press_at(60, 100);
    EXPECT_EQ(f.chosen().size(), 3u);  // the press keeps it, as before
    f.editor.on_preview_up();
    EXPECT_TRUE(f.chosen().empty());
    EXPECT_FALSE(f.editor.selected_id());

    f.editor.on_select_all_key();
    EXPECT_EQ(f.chosen().size(), 3u);
    f.view.input_focus = true;  // Ctrl+A and Escape are the entry's own
    f.editor.on_escape_key();
    EXPECT_EQ(f.chosen().size(), 3u);
    f.view.input_focus = false;
    f.editor.on_escape_key();
    EXPECT_TRUE(f.chosen().empty());
    f.view.input_focus = true;
    f.editor.on_select_all_key();
    EXPECT_TRUE(f.chosen().empty());
    // No selection change is an undo step.
    EXPECT_EQ(f.editor.history().undo_steps(), steps);
}

TEST(Selecting, HandlesOnlyForOneAThinFrameForEachOfSeveral) {
    Three f;
    f.click(f.a);
    EXPECT_TRUE(f.editor.overlay());
    EXPECT_TRUE(f.editor.selection_marks().frames.empty());
    f.click(f.b, SHIFT);
    EXPECT_FALSE(f.editor.overlay());
    ASSERT_EQ(f.editor.selection_marks().frames.size(), 2u);
    // Around b first (stacking order), at its box.
    EXPECT_NEAR(f.editor.selection_marks().frames[0][0].x, 100 * SCALE_X, 1e-9);
    // No handle to grab: a press where a's corner handle was moves the group instead.
    const auto g = f.editor.get_selection_geometry(f.a);
    f.editor.on_preview_down(g->corners_preview[2].x - 2, g->corners_preview[2].y - 2);
    EXPECT_EQ(f.editor.drag_mode(), DragMode::move);
    f.editor.on_preview_up();
    // A click without a move on one of several selects it alone.
    EXPECT_EQ(f.chosen(), (std::vector<std::string>{f.a}));
    EXPECT_TRUE(f.editor.overlay());
}

// Each command on the selection is one step; undo gives the file and the selection before,
// redo the file and the selection after.
TEST(Selecting, CommandsOnAllAreOneStepEachAndUndoBringsTheSelectionBack) {
    struct Case {
        const char* name;
        std::function<void(Three&)> run;
        std::function<void(Three&)> check;  // on the state after
    };
    const Case cases[] = {
        {"drag",
         [](Three& f) {
             f.press_at(20, 15);
             for (int k = 1; k <= 5; ++k) f.editor.on_preview_drag((20 + 3 * k) * SCALE_X, (15 + k) * SCALE_Y, ALT);
             f.editor.on_preview_up();
         },
         [](Three& f) {
             EXPECT_EQ(f.x_of(f.a), 25);
             EXPECT_EQ(f.x_of(f.c), 215);
             EXPECT_EQ(f.y_of(f.c), 95);
             EXPECT_EQ(f.x_of(f.b), 100);
         }},
        {"arrow key", [](Three& f) { f.editor.on_arrow_key(1, 0, true); },
         [](Three& f) {
             EXPECT_EQ(f.x_of(f.a), 20);
             EXPECT_EQ(f.x_of(f.c), 210);
         }},
        {"nudge button", [](Three& f) { f.editor.common_nudge(0, -1); }, [](Three& f) { EXPECT_EQ(f.y_of(f.c), 89); }},
        {"delete", [](Three& f) { f.editor.delete_selected_object(); },
         [](Three& f) {
             EXPECT_EQ(f.editor.document().object_order, (std::vector<std::string>{f.b}));
             EXPECT_EQ(f.selected(), f.b);
         }},
        {"duplicate", [](Three& f) { f.editor.on_duplicate_key(); },
         [](Three& f) {
             const auto& order = f.editor.document().object_order;
             ASSERT_EQ(order.size(), 5u);
             // The copies, each in front of its source, are the selection; c's copy leads.
             EXPECT_EQ(f.chosen(), (std::vector<std::string>{order[0], order[3]}));
             EXPECT_EQ(f.selected(), order[0]);
             EXPECT_EQ(f.x_of(order[3]), 18);
         }},
        {"to the front", [](Three& f) { f.editor.bring_selected_to_front(); },
         [](Three& f) {
             EXPECT_EQ(f.editor.document().object_order, (std::vector<std::string>{f.c, f.a, f.b}));
         }},
        {"to the back", [](Three& f) { f.editor.send_selected_to_back(); },
         [](Three& f) {
             EXPECT_EQ(f.editor.document().object_order, (std::vector<std::string>{f.b, f.c, f.a}));
         }},
        {"backward", [](Three& f) { f.editor.move_selected_backward(); },
         [](Three& f) {
             EXPECT_EQ(f.editor.document().object_order, (std::vector<std::string>{f.b, f.c, f.a}));
         }},
        {"align right", [](Three& f) { f.editor.align_selected_right(); },
         [](Three& f) {
             EXPECT_EQ(f.x_of(f.a), 200);
             EXPECT_EQ(f.x_of(f.c), 200);
             EXPECT_EQ(f.x_of(f.b), 100);
         }},
        {"centre", [](Three& f) { f.editor.common_center_vertical(); },
         [](Three& f) {
             EXPECT_EQ(f.y_of(f.a), 50);  // the frame 10..110, middle 60
             EXPECT_EQ(f.y_of(f.c), 50);
         }},
        {"cut", [](Three& f) { ASSERT_TRUE(f.editor.cut_selection()); },
         [](Three& f) { EXPECT_EQ(f.editor.document().object_order, (std::vector<std::string>{f.b})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Three f;
        f.click(f.a);
        f.click(f.c, SHIFT);
        const std::string before = f.file();
        const auto chosen_before = f.chosen();
        const std::size_t steps = f.editor.history().undo_steps();
        c.run(f);
        EXPECT_EQ(f.editor.history().undo_steps(), steps + 1);
        c.check(f);
        const std::string after = f.file();
        const auto chosen_after = f.chosen();
        const auto primary_after = f.selected();
        f.editor.undo();
        EXPECT_EQ(f.file(), before);
        EXPECT_EQ(f.chosen(), chosen_before);
        // The primary as the step began: c, or a for a drag that grabbed a.
        EXPECT_EQ(f.selected(), std::string(c.name) == "drag" ? f.a : f.c);
        f.editor.redo();
        EXPECT_EQ(f.file(), after);
        EXPECT_EQ(f.chosen(), chosen_after);
        EXPECT_EQ(f.selected(), primary_after);
    }
}

// What the selection holds moves as one, also an object that draws nothing (an empty text is
// selected by Ctrl+A all the same) and one whose file gives no position (drawn at the default).
TEST(Selecting, EveryObjectMovesByTheSameAmountDrawnOrNot) {
    const test::FontEnv fonts;
    Three f;
    const std::string empty = f.add(text_at(f.editor.document(), "", 150, 70))["id"];
    Record unplaced = rect_at(0, 0, 20, 10);
    unplaced.erase("x");
    unplaced.erase("y");
    const std::string drawn_at_default = f.add(unplaced)["id"];
    ASSERT_FALSE(f.editor.rendered_bboxes().count(empty));
    ASSERT_EQ(f.editor.rendered_bboxes().at(drawn_at_default).x1, 20);
    struct Case {
        const char* name;
        std::function<void(Three&)> run;
    };
    const Case cases[] = {
        {"drag",
         [](Three& f) {
             f.press_at(20, 15);
             f.editor.on_preview_drag(25 * SCALE_X, 18 * SCALE_Y, ALT);
             f.editor.on_preview_up();
         }},
        {"arrow keys",
         [](Three& f) {
             for (int k = 0; k < 5; ++k) f.editor.on_arrow_key(1, 0, false);
             for (int k = 0; k < 3; ++k) f.editor.on_arrow_key(0, 1, false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = f.file();
        f.editor.on_select_all_key();
        ASSERT_EQ(f.chosen().size(), 5u);
        c.run(f);
        EXPECT_EQ(f.chosen().size(), 5u);
        EXPECT_EQ(f.x_of(f.a), 15);
        EXPECT_EQ(f.y_of(f.a), 13);
        EXPECT_EQ(f.x_of(empty), 155);
        EXPECT_EQ(f.y_of(empty), 73);
        EXPECT_EQ(f.x_of(drawn_at_default), 25);
        EXPECT_EQ(f.y_of(drawn_at_default), 23);
        while (f.file() != before && f.editor.can_undo()) f.editor.undo();
        EXPECT_EQ(f.file(), before);
    }
}

TEST(Selecting, APanelChangeReachesEveryObjectOfThePrimarysKindInOneStep) {
    const test::FontEnv fonts;
    EditorFixture f;
    const std::string t1 = f.add(text_at(f.editor.document(), "Preis", 10, 10))["id"];
    const std::string r = f.add(rect_at(100, 20, 30, 20))["id"];
    const std::string t2 = f.add(text_at(f.editor.document(), "1,99", 10, 60))["id"];
    f.editor.select_objects({t1, r, t2}, t2);
    const std::size_t steps = f.editor.history().undo_steps();
    f.editor.toggle_flag(fields::BOLD);
    f.editor.step_field(fields::FONT_SIZE, 1);
    EXPECT_EQ(f.editor.history().undo_steps(), steps + 2);
    for (const std::string& id : {t1, t2}) {
        const Record& rec = *f.editor.document().get_object(id);
        EXPECT_TRUE(read_flag(rec, "bold", false)) << id;
        EXPECT_EQ(read_int(rec, "font_size", 0), 23) << id;
    }
    EXPECT_FALSE(f.editor.document().get_object(r)->contains("bold"));
    // What a text says stays its own: typing goes to the primary only.
    f.editor.sync_free_text("2,49\n");
    EXPECT_EQ(f.editor.document().get_object(t2)->at("text"), "2,49");
    EXPECT_EQ(f.editor.document().get_object(t1)->at("text"), "Preis");
    // Undoing the typing and the size gives both texts their size back.
    f.editor.undo();
    f.editor.undo();
    for (const std::string& id : {t1, t2}) EXPECT_EQ(read_int(*f.editor.document().get_object(id), "font_size", 0), 22);
}

TEST(Snapping, MovesAndCornersSnapArrowsAndAltDoNot) {
    Three f;
    f.click(f.a);
    // a is 30 wide: its centre 25 moved by 125 would be 150, two past the display's 148.
    f.press_at(20, 15);
    f.editor.on_preview_drag(145 * SCALE_X, 15 * SCALE_Y);
    EXPECT_EQ(f.x_of(f.a), 133);  // centre on 148
    ASSERT_FALSE(f.editor.selection_marks().guides.empty());
    EXPECT_EQ(f.editor.selection_marks().guides[0].at, 148.0);
    // The guides are the overlay's only: not in the picture the tag gets or the export.
    RenderContext fresh;
    EXPECT_EQ(f.editor.compose_for_tag(), fresh.compose(f.editor.document()));
    EXPECT_EQ(f.editor.preview_image(),
              resize(to_rgb(fresh.compose(f.editor.document())), PREVIEW_W, PREVIEW_H, Resample::Bicubic));
    // Alt: where the pointer is.
    f.editor.on_preview_drag(145 * SCALE_X, 15 * SCALE_Y, ALT);
    EXPECT_EQ(f.x_of(f.a), 135);
    EXPECT_TRUE(f.editor.selection_marks().guides.empty());
    f.editor.on_preview_drag(145 * SCALE_X, 15 * SCALE_Y);
    f.editor.on_preview_up();
    EXPECT_TRUE(f.editor.selection_marks().guides.empty());  // gone with the release
    EXPECT_EQ(f.x_of(f.a), 133);

    // Arrow keys move by exactly what they say, next to a line or not.
    f.editor.on_arrow_key(1, 0, false);
    EXPECT_EQ(f.x_of(f.a), 134);

    // A corner pulled two pixels short of b's left edge (100) ends on it.
    EditorFixture g;
    const std::string target = g.add(rect_at(100, 40, 30, 20))["id"];
    const std::string sized = g.add(rect_at(10, 10, 60, 30))["id"];
    const auto geo = g.editor.get_selection_geometry(sized);
    g.down_preview(geo->corners_preview[2]);
    ASSERT_EQ(g.editor.drag_mode(), DragMode::resize);
    g.drag(98, 33);
    EXPECT_EQ(read_int(*g.editor.document().get_object(sized), "width", 0), 90);
    EXPECT_FALSE(g.editor.selection_marks().guides.empty());
    g.drag_free(98, 33);
    EXPECT_EQ(read_int(*g.editor.document().get_object(sized), "width", 0), 88);
    (void)target;
}

TEST(Clipboard, CopyPasteInOneWindowIsOneStepAndSelectsTheCopies) {
    Three f;
    f.click(f.a);
    f.click(f.c, SHIFT);
    const auto copied = f.editor.copy_selection();
    ASSERT_TRUE(copied);
    const std::string before = f.file();
    ClipboardOffer offer;
    offer.objects = copied->objects;
    f.editor.on_paste_key(offer);
    const auto& order = f.editor.document().object_order;
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(f.chosen(), (std::vector<std::string>{order[0], order[1]}));
    EXPECT_EQ(f.x_of(order[1]), 20);  // a's copy, 10 right and down of a
    EXPECT_EQ(f.y_of(order[0]), 100);
    f.editor.undo();
    EXPECT_EQ(f.file(), before);
    EXPECT_EQ(f.chosen(), (std::vector<std::string>{f.c, f.a}));

    // Inside an entry the keys are the entry's.
    f.view.input_focus = true;
    EXPECT_FALSE(f.editor.copy_selection());
    f.editor.on_paste_key(offer);
    EXPECT_EQ(f.file(), before);

    // A refused picture says so and adds nothing.
    f.view.input_focus = false;
    ClipboardOffer broken;
    broken.picture = Bytes{1, 2, 3};
    f.editor.paste(broken);
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    EXPECT_EQ(f.dialogs.calls[0].title, "Fehler");
    EXPECT_EQ(f.dialogs.calls[0].text.rfind("Bild konnte nicht eingefügt werden: ", 0), 0u);
    EXPECT_EQ(f.file(), before);
}

TEST(TagView, ThePreviewShowsTheDisplayBitmapAndTheOverlayStays) {
    const test::FontEnv fonts;
    EditorFixture f;
    Record line = rect_at(20, 30, 200, 1);
    f.add(line);
    f.add(text_at(f.editor.document(), "grau?", 40, 50));
    const Image smooth = f.editor.preview_image();
    f.editor.set_tag_view(true);
    RenderContext fresh;
    EXPECT_EQ(f.editor.preview_image(), tag_view_picture(fresh.compose(f.editor.document()), PREVIEW_W, PREVIEW_H));
    EXPECT_NE(f.editor.preview_image(), smooth);
    // Editing and dragging go on in it, with the overlay.
    EXPECT_TRUE(f.editor.overlay());
    f.editor.step_field(fields::FONT_SIZE, 1);
    EXPECT_EQ(f.editor.preview_image(), tag_view_picture(fresh.compose(f.editor.document()), PREVIEW_W, PREVIEW_H));
    f.editor.set_tag_view(false);
    EXPECT_EQ(f.editor.preview_image(),
              resize(to_rgb(fresh.compose(f.editor.document())), PREVIEW_W, PREVIEW_H, Resample::Bicubic));
}

}  // namespace
}  // namespace vellora

namespace vellora {
namespace {

// An 800 x 600 photo at scale 100 has every corner off the preview: its handles are drawn and
// grabbed on the preview's edge, and a drag from there takes the corner to the pointer.
TEST(LargePicture, HandlesOffThePreviewAreReachable) {
    EditorFixture f;
    Record photo = make_image_record("", 800, 600);
    photo["image_src"] = make_binary(encode_png(Image(800, 600, PixelFormat::L, OPAQUE_WHITE)));
    const std::string id = f.add(photo)["id"];
    ASSERT_TRUE(f.editor.overlay());
    const auto& handles = f.editor.overlay()->handles;
    for (const PointF& h : handles) {
        EXPECT_GE(h.x, 5.0);
        EXPECT_LE(h.x, PREVIEW_W - 5.0);
        EXPECT_GE(h.y, 5.0);
        EXPECT_LE(h.y, PREVIEW_H - 5.0);
    }
    // The frame itself stays where the picture is.
    EXPECT_LT(f.editor.overlay()->corners[0].x, 0.0);
    f.down_preview(handles[2]);
    ASSERT_EQ(f.editor.active_handle(), Handle::br);
    // The bottom-right corner to the display's middle: the top-left stays at (-252, -236).
    f.drag_free(148, 64);
    f.editor.on_preview_up();
    const Record& r = *f.editor.document().get_object(id);
    EXPECT_EQ(read_int(r, "scale", 0), 50);  // (148 + 252) / 800
    EXPECT_EQ(read_int(r, "x", 0), -252);
    EXPECT_EQ(read_int(r, "y", 0), -236);
    // Objects on the preview keep their handles on their corners.
    const std::string rect = f.add(rect_at(1, 1, 40, 20))["id"];
    const auto g = f.editor.get_selection_geometry(rect);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g->handles_preview[i].x, g->corners_preview[i].x);
        EXPECT_EQ(g->handles_preview[i].y, g->corners_preview[i].y);
    }
}

}  // namespace
}  // namespace vellora
