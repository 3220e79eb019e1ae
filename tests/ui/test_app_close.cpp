// Closing the window: no question for an unchanged layout, "Änderungen speichern?" for a
// changed one, and a close during a send that waits for its end. Undo in the window: the
// buttons, and Ctrl+Z that belongs to an entry while it has the focus.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "app_fixture.h"
#include "support/test_support.h"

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
