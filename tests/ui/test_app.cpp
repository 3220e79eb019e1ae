// The main window with real widgets on the offscreen platform: the column, scrolling, icons,
// direct manipulation through the preview widget, panel switching, shortcuts, the reader poll and
// the window's behaviour while a send runs.
#include <QtTest/qtestspontaneevent.h>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <functional>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "common/display.h"
#include "common/settings.h"
#include "document/record.h"
#include "render/render.h"
#include "support/test_support.h"
#include "tag/bitmap.h"
#include "ui/panels.h"
#include "ui/preview.h"

namespace vellora {
namespace {

using test::WindowFixture;
using test::WindowOptions;

const char* kToolbarButtons[] = {"btn_new_layout",    "btn_load_layout",      "btn_save_layout", "btn_export_layout",
                                 "btn_delete_object", "btn_duplicate_object", "btn_add_text",    "btn_add_image",
                                 "btn_add_rect",      "btn_add_qr",           "btn_add_barcode", "btn_load_table"};
const char* kActionButtons[] = {"btn_align_left_main",    "btn_align_center_main", "btn_align_right_main",
                                "btn_nudge_left_main",    "btn_nudge_right_main",  "btn_nudge_up_main",
                                "btn_nudge_down_main",    "btn_valign_top_main",   "btn_valign_middle_main",
                                "btn_valign_bottom_main", "btn_layer_front_main",  "btn_layer_up_main",
                                "btn_layer_down_main",    "btn_layer_back_main"};

QPushButton* button(App& app, const char* name) {
    auto* b = app.findChild<QPushButton*>(name);
    EXPECT_NE(b, nullptr) << name;
    return b;
}

// Top edge of a child in the column's coordinates.
int top_in_column(App& app, const char* name) {
    auto* w = app.main_content()->findChild<QWidget*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w ? w->mapTo(app.main_content(), QPoint(0, 0)).y() : -1;
}

// A turn of the mouse wheel over the middle of `target` as the window system delivers it (the
// way QTest delivers its mouse events): a control that does not take it passes it on to the
// widgets around it.
void wheel(QWidget* target, int delta) {
    const QPointF pos(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent e(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&e);
    qApp->notify(target, &e);
}

using test::mouse;

// ---- the column ----------------------------------------------------------------------------

TEST(Window, ColumnBlocksStandInOrderWithTheirSizes) {
    WindowFixture f;
    App& app = *f.app;
    EXPECT_EQ(app.windowTitle(), "Vellora by korvel.example");
    EXPECT_EQ(app.size(), QSize(430, 800));
    EXPECT_EQ(app.minimumSize(), QSize(430, 1));

    const char* order[] = {"logo_label",   "title_pill",     "reader_row_frame",    "btn_new_layout",
                           "btn_add_text", "preview_canvas", "btn_align_left_main", "btn_valign_top_main"};
    int last = -1;
    for (const char* name : order) {
        const int y = top_in_column(app, name);
        EXPECT_GT(y, last) << name;
        last = y;
    }
    EXPECT_EQ(app.main_content()->findChild<QWidget*>("title_pill")->size(), QSize(170, 38));
    EXPECT_EQ(app.main_content()->findChild<QWidget*>("reader_row_frame")->size(), QSize(280, 40));
    EXPECT_EQ(app.logo_label()->height(), 40);
    // The picture is 380 x 165 inside a 1-pixel border.
    EXPECT_EQ(app.preview().size(), QSize(PREVIEW_W + 2, PREVIEW_H + 2));
    EXPECT_EQ(app.preview().preview_photo().size(), QSize(PREVIEW_W, PREVIEW_H));
    EXPECT_EQ(app.preview().preview_photo().pixelColor(100, 100), QColor(Qt::white));
    // The column spans the window; the editor area starts hidden.
    EXPECT_EQ(app.main_content()->width(), 430);
    EXPECT_FALSE(app.panels().isVisible());
    EXPECT_FALSE(app.send_progress()->isVisible());

    // Each row centred; the action rows split 3 + 4 by a wider gap before the fourth button.
    auto x_of = [&](const char* n) { return button(app, n)->mapTo(app.main_content(), QPoint(0, 0)).x(); };
    EXPECT_EQ(x_of("btn_align_right_main") - x_of("btn_align_center_main"), 48);
    EXPECT_EQ(x_of("btn_nudge_left_main") - x_of("btn_align_right_main"), 40 + 4 + 16);
    const int left = x_of("btn_align_left_main");
    const int right = x_of("btn_nudge_down_main") + 40;
    EXPECT_NEAR(left + right, 430, 1);

    // The editor area comes back under the action card, 400 x 430.
    app.core().add_rectangle_object();
    QApplication::processEvents();
    EXPECT_TRUE(app.panels().isVisible());
    EXPECT_EQ(app.panels().height(), 430);
    EXPECT_GT(top_in_column(app, "editor_area"), top_in_column(app, "btn_valign_top_main") + 40);
}

TEST(Window, MissingLogoLeavesNoGapAboveThePill) {
    test::TempDir empty;
    WindowFixture with;
    WindowFixture without(WindowOptions{QString::fromStdString(empty.path().string())});
    ASSERT_NE(with.app->logo_label(), nullptr);
    EXPECT_EQ(without.app->logo_label(), nullptr);
    EXPECT_EQ(top_in_column(*without.app, "title_pill"), 6);
    EXPECT_EQ(top_in_column(*with.app, "title_pill"), 6 + 40 + 10);
}

TEST(Window, LogoClickOpensTheShopPage) {
    WindowFixture f;
    QTest::mouseClick(f.app->logo_label(), Qt::LeftButton);
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened[0], QString(SHOP_URL));
}

// ---- scrolling -----------------------------------------------------------------------------

TEST(Window, ScrollbarWheneverTheColumnIsTallerThanTheWindow) {
    WindowFixture f;
    App& app = *f.app;
    QScrollBar* bar = app.main_scrollbar();
    const int column_h = app.main_content()->height();

    // Without the editor area the column fits in 600 pixels.
    f.resize(430, 600);
    ASSERT_LT(column_h, 600);
    EXPECT_FALSE(bar->isVisible());

    // With it the column is taller than 800, and even a window of 800 scrolls: every control
    // stays within reach.
    app.core().add_textfield();
    f.resize(430, 800);
    ASSERT_GT(app.main_content()->height(), 800);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), app.main_content()->height() - 800);

    f.resize(430, 600);
    ASSERT_TRUE(bar->isVisible());
    // At the window's right edge over its full height, over the column, which keeps its width.
    EXPECT_EQ(QRect(bar->mapTo(&app, QPoint(0, 0)), bar->size()), QRect(430 - bar->width(), 0, bar->width(), 600));
    EXPECT_EQ(app.main_content()->width(), 430);
    EXPECT_EQ(bar->maximum(), app.main_content()->height() - 600);
    bar->setValue(100);
    EXPECT_EQ(app.main_content()->y(), -100);

    // Growing to a height where the column fits hides the bar and returns to the top.
    f.resize(430, app.main_content()->height() + 20);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(app.main_content()->y(), 0);

    // Hiding the editor area at 600 makes the column fit again.
    f.resize(430, 600);
    bar->setValue(50);
    app.core().on_escape_key();
    QApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(app.main_content()->y(), 0);
}

TEST(Window, WheelScrollsWholeStepsOnlyWhileTheBarIsShown) {
    WindowFixture f;
    App& app = *f.app;
    QScrollBar* bar = app.main_scrollbar();
    QWidget* over = &app.preview();

    f.resize(430, 800);
    wheel(over, -120);
    EXPECT_EQ(app.main_content()->y(), 0);  // the column fits, no bar: nothing

    app.core().add_textfield();
    f.resize(430, 600);
    ASSERT_TRUE(bar->isVisible());
    wheel(over, -119);  // truncates to 0
    EXPECT_EQ(bar->value(), 0);
    wheel(over, -120);  // towards the user: down one unit
    EXPECT_EQ(bar->value(), app.scroll_unit());
    wheel(button(app, "btn_add_rect"), -240);
    EXPECT_EQ(bar->value(), 3 * app.scroll_unit());
    wheel(over, 360);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(app.main_content()->y(), 0);
}

TEST(Window, WheelOverADropDownOrTheTextBoxScrollsTheColumnWhileItScrolls) {
    WindowFixture f;
    App& app = *f.app;
    QScrollBar* bar = app.main_scrollbar();
    ReaderCombo& readers = app.reader_combo();
    readers.set_values({"Reader A", "Reader B"});
    readers.set_current_text("Reader A");

    // While the column fits, the drop-down takes the wheel itself.
    f.resize(430, 800);
    wheel(&readers, -120);
    EXPECT_EQ(readers.current_text(), "Reader B");

    app.core().add_textfield();
    f.resize(430, 600);
    ASSERT_TRUE(bar->isVisible());
    wheel(&readers, 120);
    wheel(&readers, -120);
    EXPECT_EQ(readers.current_text(), "Reader B");
    EXPECT_EQ(bar->value(), app.scroll_unit());

    // A text box with more lines than it shows scrolls the column, not its lines.
    auto* box = app.panels().findChild<QPlainTextEdit*>();
    ASSERT_NE(box, nullptr);
    box->setPlainText(QString("Zeile\n").repeated(40));
    QApplication::processEvents();
    ASSERT_GT(box->verticalScrollBar()->maximum(), 0);
    wheel(box->viewport(), -120);
    EXPECT_EQ(box->verticalScrollBar()->value(), 0);
    EXPECT_EQ(bar->value(), 2 * app.scroll_unit());
}

TEST(Window, TabToAnEntryBelowTheWindowScrollsItIntoView) {
    WindowFixture f;
    App& app = *f.app;
    app.core().add_textfield();
    f.resize(430, 600);
    QScrollBar* bar = app.main_scrollbar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_EQ(bar->value(), 0);

    // From the first entry of the panel (given the focus by hand, so not scrolled to), Tab walks
    // through the entries; each one it reaches is brought fully into the window.
    const QRect window(QPoint(0, 0), app.main_canvas()->size());
    auto* first = app.panels().findChild<QLineEdit*>();
    ASSERT_NE(first, nullptr);
    first->setFocus();
    QApplication::processEvents();
    int below_at_start = 0;
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // The text box keeps Tab for its text.
        if (qobject_cast<QPlainTextEdit*>(focus)) break;
        const QRect shown(focus->mapTo(app.main_canvas(), QPoint(0, 0)), focus->size());
        if (shown.bottom() + bar->value() >= window.height()) ++below_at_start;
        EXPECT_TRUE(window.contains(shown)) << focus->objectName().toStdString();
    }
    EXPECT_GT(below_at_start, 0);
    EXPECT_GT(bar->value(), 0);
}

// ---- icons ---------------------------------------------------------------------------------

TEST(Window, ButtonsShowTheirIconsAt40) {
    WindowFixture f;
    for (const char* name : kToolbarButtons) {
        QPushButton* b = button(*f.app, name);
        EXPECT_EQ(b->size(), QSize(40, 40)) << name;
        EXPECT_TRUE(b->text().isEmpty()) << name;
        EXPECT_FALSE(b->icon().isNull()) << name;
    }
    for (const char* name : kActionButtons) EXPECT_EQ(button(*f.app, name)->size(), QSize(40, 40)) << name;
    EXPECT_EQ(button(*f.app, "btn_send_top")->size(), QSize(40, 40));
    // One store entry per button that shows an icon, the panels' buttons included.
    EXPECT_GE(f.app->buttons().icons().size(), std::size(kToolbarButtons) + std::size(kActionButtons) + 1);
}

// A folder without icons, and one with only SVG files while SVG is off, give the same result.
TEST(Window, FallbackTextsWithoutUsableIcons) {
    test::TempDir empty;
    const std::pair<QString, bool> setups[] = {
        {QString::fromStdString((empty.path() / "nothing").string()), true},
        {QString(VELLORA_SOURCE_DIR) + "/Icons", false},
    };
    const std::pair<const char*, const char*> expected[] = {
        {"btn_new_layout", "N"},        {"btn_delete_object", "X"},    {"btn_add_qr", "QR"},
        {"btn_add_barcode", "BC"},      {"btn_nudge_left_main", "←"},  {"btn_nudge_down_main", "↓"},
        {"btn_layer_up_main", "+1"},    {"btn_layer_back_main", "HG"}, {"btn_send_top", "SEND"},
        {"btn_valign_bottom_main", "U"}};
    for (const auto& [dir, svg] : setups) {
        SCOPED_TRACE(dir.toStdString());
        WindowFixture f(WindowOptions{dir, svg});
        for (const auto& [name, text] : expected) {
            QPushButton* b = button(*f.app, name);
            EXPECT_EQ(b->text(), QString::fromUtf8(text)) << name;
            EXPECT_EQ(b->size(), QSize(44, 44)) << name;
        }
        EXPECT_EQ(f.app->logo_label(), nullptr);
        EXPECT_TRUE(f.app->buttons().icons().empty());
    }
}

// ---- preview and panels ---------------------------------------------------------------------

TEST(Window, DragThroughThePreviewMovesTheObject) {
    WindowFixture f;
    App& app = *f.app;
    app.core().add_rectangle_object();
    const std::string id = *app.core().document().selected_object_id;
    const Record* rec = app.core().selected_record();
    const double x0 = read_float(*rec, "x", 0), y0 = read_float(*rec, "y", 0);
    const BBox box = app.core().rendered_bboxes().at(id);
    // The middle of the object, in widget coordinates (inside the border).
    const QPointF start((box.x1 + box.x2) / 2.0 * SCALE_X + 1, (box.y1 + box.y2) / 2.0 * SCALE_Y + 1);
    const QPointF delta(40 * SCALE_X, 20 * SCALE_Y);

    QWidget* canvas = &app.preview();
    const QImage before = app.preview().preview_photo();
    mouse(canvas, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i)
        mouse(canvas, QEvent::MouseMove, start + delta * (i / 4.0), Qt::NoButton, Qt::LeftButton);
    mouse(canvas, QEvent::MouseButtonRelease, start + delta, Qt::LeftButton, Qt::NoButton);

    rec = app.core().selected_record();
    ASSERT_NE(rec, nullptr);
    EXPECT_NEAR(read_float(*rec, "x", 0), x0 + 40, 1.0);
    EXPECT_NEAR(read_float(*rec, "y", 0), y0 + 20, 1.0);
    EXPECT_EQ(app.core().drag_mode(), DragMode::none);
    // The widget shows the new picture, and the overlay goes with the object.
    EXPECT_NE(app.preview().preview_photo(), before);
    ASSERT_TRUE(app.core().overlay().has_value());
    EXPECT_NEAR(app.core().overlay()->corners[0].x, (x0 + 40) * SCALE_X, 2.0);

    // A motion without the button held, or with another button, does nothing.
    const double x1 = read_float(*rec, "x", 0);
    mouse(canvas, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
    mouse(canvas, QEvent::MouseButtonPress, start + delta, Qt::RightButton, Qt::RightButton);
    mouse(canvas, QEvent::MouseMove, start, Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(read_float(*app.core().selected_record(), "x", 0), x1);
}

TEST(Window, PanelSwapsByKind) {
    WindowFixture f;
    App& app = *f.app;
    auto shown = [&](const char* frame) {
        auto* w = app.panels().findChild<QWidget*>(frame);
        EXPECT_NE(w, nullptr) << frame;
        return w && w->isVisible();
    };
    const char* frames[] = {"text_box_frame",   "text_only_frame", "rect_only_frame",
                            "image_only_frame", "qr_only_frame",   "barcode_only_frame"};
    struct Step {
        std::function<void()> add;
        std::vector<const char*> visible;
    };
    const Step steps[] = {
        {[&] { app.core().add_textfield(); }, {"text_box_frame", "text_only_frame"}},
        {[&] { app.core().add_rectangle_object(); }, {"rect_only_frame"}},
        {[&] { app.core().add_qr_object(); }, {"qr_only_frame"}},
        {[&] { app.core().add_barcode_object(); }, {"barcode_only_frame"}},
    };
    for (const Step& s : steps) {
        s.add();
        QApplication::processEvents();
        EXPECT_TRUE(app.panels().isVisible());
        for (const char* fr : frames) {
            const bool want = std::find_if(s.visible.begin(), s.visible.end(),
                                           [&](const char* v) { return std::string(v) == fr; }) != s.visible.end();
            EXPECT_EQ(shown(fr), want) << fr;
        }
    }
    // Escape clears the editor.
    app.core().on_escape_key();
    QApplication::processEvents();
    EXPECT_FALSE(app.panels().isVisible());
}

// ---- shortcuts -----------------------------------------------------------------------------

TEST(Window, ShortcutsReachTheCoreButEntriesKeepTheirKeys) {
    WindowFixture f;
    App& app = *f.app;
    Editor& core = app.core();
    // At start the window itself has the focus: an object added by its button goes with Delete.
    EXPECT_FALSE(app.reader_combo().hasFocus());
    QTest::mouseClick(button(app, "btn_add_rect"), Qt::LeftButton);
    ASSERT_EQ(core.document().objects.size(), 1u);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &app, Qt::Key_Delete);
    EXPECT_TRUE(core.document().objects.empty());
    core.add_rectangle_object();
    QApplication::processEvents();
    ASSERT_EQ(core.document().objects.size(), 1u);

    // The stroke-width entry has the focus: Delete and Backspace edit its text, Ctrl+D and
    // Escape leave the object alone.
    auto* entry = app.panels().findChild<QLineEdit*>("rect_stroke_entry");
    ASSERT_NE(entry, nullptr);
    entry->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(entry->hasFocus());
    entry->setText("123");
    entry->setCursorPosition(1);
    QTest::keyClick(entry, Qt::Key_Delete);
    EXPECT_EQ(entry->text(), "13");
    QTest::keyClick(entry, Qt::Key_Backspace);
    EXPECT_EQ(entry->text(), "3");
    QTest::keyClick(entry, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_EQ(core.document().objects.size(), 1u);
    EXPECT_TRUE(core.document().selected_object_id.has_value());

    // The duplicate button does nothing while an entry holds the focus, and does not take it.
    QTest::mouseClick(button(app, "btn_duplicate_object"), Qt::LeftButton);
    EXPECT_EQ(core.document().objects.size(), 1u);
    EXPECT_TRUE(entry->hasFocus());

    // A click on the object hands the focus to the window; the keys then act.
    const BBox box = core.rendered_bboxes().at(*core.document().selected_object_id);
    const QPoint on_object(static_cast<int>((box.x1 + box.x2) / 2.0 * SCALE_X) + 1,
                           static_cast<int>((box.y1 + box.y2) / 2.0 * SCALE_Y) + 1);
    QTest::mouseClick(&app.preview(), Qt::LeftButton, Qt::NoModifier, on_object);
    EXPECT_FALSE(entry->hasFocus());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(core.document().objects.size(), 2u);
    QTest::keyClick(focus, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(core.document().objects.size(), 3u);
    QTest::keyClick(focus, Qt::Key_Delete);
    EXPECT_EQ(core.document().objects.size(), 2u);
    QTest::keyClick(focus, Qt::Key_Backspace);
    EXPECT_EQ(core.document().objects.size(), 1u);
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_FALSE(core.document().selected_object_id.has_value());
    EXPECT_FALSE(app.panels().isVisible());
}

// ---- readers and send ----------------------------------------------------------------------

TEST(Window, ReaderPollRewritesTheTitleWhenTheListChanges) {
    WindowFixture f(WindowOptions{.poll = true});
    App& app = *f.app;
    // Listed by the start-up refresh: chosen, but not in the title until the list changes.
    EXPECT_EQ(app.reader_combo().currentText(), "Reader A");
    EXPECT_EQ(app.reader_combo().count(), 1);
    EXPECT_EQ(app.windowTitle(), "Vellora by korvel.example");

    f.pcsc.transport->readers = {"Reader B", "Reader A"};
    ASSERT_TRUE(test::wait_until([&] { return app.windowTitle() == "Vellora by korvel.example - Reader A"; }));
    EXPECT_EQ(app.reader_combo().count(), 2);

    f.pcsc.transport->readers = {"Reader B"};
    ASSERT_TRUE(test::wait_until([&] { return app.windowTitle() == "Vellora by korvel.example - Reader B"; }));

    f.pcsc.transport->readers = {};
    ASSERT_TRUE(test::wait_until([&] { return app.windowTitle() == "Vellora by korvel.example"; }));
    EXPECT_EQ(app.reader_combo().currentText(), "");

    // A failing listing changes nothing, and the poll goes on.
    f.pcsc.transport->list_code = 0x8010001D;
    test::wait_until([] { return false; }, 1200);
    EXPECT_EQ(app.windowTitle(), "Vellora by korvel.example");
    f.pcsc.transport->list_code = PCSC_OK;
    f.pcsc.transport->readers = {"Reader C"};
    ASSERT_TRUE(test::wait_until([&] { return app.windowTitle() == "Vellora by korvel.example - Reader C"; }));
}

// A send runs beside the window: its timers fire, it repaints and takes input, while the send
// button is disabled, the busy cursor and the progress bar show and no reader poll lists readers
// between the frames. The frames carry the layout as it was at the click.
TEST(Window, SendRunsBesideTheWindowWithItsProgress) {
    WindowOptions o;
    o.poll = true;
    WindowFixture f(o);
    App& app = *f.app;
    app.core().add_textfield();
    const Bytes at_click = image_to_display_bitmap(build_current_image(app.core().document()));
    int ticks = 0, paints = 0;
    QTimer timer(&app);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        ++ticks;
        app.preview().repaint();
    });
    struct PaintCount : QObject {
        int& n;
        explicit PaintCount(int& count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++n;
            return false;
        }
    } paint_count(paints);
    app.preview().installEventFilter(&paint_count);
    timer.start(10);
    f.pcsc.events.clear();
    f.hold_sends();

    QPushButton* send = button(app, "btn_send_top");
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_TRUE(app.sending());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(app.send_progress()->isVisible());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    // Longer than a reader poll takes to come due.
    const int ticks_before = ticks, paints_before = paints;
    test::wait_until([] { return false; }, 1300);
    // The send is held on its thread, so the window's timer and paints go on however slowly a
    // loaded machine runs them: wait for them rather than count what a fixed span held.
    EXPECT_TRUE(test::wait_until([&] { return ticks > ticks_before + 20 && paints > paints_before + 20; }))
        << ticks - ticks_before << " ticks, " << paints - paints_before << " paints";
    EXPECT_TRUE(app.sending());
    QTest::mouseClick(button(app, "btn_add_rect"), Qt::LeftButton);
    EXPECT_EQ(app.core().document().objects.size(), 2u);
    QTest::mouseClick(send, Qt::LeftButton);  // disabled: no second send
    f.release_send();
    ASSERT_TRUE(test::wait_until([&] { return !app.sending(); }));

    EXPECT_TRUE(f.dialogs.calls.empty()) << f.dialogs.calls.front().text;
    // The progress went through all 74 data frames; afterwards bar and cursor are gone.
    EXPECT_EQ(app.send_progress()->value(), 74);
    EXPECT_FALSE(app.send_progress()->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(send->isEnabled());
    // One transfer with its waits, and between connect and disconnect no reader listing.
    std::vector<double> waits{0.35, 0.25, 0.2};
    waits.insert(waits.end(), 74, 0.025);
    waits.push_back(1.0);
    EXPECT_EQ(f.pcsc.sleeps(), waits);
    const auto calls = f.pcsc.calls();
    const auto first_connect =
        std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.rfind("connect", 0) == 0; });
    ASSERT_NE(first_connect, calls.end());
    // The reader poll may list again once the send has ended; only the send's span counts.
    const auto disconnect = std::find(first_connect, calls.end(), std::string("disconnect"));
    ASSERT_NE(disconnect, calls.end());
    EXPECT_EQ(std::count(first_connect, disconnect, std::string("list")), 0);
    EXPECT_TRUE(std::none_of(std::next(disconnect), calls.end(), [](auto& c) { return c.rfind("connect", 0) == 0; }));
    std::vector<Bytes> frames;
    for (const auto& e : f.pcsc.events)
        if (e.what == "transmit") frames.push_back(e.apdu);
    ASSERT_EQ(frames.size(), 76u);  // GET DATA, header, data
    Bytes carried;  // after GET DATA and the header frame, the data frames' bytes after their 8-byte head
    for (std::size_t i = 2; i < frames.size(); ++i)
        carried.insert(carried.end(), frames[i].begin() + 8, frames[i].end());
    EXPECT_EQ(carried, at_click);
    EXPECT_FALSE(app.sender().reader_connected());
}

// A send that fails before it starts (no reader) and one whose transfer fails on its thread end
// alike: the error's text in a "Fehler" box, and the window as before the click.
TEST(Window, FailedSendShowsTheErrorWithoutPrefix) {
    struct Case {
        const char* what;
        std::function<void(test::FakeTransport&)> prepare;
        std::string error;
    } cases[] = {
        {"no reader", [](test::FakeTransport& t) { t.readers = {}; }, "Kein Reader gefunden"},
        {"no card",
         [](test::FakeTransport& t) {
             for (int i = 0; i < 3; ++i) t.connect_codes.push_back(0x8010000C);
         },
         "Nicht verbunden: " + pcsc_error_text(0x8010000C)},
    };
    for (const Case& c : cases) {
        WindowFixture f;
        c.prepare(*f.pcsc.transport);
        f.app->sender().refresh_readers_periodic();
        QTest::mouseClick(button(*f.app, "btn_send_top"), Qt::LeftButton);
        ASSERT_TRUE(test::wait_until([&] { return !f.app->sending(); })) << c.what;
        ASSERT_EQ(f.dialogs.calls.size(), 1u) << c.what;
        EXPECT_EQ(f.dialogs.calls[0].kind, "error");
        EXPECT_EQ(f.dialogs.calls[0].title, "Fehler");
        EXPECT_EQ(f.dialogs.calls[0].text, c.error) << c.what;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.what;
        EXPECT_FALSE(f.app->send_progress()->isVisible()) << c.what;
        EXPECT_TRUE(button(*f.app, "btn_send_top")->isEnabled()) << c.what;
        EXPECT_EQ(f.pcsc.transport->open_handles, 0) << c.what;
    }
}

}  // namespace
}  // namespace vellora
