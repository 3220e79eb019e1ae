// The window's side of the row check: the summary dialog with the bad rows, the overview of
// 10 000 rows (opens, filters, jumps, chooses rows), the entry "Zeilen" and the jump entry.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "batch/row_selection.h"
#include "file/layout_file.h"
#include "support/font_env.h"
#include "support/test_support.h"
#include "support/virtual_tag_harness.h"
#include "ui/check_dialog.h"
#include "ui/overview_dialog.h"
#include "ui/series_card.h"
#include "ui/series_dialog.h"

namespace vellora {
namespace {

using test::WindowFixture;

const std::filesystem::path kFixtures = std::filesystem::path(VELLORA_TEST_FIXTURES) / "series";

template <typename W>
W* child(QWidget& parent, const char* name) {
    auto* w = parent.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

TEST(RowCheckSummary, ListsEveryBadRowInItsColourAndAnswers) {
    test::FontEnv fonts;
    const Document doc = load_layout_file((kFixtures / "bad_rows.vellora").string());
    const Table table = load_table((kFixtures / "bad_rows.csv").string());
    const SeriesCheck check = check_series(doc, table, every_row(table.row_count()));

    RowCheckDialog dialog("Serie senden", check);
    EXPECT_EQ(dialog.windowTitle(), "Serie senden");
    EXPECT_EQ(dialog.summary_label()->text(), "3 Zeilen in Ordnung, 6 mit Fehlern, 2 Warnungen");
    QTreeWidget* list = dialog.list();
    ASSERT_EQ(list->topLevelItemCount(), 8);
    const struct {
        int line;
        const char* row;
        const char* field;
        const char* what;
        FindingLevel level;
    } lines[] = {
        {0, "2", "{EAN}", "Barcode in dieser Zeile leer: 9 fehlend", FindingLevel::error},
        {2, "4", "{EAN}", "Prüfziffer 2 falsch, richtig wäre 1", FindingLevel::error},
        {3, "5", "{EAN8}", "Prüfziffer 5 falsch, richtig wäre 4", FindingLevel::error},
        {6, "8", "{Name}", "Warnung: Feld {Name} ist in dieser Zeile leer", FindingLevel::warning},
    };
    for (const auto& l : lines) {
        QTreeWidgetItem* item = list->topLevelItem(l.line);
        EXPECT_EQ(item->text(0), l.row);
        EXPECT_EQ(item->text(1), l.field);
        EXPECT_EQ(item->text(2), QString::fromUtf8(l.what));
        EXPECT_EQ(item->foreground(2).color(), finding_colour(l.level)) << l.row;
    }
    EXPECT_NE(finding_colour(FindingLevel::error), finding_colour(FindingLevel::warning));
    EXPECT_EQ(dialog.error_free_button()->text(), "Nur fehlerfreie Zeilen");
    EXPECT_EQ(dialog.all_button()->text(), "Alle trotzdem");
    EXPECT_EQ(dialog.cancel_button()->text(), "Abbrechen");
    EXPECT_TRUE(dialog.error_free_button()->isEnabled());
    EXPECT_EQ(dialog.choice(), Dialogs::CheckChoice::cancel);
    click(dialog.all_button());
    EXPECT_EQ(dialog.choice(), Dialogs::CheckChoice::all);

    // Every row with an error: no error-free rows to go on with.
    RowCheckDialog none("Alle exportieren", check_series(doc, table, {2, 3}));
    EXPECT_FALSE(none.error_free_button()->isEnabled());
    click(none.error_free_button());
    EXPECT_EQ(none.choice(), Dialogs::CheckChoice::cancel);
}

// The card names what the check finds in the current row, whatever is selected (the panels only
// show the selected text's or barcode's hint; a QR code has none), and follows an edit.
TEST(RowCheckOnTheCard, CurrentRowsFindingInItsColourWhateverIsSelected) {
    test::FontEnv fonts;
    WindowFixture w;
    w.app->files().load_layout_from((kFixtures / "bad_rows.vellora").string());
    ASSERT_TRUE(w.app->core().attach_table_from((kFixtures / "bad_rows.csv").string()));
    w.app->core().select_object(std::nullopt);
    QApplication::processEvents();
    QLabel* line = child<SeriesCard>(*w.app, "series_card")->row_findings_label();
    ASSERT_NE(line, nullptr);
    const struct {
        std::size_t row;   // from 1
        const char* text;  // empty: no line
        FindingLevel level;
    } cases[] = {
        {1, "", FindingLevel::error},
        {2, "{EAN}: Barcode in dieser Zeile leer: 9 fehlend", FindingLevel::error},
        {4, "{EAN}: Prüfziffer 2 falsch, richtig wäre 1", FindingLevel::error},
        {6, "{Link}: QR-Inhalt ist zu lang für einen QR-Code (2421 Bytes).", FindingLevel::error},
        {8, "{Name}: Warnung: Feld {Name} ist in dieser Zeile leer", FindingLevel::warning},
    };
    for (const auto& c : cases) {
        w.app->core().set_current_row(c.row - 1);
        QApplication::processEvents();
        if (!*c.text) {
            EXPECT_FALSE(line->isVisibleTo(w.app.get())) << c.row;
            continue;
        }
        EXPECT_TRUE(line->isVisibleTo(w.app.get())) << c.row;
        EXPECT_EQ(line->text(), QString::fromUtf8(c.text)) << c.row;
        EXPECT_NE(line->styleSheet().indexOf(finding_colour(c.level).name()), -1) << c.row;
        EXPECT_EQ(line->toolTip(), "Zeile " + QString::number(c.row) + ", " + QString::fromUtf8(c.text)) << c.row;
    }

    // Row 8's empty name: a fixed text in place of the field takes the warning away.
    w.app->core().change([](Document& d) {
        d.objects[0]["text"] = "Brot";
        return true;
    });
    QApplication::processEvents();
    EXPECT_FALSE(line->isVisibleTo(w.app.get())) << line->text().toStdString();
    w.app->core().close_table();
    QApplication::processEvents();
    EXPECT_FALSE(line->isVisibleTo(w.app.get()));
}

// Row 6's QR content is too long to draw: its thumbnail still shows the row (name, barcodes,
// the QR code's template), not an empty label.
TEST(Overview, RowThatCannotBeDrawnStillShowsItsLabel) {
    test::FontEnv fonts;
    WindowFixture w;
    w.app->files().load_layout_from((kFixtures / "bad_rows.vellora").string());
    ASSERT_TRUE(w.app->core().attach_table_from((kFixtures / "bad_rows.csv").string()));
    w.app->findChild<QPushButton*>("btn_overview")->click();
    OverviewDialog* dialog = child<SeriesCard>(*w.app, "series_card")->overview();
    ASSERT_NE(dialog, nullptr);
    const auto ink = [&](int position) {
        const QImage thumb =
            dialog->model()->data(dialog->model()->index(position), Qt::DecorationRole).value<QPixmap>().toImage();
        int dark = 0;
        // Inside the thin edge.
        for (int y = 1; y < thumb.height() - 1; ++y)
            for (int x = 1; x < thumb.width() - 1; ++x) dark += qGray(thumb.pixel(x, y)) < 128;
        return dark;
    };
    EXPECT_GT(ink(5), ink(0) / 2) << "row 6";
    ASSERT_TRUE(test::wait_until([&] { return dialog->model()->checked(); }));
    EXPECT_EQ(dialog->model()->data(dialog->model()->index(5), Qt::DisplayRole).toString(), "Zeile 6 · 1 Fehler");
    dialog->close();
}

// The overview shows the table it was opened with; another table, or none, closes it.
TEST(Overview, GoesWithTheTableItShows) {
    test::FontEnv fonts;
    WindowFixture w;
    w.app->files().load_layout_from((kFixtures / "bad_rows.vellora").string());
    const auto open = [&] {
        w.app->findChild<QPushButton*>("btn_overview")->click();
        return QPointer<OverviewDialog>(child<SeriesCard>(*w.app, "series_card")->overview());
    };
    ASSERT_TRUE(w.app->core().attach_table_from((kFixtures / "bad_rows.csv").string()));
    QPointer<OverviewDialog> dialog = open();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->model()->rowCount(), 9);
    w.app->core().attach_table(make_table({{"Name", "EAN", "EAN8", "Link"}, {"Brot", "4006381333931", "", ""}}));
    EXPECT_TRUE(test::wait_until([&] { return !dialog; }));

    dialog = open();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->model()->rowCount(), 1);
    w.app->core().close_table();
    EXPECT_TRUE(test::wait_until([&] { return !dialog; }));
}

// A layout with a name and an EAN, and a table of 10 000 rows; every 1000th EAN is one digit short.
struct LongTable {
    LongTable() {
        Record text = nlohmann::ordered_json::object();
        text["id"] = "0000aaaa";
        text["type"] = "text";
        text["text"] = "{Name}";
        text["x"] = 4;
        text["y"] = 4;
        text["font_size"] = 30;
        w.app->core().add_object(std::move(text));
        Record ean = nlohmann::ordered_json::object();
        ean["id"] = "0000bbbb";
        ean["type"] = "barcode";
        ean["barcode_type"] = "ean13";
        ean["content"] = "{EAN}";
        ean["x"] = 4;
        ean["y"] = 50;
        w.app->core().add_object(std::move(ean));
        std::vector<std::vector<std::string>> cells = {{"Name", "EAN"}};
        for (int i = 1; i <= 10000; ++i)
            cells.push_back({"Artikel " + std::to_string(i), i % 1000 == 7 ? "40063813339" : "400638133393"});
        w.app->core().attach_table(make_table(cells));
        QApplication::processEvents();
    }
    SeriesCard& card() { return *child<SeriesCard>(*w.app, "series_card"); }
    test::FontEnv fonts;
    WindowFixture w;
};

TEST(Overview, TenThousandRowsOpenFilterJumpAndChoose) {
    LongTable t;
    click(child<QPushButton>(*t.w.app, "btn_overview"));
    OverviewDialog* dialog = t.card().overview();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Übersicht");
    EXPECT_TRUE(dialog->isVisible());
    OverviewModel* model = dialog->model();
    EXPECT_EQ(model->rowCount(), 10000);
    QApplication::processEvents();
    // Only the thumbnails in view are drawn, not one per row.
    EXPECT_GT(model->thumbnails_drawn(), 0u);
    EXPECT_LT(model->thumbnails_drawn(), 200u);
    EXPECT_EQ(model->data(model->index(0), Qt::DisplayRole).toString(), "Zeile 1");

    // The check of every row ends beside the window; its findings mark rows 7, 1007, …
    ASSERT_TRUE(test::wait_until([&] { return model->checked(); }));
    EXPECT_EQ(model->data(model->index(6), Qt::DisplayRole).toString(), "Zeile 7 · 1 Fehler");
    EXPECT_EQ(model->data(model->index(6), Qt::ForegroundRole).value<QColor>(), finding_colour(FindingLevel::error));
    EXPECT_NE(model->data(model->index(6), Qt::ToolTipRole).toString().indexOf("1 fehlend"), -1);
    EXPECT_EQ(dialog->status_label()->text(),
              "10000 von 10000 Zeilen · 9990 Zeilen in Ordnung, 10 mit Fehlern, 0 Warnungen");

    // The switch keeps the rows with findings, the filter the rows whose values contain the text.
    dialog->findings_only()->setChecked(true);
    EXPECT_EQ(model->rowCount(), 10);
    EXPECT_EQ(model->row_at(1), 1007u);
    dialog->findings_only()->setChecked(false);
    QTest::keyClicks(dialog->filter_entry(), "artikel 99");
    EXPECT_EQ(model->rowCount(), 111);  // 99, 990-999 and 9900-9999
    EXPECT_EQ(model->row_at(0), 99u);
    EXPECT_EQ(dialog->status_label()->text().left(20), "111 von 10000 Zeilen");

    // A double-click makes the row the window's current row.
    QListView* view = dialog->view();
    ASSERT_TRUE(test::wait_until([&] { return view->visualRect(model->index(2)).isValid(); }));
    const QRect third = view->visualRect(model->index(2));
    // The first click of a double-click is a click of its own.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, third.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(t.w.app->core().current_row(), 990u);  // row 991
    EXPECT_EQ(child<QLabel>(*t.w.app, "series_row_label")->text(), "Zeile 991 von 10000");

    // The selected rows become the chosen rows, the card's entry shows them.
    view->selectionModel()->clearSelection();
    view->selectionModel()->select(model->index(0), QItemSelectionModel::Select);
    view->selectionModel()->select(model->index(3), QItemSelectionModel::Select);
    view->selectionModel()->select(model->index(4), QItemSelectionModel::Select);
    click(dialog->choose_button());
    EXPECT_EQ(t.w.app->core().row_choice(), "99, 992-993");
    EXPECT_EQ(t.card().choice_entry()->text(), "99, 992-993");
    EXPECT_EQ(t.card().choice_label()->text(), "3 von 10000");
    // With nothing selected, the rows the filter keeps.
    view->selectionModel()->clearSelection();
    click(dialog->choose_button());
    EXPECT_EQ(t.w.app->core().chosen_rows().size(), 111u);
    dialog->close();
}

TEST(SeriesCardEntries, RowsEntryAndJumpEntrySayWhatTheyTake) {
    WindowFixture w;
    Record text = nlohmann::ordered_json::object();
    text["id"] = "0000aaaa";
    text["type"] = "text";
    text["text"] = "{Name}";
    w.app->core().add_object(std::move(text));
    w.app->core().attach_table(make_table({{"Name"}, {"a"}, {"b"}, {"c"}}));
    QApplication::processEvents();
    auto& card = *child<SeriesCard>(*w.app, "series_card");

    QLineEdit* rows = card.choice_entry();
    EXPECT_EQ(card.choice_label()->text(), "alle 3");
    QTest::keyClicks(rows, "2-");
    EXPECT_EQ(w.app->core().chosen_rows(), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(card.choice_label()->text(), "2 von 3");
    QTest::keyClicks(rows, "9");
    EXPECT_EQ(card.choice_label()->text(), "ungültig");
    EXPECT_EQ(card.choice_label()->toolTip(), "Die Tabelle hat nur 3 Zeilen, angegeben ist \"2-9\"");

    // A row past the end is refused with a word, and a text that is no number too.
    QLineEdit* jump = card.row_entry();
    QTest::keyClicks(jump, "7");
    QTest::keyClick(jump, Qt::Key_Return);
    EXPECT_TRUE(card.jump_message()->isVisibleTo(&card));
    EXPECT_EQ(card.jump_message()->text(), "Zeile 7 gibt es nicht: die Tabelle hat 3 Zeilen.");
    EXPECT_EQ(w.app->core().current_row(), 0u);
    jump->setText("zwei");
    QTest::keyClick(jump, Qt::Key_Return);
    EXPECT_EQ(card.jump_message()->text(), "Bitte eine Zeilennummer von 1 bis 3 eingeben.");
    jump->setText("3");
    QTest::keyClick(jump, Qt::Key_Return);
    EXPECT_EQ(w.app->core().current_row(), 2u);
    EXPECT_FALSE(card.jump_message()->isVisibleTo(&card));

    // Another table: the jump entry and "Zeilen" forget what was typed for the one before.
    jump->setText("2");
    QTest::keyClick(jump, Qt::Key_Return);  // a row of this table, no number is left …
    jump->setText("9");                     // … but one typed and not yet taken is
    w.app->core().attach_table(make_table({{"Name"}, {"x"}, {"y"}}));
    QApplication::processEvents();
    EXPECT_EQ(jump->text(), "");
    EXPECT_EQ(rows->text(), "");
    EXPECT_EQ(card.choice_label()->text(), "alle 2");

    // A table of one row: one "Zeile".
    w.app->core().attach_table(make_table({{"Name"}, {"x"}}));
    QApplication::processEvents();
    jump->setText("2");
    QTest::keyClick(jump, Qt::Key_Return);
    EXPECT_EQ(card.jump_message()->text(), "Zeile 2 gibt es nicht: die Tabelle hat 1 Zeile.");
    QTest::keyClicks(rows, "2");
    EXPECT_EQ(card.choice_label()->toolTip(), "Die Tabelle hat nur 1 Zeile, angegeben ist \"2\"");
}

// "Serie senden" from the card: the chosen rows are checked before any tag is touched, a cancel
// touches none, and "Nur fehlerfreie Zeilen" sends only those; the log holds only them.
TEST(SeriesSendOverPcsc, ChosenRowsAreCheckedBeforeTheFirstTag) {
    const std::string problem = test::ensure_pcscd();
    ASSERT_TRUE(problem.empty()) << problem;
    test::VirtualReaderLock lock;
    const test::TempDir documents;
    const test::DocumentsFolder user_documents(documents.path());
    test::VirtualTag stack({"--tags", "2"});
    ASSERT_TRUE(stack.ready()) << stack.problem();

    test::FontEnv fonts;
    WindowFixture w;
    w.app->files().load_layout_from((kFixtures / "bad_rows.vellora").string());
    ASSERT_TRUE(w.app->core().attach_table_from((kFixtures / "bad_rows.csv").string()));
    QApplication::processEvents();
    auto& card = *child<SeriesCard>(*w.app, "series_card");
    QTest::keyClicks(card.choice_entry(), "1-4");
    w.dialogs.calls.clear();

    // Cancelled at the summary: no dialog, and the tag is never asked for.
    click(child<QPushButton>(*w.app, "btn_send_series"));
    ASSERT_EQ(w.dialogs.calls.size(), 1u);
    EXPECT_EQ(w.dialogs.calls[0].kind, "check");
    EXPECT_EQ(w.dialogs.calls[0].title, "Serie senden");
    EXPECT_EQ(w.dialogs.calls[0].text.rfind("1 Zeile in Ordnung, 3 mit Fehlern, 0 Warnungen\n", 0), 0u)
        << w.dialogs.calls[0].text;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    w.dialogs.check_choices.push_back(Dialogs::CheckChoice::error_free);
    click(child<QPushButton>(*w.app, "btn_send_series"));
    const QPointer<SeriesDialog> d = dynamic_cast<SeriesDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(d);
    click(d->start_button());  // the dialog opens on the choice of way
    ASSERT_TRUE(test::wait_until([&] { return !d->running(); }, 90000));
    EXPECT_EQ(d->heading()->text(), "Fertig: 1 gesendet, 0 fehlgeschlagen, 0 offen");
    click(d->close_button());
    EXPECT_TRUE(test::wait_until([&] { return !d; }));
    stack.stop();
    EXPECT_EQ(stack.stack_tag(1).summary.value("headers", -1), 1);
    EXPECT_TRUE(stack.stack_tag(2).bitmap.empty());  // rows 2 to 4 reached no tag
    std::vector<std::filesystem::path> logs;
    for (const auto& e : std::filesystem::directory_iterator(documents.path())) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = test::read_text_file(logs[0]);
    EXPECT_NE(log.find("\r\n1;1;"), std::string::npos) << log;
    EXPECT_EQ(log.find("\r\n2;"), std::string::npos) << log;
}

}  // namespace
}  // namespace vellora
