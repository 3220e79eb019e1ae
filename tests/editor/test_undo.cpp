// Undo and redo through the editor core: every command is one step (a drag, a run of typing),
// nothing else is; undoing all of a random session gives back the start file byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "editor/editor_fixture.h"
#include "file/layout_file.h"
#include "raster/image.h"
#include "support/test_support.h"

namespace vellora::test {
namespace {

std::string saved_file(const Editor& e, const std::filesystem::path& path) {
    save_layout_file(e.document(), path.string());
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Bytes small_png(int w, int h) {
    Image img(w, h, PixelFormat::RGB, OPAQUE_WHITE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) img.set(x, y, {0, 0, 0, 255});
    return encode_png(img);
}

// A layout with every kind, a picture held as bytes, and values only a file has (a fraction
// where a whole number belongs, a negative size, -0 as an integer), so that an undo that writes
// a value back in another form shows in the file.
Record picture_record() {
    Record r = make_image_record("", 40, 20);
    r["image_src"] = make_binary(small_png(40, 20));
    r["image_name"] = "Bild";
    return r;
}

// Every field the panels edit.
const FlagField* const ALL_FLAGS[] = {&fields::BOLD,           &fields::UNDERLINE,        &fields::ITALIC,
                                      &fields::STRIKE,         &fields::IMAGE_INVERT,     &fields::QR_INVERT,
                                      &fields::BARCODE_INVERT, &fields::BARCODE_SHOW_TEXT};
const ChoiceField* const ALL_CHOICES[] = {
    &fields::TEXT_COLOUR,        &fields::TEXT_BACKGROUND, &fields::IMAGE_BACKGROUND, &fields::QR_BACKGROUND,
    &fields::BARCODE_BACKGROUND, &fields::RECT_FILL,       &fields::RECT_STROKE,      &fields::DITHER};
const NumberField* const ALL_NUMBERS[] = {&fields::FONT_SIZE,        &fields::LINE_GAP,   &fields::STROKE_WIDTH,
                                          &fields::FIT_WIDTH,        &fields::BRIGHTNESS, &fields::CONTRAST,
                                          &fields::BARCODE_TEXT_SIZE};

struct Session : EditorFixture {
    TempDir dir;
    Session() {
        Document d;
        d.add(make_rect_record());
        Record t = make_text_record(d);
        t["font_size"] = 17.0;
        t["line_gap"] = -3;
        d.add(t);
        d.add(make_qr_record());
        d.add(make_barcode_record());
        d.add(picture_record());
        save_layout_file(d, (dir / "start.vellora").string());
        files.open_layout_at_start((dir / "start.vellora").string());
        view.take();
    }
    std::string file(const char* name = "now.vellora") { return saved_file(editor, dir / name); }
    std::size_t steps() const { return editor.history().undo_steps(); }
    // Shift+click on an object's box centre: in or out of the selection.
    void shift_click(const std::string& id) {
        const auto box = editor.rendered_bboxes().find(id);
        if (box == editor.rendered_bboxes().end()) return;
        const BBox b = box->second;
        editor.on_preview_down((b.x1 + b.x2) / 2.0 * SCALE_X, (b.y1 + b.y2) / 2.0 * SCALE_Y, {.shift = true});
        editor.on_preview_up();
    }
    // A click on an object's box centre, by id.
    void click(const std::string& id) {
        const auto box = editor.rendered_bboxes().find(id);
        if (box == editor.rendered_bboxes().end()) return;  // draws nothing: cannot be hit
        const BBox b = box->second;
        down((b.x1 + b.x2) / 2.0, (b.y1 + b.y2) / 2.0);
        editor.on_preview_up();
    }
};

TEST(Undo, TheLayoutOpenedAtStartIsWhereTheHistoryBegins) {
    Session s;
    EXPECT_EQ(s.steps(), 0u);
    EXPECT_FALSE(s.editor.can_undo());
    EXPECT_FALSE(s.editor.has_unsaved_changes());
}

// The property: random sessions over the whole command set; undo all gives the start file,
// redo all the end file, byte for byte.
TEST(Undo, UndoAllGivesTheStartFileAndRedoAllTheEndFile) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        Session s;
        const std::string start = s.file("start-again.vellora");
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        std::vector<std::string> done;
        for (int i = 0; i < 30; ++i) {
            const auto& order = s.editor.document().object_order;
            if (!order.empty() && pick(3) == 0)
                s.click(order[static_cast<std::size_t>(pick(static_cast<int>(order.size())))]);
            Editor& e = s.editor;
            const int c = pick(44);
            done.push_back(std::to_string(c));
            switch (c) {
                case 0: e.add_textfield(); break;
                case 1: e.add_rectangle_object(); break;
                case 2: e.add_qr_object(); break;
                case 3: e.add_barcode_object(); break;
                case 4: e.on_duplicate_key(); break;
                case 5: e.delete_selected_object(); break;
                case 6: e.align_selected_left(); break;
                case 7: e.align_selected_bottom(); break;
                case 8: e.common_center_horizontal(); break;
                case 9: e.common_nudge(pick(3) - 1, pick(3) - 1); break;
                case 10: e.bring_selected_to_front(); break;
                case 11: e.move_selected_backward(); break;
                case 12: e.send_selected_to_back(); break;
                case 13: e.step_field(fields::FONT_SIZE, 1); break;
                case 14: e.step_field(fields::LINE_GAP, -1); break;
                // Often the stored number itself: 17 over the file's 17.0 is a change of the file.
                case 15: e.apply_field_entry(fields::FONT_SIZE, pick(2) ? "17" : std::to_string(pick(40))); break;
                case 16: e.toggle_flag(fields::BOLD); break;
                case 17: e.set_free_align(static_cast<Align>(pick(3))); break;
                case 18: e.cycle_choice(fields::RECT_FILL); break;
                case 19: e.step_field(fields::STROKE_WIDTH, pick(2) ? 1 : -1); break;
                case 20: e.toggle_flag(fields::IMAGE_INVERT); break;
                case 21: e.flip_image(true); break;
                case 22: e.cycle_choice(fields::QR_BACKGROUND); break;
                case 23: e.apply_barcode_type(pick(2) ? BarcodeType::ean13 : BarcodeType::code39, "abc-123"); break;
                case 24: e.step_field(fields::BARCODE_TEXT_SIZE, pick(2) ? 1 : -1); break;
                case 25: e.apply_qr_scan("gescannt " + std::to_string(pick(9))); break;
                case 26: {
                    // Typing: a few key releases into the text box.
                    std::string text = "T";
                    for (int k = 0, n = 1 + pick(4); k < n; ++k) {
                        text += static_cast<char>('a' + pick(26));
                        e.sync_free_text(text + "\n");
                    }
                    e.end_typing();
                    break;
                }
                case 27: {
                    std::string text;
                    for (int k = 0, n = 1 + pick(4); k < n; ++k) {
                        text += static_cast<char>('0' + pick(10));
                        e.apply_barcode_content(text);
                    }
                    break;
                }
                case 28:
                case 29: {
                    // A drag: move, or a handle (resize corner, rotate).
                    const auto id = e.selected_id();
                    if (!id || !e.rendered_bboxes().count(*id)) break;
                    const auto g = e.get_selection_geometry(*id);
                    if (!g) break;
                    const PointF at = c == 28 ? PointF{g->center.x * SCALE_X, g->center.y * SCALE_Y}
                                              : (pick(2) ? g->rotate_preview : g->corners_preview[2]);
                    e.on_preview_down(at.x, at.y);
                    for (int k = 1; k <= 3; ++k) e.on_preview_drag(at.x + 7.0 * k, at.y + 5.0 * k);
                    e.on_preview_up();
                    break;
                }
                case 30: e.cycle_choice(fields::TEXT_BACKGROUND); break;
                case 31: e.undo(); break;
                case 32: e.on_escape_key(); break;
                // Several objects at once.
                case 33:
                    if (!order.empty())
                        s.shift_click(order[static_cast<std::size_t>(pick(static_cast<int>(order.size())))]);
                    break;
                case 34: e.on_select_all_key(); break;
                case 35: {
                    // A selection frame across part of the display.
                    const int x = pick(200), y = pick(90);
                    s.down(x, y);
                    s.drag(x + 20 + pick(80), y + 10 + pick(40));
                    e.on_preview_up();
                    break;
                }
                case 36: {
                    const auto copied = e.copy_selection();
                    if (!copied) break;
                    ClipboardOffer offer;
                    offer.objects = copied->objects;
                    e.paste(offer);
                    break;
                }
                case 37: e.cut_selection(); break;
                case 38: {
                    ClipboardOffer offer;
                    offer.text = "eingefügt " + std::to_string(pick(9));
                    e.paste(offer);
                    break;
                }
                case 39:
                    switch (pick(4)) {
                        case 0: e.align_selected_top(); break;
                        case 1: e.align_selected_right(); break;
                        case 2: e.common_center_vertical(); break;
                        default: e.move_selected_forward(); break;
                    }
                    break;
                // Any field of the panels' table, on whatever kind is selected.
                case 40: e.toggle_flag(*ALL_FLAGS[static_cast<std::size_t>(pick(std::size(ALL_FLAGS)))]); break;
                case 41: e.cycle_choice(*ALL_CHOICES[static_cast<std::size_t>(pick(std::size(ALL_CHOICES)))]); break;
                case 42: {
                    const NumberField& field = *ALL_NUMBERS[static_cast<std::size_t>(pick(std::size(ALL_NUMBERS)))];
                    if (pick(2)) e.step_field(field, pick(2) ? 1 : -1);
                    else e.apply_field_entry(field, std::to_string(pick(300) - 100));
                    break;
                }
                default: s.files.new_layout(); break;  // the question is answered "no"
            }
        }
        const std::string end = s.file("end.vellora");
        // The session's own undos may leave redo steps beyond its end: redo as many as undone.
        const std::size_t steps = s.steps();
        for (std::size_t k = 0; k < steps; ++k) s.editor.undo();
        ASSERT_FALSE(s.editor.can_undo());
        ASSERT_EQ(s.file(), start) << "seed " << seed;
        for (std::size_t k = 0; k < steps; ++k) s.editor.redo();
        ASSERT_EQ(s.file(), end) << "seed " << seed;
    }
}

TEST(Undo, ADragIsOneStepAndItsUndoRestoresItsSelection) {
    Session s;
    const std::string rect = s.editor.document().object_order.back();
    const Record before = *s.editor.document().get_object(rect);
    const BBox b = s.editor.rendered_bboxes().at(rect);
    // Press on a part of the rectangle that nothing lies over.
    s.down(b.x2 - 2, b.y2 - 2);
    ASSERT_EQ(s.selected(), rect);
    for (int k = 1; k <= 10; ++k) s.drag_free(b.x2 - 2 + k, b.y2 - 2 + k);
    s.editor.on_preview_up();
    EXPECT_EQ(s.steps(), 1u);
    EXPECT_TRUE(s.editor.has_unsaved_changes());

    s.editor.on_escape_key();  // the selection alone is no step
    EXPECT_EQ(s.steps(), 1u);
    s.view.take();
    s.editor.undo();
    EXPECT_TRUE(same_value(*s.editor.document().get_object(rect), before));
    EXPECT_EQ(s.selected(), rect);
    EXPECT_EQ(s.view.take(), (std::vector<std::string>{"show rect", "fill rect", "repaint"}));
    EXPECT_FALSE(s.editor.has_unsaved_changes());
    s.editor.redo();
    EXPECT_EQ(s.editor.document().get_object(rect)->at("x"), before["x"].get<int>() + 10);
}

TEST(Undo, TypingIsOneStepUntilTheFocusLeavesOrAnotherCommandRuns) {
    Session s;
    s.editor.add_textfield();
    const std::size_t base = s.steps();
    for (const char* t : {"H", "Ha", "Hal", "Hall", "Hallo"}) s.editor.sync_free_text(std::string(t) + "\n");
    EXPECT_EQ(s.steps(), base + 1);
    s.editor.end_typing();  // the focus left the box
    s.editor.sync_free_text("Hallo!\n");
    EXPECT_EQ(s.steps(), base + 2);
    s.editor.toggle_flag(fields::BOLD);  // another command ends the run too
    s.editor.sync_free_text("Hallo!!\n");
    EXPECT_EQ(s.steps(), base + 4);

    s.editor.undo();
    s.editor.undo();
    EXPECT_EQ(read_text(*s.editor.selected_record(), "text", ""), "Hallo!");
    s.editor.undo();
    EXPECT_EQ(read_text(*s.editor.selected_record(), "text", ""), "Hallo");
    s.editor.undo();
    EXPECT_EQ(read_text(*s.editor.selected_record(), "text", ""), "Text");

    // Typed and deleted again: no step at all.
    s.editor.redo();
    const std::size_t now = s.steps();
    s.editor.apply_qr_content("x");  // not a QR selected: nothing
    s.editor.sync_free_text("Hallo?\n");
    s.editor.sync_free_text("Hallo\n");
    EXPECT_EQ(s.steps(), now);
}

TEST(Undo, CommandsThatChangeNothingAddNoStep) {
    Session s;
    Editor& e = s.editor;
    const std::string rect = e.document().object_order.back();
    e.select_object(rect);
    e.apply_field_entry(fields::STROKE_WIDTH, "7");  // Return
    const std::size_t after_return = s.steps();
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"the same entry again (focus loss after Return)", [&] { e.apply_field_entry(fields::STROKE_WIDTH, "7"); }},
        {"an entry that is no number", [&] { e.apply_field_entry(fields::STROKE_WIDTH, "sieben"); }},
        {"a toggle of another kind", [&] { e.toggle_flag(fields::BOLD); }},
        {"a text command on a rectangle", [&] { e.sync_free_text("x\n"); }},
        {"forward at the front... backward at the back", [&] { e.move_selected_backward(); }},
        {"a click selecting", [&] { s.click(e.document().object_order.front()); }},
        {"Escape", [&] { e.on_escape_key(); }},
        {"delete without a selection", [&] { e.delete_selected_object(); }},
    };
    for (const Case& c : cases) {
        c.run();
        EXPECT_EQ(s.steps(), after_return) << c.what;
    }
}

TEST(Undo, ASelectionGoneWithItsStepComesBackWithIt) {
    Session s;
    s.editor.add_rectangle_object();
    const std::string added = s.selected();
    s.editor.delete_selected_object();
    s.view.take();
    s.editor.undo();  // the delete: the rectangle and its selection are back
    EXPECT_EQ(s.selected(), added);
    s.editor.undo();  // the add: gone, and the selection from before it
    EXPECT_EQ(s.editor.document().get_object(added), nullptr);
    EXPECT_NE(s.selected(), added);
}

TEST(Undo, KeysDoNothingWhileAnEntryHasTheFocus) {
    Session s;
    s.editor.add_textfield();
    s.view.input_focus = true;
    s.editor.on_undo_key();
    EXPECT_EQ(s.steps(), 1u);
    s.view.input_focus = false;
    s.editor.on_undo_key();
    EXPECT_EQ(s.steps(), 0u);
    s.view.input_focus = true;
    s.editor.on_redo_key();
    EXPECT_EQ(s.steps(), 0u);
    s.view.input_focus = false;
    s.editor.on_redo_key();
    EXPECT_EQ(s.steps(), 1u);
}

TEST(Undo, LoadAndNewAreStepsAndSavingMarksTheLayoutUnchanged) {
    Session s;
    s.files.new_layout();  // "no": nothing
    EXPECT_EQ(s.steps(), 0u);
    s.dialogs.answers.push_back(true);
    s.files.new_layout();
    EXPECT_EQ(s.steps(), 1u);
    EXPECT_FALSE(s.editor.has_unsaved_changes()) << "an empty layout has nothing to lose";
    s.editor.undo();
    EXPECT_EQ(s.editor.document().objects.size(), 5u);
    EXPECT_FALSE(s.editor.has_unsaved_changes());

    s.editor.common_nudge(1, 0);
    EXPECT_TRUE(s.editor.has_unsaved_changes());
    s.dialogs.file_names.push_back((s.dir / "saved.vellora").string());
    EXPECT_TRUE(s.files.save_layout());
    EXPECT_FALSE(s.editor.has_unsaved_changes());
    s.editor.undo();
    EXPECT_TRUE(s.editor.has_unsaved_changes()) << "back before the save is a change again";
    s.editor.redo();
    EXPECT_FALSE(s.editor.has_unsaved_changes());

    s.files.load_layout_from((s.dir / "start.vellora").string());
    EXPECT_FALSE(s.editor.has_unsaved_changes()) << "unchanged since loaded";
    s.editor.undo();
    EXPECT_EQ(s.file(), saved_file(s.editor, s.dir / "again.vellora"));
    EXPECT_TRUE(s.editor.has_unsaved_changes());
}

// Changed means the file would change: steps that lead back to what was loaded or saved leave
// nothing to lose, however they got there.
TEST(Undo, StepsBackToTheFileAreNoChange) {
    Session s;
    // The rectangle: its position is in the file, so a nudge back writes what the file holds.
    const std::string rect = s.editor.document().objects[0]["id"].get<std::string>();
    const auto nudge = [&](int dx, bool shift = false) { s.editor.on_arrow_key(dx, 0, shift); };
    struct Case {
        const char* what;
        std::vector<std::pair<int, bool>> keys;
        bool changed;
    };
    const Case cases[] = {
        {"→ then ←", {{1, false}, {-1, false}}, false},
        {"→ → ← ←", {{1, false}, {1, false}, {-1, false}, {-1, false}}, false},
        {"→", {{1, false}}, true},
        {"Shift+→ then ten ←",
         {{1, true},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false},
          {-1, false}},
         false},
    };
    for (const Case& c : cases) {
        s.files.load_layout_from((s.dir / "start.vellora").string());
        s.editor.select_object(rect);
        for (const auto& [dx, shift] : c.keys) nudge(dx, shift);
        EXPECT_EQ(s.editor.has_unsaved_changes(), c.changed) << c.what;
    }
    // After a save the saved state counts: the way back to the start is a change now.
    s.files.load_layout_from((s.dir / "start.vellora").string());
    s.editor.select_object(rect);
    nudge(1);
    s.dialogs.file_names.push_back((s.dir / "saved.vellora").string());
    ASSERT_TRUE(s.files.save_layout());
    nudge(-1);
    EXPECT_TRUE(s.editor.has_unsaved_changes()) << "the start is no longer what the file holds";
    nudge(1);
    EXPECT_FALSE(s.editor.has_unsaved_changes());
    // A value that reads the same but saves differently is a change (17 over the file's 17.0).
    s.files.load_layout_from((s.dir / "start.vellora").string());
    s.editor.select_object(s.editor.document().objects[1]["id"].get<std::string>());
    s.editor.apply_field_entry(fields::FONT_SIZE, "17");
    EXPECT_TRUE(s.editor.has_unsaved_changes());
}

// A number typed into an entry and not applied yet, then a click on another object: the typed
// value goes to the object it was typed for, as one step, and the other object stays as it was.
TEST(Undo, TextPendingInAnEntryGoesToItsObjectBeforeTheSelectionMoves) {
    Session s;
    const Document& d = s.editor.document();
    const std::string text_id = d.objects[1]["id"].get<std::string>();
    const std::string rect_id = d.objects[0]["id"].get<std::string>();
    s.editor.select_object(text_id);
    const Record rect_before = *d.get_object(rect_id);
    const std::size_t steps = s.steps();
    s.view.take();
    s.view.changes = 0;
    int applied_during_change = 0;
    s.view.pending_input = [&] {
        s.editor.apply_field_entry(fields::FONT_SIZE, "40");
        // The view is asked before the selection moves, never inside a change.
        applied_during_change = s.view.changes;
    };
    // The core's own path of a click that selects another object (the window test clicks).
    s.editor.select_object(rect_id);
    EXPECT_EQ(s.selected(), rect_id);
    EXPECT_EQ(d.get_object(text_id)->at("font_size"), 40);
    EXPECT_TRUE(same_value(*d.get_object(rect_id), rect_before)) << "the second object is untouched";
    EXPECT_EQ(s.steps(), steps + 1) << "the typed value is one step, the click none";
    EXPECT_EQ(applied_during_change, 1) << "the entry's own step was told before the selection moved";
    const auto calls = s.view.take();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"fill text", "changed text", "repaint", "show rect", "fill rect", "repaint"}));
    s.editor.undo();
    EXPECT_EQ(d.get_object(text_id)->at("font_size"), 17.0);
}

// The history keeps a picture's bytes once, however many steps hold them.
TEST(History, PicturesAreSharedBetweenStepsAndTheHistoryIsBounded) {
    Document d;
    Record pic = make_image_record("", 300, 300);
    pic["image_src"] = make_binary(Bytes(1 << 20, 7));
    d.add(pic);
    History h(5, 3u << 20);
    h.reset(d);
    for (int i = 0; i < 20; ++i) {
        d.objects[0]["x"] = i;
        ASSERT_TRUE(h.checkpoint(d, d.selected_object_id));
    }
    EXPECT_EQ(h.undo_steps(), 5u) << "bounded by the step count";
    EXPECT_EQ(h.picture_bytes_held(), 0u) << "every step shares the picture of the layout";

    // New pictures: the old ones are held by the history alone, up to the byte bound.
    for (int i = 0; i < 6; ++i) {
        d.objects[0]["image_src"] = make_binary(Bytes(1 << 20, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(h.checkpoint(d, d.selected_object_id));
        EXPECT_LE(h.picture_bytes_held(), 3u << 20);
    }
    EXPECT_EQ(h.picture_bytes_held(), 3u << 20);
    EXPECT_EQ(h.undo_steps(), 3u);
    // Undo gives the bytes back exactly.
    ASSERT_TRUE(h.undo(d));
    EXPECT_EQ(d.objects[0]["image_src"].get_binary(), Record::binary_t(Bytes(1 << 20, 4)));
}

TEST(History, ValuesCountWithTheirTypeAndSign) {
    const std::pair<Record, Record> differ[] = {
        {5, 5.0}, {0.0, -0.0}, {Record::parse(R"({"a":1,"b":2})"), Record::parse(R"({"b":2,"a":1})")}, {1, true}};
    for (const auto& [a, b] : differ) EXPECT_FALSE(same_value(a, b)) << a.dump() << " " << b.dump();
    EXPECT_TRUE(same_value(Record::parse(R"({"a":[1,2.5,"x"]})"), Record::parse(R"({"a":[1,2.5,"x"]})")));

    // What saves the same: a whole number read from a file (unsigned) equals the one a command
    // writes (signed), also inside objects and arrays; the rest stays as strict as above.
    const Record from_file = Record::parse(R"({"x":5,"p":[0,7]})");
    Record written = from_file;
    written["x"] = std::int64_t{5};
    written["p"][1] = std::int64_t{7};
    EXPECT_FALSE(same_value(from_file, written));
    EXPECT_TRUE(saves_the_same(from_file, written));
    EXPECT_TRUE(saves_the_same(written, from_file));
    const std::pair<Record, Record> save_differently[] = {
        {std::uint64_t{18446744073709551615u}, std::int64_t{-1}}, {std::uint64_t{5}, 5.0}, {std::uint64_t{5}, 6}};
    for (const auto& [a, b] : save_differently) EXPECT_FALSE(saves_the_same(a, b)) << a.dump() << " " << b.dump();
    for (const auto& [a, b] : differ) EXPECT_FALSE(saves_the_same(a, b)) << a.dump() << " " << b.dump();
}

}  // namespace
}  // namespace vellora::test
