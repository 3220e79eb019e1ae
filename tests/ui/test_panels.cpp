// The property panels as real widgets on the offscreen platform, driven through the editor core:
// what a user types, clicks and sees.
#include "editor/editor.h"
#include "editor/layout_files.h"
#include "support/scripted_dialogs.h"
#include "ui/buttons.h"
#include "ui/panels.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace vellora {
namespace {

// The window's side of the core, reduced to what the panels need: the panel calls go to the
// panels, the focus guard asks them.
class PanelsView : public EditorView {
public:
    // Set by the fixture once the panels exist. changed() uses both pointers without a check, so
    // they must be in place before the core reports its first change.
    PropertyPanels* panels = nullptr;
    QWidget* window = nullptr;
    // Counts the reported changes that ask for a new preview. Tests compare it before and after an
    // action rather than with a fixed number.
    int refreshes = 0;

    // The order matters: the panels refill first, then the focus moves. An entry applies its text
    // as it loses the focus, so moving the focus first would store a typed but unapplied value
    // instead of the refilled one.
    void changed(const EditorChange& c) override {
        panels->follow(c);
        if (c.focus) focus_main_window();
        if (c.preview) ++refreshes;
    }
    void apply_pending_input() override { panels->apply_pending_input(); }
    void focus_main_window() { window->setFocus(); }
    // Asks Qt for the current focus at the moment of the call, so the answer follows real focus
    // changes in the window and no state has to be kept here.
    bool text_input_has_focus() const override { return panels->is_text_input(QApplication::focusWidget()); }
    void set_title(const std::string&) override {}
};

// Types any text, one key press and release per character (QTest's own helper knows ASCII only).
void type_text(QWidget* w, const QString& text) {
    // Goes through UTF-16 units, which is enough for the umlauts and the no-break space used here.
    // A character outside the basic plane would arrive as two halves.
    for (QChar c : text) {
        // Qt's key codes for letters and digits equal the upper-case ASCII codes, so 'a' is sent
        // as 0x41, Qt::Key_A. Other characters, such as 'ü' or a blank, go out as Key_unknown and
        // the widget inserts them from the event's text.
        const Qt::Key key =
            c.unicode() < 128 && c.isLetterOrNumber() ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, w, key, QString(c), Qt::NoModifier);
        // The release is part of the typing: the text box tests expect the record to be up to date
        // after it, so a press alone would not do.
        QTest::sendKeyEvent(QTest::Release, w, key, QString(c), Qt::NoModifier);
    }
}

// Gives each test its own core, window and panels. Objects are made through the core's commands,
// input goes to the real widgets as Qt events, and the results are read back both from the
// selected record and from what the widgets show. The order of the data members is part of the
// design, because it decides what is destroyed first.
class Panels : public ::testing::Test {
protected:
    // The default argument lets gtest build the fixture without arguments, while a derived fixture
    // can pass another icon folder.
    explicit Panels(QString icon_dir = QStringLiteral(VELLORA_SOURCE_DIR "/Icons"))
        : buttons(std::move(icon_dir), true) {}

    // The order counts: the panels take a reference to the core, and the view needs its two
    // pointers before a test makes the core report a change. The window is shown last, with
    // everything already in its layout.
    void SetUp() override {
        core = std::make_unique<Editor>(view, dialogs);
        files = std::make_unique<LayoutFiles>(*core, dialogs);
        auto* layout = new QVBoxLayout(&window);
        // The side margins leave 402 px of the 430 px wide window for the layout's contents.
        layout->setContentsMargins(14, 0, 14, 6);
        // The button calls the same core function as Ctrl+D below, so both ways pass through the
        // same focus guard.
        duplicate = buttons.make_icon_button(&window, "D", [this] { core->on_duplicate_key(); });
        duplicate->setObjectName("btn_duplicate_object");
        layout->addWidget(duplicate);
        // Qt's parent ownership frees the panels with the window. The members panels and
        // view.panels only borrow the pointer.
        panels = new PropertyPanels(*core, buttons, &window);
        layout->addWidget(panels);
        // The stretch takes up the spare height of the window, so the panel area is not pulled
        // beyond the height it asks for.
        layout->addStretch(1);
        view.panels = panels;
        view.window = &window;
        // The shortcuts sit on the window, as in the program.
        auto bind = [this](QKeySequence keys, std::function<void()> f) {
            auto* s = new QShortcut(keys, &window);
            // With this context the shortcut is live while the focus is on any child of the
            // window, so it competes with the entries and the text box for the same keys. That is
            // the situation the focus guard tests need.
            s->setContext(Qt::WindowShortcut);
            QObject::connect(s, &QShortcut::activated, &window, f);
        };
        bind(QKeySequence(Qt::Key_Delete), [this] { core->on_delete_key(); });
        bind(QKeySequence(Qt::Key_Backspace), [this] { core->on_delete_key(); });
        bind(QKeySequence(Qt::Key_Escape), [this] { core->on_escape_key(); });
        bind(QKeySequence(Qt::CTRL | Qt::Key_D), [this] { core->on_duplicate_key(); });
        window.resize(430, 800);
        window.show();
        window.activateWindow();
        // QApplication::focusWidget() and window shortcuts work only in an active window. Without
        // this wait the focus checks could run too early and fail at random.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Puts the panels into the state of an empty selection, which is where every test starts.
        panels->clear_editor();
    }

    // Looks up by object name and type, so a widget of another class counts as missing too.
    // gtest's ASSERT macros need a void function, so a miss is reported with its name and null is
    // returned to the caller.
    template <class W>
    W* find(const char* name) {
        W* w = window.findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* entry(const char* name) { return find<QLineEdit>(name); }
    QPushButton* button(const char* name) { return find<QPushButton>(name); }
    QPlainTextEdit* text_box() { return find<QPlainTextEdit>("free_text_widget"); }

    // Writes a key of the selected record as a file could have it, without a command.
    void write(const std::string& key, Record value) {
        // Needs a selected object, since the result of get_object is dereferenced at once. Tests
        // that look at the widgets afterwards call select_panel_for_selection() to have the panel
        // refilled from the record.
        core->change([&](Document& d) {
            (*d.get_object(d.selected_object_id))[key] = std::move(value);
            return false;
        });
    }

    // Looks the record up again on every call, so tests read the state after the latest command.
    // Without a selection the test fails here and goes on with the empty record instead of
    // dereferencing null.
    const Record& selected() {
        const Record* r = core->selected_record();
        EXPECT_NE(r, nullptr);
        return r ? *r : no_record;
    }
    std::size_t object_count() const { return core->document().objects.size(); }

    // Sets the focus as a mouse click would and lets the resulting events run, among them the old
    // widget's focus loss, which may store its text. The ASSERT ends only this helper, not the
    // test that called it.
    void focus(QWidget* w) {
        w->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), w);
    }
    // Replaces an entry's text the way a user does: select all, type.
    void retype(QLineEdit* e, const QString& text) {
        // Selecting everything makes the first typed character replace the old text. With an empty
        // text no key is sent and the old text stays, so callers who want an empty entry must
        // clear it themselves.
        focus(e);
        e->selectAll();
        QTest::keyClicks(e, text);
    }
    // Runs the core's own command for the kind. The tests rely on the new object being selected
    // afterwards and on its panel being shown without a further call.
    void add(Panel kind) {
        switch (kind) {
            case Panel::text: core->add_textfield(); break;
            case Panel::rect: core->add_rectangle_object(); break;
            case Panel::qr: core->add_qr_object(); break;
            case Panel::barcode: core->add_barcode_object(); break;
            case Panel::image: add_image(); break;
            case Panel::none: break;
        }
        ASSERT_NE(core->selected_record(), nullptr);
    }
    // Takes the real loading path: a 40 x 20 picture is saved to the temporary folder, its path is
    // put down as the file dialog's answer, and load_image() asks for it. A second call writes the
    // same file again, which does no harm to tests that need two picture objects.
    void add_image() {
        const QString path = pictures.path() + "/pic.png";
        QImage img(40, 20, QImage::Format_RGB32);
        img.fill(Qt::black);
        ASSERT_TRUE(img.save(path));
        dialogs.file_names.push_back(path.toStdString());
        files->load_image();
    }

    // The folder and the picture in it are removed with the fixture, so no test leaves files
    // behind.
    QTemporaryDir pictures;
    Record no_record;  // what selected() hands out after its failure is reported
    ScriptedDialogs dialogs;
    PanelsView view;
    // Before the window, so the window goes first: its focused entry still applies its text to
    // a living core as it loses the focus, as in the program.
    std::unique_ptr<Editor> core;
    std::unique_ptr<LayoutFiles> files;
    // Members are destroyed in reverse order, so the window goes before files and core. Moving
    // this line above them would let the last focus loss reach a core that is already gone.
    QWidget window;
    ButtonFactory buttons;
    // Both pointers belong to the window's widget tree and must not be deleted by the fixture.
    PropertyPanels* panels = nullptr;
    QPushButton* duplicate = nullptr;
};

// --- switching --------------------------------------------------------------------------------

TEST_F(Panels, AreaRequests400By430HiddenAtStartAndKeepsItsHeight) {
    EXPECT_TRUE(panels->isHidden());
    // The size hint is checked while the area is still hidden, so it cannot depend on a panel
    // being shown.
    EXPECT_EQ(panels->sizeHint(), QSize(400, 430));
    add(Panel::barcode);
    EXPECT_FALSE(panels->isHidden());
    // The height has to be the same for different panels. Otherwise whatever stands below the area
    // would jump with each change of selection.
    EXPECT_EQ(panels->height(), 430);
    add(Panel::rect);
    EXPECT_EQ(panels->height(), 430);
}

// Adds one object after another, so each case is a switch away from the panel before it. Text
// comes first and last to show that a panel that was hidden in between comes back complete.
TEST_F(Panels, ShowsExactlyThePanelOfTheSelectedKindAtTheTopWithItsMargins) {
    struct Case {
        Panel kind;
        std::vector<const char*> frames;
    };
    const std::vector<Case> cases = {
        {Panel::text, {"text_box_frame", "text_only_frame"}},
        {Panel::rect, {"rect_only_frame"}},
        {Panel::image, {"image_only_frame"}},
        {Panel::qr, {"qr_only_frame"}},
        {Panel::barcode, {"barcode_only_frame"}},
        {Panel::text, {"text_box_frame", "text_only_frame"}},
    };
    // Every frame is checked in every case, so a frame left over from the previous selection fails
    // the test just like a missing one.
    const char* all[] = {"text_box_frame",   "text_only_frame", "rect_only_frame",
                         "image_only_frame", "qr_only_frame",   "barcode_only_frame"};
    for (const Case& c : cases) {
        add(c.kind);
        for (const char* name : all) {
            // The names are compared as std::string because == on two const char* would compare
            // addresses, not characters.
            const bool wanted = std::find_if(c.frames.begin(), c.frames.end(),
                                             [&](const char* f) { return std::string(f) == name; }) != c.frames.end();
            EXPECT_EQ(find<QWidget>(name)->isVisible(), wanted) << name << " for kind " << int(c.kind);
        }
        QWidget* first = find<QWidget>(c.frames.front());
        // The panel keeps 8 px on the left and 4 px on top. The 16 px taken off the width are the
        // same 8 px on both sides.
        EXPECT_EQ(first->geometry().topLeft(), QPoint(8, 4)) << c.frames.front();
        EXPECT_EQ(first->width(), panels->width() - 16);
        if (c.kind == Panel::text) {
            // The rows follow the box with its 4 px below and their own 2 px above.
            EXPECT_EQ(find<QWidget>("text_only_frame")->geometry(),
                      QRect(8, 4 + 84 + 4 + 2, panels->width() - 16, 204));
        }
    }
}

// With two rectangles the kind of panel does not change, so showing the right frame is not enough.
// The entry must go from the first object's values to the 3 of the second one.
TEST_F(Panels, SecondObjectOfTheSameKindRefillsThePanel) {
    add(Panel::rect);
    write("stroke_width", 7);
    add(Panel::rect);
    write("stroke_width", 3);
    core->select_panel_for_selection();
    EXPECT_EQ(entry("rect_stroke_entry")->text(), "3");
    EXPECT_TRUE(find<QWidget>("rect_only_frame")->isVisible());
}

// Escape goes to the window, not to a text input, so the guard lets it through. The box is emptied
// while the object lives on, and the last check shows that the emptying did not reach the record.
TEST_F(Panels, EscapeClearsTheEditorAndEmptiesTheTextBoxUntilTheNextFill) {
    add(Panel::text);
    write("text", "Hallo");
    core->select_panel_for_selection();
    EXPECT_EQ(text_box()->toPlainText(), "Hallo");
    // Kept because the test selects the same object again by hand after Escape.
    const std::string id = *core->document().selected_object_id;
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(panels->isHidden());
    EXPECT_EQ(text_box()->toPlainText(), "");
    // Sets the selection directly in the document. The panel is brought in line by the
    // select_panel_for_selection() call that follows.
    core->change([&](Document& d) {
        d.selected_object_id = id;
        return false;
    });
    core->select_panel_for_selection();
    EXPECT_FALSE(panels->isHidden());
    EXPECT_EQ(text_box()->toPlainText(), "Hallo");
    EXPECT_EQ(selected()["text"], "Hallo");
}

// --- the focus guard ----------------------------------------------------------------------------

TEST_F(Panels, ShortcutsAndTheDuplicateButtonLeaveTheObjectAloneWhileATextInputHasTheFocus) {
    struct Case {
        Panel kind;
        const char* input;
    };
    // Covers the multi-line box, numeric entries and content entries, so that the guard is tried
    // on both widget classes and on three kinds of panel.
    const Case cases[] = {
        {Panel::text, "free_text_widget"},      {Panel::text, "free_font_value_label"},
        {Panel::text, "free_gap_value_label"},  {Panel::rect, "rect_stroke_entry"},
        {Panel::qr, "qr_content_entry"},        {Panel::barcode, "barcode_content_entry"},
        {Panel::barcode, "barcode_font_entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        add(c.kind);
        QWidget* input = find<QWidget>(c.input);
        ASSERT_TRUE(panels->is_text_input(input));
        focus(input);
        auto* line = qobject_cast<QLineEdit*>(input);
        auto* box = qobject_cast<QPlainTextEdit*>(input);
        // The text is set without a key and the cursor put at the start, so that Delete and
        // BackSpace below each have a known character to remove.
        if (line) {
            line->setText("1234");
            line->setCursorPosition(0);
        } else {
            box->setPlainText("1234");
            box->moveCursor(QTextCursor::Start);
        }
        // Objects pile up over the cases, so the count is compared with this value and not with a
        // fixed number.
        const std::size_t before = object_count();
        const auto id = core->document().selected_object_id;

        // The button takes no focus, so the core still finds the input focused when the click
        // arrives and must refuse the duplicate.
        QTest::mouseClick(duplicate, Qt::LeftButton);
        EXPECT_EQ(object_count(), before) << "duplicate button";
        QTest::keyClick(input, Qt::Key_D, Qt::ControlModifier);
        EXPECT_EQ(object_count(), before) << "Ctrl+D";
        QTest::keyClick(input, Qt::Key_Escape);
        EXPECT_EQ(core->document().selected_object_id, id) << "Escape";
        // Delete at the start turns "1234" into "234", End moves behind the 4, and BackSpace
        // leaves "23". An unchanged text would mean that a shortcut swallowed the keys.
        QTest::keyClick(input, Qt::Key_Delete);
        QTest::keyClick(input, Qt::Key_End);
        QTest::keyClick(input, Qt::Key_Backspace);
        EXPECT_EQ(object_count(), before) << "Delete/BackSpace";
        EXPECT_EQ(core->document().selected_object_id, id);
        // Both keys edited the field instead.
        EXPECT_EQ(line ? line->text() : box->toPlainText(), "23");
        EXPECT_EQ(QApplication::focusWidget(), input) << "the button click kept the focus";
    }
}

// The counterpart to the guard test: the same button and a shortcut must work once no text input
// has the focus. The count goes from 1 to 2 with the duplicate and back to 1 with Delete.
TEST_F(Panels, WithTheFocusOnTheWindowTheShortcutsActOnTheObject) {
    add(Panel::rect);
    window.setFocus();
    QApplication::processEvents();
    ASSERT_FALSE(panels->is_text_input(QApplication::focusWidget()));
    QTest::mouseClick(duplicate, Qt::LeftButton);
    EXPECT_EQ(object_count(), 2u);
    QTest::keyClick(&window, Qt::Key_Delete);
    EXPECT_EQ(object_count(), 1u);
}

// When a focused widget is hidden, Qt may pass the focus on to another widget. If that were an
// entry, the guard would hold back the next Delete, so the focus has to end up on the window.
// Delete then takes the rectangle and leaves the text object.
TEST_F(Panels, SwappingAwayFromAFocusedPanelHandsTheFocusToTheWindow) {
    add(Panel::text);
    focus(text_box());
    add(Panel::rect);
    EXPECT_EQ(QApplication::focusWidget(), &window);
    QTest::keyClick(&window, Qt::Key_Delete);
    EXPECT_EQ(object_count(), 1u) << "Delete acts on the rectangle";
}

// Both objects use the same text panel, so the box is refilled while it keeps the focus. The
// danger is that "eins", still in the box, is stored in the object that has just become selected.
TEST_F(Panels, RefillingTheShownTextPanelWritesNoOldTextIntoTheNewSelection) {
    add(Panel::text);
    write("text", "zwei");
    add(Panel::text);
    write("text", "eins");
    // Brings "eins" into the box first. Otherwise there would be no old text that could end up in
    // the wrong record.
    core->select_panel_for_selection();
    focus(text_box());
    // The delete button takes no focus; the remaining text object becomes the selection.
    core->delete_selected_object();
    EXPECT_EQ(selected()["text"], "zwei");
    EXPECT_EQ(text_box()->toPlainText(), "zwei");
    EXPECT_EQ(QApplication::focusWidget(), text_box());
}

// --- the text box ---------------------------------------------------------------------------------

TEST_F(Panels, EveryKeyReleaseInTheTextBoxStoresTheWholeTextExactly) {
    struct Case {
        const char* name;
        QString typed;
        std::string stored;
    };
    // The no-break space is the delicate case: QPlainTextEdit::toPlainText() turns it into an
    // ordinary blank, so the stored value can only match if the text is read in another way. The
    // blanks around "x" show that nothing is trimmed.
    const Case cases[] = {
        {"plain", "Hallo", "Hallo"},
        {"umlauts", QString::fromUtf8("Grüße"), "Grüße"},
        {"no-break space stays", QString::fromUtf8("a\u00A0b"), "a\u00A0b"},
        {"blanks around", "  x  ", "  x  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        add(Panel::text);
        focus(text_box());
        // Empties the box without a key, so that the typed characters alone make up the expected
        // text.
        text_box()->clear();
        type_text(text_box(), c.typed);
        EXPECT_EQ(selected()["text"], c.stored);
    }
}

TEST_F(Panels, LineBreaksTypedInTheTextBoxStayInTheText) {
    add(Panel::text);
    focus(text_box());
    text_box()->clear();
    QTest::keyClicks(text_box(), "a");
    QTest::keyClick(text_box(), Qt::Key_Return);
    EXPECT_EQ(selected()["text"], "a\n") << "a break at the end is the user's";
    QTest::keyClicks(text_box(), "b");
    QTest::keyClick(text_box(), Qt::Key_Return, Qt::ShiftModifier);  // a line separator in Qt
    QTest::keyClicks(text_box(), "c");
    // Return and Shift+Return put different separators into Qt's document, but both must come out
    // as a plain line feed in the record.
    EXPECT_EQ(selected()["text"], "a\nb\nc");
    QTest::keyClick(text_box(), Qt::Key_Return);
    QTest::keyClick(text_box(), Qt::Key_Return);
    // Several breaks at the end are kept as well, so nothing may be trimmed from the end of the
    // text.
    EXPECT_EQ(selected()["text"], "a\nb\nc\n\n");
}

TEST_F(Panels, KeysThatChangeNothingStoreNothing) {
    add(Panel::text);
    focus(text_box());
    // A real edit comes first, so that the counters below are taken when the record and the box
    // already agree. The keys go into whatever text the new object has, which is why the box and
    // not a literal is the expected value.
    QTest::keyClicks(text_box(), "ab");
    EXPECT_EQ(selected()["text"], text_box()->toPlainText().toStdString());
    const int before = view.refreshes;
    const std::size_t steps = core->history().undo_steps();
    // The record follows edits, not keys: a cursor key is no change and costs no refresh.
    QTest::keyClick(text_box(), Qt::Key_Left);
    QTest::keyClick(text_box(), Qt::Key_End);
    EXPECT_EQ(view.refreshes, before);
    EXPECT_EQ(core->history().undo_steps(), steps);
}

TEST_F(Panels, TheTextBoxLosingTheFocusStoresItsText) {
    add(Panel::text);
    focus(text_box());
    text_box()->setPlainText("ohne Taste");  // no key released
    // Moves the focus within the same panel. The selection stays the same, so the stored text can
    // be read from the same record.
    focus(entry("free_gap_value_label"));
    EXPECT_EQ(selected()["text"], "ohne Taste");
}

TEST_F(Panels, PastingFromTheFieldsMenuStoresTheTextLikeAKey) {
    struct Case {
        Panel kind;
        const char* input;
        const char* key;
    };
    // The pasted text has small letters and blanks, and the barcode case expects it back
    // unchanged. It therefore depends on the type a new barcode starts with accepting them.
    const Case cases[] = {{Panel::text, "free_text_widget", "text"},
                          {Panel::qr, "qr_content_entry", "content"},
                          {Panel::barcode, "barcode_content_entry", "content"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        add(c.kind);
        // The menu of the previous case was a popup window of its own, so the main window is made
        // active again before the focus is checked.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QWidget* input = find<QWidget>(c.input);
        focus(input);
        if (auto* line = qobject_cast<QLineEdit*>(input)) line->clear();
        if (auto* box = qobject_cast<QPlainTextEdit*>(input)) box->clear();
        QApplication::clipboard()->setText("Aus der Ablage");
        QWidget* target = input;
        // QPlainTextEdit is a scroll area and receives its mouse and context menu events through
        // the viewport, while a line edit takes them itself.
        if (auto* box = qobject_cast<QPlainTextEdit*>(input)) target = box->viewport();
        QContextMenuEvent menu_event(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(target, &menu_event);
        // The menu has to be open and sendEvent() already back at this point, so the field must
        // open it without blocking. A blocking exec() would leave the test hanging in the line
        // before.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction* paste = nullptr;
        // The label may hold a '&' for the mnemonic and a shortcut after the word, so the '&' is
        // removed and only the start is compared.
        for (QAction* a : menu->actions())
            if (a->text().remove('&').startsWith("Paste")) paste = a;
        ASSERT_NE(paste, nullptr);
        menu->hide();
        // As the menu does it: the action's edit, then the menu's report.
        paste->trigger();
        // Sent by hand because the menu was hidden and no entry was really clicked. A field that
        // waits for the menu's signal would otherwise miss the paste.
        emit menu->triggered(paste);
        EXPECT_EQ(selected()[c.key], "Aus der Ablage");
        QApplication::processEvents();
    }
}

TEST_F(Panels, DroppedTextIsStoredLikeTypedText) {
    add(Panel::qr);
    QLineEdit* e = entry("qr_content_entry");
    e->clear();
    QMimeData data;
    data.setText("fallen gelassen");
    const QPointF at(10, 10);
    // A drop comes after an enter and a move in a real drag, so all three events are sent in that
    // order. The mime data lives on the stack and outlasts them.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e, &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(e, &drop);
    // First makes sure that the drop changed the entry at all. Only then does the check of the
    // record say something about storing.
    ASSERT_EQ(e->text(), "fallen gelassen");
    QApplication::processEvents();
    EXPECT_EQ(selected()["content"], "fallen gelassen");
}

// --- entries: Return, focus loss, refill --------------------------------------------------------

TEST_F(Panels, NumericEntriesApplyOnReturnAndOnFocusLoss) {
    struct Case {
        Panel kind;
        const char* entry;
        const char* key;
        const char* typed;
        int stored;
    };
    // The cases pin down the parsing and the limits: blanks around the number and a leading plus
    // are accepted, and values outside the range are moved to its edge. A font size of -3 becomes
    // 0, a barcode text size of 3 becomes 6, a brightness of 130 becomes 100 and a contrast of
    // -101 becomes -100.
    const Case cases[] = {
        {Panel::text, "free_font_value_label", "font_size", " 14 ", 14},
        {Panel::text, "free_font_value_label", "font_size", "-3", 0},
        {Panel::text, "free_gap_value_label", "line_gap", "+5", 5},
        {Panel::rect, "rect_stroke_entry", "stroke_width", "-5", 0},
        {Panel::rect, "rect_stroke_entry", "stroke_width", "100", 100},
        {Panel::barcode, "barcode_font_entry", "text_size", "3", 6},
        {Panel::barcode, "barcode_font_entry", "text_size", "20", 20},
        {Panel::text, "fit_width_entry", "fit_width", " 150 ", 150},
        {Panel::text, "fit_width_entry", "fit_width", "-1", 0},
        {Panel::image, "brightness_entry", "brightness", "-40", -40},
        {Panel::image, "brightness_entry", "brightness", "130", 100},
        {Panel::image, "contrast_entry", "contrast", "-101", -100},
    };
    // Runs the whole table twice, because Return and losing the focus are separate ways to apply
    // an entry and must give the same result.
    for (bool by_return : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.entry) + " <- '" + c.typed + (by_return ? "' Return" : "' focus out"));
            // A new object for each case keeps a value stored by an earlier case from passing the
            // check.
            add(c.kind);
            QLineEdit* e = entry(c.entry);
            retype(e, c.typed);
            if (by_return) QTest::keyClick(e, Qt::Key_Return);
            else window.setFocus();
            QApplication::processEvents();
            EXPECT_EQ(selected()[c.key], c.stored);
            EXPECT_EQ(e->text(), QString::number(c.stored)) << "the refill shows the stored value";
        }
    }
}

TEST_F(Panels, RefusedEntryTextIsReplacedByTheStoredValue) {
    add(Panel::text);
    // A fraction is refused, not rounded, and an empty entry does not count as 0. In all three
    // cases the 22 of the new text object stays and comes back into the entry.
    for (const char* typed : {"1.5", "abc", ""}) {
        retype(entry("free_font_value_label"), typed);
        // Typing an empty string sends no key and would leave the selected old text standing, so
        // the entry is emptied directly.
        if (!*typed) entry("free_font_value_label")->clear();
        QTest::keyClick(entry("free_font_value_label"), Qt::Key_Return);
        EXPECT_EQ(selected()["font_size"], 22) << typed;
        EXPECT_EQ(entry("free_font_value_label")->text(), "22") << typed;
    }
}

TEST_F(Panels, AButtonClickAppliesNothingAndTheRefillOverwritesTheTypedValue) {
    add(Panel::text);
    QLineEdit* size = entry("free_font_value_label");
    retype(size, "30");
    // The button counts from the stored 22, not from the typed 30, so the result is 23. It takes
    // no focus, and so the entry has no focus loss that could apply the 30 first.
    QTest::mouseClick(button("btn_font_plus"), Qt::LeftButton);
    EXPECT_EQ(selected()["font_size"], 23);
    EXPECT_EQ(size->text(), "23");
    EXPECT_EQ(QApplication::focusWidget(), size);
    // The focus leaving now applies what the entry shows: the refilled value.
    window.setFocus();
    EXPECT_EQ(selected()["font_size"], 23);
}

TEST_F(Panels, SelectingAnObjectRefillsBeforeTheEntryLosesTheFocus) {
    add(Panel::rect);
    QLineEdit* stroke = entry("rect_stroke_entry");
    retype(stroke, "9");
    // A click on the same object in the preview: the core refills, then takes the focus.
    core->select_panel_for_selection();
    view.focus_main_window();
    EXPECT_EQ(selected()["stroke_width"], 2);
    EXPECT_EQ(stroke->text(), "2");
}

TEST_F(Panels, QrContentFollowsEveryKeyIncludingBlanks) {
    add(Panel::qr);
    QLineEdit* e = entry("qr_content_entry");
    e->clear();
    focus(e);
    // The leading blanks belong to the content and must not be trimmed as they are in the numeric
    // entries.
    QTest::keyClicks(e, "  ab");
    EXPECT_EQ(selected()["content"], "  ab");
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(selected()["content"], "  a");
    // An edit without a key (as paste or a drop make it) is stored as well.
    e->selectAll();
    e->insert("ohne Taste");
    // Leaving the entry is the last chance to store an edit that came without a key, so the record
    // is checked after it.
    window.setFocus();
    EXPECT_EQ(selected()["content"], "ohne Taste");
}

TEST_F(Panels, BarcodeContentIsFilteredWhileTypingAndTheHintFollows) {
    add(Panel::barcode);
    QLabel* hint = find<QLabel>("barcode_missing_label");
    QLineEdit* e = entry("barcode_content_entry");
    // Switches the type through the core with the entry's current text. From here on only digits
    // are accepted.
    core->apply_barcode_type(BarcodeType::ean13, e->text().toStdString());
    e->clear();
    focus(e);
    QTest::keyClicks(e, "123-456-789");
    EXPECT_EQ(e->text(), "123456789");
    EXPECT_EQ(selected()["content"], "123456789");
    // The user enters 12 digits, the thirteenth being the check digit. Nine are there after the
    // hyphens are dropped, so 12 - 9 = 3 are missing.
    EXPECT_EQ(hint->text(), "3 fehlend");
    // Four more digits make 13. The first three fill the 12 places and the last one, the 3, is cut
    // off, so the hint becomes empty.
    QTest::keyClicks(e, "0123");
    EXPECT_EQ(e->text(), "123456789012") << "cut to 12 digits, the typed check digit dropped";
    EXPECT_EQ(hint->text(), "");
}

TEST_F(Panels, TheCursorStaysBehindTheTypedCharacterWhenTheFilterChangesTheText) {
    add(Panel::barcode);
    QLineEdit* e = entry("barcode_content_entry");
    struct Case {
        const char* type;
        const char* start;
        int cursor;
        QString typed;
        QString shown;
        int cursor_after;
    };
    // The new cursor position depends on what the filter makes of the typed character. A refused
    // '-' leaves it at 3 and an accepted 7 moves it to 4. In code39 the 'ß' becomes "SS" in
    // capitals, so the cursor goes from 1 to 3. In code128 the 'ä' is dropped and it stays at 1.
    const Case cases[] = {
        {"ean13", "123456", 3, "-", "123456", 3},
        {"ean13", "123456", 3, "7", "1237456", 4},
        {"code39", "AB", 1, QString::fromUtf8("ß"), "ASSB", 3},
        {"code39", "AB", 1, "x", "AXB", 2},
        {"code128", "ab", 1, QString::fromUtf8("ä"), "ab", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " + " + c.typed.toStdString());
        core->apply_barcode_type(barcode_type_from_name(c.type), c.start);
        // The record and the entry get the same starting text. setText() puts the cursor at the
        // end, which is why the wanted position is set afterwards.
        e->setText(c.start);
        focus(e);
        e->setCursorPosition(c.cursor);
        type_text(e, c.typed);
        EXPECT_EQ(e->text(), c.shown);
        EXPECT_EQ(e->cursorPosition(), c.cursor_after);
    }
}

TEST_F(Panels, TheHintSitsRightAlignedTwoPixelsUnderTheContentRow) {
    add(Panel::barcode);
    QLabel* hint = find<QLabel>("barcode_missing_label");
    QWidget* row_entry = entry("barcode_content_entry");
    // Both share a parent, so their positions can be compared directly without mapping.
    EXPECT_EQ(hint->parentWidget(), row_entry->parentWidget());
    // The content row is 44 px high and starts at 0, so the hint begins at 46.
    EXPECT_EQ(hint->y(), 44 + 2);
    EXPECT_EQ(hint->geometry().right(), button("btn_barcode_scan")->geometry().right());
    EXPECT_TRUE(hint->alignment() & Qt::AlignRight);
    const QWidget* content_frame = find<QWidget>("barcode_text_box_frame");
    // QRect::bottom() is the last row of pixels inside the rectangle, so one is added to get the
    // height the frame needs to hold the hint uncut.
    EXPECT_GE(content_frame->height(), hint->geometry().bottom() + 1);
}

// --- menus ----------------------------------------------------------------------------------

QAction* choice(QPushButton* menu_button, const QString& text) {
    // The menu is a child of its button, so it is found without a name of its own. The text must
    // match exactly, and a missing entry gives null, which the callers do not check.
    for (QAction* a : menu_button->findChild<QMenu*>()->actions())
        if (a->text() == text) return a;
    return nullptr;
}

TEST_F(Panels, FamilyMenuOffersThreeChoicesAndShowsAForeignNameUnchanged) {
    add(Panel::text);
    QPushButton* menu = button("font_select");
    QStringList names;
    for (QAction* a : menu->findChild<QMenu*>()->actions()) names << a->text();
    EXPECT_EQ(names, QStringList({"Arial", "Segoe UI", "Courier New"}));

    // A click opens the list under the button and leaves the focus where it was.
    focus(entry("free_gap_value_label"));
    QTest::mouseClick(menu, Qt::LeftButton);
    QMenu* list = menu->findChild<QMenu*>();
    EXPECT_TRUE(list->isVisible());
    // The list opens with its top left corner at the button's lower left one. The button's point
    // (0, height) is mapped to the screen because a popup has global coordinates.
    EXPECT_EQ(list->geometry().topLeft(), menu->mapToGlobal(QPoint(0, menu->height())));
    // Closed before the check below, so that the focus is read with no popup open.
    list->hide();
    EXPECT_EQ(QApplication::focusWidget(), entry("free_gap_value_label"));

    choice(menu, "Courier New")->trigger();
    EXPECT_EQ(selected()["font_name"], "Courier New");
    EXPECT_EQ(menu->text(), "Courier New");

    // A file may name a font that the menu does not offer. The button has to show it, no choice
    // may be ticked, and filling the panel must not replace it with one of the three.
    write("font_name", "Comic Sans");
    core->select_panel_for_selection();
    EXPECT_EQ(menu->text(), "Comic Sans");
    for (QAction* a : menu->findChild<QMenu*>()->actions()) EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
    EXPECT_EQ(selected()["font_name"], "Comic Sans") << "filling writes nothing back";
    // The list shows every family in Arial 12, not in its own face.
    for (QAction* a : menu->findChild<QMenu*>()->actions()) EXPECT_EQ(a->font().family(), "Arial");
    EXPECT_EQ(menu->font().pointSize(), 12);
}

TEST_F(Panels, TypeMenuRefiltersTheEntryAndDroppedCharactersStayGone) {
    add(Panel::barcode);
    QLineEdit* e = entry("barcode_content_entry");
    QPushButton* menu = button("barcode_type_select");
    e->setText("ABC-123");
    // setText() sends no key, so the content is handed to the core directly. The type change then
    // starts from a record that matches the entry.
    core->apply_barcode_content(e->text().toStdString());
    // Changing to ean13 keeps the three digits of "ABC-123", which leaves 12 - 3 = 9 missing.
    choice(menu, "ean13")->trigger();
    EXPECT_EQ(menu->text(), "ean13");
    EXPECT_EQ(selected()["barcode_type"], "ean13");
    EXPECT_EQ(e->text(), "123");
    EXPECT_EQ(find<QLabel>("barcode_missing_label")->text(), "9 fehlend");
    // The way back to a type that accepts letters does not bring "ABC-" back, because the filtered
    // text was stored. The hint is empty, as this type asks for no fixed number of digits.
    choice(menu, "code128")->trigger();
    EXPECT_EQ(e->text(), "123");
    EXPECT_EQ(find<QLabel>("barcode_missing_label")->text(), "");
}

TEST_F(Panels, BarcodeFillShowsTheRecordAsStored) {
    add(Panel::barcode);
    write("content", "abc");  // a loaded record, not filtered until edited
    // Written in capitals, unlike the names in the menu, to show that the button repeats the
    // record's text and does not replace it with a known name.
    write("barcode_type", "EAN8");
    write("text_size", 9);
    core->select_panel_for_selection();
    EXPECT_EQ(entry("barcode_content_entry")->text(), "abc");
    EXPECT_EQ(button("barcode_type_select")->text(), "EAN8");
    EXPECT_EQ(entry("barcode_font_entry")->text(), "9");
    EXPECT_EQ(selected()["content"], "abc");
}

// --- style buttons ------------------------------------------------------------------------------

TEST_F(Panels, StyleButtonsShowSunkenExactlyWhileTheirFlagIsSet) {
    add(Panel::text);
    QPushButton* bold = button("bold_button");
    // Kept as the reference picture: the button must look different when pressed in and match this
    // picture again for a text without bold.
    const QImage flat = bold->grab().toImage();
    EXPECT_EQ(bold->property("relief").toString(), "flat");
    QTest::mouseClick(bold, Qt::LeftButton);
    EXPECT_EQ(selected()["bold"], true);
    EXPECT_EQ(bold->property("relief").toString(), "sunken");
    EXPECT_NE(bold->grab().toImage(), flat) << "the pressed-in look is visible";
    for (const char* other : {"underline_button", "italic_button", "strike_button"})
        EXPECT_EQ(button(other)->property("relief").toString(), "flat") << other;

    // A plain text after a bold one, then the bold one again.
    const auto bold_id = core->document().selected_object_id;
    // The second text uses the same panel and the same buttons, so the bold state of the first
    // object has to be taken back during the refill.
    add(Panel::text);
    EXPECT_EQ(bold->property("relief").toString(), "flat");
    EXPECT_EQ(bold->grab().toImage(), flat);
    // Goes back to the bold object by setting the selection directly, so that only the refill can
    // make the button sunken again.
    core->change([&](Document& d) {
        d.selected_object_id = bold_id;
        return false;
    });
    core->select_panel_for_selection();
    EXPECT_EQ(bold->property("relief").toString(), "sunken");

    struct Flag {
        const char* button;
        const char* key;
    };
    // These clicks act on the bold text that was selected again above. Each flag has to come on
    // and show on its own button.
    for (const Flag f :
         {Flag{"underline_button", "underline"}, Flag{"italic_button", "italic"}, Flag{"strike_button", "strike"}}) {
        QTest::mouseClick(button(f.button), Qt::LeftButton);
        EXPECT_EQ(selected()[f.key], true) << f.key;
        EXPECT_EQ(button(f.button)->property("relief").toString(), "sunken") << f.key;
    }
    panels->clear_editor();
    core->change([](Document& d) {
        d.selected_object_id.reset();
        return false;
    });
    // Called with nothing selected, a state in which there is no record to read the flags from.
    // The buttons must then fall back to flat instead of keeping the last object's look.
    panels->update_style_buttons();
    EXPECT_EQ(bold->property("relief").toString(), "flat") << "nothing selected: all flat";
}

// --- commands behind the buttons ------------------------------------------------------------

TEST_F(Panels, ButtonsRunTheirCommands) {
    // The expected numbers rest on the values of new objects and on a press changing them by one:
    // a rectangle starts with a stroke of 2, so plus gives 3. The entries are read as well, since
    // a command must also refill the panel.
    add(Panel::text);
    QTest::mouseClick(button("btn_align_right"), Qt::LeftButton);
    EXPECT_EQ(selected()["align"], "rechtsbuendig");
    QTest::mouseClick(button("btn_fill_color"), Qt::LeftButton);
    EXPECT_EQ(selected()["background_mode"], "white");
    QTest::mouseClick(button("btn_gap_minus"), Qt::LeftButton);
    EXPECT_EQ(selected()["line_gap"], 7);
    EXPECT_EQ(entry("free_gap_value_label")->text(), "7");

    add(Panel::rect);
    QTest::mouseClick(button("btn_rect_fill"), Qt::LeftButton);
    EXPECT_EQ(selected()["fill_mode"], "white");
    QTest::mouseClick(button("btn_rect_stroke_plus"), Qt::LeftButton);
    EXPECT_EQ(selected()["stroke_width"], 3);
    EXPECT_EQ(entry("rect_stroke_entry")->text(), "3");

    add(Panel::barcode);
    QTest::mouseClick(button("btn_barcode_font_minus"), Qt::LeftButton);
    EXPECT_EQ(entry("barcode_font_entry")->text(), "11");
    QTest::mouseClick(button("btn_barcode_invert"), Qt::LeftButton);
    EXPECT_EQ(selected()["invert"], true);
}

TEST_F(Panels, PicturePanelShowsItsModeByNameAndEveryPressIsOneUndoStep) {
    add(Panel::image);
    QPushButton* dither = button("btn_dither");
    EXPECT_EQ(dither->text(), "Schwelle");
    EXPECT_FALSE(dither->icon().isNull()) << "the icon stands beside the name";
    EXPECT_EQ(dither->focusPolicy(), Qt::NoFocus);
    const char* const names[] = {"Floyd-Steinberg", "Atkinson", "Raster", "Schwelle"};
    const char* const stored[] = {"floyd-steinberg", "atkinson", "ordered", "none"};
    // A new picture starts at "Schwelle", stored as "none", so four presses go once round the
    // modes and end where they began. The shown name and the stored one differ, for example
    // "Raster" for "ordered".
    for (int i = 0; i < 4; ++i) {
        const int refreshes = view.refreshes;
        QTest::mouseClick(dither, Qt::LeftButton);
        EXPECT_EQ(selected()["dither"], stored[i]);
        EXPECT_EQ(dither->text(), names[i]);
        EXPECT_EQ(view.refreshes, refreshes + 1) << "the preview follows at once";
        // The longest name is not cut off.
        EXPECT_LE(dither->fontMetrics().horizontalAdvance(dither->text()) + dither->iconSize().width() + 24,
                  dither->width());
    }
    // A press changes the value by 5 here, not by 1: brightness goes 0, 5, 10 and contrast goes 0,
    // -5.
    QTest::mouseClick(button("btn_brightness_plus"), Qt::LeftButton);
    QTest::mouseClick(button("btn_brightness_plus"), Qt::LeftButton);
    QTest::mouseClick(button("btn_contrast_minus"), Qt::LeftButton);
    EXPECT_EQ(entry("brightness_entry")->text(), "10");
    EXPECT_EQ(entry("contrast_entry")->text(), "-5");

    // Undo walks back one press at a time, the panel showing each state.
    core->undo();
    EXPECT_EQ(entry("contrast_entry")->text(), "0");
    EXPECT_EQ(entry("brightness_entry")->text(), "10");
    core->undo();
    EXPECT_EQ(entry("brightness_entry")->text(), "5");
    // The first of these two calls takes back the remaining brightness press, the second the
    // fourth press on the mode button, so the mode returns from "Schwelle" to "Raster".
    core->undo();
    core->undo();
    EXPECT_EQ(dither->text(), "Raster");
    EXPECT_EQ(selected()["dither"], "ordered");

    // A second picture with values from a file: the panel shows what the picture draws with.
    add(Panel::image);
    write("dither", "atkinson");
    // Values a file can hold but the panel could not produce: 500 is shown as the limit 100, and a
    // text where a number belongs is shown as 0.
    write("brightness", 500);
    write("contrast", "hoch");
    core->select_panel_for_selection();
    EXPECT_EQ(dither->text(), "Atkinson");
    EXPECT_EQ(entry("brightness_entry")->text(), "100");
    EXPECT_EQ(entry("contrast_entry")->text(), "0");
}

TEST_F(Panels, AnotherControlsCommandLeavesTypedTextAndTheCursorAlone) {
    // A value typed into an entry, not yet applied, survives a press of another button and is
    // applied when the focus leaves.
    add(Panel::image);
    QLineEdit* brightness = entry("brightness_entry");
    retype(brightness, "30");
    // The mode button changes another key than the one being edited, so the refill must leave the
    // typed 30 alone. A button that changes the entry's own value does overwrite it, as the font
    // size test shows.
    QTest::mouseClick(button("btn_dither"), Qt::LeftButton);
    EXPECT_EQ(button("btn_dither")->text(), "Floyd-Steinberg");
    EXPECT_EQ(brightness->text(), "30");
    EXPECT_EQ(QApplication::focusWidget(), brightness);
    window.setFocus();
    EXPECT_EQ(selected()["brightness"], 30);
    EXPECT_EQ(selected()["dither"], "floyd-steinberg");

    // The text box keeps its cursor through a style change.
    add(Panel::text);
    QPlainTextEdit* box = text_box();
    focus(box);
    type_text(box, "Hallo Welt");
    QTextCursor cursor = box->textCursor();
    // Position 5 is in the middle of the text. Setting the whole text again would put the cursor
    // at the start, so an unchanged 5 shows that the box was not refilled.
    cursor.setPosition(5);
    box->setTextCursor(cursor);
    QTest::mouseClick(button("bold_button"), Qt::LeftButton);
    QTest::mouseClick(button("btn_fill_color"), Qt::LeftButton);
    EXPECT_EQ(selected()["bold"], true);
    EXPECT_EQ(box->textCursor().position(), 5);
    EXPECT_EQ(QApplication::focusWidget(), box);

    // So does the barcode entry through a toggle; a filtered key still rewrites it.
    add(Panel::barcode);
    QLineEdit* content = entry("barcode_content_entry");
    retype(content, "AB12");
    content->setCursorPosition(2);
    QTest::mouseClick(button("btn_barcode_invert"), Qt::LeftButton);
    EXPECT_EQ(content->cursorPosition(), 2);
    // The refused 'ä' makes the filter restore "AB12". The cursor has to stay at 2 and not jump to
    // the end.
    type_text(content, QString::fromUtf8("ä"));
    EXPECT_EQ(content->text(), "AB12");
    EXPECT_EQ(content->cursorPosition(), 2);
}

TEST_F(Panels, FitWidthFromThePanelNarrowsTheTextInThePreview) {
    add(Panel::text);
    write("text", "Ein ziemlich langer Text");
    core->select_panel_for_selection();
    // The boxes come from the drawn preview, so the text written above has to be drawn once before
    // its natural width can be measured.
    core->update_preview();
    const std::string id = *core->selected_id();
    // Reads the box again on each call, so it gives the width after the latest drawing.
    const auto width = [&] {
        const BBox b = core->rendered_bboxes().at(id);
        return b.x2 - b.x1;
    };
    const int natural = width();
    // The text must be wider than 104 px by nature. Otherwise the width measured after fitting
    // would prove nothing about narrowing.
    ASSERT_GT(natural, 104);
    retype(entry("fit_width_entry"), "100");
    QTest::keyClick(entry("fit_width_entry"), Qt::Key_Return);
    EXPECT_EQ(selected()["fit_width"], 100);
    // The layer is the fit width and the text's 2 px padding on each side.
    EXPECT_EQ(width(), 104);
    EXPECT_EQ(selected()["font_size"], 22) << "the stored size stays; only the drawing shrinks";
    // One step down gives a fit width of 99, and with the same 4 px of padding the layer is 103 px
    // wide.
    QTest::mouseClick(button("btn_fit_minus"), Qt::LeftButton);
    EXPECT_EQ(entry("fit_width_entry")->text(), "99");
    EXPECT_EQ(width(), 103);
    retype(entry("fit_width_entry"), "0");
    window.setFocus();
    EXPECT_EQ(width(), natural) << "0 is off";
    // Takes back the step to 0, so the entry shows 99 again: a value applied by losing the focus
    // is an undo step like any other.
    core->undo();
    EXPECT_EQ(entry("fit_width_entry")->text(), "99");
}

TEST_F(Panels, NewControlsHaveGermanTooltips) {
    const std::pair<const char*, const char*> tips[] = {
        {"btn_dither", "Rasterung wechseln: Schwelle, Floyd-Steinberg, Atkinson, Raster"},
        {"btn_brightness_minus", "Dunkler"},
        {"btn_brightness_plus", "Heller"},
        {"btn_contrast_minus", "Weniger Kontrast"},
        {"btn_contrast_plus", "Mehr Kontrast"},
        {"btn_fit_minus", "Schmaler"},
        {"btn_fit_plus", "Breiter"},
    };
    // No object is added here: the widgets of all panels exist from the start and can be found
    // while they are hidden.
    for (const auto& [name, tip] : tips) EXPECT_EQ(button(name)->toolTip(), QString::fromUtf8(tip)) << name;
    EXPECT_EQ(find<QLabel>("dither_label")->text(), "Rasterung");
    EXPECT_EQ(find<QLabel>("brightness_label")->text(), "Helligkeit");
    EXPECT_EQ(find<QLabel>("contrast_label")->text(), "Kontrast");
    EXPECT_EQ(find<QLabel>("fit_width_label")->text(), "Breite");
}

TEST_F(Panels, ScanButtonsCallTheWindowsScanOrNothing) {
    add(Panel::qr);
    QTest::mouseClick(button("btn_qr_scan"), Qt::LeftButton);  // no scanner wired: nothing happens
    int qr = 0, barcode = 0;
    // The counters are local and captured by reference, so the buttons must not be clicked after
    // the test body ends.
    panels->scan_qr = [&] { ++qr; };
    panels->scan_barcode = [&] { ++barcode; };
    QTest::mouseClick(button("btn_qr_scan"), Qt::LeftButton);
    add(Panel::barcode);
    QTest::mouseClick(button("btn_barcode_scan"), Qt::LeftButton);
    EXPECT_EQ(qr, 1);
    EXPECT_EQ(barcode, 1);
}

// --- placement ----------------------------------------------------------------------------------

struct Placed {
    const char* name;
    int row_y;  // the row's position in the text panel's rows area; -1: a row of its own
    // The position is relative to the control's own row. There is no y because every control
    // starts at the top of its row.
    int x, w, h;
    const char* fallback;  // none for entries and menus
};

// The rows are 340 px wide and 44 px high, and rows in the same area start 52 px apart, which
// leaves 8 px between them. Number fields share their columns: minus at 188, entry at 236, plus at
// 296. With widths of 44, 56 and 44 that leaves 4 px between neighbours and ends exactly at 296 +
// 44 = 340.
const Placed PLACED[] = {
    {"font_select", 0, 0, 136, 44, nullptr},
    {"btn_font_minus", 0, 188, 44, 44, "-"},
    {"free_font_value_label", 0, 236, 56, 44, nullptr},
    {"btn_font_plus", 0, 296, 44, 44, "+"},
    {"bold_button", 52, 0, 40, 44, "F"},
    {"underline_button", 52, 46, 40, 44, "U"},
    {"italic_button", 52, 92, 40, 44, "I"},
    {"strike_button", 52, 138, 40, 44, "S"},
    {"btn_gap_minus", 52, 188, 44, 44, "-"},
    {"free_gap_value_label", 52, 236, 56, 44, nullptr},
    {"btn_gap_plus", 52, 296, 44, 44, "+"},
    {"btn_text_color", 104, 0, 44, 44, "TC"},
    {"btn_fill_color", 104, 48, 44, 44, "BG"},
    {"btn_align_left", 104, 200, 44, 44, "L"},
    {"btn_align_center", 104, 248, 44, 44, "M"},
    {"btn_align_right", 104, 296, 44, 44, "R"},
    {"btn_rect_fill", -1, 0, 44, 44, "F"},
    {"btn_rect_stroke", -1, 48, 44, 44, "R"},
    {"btn_rect_stroke_minus", -1, 188, 44, 44, "-"},
    {"rect_stroke_entry", -1, 236, 56, 44, nullptr},
    {"btn_rect_stroke_plus", -1, 296, 44, 44, "+"},
    {"fit_width_label", 156, 0, 136, 44, nullptr},
    {"btn_fit_minus", 156, 188, 44, 44, "-"},
    {"fit_width_entry", 156, 236, 56, 44, nullptr},
    {"btn_fit_plus", 156, 296, 44, 44, "+"},
    {"btn_invert", 0, 0, 44, 44, "INV"},
    {"btn_bg", 0, 48, 44, 44, "BG"},
    {"btn_flip_h", 0, 248, 44, 44, "FH"},
    {"btn_flip_v", 0, 296, 44, 44, "FV"},
    {"dither_label", 52, 0, 136, 44, nullptr},
    {"btn_dither", 52, 140, 200, 44, nullptr},
    {"brightness_label", 104, 0, 136, 44, nullptr},
    {"btn_brightness_minus", 104, 188, 44, 44, "-"},
    {"brightness_entry", 104, 236, 56, 44, nullptr},
    {"btn_brightness_plus", 104, 296, 44, 44, "+"},
    {"contrast_label", 156, 0, 136, 44, nullptr},
    {"btn_contrast_minus", 156, 188, 44, 44, "-"},
    {"contrast_entry", 156, 236, 56, 44, nullptr},
    {"btn_contrast_plus", 156, 296, 44, 44, "+"},
    {"qr_content_entry", -1, 0, 292, 44, nullptr},
    {"btn_qr_scan", -1, 296, 44, 44, "SCAN"},
    {"btn_qr_bg", -1, 0, 44, 44, "BG"},
    {"btn_qr_invert", -1, 48, 44, 44, "INV"},
    {"barcode_content_entry", -1, 0, 292, 44, nullptr},
    {"btn_barcode_scan", -1, 296, 44, 44, "SCAN"},
    {"barcode_type_select", -1, 0, 136, 44, nullptr},
    {"btn_barcode_text", -1, 140, 44, 44, "TXT"},
    {"btn_barcode_font_minus", -1, 188, 44, 44, "-"},
    {"barcode_font_entry", -1, 236, 56, 44, nullptr},
    {"btn_barcode_font_plus", -1, 296, 44, 44, "+"},
    {"btn_barcode_bg", -1, 0, 44, 44, "BG"},
    {"btn_barcode_invert", -1, 48, 44, 44, "INV"},
};

// Shared by the fixtures with and without icons, so both check the same table. A missing widget
// ends the check at once, because the lines after it would use a null pointer, while a wrong
// position is reported and the loop goes on.
void expect_placed(QWidget& window, bool icons) {
    for (const Placed& p : PLACED) {
        SCOPED_TRACE(p.name);
        QWidget* w = window.findChild<QWidget*>(p.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(p.x, 0, p.w, p.h));
        QWidget* row = w->parentWidget();
        EXPECT_EQ(row->width(), 340);
        // Entries with -1 have no fixed row position here. Where their rows stand is checked by
        // the tests for the single panels.
        if (p.row_y >= 0) {
            EXPECT_EQ(row->geometry(), QRect(0, p.row_y, 340, 44));
        }
        // Only buttons with a fallback text are icon buttons. Menus are push buttons too but have
        // none, and the mode button shows an icon and a name together, so they are left out.
        if (auto* b = qobject_cast<QPushButton*>(w); b && p.fallback) {
            EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
            if (icons) {
                // The icon stands in place of the text, so a button that shows both is wrong here
                // as well.
                EXPECT_TRUE(b->text().isEmpty());
                EXPECT_EQ(b->iconSize(), QSize(40, 40));
                EXPECT_FALSE(b->icon().isNull());
            } else {
                EXPECT_EQ(b->text(), QString::fromUtf8(p.fallback));
            }
        }
    }
}

TEST_F(Panels, EveryControlSitsAtItsPlaceWithItsIcon) { expect_placed(window, true); }

TEST_F(Panels, QrAndBarcodeRowsStackCentredWithTheirGaps) {
    // Measures the row that holds the control, not the control itself, and maps its corner into
    // the frame, as the row need not be a direct child of it.
    auto top_left_in = [&](const char* control, QWidget* frame) {
        return button(control)->parentWidget()->mapTo(frame, QPoint(0, 0));
    };
    add(Panel::qr);
    QWidget* qr = find<QWidget>("qr_only_frame");
    // The row's 340 px are centred in the frame, half of the remaining width on each side. The
    // barcode frame below is expected to give the same x.
    const int centred_x = (qr->width() - 340) / 2;
    EXPECT_EQ(top_left_in("btn_qr_scan", qr), QPoint(centred_x, 0));
    EXPECT_EQ(top_left_in("btn_qr_bg", qr), QPoint(centred_x, 44 + 6));
    EXPECT_EQ(qr->height(), 44 + 6 + 44);

    add(Panel::barcode);
    QWidget* bc = find<QWidget>("barcode_only_frame");
    const int content_h = find<QWidget>("barcode_text_box_frame")->height();
    // The content part holds the 44 px row, the 2 px gap and at least one line of the hint. Its
    // exact height depends on the font, so it is measured and used in the sums below.
    EXPECT_GE(content_h, 44 + 2 + find<QLabel>("barcode_missing_label")->fontMetrics().height());
    EXPECT_EQ(top_left_in("btn_barcode_scan", bc), QPoint(centred_x, 0));
    EXPECT_EQ(top_left_in("btn_barcode_text", bc), QPoint(centred_x, content_h + 6));
    EXPECT_EQ(top_left_in("btn_barcode_bg", bc), QPoint(centred_x, content_h + 6 + 44 + 6));
    EXPECT_EQ(bc->height(), content_h + 6 + 44 + 6 + 44);
}

// The folder does not exist, so no icon can be loaded and the buttons have to show their fallback
// texts.
class PanelsWithoutIcons : public Panels {
protected:
    PanelsWithoutIcons() : Panels(QStringLiteral("/nonexistent-icon-folder")) {}
};

TEST_F(PanelsWithoutIcons, EveryControlSitsAtItsPlaceWithItsFallbackText) { expect_placed(window, false); }

TEST_F(Panels, EntriesAndMenusHaveTheFieldLook) {
    for (const char* name : {"free_font_value_label", "free_gap_value_label", "fit_width_entry", "rect_stroke_entry",
                             "brightness_entry", "contrast_entry", "barcode_font_entry"}) {
        EXPECT_TRUE(entry(name)->alignment() & Qt::AlignHCenter) << name;
        EXPECT_EQ(entry(name)->font().family(), "Arial");
        EXPECT_EQ(entry(name)->font().pointSize(), 12);
    }
    for (const char* name : {"qr_content_entry", "barcode_content_entry"})
        EXPECT_TRUE(entry(name)->alignment() & Qt::AlignLeft) << name;
    add(Panel::text);
    // The field grey, sampled from the painted widgets.
    const QImage box = text_box()->grab().toImage();
    EXPECT_EQ(box.pixelColor(box.width() - 30, box.height() - 5), QColor("#DEDCE0"));
    add(Panel::rect);
    const QImage stroke = entry("rect_stroke_entry")->grab().toImage();
    // Two pixels in from the corner is background, since the number stands centred in the entry.
    EXPECT_EQ(stroke.pixelColor(2, 2), QColor("#DEDCE0"));
    EXPECT_EQ(text_box()->size(), QSize(340, 84));
}

}  // namespace
}  // namespace vellora
