// Closing the window: no question for an unchanged layout, "Änderungen speichern?" for a
// changed one, and a close during a send that waits for its end. Undo in the window: the
// buttons, and Ctrl+Z that belongs to an entry while it has the focus.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "app_fixture.h"
#include "common/display.h"
#include "editor/history.h"
#include "support/test_support.h"
#include "ui/preview.h"

namespace vellora::test {
namespace {

using Choice = Dialogs::SaveChoice;

std::size_t save_questions(const ScriptedDialogs& d) {
    std::size_t n = 0;
    for (const auto& c : d.calls)
        if (c.kind == "save_question") {
            EXPECT_EQ(c.text, "Änderungen speichern?");
            ++n;
        }
    return n;
}

TEST(WindowClose, UnchangedClosesAtOnceChangedAsks) {
    {
        WindowFixture f;
        EXPECT_TRUE(f.app->close());
        EXPECT_EQ(save_questions(f.dialogs), 0u);
    }
    {
        // Changed and changed back is unchanged.
        WindowFixture f;
        f.app->core().add_rectangle_object();
        f.app->core().undo();
        EXPECT_TRUE(f.app->close());
        EXPECT_EQ(save_questions(f.dialogs), 0u);
    }
    TempDir dir;
    struct Case {
        const char* what;
        Choice choice;
        std::optional<std::string> save_to;
        bool closes;
    };
    const Case cases[] = {
        {"Abbrechen", Choice::cancel, std::nullopt, false},
        {"Verwerfen", Choice::discard, std::nullopt, true},
        {"Speichern, Dialog abgebrochen", Choice::save, std::nullopt, false},
        {"Speichern", Choice::save, (dir / "closing.vellora").string(), true},
    };
    for (const Case& c : cases) {
        WindowFixture f;
        f.app->core().add_rectangle_object();
        f.dialogs.save_choices.push_back(c.choice);
        if (c.choice == Choice::save) f.dialogs.file_names.push_back(c.save_to);
        EXPECT_EQ(f.app->close(), c.closes) << c.what;
        EXPECT_EQ(f.app->isVisible(), !c.closes) << c.what;
        EXPECT_EQ(save_questions(f.dialogs), 1u) << c.what;
        if (c.save_to) {
            EXPECT_TRUE(std::filesystem::exists(*c.save_to)) << c.what;
        }
        // Once saved, closing again asks nothing.
        if (!c.closes && c.choice == Choice::save) {
            f.dialogs.save_choices.push_back(Choice::cancel);
            EXPECT_FALSE(f.app->close());
        }
    }
}

// A layout opened, a nudge there and back with the keys, and closed: the layout is what its file
// holds, so nothing is asked; one nudge more is a change.
TEST(WindowClose, ANudgeThereAndBackIsNoChange) {
    TempDir dir;
    const std::string path = (dir / "layout.vellora").string();
    {
        WindowFixture f;
        f.app->core().add_rectangle_object();
        f.dialogs.file_names.push_back(path);
        ASSERT_TRUE(f.app->files().save_layout());
    }
    for (const bool back : {true, false}) {
        WindowFixture f;
        App& app = *f.app;
        app.files().open_layout_at_start(path);
        app.core().select_object(app.core().document().object_order.front());
        app.setFocus();
        QTest::keyClick(&app, Qt::Key_Right);
        if (back) QTest::keyClick(&app, Qt::Key_Left);
        EXPECT_EQ(app.core().history().undo_steps(), back ? 2u : 1u);
        f.dialogs.save_choices.push_back(Choice::discard);
        EXPECT_TRUE(app.close());
        EXPECT_EQ(save_questions(f.dialogs), back ? 0u : 1u) << (back ? "→ ←" : "→");
    }
}

// Typed into an entry, then another object clicked: the typed value goes to the first object as
// one step, and the second object is not touched (not even by the focus leaving the entry).
TEST(WindowUndo, TypedValueGoesToItsObjectWhenAnotherIsClicked) {
    WindowFixture f;
    App& app = *f.app;
    Editor& core = app.core();
    core.add_textfield();
    const std::string text_id = *core.selected_id();
    core.add_rectangle_object();
    const std::string rect_id = *core.selected_id();
    // Apart, so that a click hits each; a size stored as 17.0 would turn into 17 if anything
    // wrote the rectangle's entry back into it.
    core.change([&](Document& d) {
        Record& t = *d.get_object(text_id);
        t["x"] = 10, t["y"] = 10;
        Record& r = *d.get_object(rect_id);
        r["x"] = 200, r["y"] = 70, r["width"] = 60, r["height"] = 40, r["stroke_width"] = 3.0;
        return true;
    });
    const auto click_at = [&](double x, double y) {
        const QPoint at(static_cast<int>(x * SCALE_X) + PreviewCanvas::BORDER,
                        static_cast<int>(y * SCALE_Y) + PreviewCanvas::BORDER);
        QTest::mouseClick(&app.preview(), Qt::LeftButton, Qt::NoModifier, at);
        QApplication::processEvents();
    };
    click_at(15, 15);
    ASSERT_EQ(core.selected_id(), text_id);
    const Record rect_before = *core.document().get_object(rect_id);
    const std::size_t steps = core.history().undo_steps();

    auto* size = app.findChild<QLineEdit*>("free_font_value_label");
    ASSERT_NE(size, nullptr);
    size->setFocus();
    size->selectAll();
    QTest::keyClicks(size, "40");
    ASSERT_EQ(core.document().get_object(text_id)->at("font_size"), 22) << "not applied while typing";

    click_at(230, 90);
    EXPECT_EQ(core.selected_id(), rect_id);
    EXPECT_EQ(core.document().get_object(text_id)->at("font_size"), 40);
    EXPECT_TRUE(same_value(*core.document().get_object(rect_id), rect_before));
    EXPECT_EQ(core.history().undo_steps(), steps + 1);
    auto* stroke = app.findChild<QLineEdit*>("rect_stroke_entry");
    EXPECT_EQ(stroke->text(), "3") << "the rectangle's panel shows its own values";
    // The focus moves on from the rectangle's panel without writing into it either.
    stroke->setFocus();
    app.setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(same_value(*core.document().get_object(rect_id), rect_before));
    EXPECT_EQ(core.history().undo_steps(), steps + 1);
}

TEST(WindowClose, ACloseDuringASendWaitsForItsEndAndGoesOn) {
    WindowFixture f;
    App* app = f.app.get();
    app->core().add_rectangle_object();
    f.dialogs.save_choices.push_back(Choice::discard);
    f.hold_sends();
    QTest::mouseClick(app->findChild<QPushButton*>("btn_send_top"), Qt::LeftButton);
    ASSERT_TRUE(app->sending());
    // The window's close button in the middle of the transfer, twice.
    EXPECT_FALSE(app->close());
    EXPECT_FALSE(app->close());
    EXPECT_TRUE(app->isVisible()) << "the send was not cut off";
    EXPECT_EQ(save_questions(f.dialogs), 0u);
    f.release_send();
    // The transfer ran to its end, then the close went on with its question, once.
    EXPECT_TRUE(wait_until([&] { return !app->isVisible(); }));
    const auto calls = f.pcsc.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("transmit")), 76);  // GET DATA, header, data
    EXPECT_EQ(save_questions(f.dialogs), 1u);
}

std::string content_of(App& app) {
    const Record* r = app.core().selected_record();
    return r ? read_text(*r, "content", "") : "<nichts gewählt>";
}

TEST(WindowUndo, ButtonsWithTooltipsAndCtrlZBelongsToTheEntryWhileItHasTheFocus) {
    WindowFixture f;
    App& app = *f.app;
    auto* undo = app.findChild<QPushButton*>("btn_undo");
    auto* redo = app.findChild<QPushButton*>("btn_redo");
    ASSERT_TRUE(undo && redo);
    EXPECT_EQ(undo->toolTip(), "Rückgängig (Strg+Z)");
    EXPECT_EQ(redo->toolTip(), "Wiederholen (Strg+Y)");
    EXPECT_FALSE(undo->icon().isNull());
    EXPECT_FALSE(redo->icon().isNull());

    app.core().add_qr_object();
    auto* entry = app.findChild<QLineEdit*>("qr_content_entry");
    ASSERT_NE(entry, nullptr);
    entry->setFocus();
    QTest::keyClicks(entry, "xy");
    const std::string typed = content_of(app);
    EXPECT_EQ(typed.substr(typed.size() - 2), "xy");
    // In the entry, Ctrl+Z is the entry's own undo: the typing goes, the object stays, and the
    // record follows the entry (typed and taken back is no step at all).
    QTest::keyClick(entry, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(entry->text().toStdString(), DEFAULT_QR_CONTENT);
    EXPECT_EQ(content_of(app), DEFAULT_QR_CONTENT);
    EXPECT_EQ(app.core().history().undo_steps(), 1u);

    // Outside the entry the keys undo and redo steps, and the panel follows.
    QTest::keyClicks(entry, "xy");
    app.setFocus();  // the typing step ends with the focus
    QApplication::processEvents();
    QTest::keyClick(&app, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(content_of(app), DEFAULT_QR_CONTENT);
    EXPECT_EQ(entry->text().toStdString(), DEFAULT_QR_CONTENT) << "the panel is refilled";
    QTest::keyClick(&app, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(app.core().document().objects.empty());
    QTest::keyClick(&app, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(app.core().document().objects.size(), 1u);
    QTest::keyClick(&app, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(content_of(app), typed);
    EXPECT_EQ(entry->text().toStdString(), typed);
    // The buttons do the same.
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_EQ(content_of(app), DEFAULT_QR_CONTENT);
    QTest::mouseClick(redo, Qt::LeftButton);
    EXPECT_EQ(content_of(app), typed);
}

}  // namespace
}  // namespace vellora::test
