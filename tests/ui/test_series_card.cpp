// The card "Serie" in the real window on the offscreen platform: the table button, the card's
// place and controls, the hints under the content rows, every panel within reach at 430 x 800 and
// 430 x 600, and "Alle exportieren…" with its progress dialog and cancel.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "allocation_cap.h"
#include "app_fixture.h"
#include "file/layout_file.h"
#include "support/test_support.h"
#include "ui/panels.h"
#include "ui/series_card.h"

namespace vellora {
namespace {

using test::WindowFixture;
using test::WindowOptions;

const std::string EXAMPLES = std::string(VELLORA_SOURCE_DIR) + "/examples/";

template <typename W>
W* child(App& app, const char* name) {
    auto* w = app.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

int top_in_column(App& app, const char* name) {
    return child<QWidget>(app, name)->mapTo(app.main_content(), QPoint(0, 0)).y();
}

void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

// "Tabelle laden" through the toolbar button, until the read has ended and its table is attached
// or its error shown.
void load_through_button(WindowFixture& f, const std::string& table) {
    f.dialogs.file_names.push_back(table);
    click(child<QPushButton>(*f.app, "btn_load_table"));
    EXPECT_TRUE(test::wait_until([&] { return !f.app->table_load(); })) << table;
    QApplication::processEvents();
}

// The price-tag example with its table attached through the toolbar button.
struct SeriesWindow {
    WindowFixture f;
    App& app = *f.app;
    explicit SeriesWindow(const std::string& table = EXAMPLES + "preisschild.csv", WindowOptions options = {})
        : f(std::move(options)) {
        app.files().open_layout_at_start(EXAMPLES + "preisschild.vellora");
        if (!table.empty()) load_through_button(f, table);
    }
    QLabel* row_label() { return child<QLabel>(app, "series_row_label"); }
};

// Counts the ticks of a timer of the main window.
struct MainTimer {
    explicit MainTimer(App& app) : timer(&app) {
        QObject::connect(&timer, &QTimer::timeout, &app, [this] { ++ticks; });
        timer.start(10);
    }
    QTimer timer;
    std::atomic<int> ticks{0};
};

TEST(SeriesCard, TheTableButtonShowsTheCardWhoseControlsMoveBetweenRows) {
    SeriesWindow w;
    App& app = w.app;
    QPushButton* load = child<QPushButton>(app, "btn_load_table");
    EXPECT_EQ(load->toolTip(), "Tabelle laden");
    EXPECT_EQ(load->size(), QSize(40, 40));
    EXPECT_FALSE(load->icon().isNull());

    // Between the action card and the editor area, built like the action card.
    auto* card = child<QWidget>(app, "series_card");
    ASSERT_TRUE(card->isVisible());
    EXPECT_LT(top_in_column(app, "action_card"), top_in_column(app, "series_card"));
    EXPECT_EQ(top_in_column(app, "series_card") + card->height(), top_in_column(app, "editor_area"));
    EXPECT_EQ(child<QLabel>(app, "series_file_label")->text(), "preisschild.csv");
    EXPECT_EQ(w.row_label()->text(), "Zeile 1 von 5");
    const std::pair<const char*, const char*> buttons[] = {
        {"btn_export_all", "Alle exportieren…"},  {"btn_send_series", "Serie senden"},
        {"btn_close_table", "Tabelle schließen"}, {"btn_row_previous", "Vorherige Zeile"},
        {"btn_row_next", "Nächste Zeile"},        {"btn_overview", "Übersicht aller Zeilen"}};
    for (const auto& [name, tip] : buttons) {
        QPushButton* b = child<QPushButton>(app, name);
        EXPECT_EQ(b->toolTip(), QString::fromUtf8(tip)) << name;
        EXPECT_EQ(b->size(), QSize(40, 40)) << name;
        EXPECT_FALSE(b->icon().isNull()) << name;
    }
    // Compact: four rows of buttons and entries (the last the key column), and its margins.
    EXPECT_LE(card->height(), 4 * 40 + 3 * 4 + 12 + 6);

    QPushButton* previous = child<QPushButton>(app, "btn_row_previous");
    QPushButton* next = child<QPushButton>(app, "btn_row_next");
    EXPECT_FALSE(previous->isEnabled());
    click(next);
    EXPECT_EQ(w.row_label()->text(), "Zeile 2 von 5");
    EXPECT_TRUE(previous->isEnabled());

    QLineEdit* entry = child<QLineEdit>(app, "series_row_entry");
    entry->setFocus();
    QTest::keyClicks(entry, "5");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(w.row_label()->text(), "Zeile 5 von 5");
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(entry->text().isEmpty());
    QTest::keyClicks(entry, "9");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(w.row_label()->text(), "Zeile 5 von 5");  // no row 9: the text stays for another try
    EXPECT_EQ(entry->selectedText(), "9");

    // The entry's keys are its own: Backspace edits it and leaves the selected object alone.
    const std::size_t objects = app.core().document().objects.size();
    ASSERT_TRUE(app.core().selected_id());
    QTest::keyClick(entry, Qt::Key_Backspace);
    EXPECT_EQ(app.core().document().objects.size(), objects);
    EXPECT_TRUE(entry->text().isEmpty());

    click(child<QPushButton>(app, "btn_close_table"));
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(app.core().table(), nullptr);

    // A table that does not fit the layout: its error, and no card.
    test::TempDir dir;
    test::write_text_file(dir / "falsch.csv", "Name;Firma\nA;B\n");
    w.f.dialogs.calls.clear();
    load_through_button(w.f, (dir / "falsch.csv").string());
    ASSERT_EQ(w.f.dialogs.calls.size(), 2u);
    EXPECT_EQ(w.f.dialogs.calls[1].title, "Fehler");
    EXPECT_FALSE(card->isVisible());
}

TEST(SeriesCard, HintsStandUnderTheContentRowOfTheirPanel) {
    test::TempDir dir;
    const auto csv = dir / "t.csv";
    test::write_text_file(csv,
                          "Artikel;Preis;Grundpreis;EAN\n"
                          "Äpfel;1 €;1 kg = 1 €;4006381333931\n"
                          "Ein Name, der mit vielen Wörtern weit über das ganze Etikett hinaus reicht und noch "
                          "weiter;2 €;x;4001\n");
    SeriesWindow w(csv.string());
    App& app = w.app;
    ASSERT_NE(app.core().table(), nullptr);
    // The example's name text has a fit_width: drop it so the long name overflows.
    const std::string name_id = "00000001";
    app.core().select_object(name_id);
    app.core().change([&](Document& d) {
        d.get_object(name_id)->erase("fit_width");
        return true;
    });
    auto* hint = child<QLabel>(app, "text_hint_label");
    auto* box = child<QWidget>(app, "text_box_frame");
    auto* rows = child<QWidget>(app, "text_only_frame");
    const int rows_y = rows->y();
    EXPECT_FALSE(hint->isVisible());

    app.core().next_row();
    ASSERT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text().left(46), "Text in dieser Zeile breiter als das Display (");
    QPlainTextEdit* text_box = child<QPlainTextEdit>(app, "free_text_widget");
    EXPECT_EQ(hint->mapTo(box, QPoint(0, 0)).y(), text_box->mapTo(box, QPoint(0, text_box->height())).y() + 2);
    EXPECT_EQ(rows->y(), rows_y + 2 + hint->height());
    EXPECT_EQ(text_box->toPlainText(), "{Artikel}");  // the panel keeps the template

    app.core().previous_row();
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(rows->y(), rows_y);

    // The barcode's hint follows the row, not the digits of its template.
    app.core().select_object("00000004");
    auto* barcode_hint = child<QLabel>(app, "barcode_missing_label");
    EXPECT_EQ(barcode_hint->text(), "");
    app.core().next_row();
    EXPECT_EQ(barcode_hint->text(), "Barcode in dieser Zeile leer: 8 fehlend");
    app.core().close_table();
    EXPECT_EQ(barcode_hint->text(), "12 fehlend");  // without a table, as ever
}

// The lowest bottom edge of the visible controls of the shown panel, in window coordinates.
int lowest_control_bottom(App& app) {
    int bottom = -1;
    for (QWidget* w : app.panels().findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        if (!qobject_cast<QPushButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QPlainTextEdit*>(w))
            continue;
        bottom = std::max(bottom, w->mapTo(&app, QPoint(0, w->height())).y());
    }
    return bottom;
}

TEST(SeriesCard, TheLowestControlOfEveryPanelCanBeReachedWithTheCard) {
    test::TempDir dir;
    const auto png = dir / "p.png";
    const Bytes bytes = encode_png(Image(40, 30, PixelFormat::RGB, OPAQUE_BLACK));
    test::write_bytes(png, bytes);
    SeriesWindow w;
    App& app = w.app;
    ASSERT_TRUE(child<QWidget>(app, "series_card")->isVisible());
    std::vector<std::string> ids;
    for (const Record& r :
         {make_rect_record(), make_image_record(png.string(), 40, 30), make_qr_record(), make_barcode_record()}) {
        app.core().add_object(r);
        ids.push_back(*app.core().selected_id());
    }
    ids.push_back("00000001");  // a text of the example

    for (int height : {800, 600}) {
        w.f.resize(430, height);
        for (const std::string& id : ids) {
            app.core().select_object(id);
            QApplication::processEvents();
            QScrollBar* bar = app.main_scrollbar();
            const bool taller = app.main_content()->height() > app.main_canvas()->height();
            EXPECT_EQ(bar->isVisible(), taller) << height << " " << id;
            bar->setValue(bar->maximum());
            QApplication::processEvents();
            const int bottom = lowest_control_bottom(app);
            EXPECT_GT(bottom, 0) << id;
            EXPECT_LE(bottom, app.main_canvas()->height()) << height << " " << id;
            bar->setValue(0);
        }
    }
}

TEST(SeriesCard, ExportAllShowsItsProgressAndCancelKeepsTheRowsWritten) {
    SeriesWindow w;
    App& app = w.app;
    test::TempDir dir;

    // Through the button: the folder, the pattern, the progress dialog, the report.
    w.f.dialogs.file_names.push_back(dir.path().string());
    w.f.dialogs.texts.push_back("preis-{Zeile}.png");
    click(child<QPushButton>(app, "btn_export_all"));
    ASSERT_TRUE(test::wait_until([&] { return w.f.dialogs.calls.back().kind == "info"; }));
    EXPECT_EQ(w.f.dialogs.calls.back().text, "5 Dateien geschrieben.");
    for (int row = 1; row <= 5; ++row)
        EXPECT_TRUE(std::filesystem::exists(dir / ("preis-" + std::to_string(row) + ".png"))) << row;

    // Cancel while the first row is being written: it is finished, no row after it starts.
    test::TempDir out;
    auto job = app.core().series_export_job(out.path().string(), "{Zeile}.png");
    ASSERT_TRUE(job);
    job->options.threads = 1;  // rows one after the other, so none but the first is under way
    std::atomic<bool> first_started{false}, go_on{false};
    std::atomic<int> encoded{0};
    job->options.encode = [&](const Image& picture) {
        if (encoded++ == 0) {
            first_started = true;
            while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return encode_png_picture(picture);
    };
    std::optional<BatchResult> result;
    LongWork* work =
        start_export_with_progress(&app, *job, [&](const std::function<BatchResult()>& r) { result = r(); });
    ASSERT_TRUE(test::wait_until([&] { return first_started.load(); }));
    auto* dialog = app.findChild<QProgressDialog*>("series_export_progress");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(work->running());
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Abbrechen");
    cancel->click();
    go_on = true;
    ASSERT_TRUE(test::wait_until([&] { return result.has_value(); }));
    EXPECT_TRUE(result->cancelled);
    EXPECT_EQ(result->written, 1u);
    EXPECT_EQ(encoded.load(), 1);
    EXPECT_TRUE(std::filesystem::exists(out / "1.png"));
    EXPECT_FALSE(std::filesystem::exists(out / "2.png"));
    // The dialog and its work go with the run.
    EXPECT_TRUE(test::wait_until([&] { return !app.findChild<QProgressDialog*>("series_export_progress"); }));
}

// The export runs beside the window: its timers fire while the rows are written, and an error
// that stops the job comes back through the same way.
TEST(SeriesCard, ExportAllLeavesTheWindowAliveAndReportsAnErrorBeforeWriting) {
    SeriesWindow w;
    App& app = w.app;
    test::TempDir out;
    auto job = app.core().series_export_job(out.path().string(), "{Zeile}.png");
    ASSERT_TRUE(job);
    job->options.threads = 1;  // the rows' waits one after the other
    MainTimer timer(app);
    std::atomic<int> encoded{0};
    // Each row waits for ticks of the window's timer: on the window's thread it would wait forever.
    job->options.encode = [&](const Image& picture) {
        const int until = timer.ticks + 3;
        for (int i = 0; i < 20000 && timer.ticks < until; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++encoded;
        return encode_png_picture(picture);
    };
    std::optional<BatchResult> result;
    start_export_with_progress(&app, *job, [&](const std::function<BatchResult()>& r) { result = r(); });
    ASSERT_TRUE(test::wait_until([&] { return result.has_value(); }, 60000));
    EXPECT_EQ(result->written, 5u);
    EXPECT_GE(timer.ticks, 5 * 3);
    for (int row = 1; row <= 5; ++row) EXPECT_TRUE(std::filesystem::exists(out / (std::to_string(row) + ".png")));

    // Two rows with one file name: refused before anything is written, the job's error comes back.
    auto same = app.core().series_export_job(out.path().string(), "gleich.png");
    ASSERT_TRUE(same);
    std::string error;
    bool done = false;
    start_export_with_progress(&app, *same, [&](const std::function<BatchResult()>& r) {
        done = true;
        try {
            r();
        } catch (const Error& e) {
            error = e.what();
        }
    });
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    EXPECT_EQ(error.rfind("Zeile 1, Zeile 2, Zeile 3, Zeile 4 und Zeile 5 ergäben dieselbe Datei", 0), 0u) << error;
    EXPECT_FALSE(std::filesystem::exists(out / "gleich.png"));
}

// The window with a table reader that the test holds up until it lets it go.
struct HeldReadWindow {
    std::atomic<bool> started{false}, release{false}, ended{false};
    SeriesWindow w{"", options()};
    App& app = w.app;
    // A reader still held goes before the window, which waits for it.
    ~HeldReadWindow() { release = true; }

    WindowOptions options() {
        WindowOptions o;
        // Like the table readers, it stops soon once cancelled.
        o.read_table = [this](const std::string& path, const std::atomic<bool>* cancel) {
            started = true;
            for (int i = 0; i < 60000 && !release && !*cancel; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Table table = load_table(path);
            ended = true;
            return table;
        };
        return o;
    }
    // Clicks "Tabelle laden" for the file; the dialog of the read once it shows.
    QProgressDialog* load(const std::string& path) {
        w.f.dialogs.file_names.push_back(path);
        click(child<QPushButton>(app, "btn_load_table"));
        QProgressDialog* dialog = nullptr;
        test::wait_until([&] {
            dialog = app.findChild<QProgressDialog*>("table_load_progress");
            return dialog && dialog->isVisible();
        });
        return dialog;
    }
};

// "Tabelle laden" reads beside the window: it keeps its timers and repaints, a slow read shows a
// dialog that cancels it, and only a table read to its end is attached.
TEST(TableLoad, ASlowReadKeepsTheWindowAliveAndAttachesOnlyWhenComplete) {
    HeldReadWindow held;
    App& app = held.app;
    MainTimer timer(app);

    const int ticks_at_start = timer.ticks;
    // The dialog comes once the read takes a moment.
    QProgressDialog* dialog = held.load(EXAMPLES + "preisschild.csv");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(held.started);
    EXPECT_EQ(dialog->windowTitle(), "Tabelle laden");
    EXPECT_EQ(dialog->labelText(), "Tabelle wird gelesen …");
    EXPECT_TRUE(app.table_load());
    EXPECT_EQ(app.core().table(), nullptr);  // nothing attached halfway
    // The read is held, so the window's timer goes on beside it however slowly a loaded machine
    // runs it: wait for the ticks rather than count what the dialog's delay held.
    EXPECT_TRUE(test::wait_until([&] { return timer.ticks > ticks_at_start + 5; })) << timer.ticks - ticks_at_start;
    EXPECT_TRUE(app.table_load());
    held.release = true;
    ASSERT_TRUE(test::wait_until([&] { return !app.table_load(); }));
    ASSERT_NE(app.core().table(), nullptr);
    EXPECT_EQ(app.core().table()->row_count(), 5u);
    EXPECT_EQ(child<QLabel>(app, "series_row_label")->text(), "Zeile 1 von 5");
    EXPECT_EQ(held.w.f.dialogs.calls.size(), 1u) << held.w.f.dialogs.calls.back().text;  // the file dialog alone
    EXPECT_TRUE(test::wait_until([&] { return !app.findChild<QProgressDialog*>("table_load_progress"); }));
}

TEST(TableLoad, EscapeOrTheButtonCancelsAndAttachesNothing) {
    for (const bool by_escape : {true, false}) {
        HeldReadWindow held;
        App& app = held.app;
        // A table attached before stays as it was.
        ASSERT_TRUE(app.core().attach_table_from(EXAMPLES + "preisschild.csv"));
        app.core().next_row();
        test::TempDir dir;
        test::write_text_file(dir / "andere.csv", "Artikel;Preis;Grundpreis;EAN\nA;1;1;4006381333931\n");

        QProgressDialog* dialog = held.load((dir / "andere.csv").string());
        ASSERT_NE(dialog, nullptr);
        if (by_escape) QTest::keyClick(dialog, Qt::Key_Escape);
        else click(dialog->findChild<QPushButton*>());
        EXPECT_FALSE(dialog->isVisible()) << by_escape;
        // The window is the user's again at once, and the reader hears of the cancel.
        EXPECT_EQ(app.table_load(), nullptr);
        ASSERT_TRUE(test::wait_until([&] { return held.ended.load(); }));
        EXPECT_FALSE(held.release);
        test::wait_until([] { return false; }, 100);
        ASSERT_NE(app.core().table(), nullptr);
        EXPECT_EQ(app.core().table()->source, EXAMPLES + "preisschild.csv") << by_escape;
        EXPECT_EQ(app.core().current_row(), 1u);
        EXPECT_EQ(held.w.f.dialogs.calls.size(), 1u) << held.w.f.dialogs.calls.back().text;  // no message
    }
}

// Running out of memory while reading is a German message and the window goes on.
TEST(TableLoad, OutOfMemoryWhileReadingIsAGermanMessage) {
    WindowOptions options;
    options.read_table = [](const std::string&, const std::atomic<bool>*) -> Table {
        const test::AllocationCap cap(1 << 20);
        std::string cells(8 << 20, 'x');  // a sheet too big for what is left
        return make_table({{"Artikel"}, {cells}});
    };
    SeriesWindow w("", options);
    load_through_button(w.f, EXAMPLES + "preisschild.csv");
    ASSERT_EQ(w.f.dialogs.calls.size(), 2u);
    EXPECT_EQ(w.f.dialogs.calls[1].title, "Fehler");
    EXPECT_EQ(w.f.dialogs.calls[1].text, "Tabelle konnte nicht geladen werden: Nicht genügend Arbeitsspeicher.");
    EXPECT_EQ(w.app.core().table(), nullptr);
}

}  // namespace
}  // namespace vellora
