// Object commands, the keyboard guard, the panel rules and the property panel commands.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "file/layout_file.h"
#include "support/font_env.h"
#include "support/hand_pictures.h"
#include "support/test_support.h"

namespace vellora {
namespace {

using test::EditorFixture;
using test::rect_at;
using Calls = std::vector<std::string>;

// Puts the set of available components back when a test ends. The set sits behind components() and
// outlives a single test, so a part switched off in one test would stay missing for the tests run
// after it in the same process.
struct RestoreComponents {
    // Taken at construction, so the guard must be declared before the first change to the set.
    Components saved = components();
    // The destructor also runs when an ASSERT returns early from the test body, which a plain
    // assignment at the end of the test would not survive.
    ~RestoreComponents() { components() = saved; }
};

using test::write_bytes;

using test::bmp;

// --- adding ----------------------------------------------------------------------------------

TEST(AddCommands, EachKindSelectsShowsFocusesAndRefreshes) {
    // Declared outside the loop, so it is set up before the first fixture and outlives them all.
    test::FontEnv fonts;
    // The command is a pointer to a member of Editor, so one loop body can run the different add
    // commands. The type string doubles as the label of a failure.
    struct Case {
        const char* type;
        void (Editor::*command)();
        std::string panel;
    };
    // Type and panel have the same names here, but they are kept apart: the first is compared with
    // the stored record, the second with the recorded view calls.
    const Case cases[] = {{"text", &Editor::add_textfield, "text"},
                          {"rect", &Editor::add_rectangle_object, "rect"},
                          {"qr", &Editor::add_qr_object, "qr"},
                          {"barcode", &Editor::add_barcode_object, "barcode"}};
    // A fresh fixture per case starts with an empty layout and an empty call list, so nothing from
    // the previous kind can satisfy the checks.
    for (const Case& c : cases) {
        EditorFixture f;
        (f.editor.*c.command)();
        // ASSERT rather than EXPECT: the next lines follow the pointer to the selected record,
        // which needs an object to be there.
        ASSERT_EQ(f.editor.document().objects.size(), 1u) << c.type;
        EXPECT_EQ(f.editor.selected_record()->at("type"), c.type);
        // The whole list is compared, so the order counts and an extra or repeated call fails as
        // well. The panel is shown before it is filled, and the repaint comes last.
        EXPECT_EQ(f.view.calls, (Calls{"show " + c.panel, "fill " + c.panel, "focus", "repaint"})) << c.type;
        // A bounding box under the new id shows that the refresh really rendered the object and
        // did not merely ask the view to repaint.
        EXPECT_EQ(f.editor.rendered_bboxes().count(f.selected()), 1u) << c.type;
    }
}

// A new text gets x = 20 + 10 times the number of texts already there, so four in a row land at
// 20, 30, 40 and 50.
TEST(AddCommands, TextPositionsFollowTheTextCount) {
    test::FontEnv fonts;
    EditorFixture f;
    for (int i = 0; i < 4; ++i) f.editor.add_textfield();
    f.editor.add_rectangle_object();  // other kinds do not count
    // The positions are collected in the order of the objects list, in which the oldest text comes
    // first.
    std::vector<int> xs;
    for (const Record& r : f.editor.document().objects)
        if (r["type"] == "text") xs.push_back(r["x"]);
    EXPECT_EQ(xs, (std::vector<int>{20, 30, 40, 50}));
    // Selects the second text, the one at x = 30. The callback returns false because only the
    // selection moves, not the content of the layout.
    f.editor.change([&](Document& d) {
        d.selected_object_id = f.editor.document().objects[1]["id"].get<std::string>();
        return false;
    });
    // Leaves the texts at 20, 40 and 50. The next one counts three and lands at 20 + 3 * 10 = 50,
    // level with the last one: the count decides, not the first gap or the largest x.
    f.editor.delete_selected_object();
    f.editor.add_textfield();
    EXPECT_EQ(f.editor.selected_record()->at("x"), 50);
}

TEST(AddCommands, MissingComponentIsRefusedWithItsPackageName) {
    // Must come before the loop, which switches parts off in the shared set.
    RestoreComponents restore;
    // The part is a pointer to a bool member, so the loop can switch off exactly the component
    // that the command of the same case depends on.
    struct Case {
        bool Components::*part;
        void (Editor::*command)();
        const char* message;
    };
    // The message names the package, and the test compares it in full, so a change of wording in
    // the editor has to be made here too.
    const Case cases[] = {
        {&Components::qr_encoder, &Editor::add_qr_object, "Das Paket 'libqrencode' ist nicht installiert."},
        {&Components::barcode_generator, &Editor::add_barcode_object, "Das Paket 'zint' ist nicht installiert."}};
    for (const Case& c : cases) {
        // Back to the full set before the next case. Without this the barcode case would also run
        // with the QR encoder still missing.
        components() = restore.saved;
        EditorFixture f;
        // An object that is already selected, so the test can tell a refused command from one that
        // drops the selection.
        const std::string kept = f.add(rect_at(10, 10, 20, 20))["id"];
        // Switched off after the editor exists: the command has to look at the set when it is
        // called, not when the editor is built.
        components().*c.part = false;
        (f.editor.*c.command)();
        EXPECT_EQ(f.editor.document().objects.size(), 1u);
        EXPECT_EQ(f.selected(), kept);
        // Stops the test before the index below could reach into an empty list.
        ASSERT_EQ(f.dialogs.calls.size(), 1u);
        EXPECT_EQ(f.dialogs.calls[0].kind, "error");
        EXPECT_EQ(f.dialogs.calls[0].title, "Fehler");
        EXPECT_EQ(f.dialogs.calls[0].text, c.message);
        // A refusal touches neither the panel nor the preview, so no repaint may be recorded.
        EXPECT_TRUE(f.view.calls.empty());
    }
}

TEST(LoadImage, DialogAndAPictureCentredByItsSize) {
    test::TempDir dir;
    const auto path = dir / "foto.png";
    write_bytes(path, encode_png(Image(400, 200, PixelFormat::RGB, OPAQUE_BLACK)));
    EditorFixture f;
    // The fake dialogs answer from a queue: this name is handed out by the next file dialog.
    f.dialogs.file_names.push_back(path.string());
    f.files.load_image();
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    EXPECT_EQ(f.dialogs.calls[0].kind, "open");
    EXPECT_EQ(f.dialogs.calls[0].title, "Bild auswählen");
    // Labels and patterns are compared as a whole, including the order of the two filters.
    EXPECT_EQ(f.dialogs.calls[0].filters,
              (std::vector<FileFilter>{{"Bilder", "*.png;*.jpg;*.jpeg;*.bmp;*.gif"}, {"Alle Dateien", "*.*"}}));
    const Record& r = *f.editor.selected_record();
    EXPECT_EQ(r["type"], "image");
    // Loading through the dialog stores the path as text. The bytes are not embedded at this
    // point, unlike after a flip.
    EXPECT_EQ(r["image_src"], path.string());
    EXPECT_EQ(r["image_name"], "foto.png");
    // The display is 296 x 128, so a 400 x 200 picture is centred at (296 - 400) / 2 = -52 and
    // (128 - 200) / 2 = -36. Negative places are allowed: the picture sticks out evenly on both
    // sides.
    EXPECT_EQ(r["x"], -52);
    EXPECT_EQ(r["y"], -36);
    EXPECT_EQ(f.view.calls, (Calls{"show image", "fill image", "focus", "repaint"}));

    // Cancelled: nothing happens.
    f.view.take();
    // The one queued name was used up by the first load, so this dialog returns without a file and
    // the command has to stop before it touches the layout.
    f.files.load_image();
    EXPECT_EQ(f.editor.document().objects.size(), 1u);
    EXPECT_TRUE(f.view.calls.empty());
}

TEST(LoadImage, DamagedOrOversizedPictureIsRefusedAndNothingAdded) {
    test::TempDir dir;
    Bytes truncated = encode_png(Image(300, 200, PixelFormat::RGB, OPAQUE_BLACK));
    {
        // Noise so the compressed data is long, then cut in the middle: the header still reads.
        Image noisy(300, 200, PixelFormat::RGB);
        // The red and green formulas exceed a byte for larger x and y. The casts keep the low
        // eight bits, which gives the irregular pattern that compresses badly.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                noisy.set(x, y,
                          {static_cast<std::uint8_t>(x * 7 ^ y * 13), static_cast<std::uint8_t>(x * y),
                           static_cast<std::uint8_t>(x + y), 255});
        truncated = encode_png(noisy);
        // With half the file gone, reading the size succeeds and only decoding the pixels fails. A
        // check that stopped at the header would let this picture into the layout.
        truncated.resize(truncated.size() / 2);
    }
    struct Case {
        const char* what;
        std::string name;
        Bytes content;
    };
    // Three stages of refusal: the pixels cannot be decoded, a side is too long although the
    // picture is only one pixel high, and the content has no picture format in spite of its
    // extension.
    const Case cases[] = {{"pixel data cut off", "cut.png", truncated},
                          {"wider than the side limit", "wide.bmp", bmp(20000, 1)},
                          {"not a picture", "text.png", Bytes{'h', 'a', 'l', 'l', 'o'}}};
    for (const Case& c : cases) {
        EditorFixture f;
        // The selected rectangle must survive the failed load, both in the layout and as the
        // selection.
        const std::string kept = f.add(rect_at(10, 10, 20, 20))["id"];
        const auto path = dir / c.name;
        write_bytes(path, c.content);
        f.dialogs.file_names.push_back(path.string());
        f.files.load_image();
        EXPECT_EQ(f.editor.document().objects.size(), 1u) << c.what;
        // Objects and stacking order are separate lists. Both are checked, since an id left behind
        // in one of them would point to nothing.
        EXPECT_EQ(f.editor.document().object_order.size(), 1u) << c.what;
        EXPECT_EQ(f.selected(), kept) << c.what;
        // Two entries: the file dialog itself is recorded first, so the error box is at index 1.
        ASSERT_EQ(f.dialogs.calls.size(), 2u) << c.what;
        EXPECT_EQ(f.dialogs.calls[1].title, "Fehler");
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // that the text begins with this prefix.
        EXPECT_EQ(f.dialogs.calls[1].text.rfind("Bild konnte nicht geladen werden: ", 0), 0u)
            << f.dialogs.calls[1].text;
        // Longer than the bare prefix, so some reason follows it. The wording of the reason is
        // left open.
        EXPECT_GT(f.dialogs.calls[1].text.size(), std::string("Bild konnte nicht geladen werden: ").size());
        // Refreshes still work afterwards.
        EXPECT_NO_THROW(f.editor.update_preview()) << c.what;
    }
}

// --- keys, delete, duplicate, escape, new --------------------------------------------------------

TEST(Keys, TextInputFocusGuard) {
    // The key handlers, not the commands behind them: the handlers are where the focus of an entry
    // is looked at.
    const std::pair<const char*, void (Editor::*)()> keys[] = {{"delete", &Editor::on_delete_key},
                                                               {"escape", &Editor::on_escape_key},
                                                               {"duplicate", &Editor::on_duplicate_key}};
    for (const auto& [what, key] : keys) {
        EditorFixture f;
        const std::string id = f.add(rect_at(10, 10, 20, 20))["id"];
        // Pretends that the cursor is in an entry of the panel, where Delete or Escape belongs to
        // the text being typed and must not reach the layout.
        f.view.input_focus = true;
        (f.editor.*key)();
        EXPECT_EQ(f.editor.document().objects.size(), 1u) << what;
        EXPECT_EQ(f.selected(), id) << what;
        EXPECT_TRUE(f.view.calls.empty()) << what;
        // Without the focus in an entry the key acts.
        f.view.input_focus = false;
        (f.editor.*key)();
        // The same fixture is used again, with its rectangle still selected. Any recorded call
        // will do here, because the three keys differ in what they show.
        EXPECT_NE(f.view.calls, Calls{}) << what;
    }
    // The delete button has no guard.
    EditorFixture f;
    // The focus flag is set again below, but the command is called directly and not through the
    // key handler, so it deletes all the same.
    f.add(rect_at(10, 10, 20, 20));
    f.view.input_focus = true;
    f.editor.delete_selected_object();
    EXPECT_TRUE(f.editor.document().objects.empty());
}

// Three objects are deleted one after the other. The calls recorded after each deletion show which
// panel follows the new selection.
TEST(Keys, DeleteSelectsTheFrontMostAndItsPanel) {
    test::FontEnv fonts;
    EditorFixture f;
    f.add(rect_at(10, 10, 20, 20));
    // Built as a text record and then given a foreign type, so it has the usual fields and differs
    // just in its kind.
    Record odd = make_text_record(f.editor.document());
    odd["type"] = "sticker";  // a kind from a file that no panel edits
    f.add(odd);
    const std::string text = f.add(make_text_record(f.editor.document()))["id"];
    // New objects go to the front of the stacking order, so the last id belongs to the rectangle,
    // which was added first. The stack from the front is text, sticker, rectangle.
    const std::string back_rect = f.editor.document().object_order.back();
    // Deleting the back-most object selects the front-most, not a neighbour.
    f.editor.change([&](Document& d) {
        // The text was added last and is selected, so the selection has to be moved to the back by
        // hand for the case to mean anything.
        d.selected_object_id = back_rect;
        return false;
    });
    f.editor.on_delete_key();
    EXPECT_EQ(f.selected(), text);
    // take() hands over the calls so far and empties the list, so that the following check sees
    // just what the next key press caused.
    EXPECT_EQ(f.view.take(), (Calls{"show text", "fill text", "repaint"}));
    // Deletes the text, which leaves the sticker in front. It becomes the selection although no
    // panel is shown for it.
    f.editor.on_delete_key();
    EXPECT_EQ(f.view.take(), (Calls{"clear", "repaint"}));  // the unknown kind clears
    f.editor.on_delete_key();
    // With the last object gone there is no id left to select, and the empty selection is stored
    // as no value.
    EXPECT_FALSE(f.editor.document().selected_object_id);
    EXPECT_EQ(f.view.take(), (Calls{"clear", "repaint"}));
    // Nothing selected: nothing at all, not even a refresh.
    f.editor.on_delete_key();
    // The command itself also has to cope with an empty selection, since the button reaches it
    // without going through the key handler.
    f.editor.delete_selected_object();
    EXPECT_TRUE(f.view.calls.empty());
}

TEST(Keys, DuplicateEscapeAndNewLayout) {
    EditorFixture f;
    // A rectangle turned into an unknown kind and given a text, to see what duplicating does with
    // a type that has no panel of its own.
    Record odd = rect_at(10, 10, 20, 20);
    odd["type"] = "sticker";
    odd["text"] = "S";
    f.add(odd);
    f.editor.on_duplicate_key();
    EXPECT_EQ(f.editor.document().objects.size(), 2u);
    // The copy is set off from its source by 8 pixels: 10 + 8 = 18. The new object is the selected
    // one, so its x is what is read here.
    EXPECT_EQ(f.editor.selected_record()->at("x"), 18);
    // Duplicating an unknown kind falls back to the text panel, as panel_for_kind does, whereas
    // deleting down to one clears the panel.
    EXPECT_EQ(f.view.take(), (Calls{"show text", "repaint"}));  // shown, not filled

    f.editor.on_escape_key();
    EXPECT_FALSE(f.editor.document().selected_object_id);
    EXPECT_EQ(f.view.take(), (Calls{"clear", "repaint"}));
    // Escape does not look for a selection first: the panel is cleared and the preview repainted
    // again.
    f.editor.on_escape_key();  // also with nothing selected
    EXPECT_EQ(f.view.take(), (Calls{"clear", "repaint"}));
    f.editor.on_duplicate_key();  // nothing selected: no copy, no refresh
    EXPECT_EQ(f.editor.document().objects.size(), 2u);
    EXPECT_TRUE(f.view.calls.empty());

    // Answering no must also leave the view alone. The check after the confirmed call proves it,
    // for it finds a single pair of calls.
    f.files.new_layout();  // answered no (the queue is empty)
    EXPECT_EQ(f.editor.document().objects.size(), 2u);
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    EXPECT_EQ(f.dialogs.calls[0].kind, "question");
    EXPECT_EQ(f.dialogs.calls[0].title, "Neu");
    EXPECT_EQ(f.dialogs.calls[0].text, "Aktuelles Layout wirklich verwerfen?");
    // Answers are queued like file names and have to be in place before the command asks.
    f.dialogs.answers.push_back(true);
    f.files.new_layout();
    EXPECT_TRUE(f.editor.document().objects.empty());
    // Both lists must be emptied. A leftover id in the stacking order would name an object that no
    // longer exists.
    EXPECT_TRUE(f.editor.document().object_order.empty());
    EXPECT_EQ(f.view.take(), (Calls{"clear", "repaint"}));
    f.files.new_layout();  // empty: no question
    // Still the two questions from before: an empty layout has nothing to lose. The view is
    // cleared and repainted nevertheless.
    EXPECT_EQ(f.dialogs.calls.size(), 2u);
    EXPECT_EQ(f.view.take(), (Calls{"clear", "repaint"}));
}

// --- align, centre, nudge, layering ---------------------------------------------------------------

TEST(Placement, AlignCentreAndNudgeNumbers) {
    // The key says which coordinate the command is meant to set, and expect is its value
    // afterwards.
    struct Case {
        const char* what;
        int w, h;
        void (Editor::*command)();
        const char* key;
        int expect;
    };
    // On the 296 x 128 display, centring gives (296 - 120) / 2 = 88 and (128 - 60) / 2 = 34. For a
    // width of 301 the half of -5 is cut to -2, not rounded down to -3. Aligning right gives 296 -
    // 120 = 176 and bottom 128 - 60 = 68. An object 400 wide would need -104 and is held at 0,
    // while centring does allow negative places.
    const Case cases[] = {
        {"centre horizontally", 120, 60, &Editor::common_center_horizontal, "x", 88},
        {"centre vertically", 120, 60, &Editor::common_center_vertical, "y", 34},
        {"centre wider than the display: truncated toward zero", 301, 60, &Editor::common_center_horizontal, "x", -2},
        {"centre taller than the display", 50, 131, &Editor::common_center_vertical, "y", -1},
        {"right", 120, 60, &Editor::align_selected_right, "x", 176},
        {"right, wider than the display", 400, 60, &Editor::align_selected_right, "x", 0},
        {"bottom", 120, 60, &Editor::align_selected_bottom, "y", 68},
        {"left", 120, 60, &Editor::align_selected_left, "x", 0},
        {"top", 120, 60, &Editor::align_selected_top, "y", 0},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        // The start at 33, 17 equals none of the expected values, so a command that does nothing
        // cannot pass.
        f.add(rect_at(33, 17, c.w, c.h));
        (f.editor.*c.command)();
        EXPECT_EQ(f.editor.selected_record()->at(c.key), c.expect) << c.what;
        // Placing an object repaints without showing or refilling a panel.
        EXPECT_EQ(f.view.calls, Calls{"repaint"}) << c.what;
    }
    // Nudging adds the step to the place and does not stop at the edge of the display: from 0, 0
    // one step left and two up end at -1, -2.
    EditorFixture f;
    f.add(rect_at(0, 0, 10, 10));
    f.editor.common_nudge(-1, 0);
    f.editor.common_nudge(0, -1);
    f.editor.common_nudge(0, -1);
    EXPECT_EQ(f.editor.selected_record()->at("x"), -1);
    EXPECT_EQ(f.editor.selected_record()->at("y"), -2);
}

TEST(Placement, ObjectWithoutLayer) {
    test::FontEnv fonts;
    EditorFixture f;
    // A text of one blank draws nothing, so the object has no rendered size to align by.
    Record blank = make_text_record(f.editor.document());
    blank["text"] = " ";
    f.add(blank);
    // Right, bottom and centre are computed from the size of the object. Without one they return
    // before changing anything, and so without a refresh.
    f.editor.align_selected_right();
    f.editor.align_selected_bottom();
    f.editor.common_center_horizontal();
    EXPECT_EQ(f.editor.selected_record()->at("x"), 20);
    EXPECT_TRUE(f.view.calls.empty());
    // The left edge needs no size, since x simply becomes 0. This command therefore works on an
    // object that draws nothing.
    f.editor.align_selected_left();
    EXPECT_EQ(f.editor.selected_record()->at("x"), 0);
    EXPECT_EQ(f.view.calls, Calls{"repaint"});
}

TEST(Layering, RefreshOnlyOnAChange) {
    // The expected order is written as old indices, so the table does not depend on the generated
    // ids.
    struct Case {
        const char* what;
        int selected;  // index in object_order
        void (Editor::*command)();
        bool refresh;
        std::vector<int> order;  // new order as indices of the old one
    };
    // Index 0 is the front. "forward" from index 2 swaps it with its neighbour and gives 0, 2, 1,
    // while "to front" moves it past both and gives 2, 0, 1. At the end of the stack a single step
    // finds no neighbour and skips the refresh, but "to front" and "to back" refresh even when the
    // order stays the same.
    const Case cases[] = {
        {"forward at the front", 0, &Editor::move_selected_forward, false, {0, 1, 2}},
        {"forward", 2, &Editor::move_selected_forward, true, {0, 2, 1}},
        {"backward at the back", 2, &Editor::move_selected_backward, false, {0, 1, 2}},
        {"backward", 0, &Editor::move_selected_backward, true, {1, 0, 2}},
        {"to front at the front", 0, &Editor::bring_selected_to_front, true, {0, 1, 2}},
        {"to front", 2, &Editor::bring_selected_to_front, true, {2, 0, 1}},
        {"to back at the back", 2, &Editor::send_selected_to_back, true, {0, 1, 2}},
        {"to back", 0, &Editor::send_selected_to_back, true, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        for (int i = 0; i < 3; ++i) f.add(rect_at(10 * i, 10, 20, 20));
        // A copy, because the command changes the order held by the document.
        const auto before = f.editor.document().object_order;
        const std::string sel = before[static_cast<std::size_t>(c.selected)];
        // Returning false keeps this preparation out of the view calls, which is what lets the
        // check below expect an empty list.
        f.editor.change([&](Document& d) {
            d.selected_object_id = sel;
            return false;
        });
        (f.editor.*c.command)();
        EXPECT_EQ(f.view.calls, c.refresh ? Calls{"repaint"} : Calls{}) << c.what;
        std::vector<std::string> expect;
        // Translates the indices into ids. For "backward" the entry 1, 0, 2 becomes the old
        // second, first and third id.
        for (int i : c.order) expect.push_back(before[static_cast<std::size_t>(i)]);
        EXPECT_EQ(f.editor.document().object_order, expect) << c.what;
        EXPECT_EQ(f.selected(), sel) << c.what;
    }
}

// --- panel rules -------------------------------------------------------------------------------------

TEST(PanelRules, IntegerEntries) {
    // An empty optional means that the entry is refused. That is different from 0, which is a
    // valid number to type.
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // Blanks around the number are ignored, blanks inside it are not. One sign directly before the
    // digits is allowed, leading zeros stay decimal, and digits outside ASCII are refused. Both
    // ends of the 64-bit range are accepted, and one more than the largest value is refused rather
    // than cut to fit.
    const Case cases[] = {{"14", 14},
                          {"  14 ", 14},
                          {"\t-3\n", -3},
                          {"+7", 7},
                          {"007", 7},
                          {"-0", 0},
                          {"", {}},
                          {"   ", {}},
                          {"1.5", {}},
                          {"12a", {}},
                          {"abc", {}},
                          {"- 3", {}},
                          {"+", {}},
                          {"1 2", {}},
                          {"٣", {}},
                          {"9223372036854775807", INT64_MAX},
                          {"-9223372036854775808", INT64_MIN},
                          {"9223372036854775808", {}},
                          {"99999999999999999999999", {}}};
    for (const Case& c : cases) EXPECT_EQ(parse_entry_integer(c.text), c.value) << "'" << c.text << "'";
}

TEST(PanelRules, BarcodeContentFilter) {
    // The type is given by name and converted in the loop without regard to case, so "CODE128"
    // filters like "code128".
    struct Case {
        const char* type;
        const char* text;
        const char* kept;
    };
    // The EAN types keep digits up to a fixed count: 4006381333931 has 13 and is cut to 12, and
    // 123456789 is cut to 7 for ean8. Code 39 is put into capitals first and filtered afterwards,
    // so ß becomes SS and survives, while Ä has no place in the set and goes. Code 128 and unknown
    // names keep printable ASCII. The literal with \x7f is split because the following c would be
    // read as part of the hex number.
    const Case cases[] = {
        {"ean13", "400-6381-33393-1", "400638133393"},  // the typed check digit goes
        {"ean13", "12a3", "123"},
        {"ean8", "1234-5678-9", "1234567"},
        {"itf", "12 34 5", "12345"},
        {"code39", "abc-*1.2", "ABC-1.2"},
        {"code39", "Straße $/+%", "STRASSE $/+%"},
        {"code39", "ﬁx ı", "FIX I"},
        {"code39", "Ärger", "RGER"},
        {"code128", "Grüße\tan alle ~", "Grean alle ~"},
        {"CODE128",
         "ab\x7f"
         "c",
         "abc"},
        {"unknown", "x\x01y", "xy"},
    };
    // The type read as the editor reads a record's, in any letter case.
    for (const Case& c : cases)
        EXPECT_EQ(barcode_content_filter(barcode_type_from_name(c.type, NameCase::any), c.text), c.kept)
            << c.type << " " << c.text;
}

TEST(PanelRules, MissingDigitsHintAndPanelForType) {
    struct Case {
        const char* type;
        const char* content;
        const char* hint;
    };
    // The hint is the required count less the digits present: 12 - 9 = 3 for ean13 and 7 - 3 = 4
    // for ean8. The check digit is not counted, so 12 digits are complete. Types without a fixed
    // length give no hint, even when the content is empty.
    const Case cases[] = {{"ean13", "123456789", "3 fehlend"},
                          {"ean13", "123456789012", ""},
                          {"ean13", "", "12 fehlend"},
                          {"ean8", "1234567", ""},
                          {"ean8", "123", "4 fehlend"},
                          {"itf", "123", ""},
                          {"code128", "", ""}};
    for (const Case& c : cases) {
        Record r = make_barcode_record();
        r["barcode_type"] = c.type;
        r["content"] = c.content;
        EXPECT_EQ(barcode_missing_hint(&r), c.hint) << c.type << " " << c.content;
    }
    // A null pointer stands for no selection, so callers can pass selected_record() on without
    // testing it first.
    EXPECT_EQ(barcode_missing_hint(nullptr), "");
    Record rect = make_rect_record();
    EXPECT_EQ(barcode_missing_hint(&rect), "");
    // An unknown kind is sent to the text panel. Code that wants the panel cleared for such a kind
    // has to decide that before asking here.
    EXPECT_EQ(panel_for_kind(ObjectKind::rect), Panel::rect);
    EXPECT_EQ(panel_for_kind(ObjectKind::image), Panel::image);
    EXPECT_EQ(panel_for_kind(ObjectKind::qr), Panel::qr);
    EXPECT_EQ(panel_for_kind(ObjectKind::barcode), Panel::barcode);
    EXPECT_EQ(panel_for_kind(ObjectKind::text), Panel::text);
    EXPECT_EQ(panel_for_kind(ObjectKind::other), Panel::text);
}

TEST(PanelCommands, Cycles) {
    struct Case {
        const char* what;
        Record rec;
        const ChoiceField* field;
        const char* key;
        // The first value is checked before any press, so the list has one entry more than there
        // are presses.
        std::vector<const char*> values;  // start, then after each press
    };
    Record text = make_text_record(Document{});
    text["text"] = "T";
    // Holds values outside both cycles, to see where a press goes from something it cannot find.
    Record odd_text = text;
    odd_text["background_mode"] = "grey";
    odd_text["text_color_mode"] = "red";
    Record odd_rect = make_rect_record();
    odd_rect["fill_mode"] = "grey";
    odd_rect["stroke_mode"] = "grey";
    Record image = make_image_record("", 10, 10);
    // The picture is embedded as bytes, so the case needs no file on disk.
    image["image_src"] = make_binary(encode_png(Image(10, 10, PixelFormat::L, OPAQUE_BLACK)));
    // The full rows go once round and end where they began, which proves that the cycle closes. An
    // unknown value lands on the default itself: grey becomes black for the fill and transparent
    // for the stroke, not the mode that follows.
    const Case cases[] = {
        {"rect fill", make_rect_record(), &fields::RECT_FILL, "fill_mode", {"black", "white", "transparent", "black"}},
        {"rect fill from another value", odd_rect, &fields::RECT_FILL, "fill_mode", {"grey", "black"}},
        {"rect stroke",
         make_rect_record(),
         &fields::RECT_STROKE,
         "stroke_mode",
         {"transparent", "black", "white", "transparent"}},
        {"rect stroke from another value", odd_rect, &fields::RECT_STROKE, "stroke_mode", {"grey", "transparent"}},
        {"text background",
         text,
         &fields::TEXT_BACKGROUND,
         "background_mode",
         {"transparent", "white", "black", "transparent"}},
        {"text background from another value",
         odd_text,
         &fields::TEXT_BACKGROUND,
         "background_mode",
         {"grey", "transparent"}},
        {"text colour", text, &fields::TEXT_COLOUR, "text_color_mode", {"black", "white", "black"}},
        {"text colour from another value", odd_text, &fields::TEXT_COLOUR, "text_color_mode", {"red", "black"}},
        {"image background",
         image,
         &fields::IMAGE_BACKGROUND,
         "background_mode",
         {"transparent", "white", "black", "transparent"}},
        {"qr background",
         make_qr_record(),
         &fields::QR_BACKGROUND,
         "background_mode",
         {"transparent", "white", "black", "transparent"}},
        {"barcode background",
         make_barcode_record(),
         &fields::BARCODE_BACKGROUND,
         "background_mode",
         {"transparent", "white", "black", "transparent"}},
    };
    test::FontEnv fonts;
    for (const Case& c : cases) {
        EditorFixture f;
        f.add(c.rec);
        EXPECT_EQ(f.editor.selected_record()->at(c.key), c.values[0]) << c.what;
        // Starts at 1, because entry 0 is the state before the first press.
        for (std::size_t i = 1; i < c.values.size(); ++i) {
            f.editor.cycle_choice(*c.field);
            EXPECT_EQ(f.editor.selected_record()->at(c.key), c.values[i]) << c.what << " press " << i;
        }
        EXPECT_EQ(f.view.calls.back(), "repaint") << c.what;
    }
}

// A record from a file may lack the key (or hold null): the press goes on from the mode the
// renderer draws for it.
TEST(PanelCommands, CyclesFromAMissingKey) {
    test::FontEnv fonts;
    Record text = make_text_record(Document{});
    text["text"] = "T";
    struct Case {
        Record rec;
        const ChoiceField* field;
        const char* key;
        bool null_value;
        const char* after;
    };
    // The missing value is taken as the default, and the press moves one further: a fill without a
    // key counts as black and becomes white. An unknown value behaves differently, for it stops at
    // the default first.
    const Case cases[] = {
        {make_rect_record(), &fields::RECT_FILL, "fill_mode", false, "white"},
        {make_rect_record(), &fields::RECT_STROKE, "stroke_mode", true, "black"},
        {text, &fields::TEXT_COLOUR, "text_color_mode", false, "white"},
        {text, &fields::TEXT_BACKGROUND, "background_mode", true, "white"},
        {make_qr_record(), &fields::QR_BACKGROUND, "background_mode", false, "white"},
    };
    for (const Case& c : cases) {
        Record rec = c.rec;
        // Null and an absent key are separate states of a record, and both have to be read as the
        // default.
        if (c.null_value) rec[c.key] = nullptr;
        else rec.erase(c.key);
        EditorFixture f;
        f.add(rec);
        f.editor.cycle_choice(*c.field);
        EXPECT_EQ(f.editor.selected_record()->at(c.key), c.after) << c.key;
    }
}

TEST(PanelCommands, FlagsAndTheirPanelUpdates) {
    test::FontEnv fonts;
    Record text = make_text_record(Document{});
    struct Case {
        const char* what;
        Record rec;
        const FlagField* field;
        const char* key;
        // The value that a record without the key is taken to have, and not one written into the
        // record beforehand.
        bool start;
        Calls panel;  // the view calls before the repaint
    };
    // The captions under barcodes are the one flag here that is on by default, so its first press
    // stores false.
    const Case cases[] = {
        {"bold", text, &fields::BOLD, "bold", false, {"changed text"}},
        {"underline", text, &fields::UNDERLINE, "underline", false, {"changed text"}},
        {"italic", text, &fields::ITALIC, "italic", false, {"changed text"}},
        {"strike", text, &fields::STRIKE, "strike", false, {"changed text"}},
        {"image invert", make_image_record("", 1, 1), &fields::IMAGE_INVERT, "invert", false, {"changed image"}},
        {"qr invert", make_qr_record(), &fields::QR_INVERT, "invert", false, {"changed qr"}},
        {"barcode invert", make_barcode_record(), &fields::BARCODE_INVERT, "invert", false, {"changed barcode"}},
        {"barcode show text",
         make_barcode_record(),
         &fields::BARCODE_SHOW_TEXT,
         "show_text",
         true,
         {"changed barcode"}},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        Record r = c.rec;
        // Drops the empty picture path, so the image case has no source to look for. Erasing it
        // from the other kinds does nothing.
        r.erase("image_src");
        r.erase(c.key);  // the fallback applies
        f.add(r);
        f.editor.toggle_flag(*c.field);
        // The first press stores the opposite of the default, which shows that the fallback was
        // read: a flag without one for show_text would have become true instead of false.
        EXPECT_EQ(f.editor.selected_record()->at(c.key), !c.start) << c.what;
        Calls expect = c.panel;
        expect.push_back("repaint");
        EXPECT_EQ(f.view.take(), expect) << c.what;
        // The second press works on the stored value rather than the fallback, and has to bring
        // the starting state back.
        f.editor.toggle_flag(*c.field);
        EXPECT_EQ(f.editor.selected_record()->at(c.key), c.start) << c.what;
    }
}

TEST(PanelCommands, NumbersEntriesAndRefill) {
    test::FontEnv fonts;
    // One operation and the value that must be stored after it. A refused entry is written as the
    // previous value repeated.
    struct Step {
        std::function<void(Editor&)> run;
        std::int64_t expect;
    };
    struct Case {
        const char* what;
        Record rec;
        const char* key;
        const char* refill;
        std::vector<Step> steps;
    };
    Record text = make_text_record(Document{});
    // One above the lower limit, so the first step down reaches 0 and the second shows that it
    // stays there.
    Record tiny_text = text;
    tiny_text["font_size"] = 1;
    Record picture = make_image_record("", 1, 1);
    picture.erase("image_src");
    // Values beyond both ends, which the entry itself would not let through but a file can
    // contain.
    Record bright_file = picture, dull_file = picture;
    bright_file["brightness"] = 150;
    dull_file["contrast"] = -300;
    // Entries are limited, not refused, when they are numbers out of range: -3 becomes font size
    // 0, 2 becomes barcode text size 6, and 250 becomes brightness 100. Entries that are no whole
    // number change nothing. Steps stop at the same limits, so brightness -98 less 5 gives -100. A
    // stored 150 is brought to 100 before the step and ends at 95; stepping first would give 145
    // and then 100.
    const Case cases[] = {
        {"font size",
         tiny_text,
         "font_size",
         "fill text",
         {{[](Editor& e) { e.step_field(fields::FONT_SIZE, -1); }, 0},
          {[](Editor& e) { e.step_field(fields::FONT_SIZE, -1); }, 0},
          {[](Editor& e) { e.step_field(fields::FONT_SIZE, 1); }, 1},
          {[](Editor& e) { e.apply_field_entry(fields::FONT_SIZE, " 14 "); }, 14},
          {[](Editor& e) { e.apply_field_entry(fields::FONT_SIZE, "-3"); }, 0},
          {[](Editor& e) { e.apply_field_entry(fields::FONT_SIZE, "16"); }, 16},
          {[](Editor& e) { e.apply_field_entry(fields::FONT_SIZE, "1.5"); }, 16},
          {[](Editor& e) { e.apply_field_entry(fields::FONT_SIZE, "groß"); }, 16},
          {[](Editor& e) { e.apply_field_entry(fields::FONT_SIZE, ""); }, 16}}},
        {"line gap",
         text,
         "line_gap",
         "fill text",
         {{[](Editor& e) { e.step_field(fields::LINE_GAP, 1); }, 9},
          {[](Editor& e) { e.apply_field_entry(fields::LINE_GAP, "0"); }, 0},
          {[](Editor& e) { e.step_field(fields::LINE_GAP, -1); }, 0},
          {[](Editor& e) { e.apply_field_entry(fields::LINE_GAP, "x"); }, 0}}},
        {"stroke width",
         make_rect_record(),
         "stroke_width",
         "fill rect",
         {{[](Editor& e) { e.step_field(fields::STROKE_WIDTH, -1); }, 1},
          {[](Editor& e) { e.step_field(fields::STROKE_WIDTH, -1); }, 0},
          {[](Editor& e) { e.step_field(fields::STROKE_WIDTH, -1); }, 0},
          {[](Editor& e) { e.apply_field_entry(fields::STROKE_WIDTH, "-5"); }, 0},
          {[](Editor& e) { e.apply_field_entry(fields::STROKE_WIDTH, "100"); }, 100},
          {[](Editor& e) { e.apply_field_entry(fields::STROKE_WIDTH, "2,5"); }, 100},
          {[](Editor& e) { e.step_field(fields::STROKE_WIDTH, 1); }, 101}}},
        {"barcode text size",
         make_barcode_record(),
         "text_size",
         "fill barcode",
         {{[](Editor& e) { e.step_field(fields::BARCODE_TEXT_SIZE, -1); }, 11},
          {[](Editor& e) { e.apply_field_entry(fields::BARCODE_TEXT_SIZE, "6"); }, 6},
          {[](Editor& e) { e.step_field(fields::BARCODE_TEXT_SIZE, -1); }, 6},
          {[](Editor& e) { e.apply_field_entry(fields::BARCODE_TEXT_SIZE, "2"); }, 6},
          {[](Editor& e) { e.apply_field_entry(fields::BARCODE_TEXT_SIZE, "zwölf"); }, 6},
          {[](Editor& e) { e.step_field(fields::BARCODE_TEXT_SIZE, 1); }, 7}}},
        // Off is 0: "-" stays there, a negative entry is off.
        {"fit width",
         text,
         "fit_width",
         "fill text",
         {{[](Editor& e) { e.step_field(fields::FIT_WIDTH, -1); }, 0},
          {[](Editor& e) { e.apply_field_entry(fields::FIT_WIDTH, " 120 "); }, 120},
          {[](Editor& e) { e.step_field(fields::FIT_WIDTH, 1); }, 121},
          {[](Editor& e) { e.apply_field_entry(fields::FIT_WIDTH, "80px"); }, 121},
          {[](Editor& e) { e.apply_field_entry(fields::FIT_WIDTH, "-4"); }, 0}}},
        // Both ends hold, for the buttons and for the entry; a step is 5.
        {"brightness",
         picture,
         "brightness",
         "fill image",
         {{[](Editor& e) { e.step_field(fields::BRIGHTNESS, 1); }, 5},
          {[](Editor& e) { e.apply_field_entry(fields::BRIGHTNESS, "-98"); }, -98},
          {[](Editor& e) { e.step_field(fields::BRIGHTNESS, -1); }, -100},
          {[](Editor& e) { e.step_field(fields::BRIGHTNESS, -1); }, -100},
          {[](Editor& e) { e.apply_field_entry(fields::BRIGHTNESS, "250"); }, 100},
          {[](Editor& e) { e.step_field(fields::BRIGHTNESS, 1); }, 100},
          {[](Editor& e) { e.apply_field_entry(fields::BRIGHTNESS, "+7"); }, 7},
          {[](Editor& e) { e.step_field(fields::BRIGHTNESS, -1); }, 2},
          {[](Editor& e) { e.apply_field_entry(fields::BRIGHTNESS, "0.5"); }, 2}}},
        {"contrast",
         picture,
         "contrast",
         "fill image",
         {{[](Editor& e) { e.step_field(fields::CONTRAST, -1); }, -5},
          {[](Editor& e) { e.apply_field_entry(fields::CONTRAST, "-1000"); }, -100},
          {[](Editor& e) { e.step_field(fields::CONTRAST, 1); }, -95},
          {[](Editor& e) { e.apply_field_entry(fields::CONTRAST, "hell"); }, -95}}},
        // A file's value past an end steps from that end, as the picture draws it.
        {"brightness from a file",
         bright_file,
         "brightness",
         "fill image",
         {{[](Editor& e) { e.step_field(fields::BRIGHTNESS, -1); }, 95}}},
        {"contrast from a file",
         dull_file,
         "contrast",
         "fill image",
         {{[](Editor& e) { e.step_field(fields::CONTRAST, 1); }, -95}}},
    };
    for (const Case& c : cases) {
        EditorFixture f;
        f.add(c.rec);
        // The steps of a case share one fixture, so each starts from the value the one before it
        // left behind.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i].run(f.editor);
            EXPECT_EQ(f.editor.selected_record()->at(c.key), c.steps[i].expect) << c.what << " step " << i;
            // The panel shows the stored value again, also after a refused entry.
            const std::string kind = std::string(c.refill).substr(5);
            // Cutting the five characters of "fill " leaves the panel name, so "fill text" also
            // yields "changed text". The calls are the same whether the value changed or not,
            // which puts the stored number back into an entry that was refused.
            EXPECT_EQ(f.view.take(), (Calls{c.refill, "changed " + kind, "repaint"})) << c.what << " step " << i;
        }
    }
}

TEST(PanelCommands, DitherCyclesThroughTheModesOneUndoStepEachAndThePictureFollows) {
    EditorFixture f;
    // A grey ramp: the threshold makes two blocks, every dithering mixes black and white.
    Image ramp(64, 16, PixelFormat::L);
    // The brightness rises by 4 per column from 0 to 63 * 4 = 252, which still fits a byte.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) *ramp.pixel(x, y) = static_cast<std::uint8_t>(x * 4);
    Record pic = make_image_record("", 64, 16);
    pic["image_src"] = make_binary(encode_png(ramp));
    f.add(pic);
    // Taken while the record has no dither key. The encoded bytes serve as a simple value to
    // compare whole previews by.
    const Bytes plain = encode_png(f.editor.preview_image());
    // In the order of the presses: a missing key counts as "none", so the first press gives
    // "floyd-steinberg" and the fourth arrives at "none".
    const char* const modes[] = {"floyd-steinberg", "atkinson", "ordered", "none"};
    std::vector<Bytes> shown;
    for (const char* mode : modes) {
        f.editor.cycle_choice(fields::DITHER);
        EXPECT_EQ(f.editor.selected_record()->at("dither"), mode);
        EXPECT_EQ(f.view.take(), (Calls{"changed image", "repaint"})) << mode;
        shown.push_back(encode_png(f.editor.preview_image()));
    }
    // Neighbours in the cycle are compared, so a mode that was stored but not drawn would show up
    // as an unchanged preview.
    EXPECT_NE(shown[0], plain);
    EXPECT_NE(shown[1], shown[0]);
    EXPECT_NE(shown[2], shown[1]);
    EXPECT_EQ(shown[3], plain) << "back at the threshold the picture is as before";
    // Each press is a step of its own, undone in turn.
    for (int i = 2; i >= 0; --i) {
        f.editor.undo();
        EXPECT_EQ(f.editor.selected_record()->at("dither"), modes[i]);
    }
    // The fourth undo takes back the first press and with it the key itself. The record is as it
    // was before, not set to "none".
    f.editor.undo();
    EXPECT_FALSE(has_key(*f.editor.selected_record(), "dither"));
    EXPECT_EQ(encode_png(f.editor.preview_image()), plain);

    // A value the renderer does not know draws as the threshold, so the cycle goes on from there.
    f.editor.change([](Document& d) {
        (*d.get_object(d.selected_object_id))["dither"] = "bayer";
        return true;
    });
    // The unknown value is treated as "none" and the press goes one further. The colour choices
    // differ here, since they stop at their default first.
    f.editor.cycle_choice(fields::DITHER);
    EXPECT_EQ(f.editor.selected_record()->at("dither"), "floyd-steinberg");
}

TEST(PanelCommands, TextBoxFamilyAndAlignment) {
    test::FontEnv fonts;
    EditorFixture f;
    f.add(make_text_record(f.editor.document()));
    f.editor.sync_free_text("Zeile\n\n");  // only the box's own final line break goes
    // Two line breaks go in and one remains, so an empty last line typed by the user is kept.
    EXPECT_EQ(f.editor.selected_record()->at("text"), "Zeile\n");
    f.editor.sync_free_text("Ohne");
    EXPECT_EQ(f.editor.selected_record()->at("text"), "Ohne");
    // Two edits give two pairs of calls. No "fill text" is among them: the text came from the box
    // and is not written back into it.
    EXPECT_EQ(f.view.take(), (Calls{"changed text", "repaint", "changed text", "repaint"}));
    f.editor.change_font_family("Courier New");
    EXPECT_EQ(f.editor.selected_record()->at("font_name"), "Courier New");
    EXPECT_EQ(f.view.take(), (Calls{"changed text", "repaint"}));
    // The alignment is stored as a German word. These strings are part of the record, so changing
    // one would affect how stored layouts are read.
    const std::pair<Align, const char*> aligns[] = {
        {Align::centre, "zentriert"}, {Align::right, "rechtsbuendig"}, {Align::left, "links"}};
    for (const auto& [align, stored] : aligns) {
        f.editor.set_free_align(align);
        EXPECT_EQ(f.editor.selected_record()->at("align"), stored);
    }
}

TEST(PanelCommands, WrongKindOrNoSelectionDoesNothing) {
    EditorFixture f;
    f.add(rect_at(10, 10, 20, 20));
    // A copy and not a reference, so that it can reveal a change made to the record in place.
    const Record before = *f.editor.selected_record();
    // The commands below belong to text, image, QR or barcode objects. With a rectangle selected
    // they must leave it alone and not add keys of their own, which comparing the whole record
    // would show.
    f.editor.toggle_flag(fields::BOLD);
    f.editor.step_field(fields::FONT_SIZE, 1);
    f.editor.sync_free_text("x");
    f.editor.toggle_flag(fields::IMAGE_INVERT);
    f.editor.flip_image(true);
    f.editor.cycle_choice(fields::DITHER);
    f.editor.step_field(fields::BRIGHTNESS, 1);
    f.editor.apply_field_entry(fields::CONTRAST, "10");
    f.editor.step_field(fields::FIT_WIDTH, 1);
    f.editor.apply_field_entry(fields::FIT_WIDTH, "50");
    f.editor.apply_qr_content("x");
    f.editor.apply_barcode_content("123");
    f.editor.apply_barcode_type(BarcodeType::ean13, "123");
    f.editor.apply_qr_scan("x");
    f.editor.apply_barcode_scan("123", BarcodeType::ean13);
    EXPECT_EQ(*f.editor.selected_record(), before);
    EXPECT_TRUE(f.view.calls.empty());
    // Now with nothing selected. The calls made by Escape are taken away, so the final check sees
    // just those of the following commands.
    f.editor.on_escape_key();
    f.view.take();
    // This field and the two placing commands do suit a rectangle, so the missing selection is the
    // one thing that can hold them back.
    f.editor.cycle_choice(fields::RECT_FILL);
    f.editor.common_nudge(1, 1);
    f.editor.align_selected_left();
    // Looked up by its id, since there is no selected record to ask for any more.
    EXPECT_EQ(*f.editor.document().get_object(before["id"].get<std::string>()), before);
    EXPECT_TRUE(f.view.calls.empty());
}

TEST(PanelCommands, QrAndBarcodeContent) {
    EditorFixture f;
    f.add(make_qr_record());
    f.editor.apply_qr_content("  https://example.org ");
    // The content is stored as typed, with its blanks: a QR code can carry them, and nothing is
    // trimmed or filtered as it is for barcodes.
    EXPECT_EQ(f.editor.selected_record()->at("content"), "  https://example.org ");
    EXPECT_EQ(f.view.take(), (Calls{"changed qr", "repaint"}));

    // The new object becomes the selection, so the following commands act on the barcode although
    // the QR object is still in the layout.
    f.add(make_barcode_record());
    f.editor.apply_barcode_content("ABC-123");
    EXPECT_EQ(f.editor.selected_record()->at("content"), "ABC-123");
    EXPECT_EQ(f.view.take(), (Calls{"changed barcode", "repaint"}));
    // Changing the type filters the content by the new rules: ean13 keeps the digits, "ABC-123"
    // becomes "123", and 12 - 3 = 9 digits are missing.
    f.editor.apply_barcode_type(BarcodeType::ean13, "ABC-123");
    EXPECT_EQ(f.editor.selected_record()->at("barcode_type"), "ean13");
    EXPECT_EQ(f.editor.selected_record()->at("content"), "123");
    EXPECT_EQ(f.view.take(), (Calls{"changed barcode", "repaint"}));
    EXPECT_EQ(barcode_missing_hint(f.editor.selected_record()), "9 fehlend");
    f.editor.apply_barcode_type(BarcodeType::code128, "123");  // dropped characters do not come back
    EXPECT_EQ(f.editor.selected_record()->at("content"), "123");
    EXPECT_EQ(barcode_missing_hint(f.editor.selected_record()), "");
}

TEST(CameraResults, QrAndBarcodeScans) {
    EditorFixture f;
    f.add(make_qr_record());
    f.editor.apply_qr_scan(" roh ");
    EXPECT_EQ(f.editor.selected_record()->at("content"), " roh ");
    // A scan refills the panel, because the text came from the camera and the entry does not show
    // it yet. Typed content is stored without a refill.
    EXPECT_EQ(f.view.take(), (Calls{"fill qr", "repaint"}));

    struct Case {
        const char* text;
        BarcodeType kind;
        const char* type_after;
        const char* content_after;
    };
    // The kind that was read replaces the type of the object, and the text then passes the filter
    // of that type. With an unrecognised kind the new record keeps code128, whose filter takes ü
    // and ß out of "Grüße" and leaves "Gre".
    const Case cases[] = {
        {"4006381333931", BarcodeType::ean13, "ean13", "400638133393"},  // the check digit goes
        {"96385074", BarcodeType::ean8, "ean8", "9638507"},
        {"hello-42", BarcodeType::code39, "code39", "HELLO-42"},
        {"Grüße", BarcodeType::other, "code128", "Gre"},  // unknown kind: the type stays
        {"1234", BarcodeType::other, "code128", "1234"},
    };
    for (const Case& c : cases) {
        EditorFixture g;
        g.add(make_barcode_record());
        // Sets the counter back after the object was added, so the check counts the notifications
        // of the scan alone.
        g.view.changes = 0;
        g.editor.apply_barcode_scan(c.text, c.kind);
        EXPECT_EQ(g.editor.selected_record()->at("barcode_type"), c.type_after) << c.text;
        EXPECT_EQ(g.editor.selected_record()->at("content"), c.content_after) << c.text;
        // One notification once the content is stored: the panel is refilled, so its entry
        // shows what was kept, and the hint follows.
        EXPECT_EQ(g.view.changes, 1) << c.text;
        // The refill comes before the change notice and the repaint, and each of them appears once
        // although both type and content were set.
        const Calls calls = g.view.take();
        EXPECT_EQ(calls, (Calls{"fill barcode", "changed barcode", "repaint"})) << c.text;
    }
}

TEST(PanelCommands, FlipKeepsThePixelFormatAndStoresPng) {
    test::TempDir dir;
    // The four channels vary in different ways, so a mirrored, turned or converted picture cannot
    // pass for the original. All values stay within a byte: the largest are 4 * 50 = 200 and 255,
    // the smallest alpha is 255 - 160 = 95.
    auto picture = [](PixelFormat format) {
        Image img(5, 3, format);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                img.set(x, y,
                        {static_cast<std::uint8_t>(x * 50), static_cast<std::uint8_t>(y * 100),
                         static_cast<std::uint8_t>(x * 10 + y), static_cast<std::uint8_t>(255 - x * 40)});
        return img;
    };
    for (const PixelFormat format : {PixelFormat::L, PixelFormat::RGB, PixelFormat::RGBA}) {
        const Image original = picture(format);
        // The number of the format goes into the name, so the three rounds do not overwrite each
        // other's file.
        const auto path = dir / ("p" + std::to_string(static_cast<int>(format)) + ".png");
        write_bytes(path, encode_png(original));
        EditorFixture f;
        Record rec = make_image_record(path.string(), 5, 3);
        // Without a name the flip has to supply one, which the check for "Bild" below relies on.
        rec.erase("image_name");
        f.add(rec);

        f.editor.flip_image(true);
        // This reference is read again after later flips, so the test relies on the editor
        // changing the selected record in place.
        const Record& r = *f.editor.selected_record();
        const auto bytes = read_bytes(r, "image_src");
        // The source was a path until now. If it has no bytes after the flip, the lines below
        // would dereference an empty optional.
        ASSERT_TRUE(bytes);
        // The first four bytes of the PNG signature: the stored bytes are an encoded file, not raw
        // pixels.
        EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
        const Image flipped = decode_image(*bytes);
        // A grey picture stays grey and one without alpha gets none. Comparing the format
        // separately makes a silent conversion easy to spot.
        EXPECT_EQ(flipped.format(), format);
        EXPECT_EQ(flipped, mirror_left_right(original));
        EXPECT_EQ(r["image_name"], "Bild");
        EXPECT_TRUE(std::filesystem::exists(path));  // the file itself is left alone

        // From here on the source is the embedded bytes of the previous flip, no longer the file.
        // The argument true mirrors left to right and false turns top to bottom.
        f.editor.flip_image(false);
        EXPECT_EQ(decode_image(*read_bytes(r, "image_src")), flip_top_bottom(mirror_left_right(original)));
        // Both directions have now been applied twice and cancel out. The result equals the
        // original pixel for pixel, which holds because PNG stores them without loss.
        f.editor.flip_image(false);
        f.editor.flip_image(true);
        EXPECT_EQ(decode_image(*read_bytes(r, "image_src")), original);
    }

    // A name is kept; a source that cannot be read changes nothing and says nothing.
    EditorFixture n;
    const auto kept_path = dir / "named.png";
    write_bytes(kept_path, encode_png(picture(PixelFormat::RGB)));
    n.add(make_image_record(kept_path.string(), 5, 3));
    n.editor.flip_image(false);
    EXPECT_EQ(n.editor.selected_record()->at("image_name"), "named.png");
    EXPECT_TRUE(read_bytes(*n.editor.selected_record(), "image_src"));

    EditorFixture f;
    // This file was not written, so the flip finds nothing to read.
    Record named = make_image_record((dir / "gone.png").string(), 5, 3);
    // Adds the object without a refresh, which leaves the lists of calls empty for the checks at
    // the end.
    f.editor.change([&](Document& d) {
        d.add(named);
        return false;
    });
    const Record before = *f.editor.selected_record();
    f.editor.flip_image(true);
    // The failed flip must not store partial results: source and name are both as before, and the
    // path is not replaced by empty bytes.
    EXPECT_EQ(*f.editor.selected_record(), before);
    EXPECT_TRUE(f.dialogs.calls.empty());
    EXPECT_TRUE(f.view.calls.empty());
}

}  // namespace
}  // namespace vellora

namespace vellora {
namespace {

// A negative size from a file: "+" of the text panel is the whole value plus one; "-" and the
// other panels' steps keep their minimum.
TEST(PanelCommands, SizeStepsFromNegativeValues) {
    // The key and the expected number label a failure, as the cases have no description of their
    // own.
    struct Case {
        Record rec;
        const char* key;
        std::function<void(Editor&)> step;
        std::int64_t expect;
    };
    Record text = make_text_record(Document{});
    // The fraction is cut toward zero first, so -5.9 counts as -5 and not as -6.
    text["font_size"] = -5.9;
    text["line_gap"] = -5.9;
    Record rect = make_rect_record();
    rect["stroke_width"] = -5.9;
    Record barcode = make_barcode_record();
    barcode["text_size"] = -5.9;
    // For the text sizes "+" gives -5 + 1 = -4, which is stored although it lies below the
    // minimum, while "-" gives -6 and is raised to 0. The stroke width reaches the same -4 with
    // "+" but is raised to 0, and the barcode text size to its minimum of 6.
    const Case cases[] = {
        {text, "font_size", [](Editor& e) { e.step_field(fields::FONT_SIZE, 1); }, -4},
        {text, "line_gap", [](Editor& e) { e.step_field(fields::LINE_GAP, 1); }, -4},
        {text, "font_size", [](Editor& e) { e.step_field(fields::FONT_SIZE, -1); }, 0},
        {text, "line_gap", [](Editor& e) { e.step_field(fields::LINE_GAP, -1); }, 0},
        {rect, "stroke_width", [](Editor& e) { e.step_field(fields::STROKE_WIDTH, 1); }, 0},
        {barcode, "text_size", [](Editor& e) { e.step_field(fields::BARCODE_TEXT_SIZE, 1); }, 6},
    };
    for (const Case& c : cases) {
        test::EditorFixture f;
        f.add(c.rec);
        c.step(f.editor);
        EXPECT_EQ(f.editor.selected_record()->at(c.key), c.expect) << c.key << " " << c.expect;
    }
}

}  // namespace
}  // namespace vellora
