// The series card's entry "Zeilen" and its "Übersicht" of every row.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

#include "batch/row_selection.h"
#include "batch/tag_update.h"
#include "common/error.h"
#include "ui/buttons.h"
#include "ui/overview_dialog.h"
#include "ui/series_card.h"
#include "ui/style.h"

namespace vellora {

namespace {

constexpr int CHOICE_ROW_H = 40;
constexpr int CHOICE_LABEL_W = 110;

// A row of the card: its name on the left, the caller's widgets after it.
std::pair<QWidget*, QHBoxLayout*> named_row(QWidget* parent, const char* name) {
    // Parented to `parent`, and the layout to the row, so Qt's ownership frees both and callers
    // can keep plain pointers. The caller adds its widgets to the returned layout, to the right of
    // the name.
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    auto* label = new QLabel(name, row);
    label->setFont(ui_font(12));
    h->addWidget(label);
    return {row, h};
}

}  // namespace

// The entry takes the stretch, while the label has a fixed width, so a changing count does not
// shift the button beside it. The button itself comes from the caller, which also decides what a
// click on it does.
QWidget* SeriesCard::build_choice_row(QWidget* parent, const std::function<QPushButton*(QWidget*)>& overview_button) {
    const auto [row, h] = named_row(parent, "Zeilen");
    choice_entry_ = new QLineEdit(row);
    choice_entry_->setObjectName("series_rows_entry");
    choice_entry_->setFont(ui_font(12));
    choice_entry_->setStyleSheet(ENTRY_STYLE);
    choice_entry_->setFixedHeight(CHOICE_ROW_H);
    choice_entry_->setPlaceholderText("alle");
    choice_entry_->setToolTip("Zeilen für Export und Senden, zum Beispiel 1-20, 25, 30- (leer: alle)");
    h->addWidget(choice_entry_, 1);
    choice_label_ = new QLabel(row);
    choice_label_->setObjectName("series_rows_label");
    choice_label_->setFixedWidth(CHOICE_LABEL_W);
    choice_label_->setAlignment(Qt::AlignVCenter | Qt::AlignRight);
    h->addWidget(choice_label_);
    h->addWidget(overview_button(row));
    // textEdited fires for the user's typing and not for setText(), so show_choice() can write
    // into the entry without coming back here.
    connect(choice_entry_, &QLineEdit::textEdited, this, [this](const QString& text) {
        core_.set_row_choice(text.toStdString());
        show_choice();
    });
    return row;
}

void SeriesCard::show_choice() {
    const Table* table = core_.table();
    if (!table) return;
    const QString text = QString::fromStdString(core_.row_choice());
    // Written only when it differs: setText() moves the cursor to the end, which would disturb
    // someone typing in the middle of the entry.
    if (choice_entry_->text() != text) choice_entry_->setText(text);
    try {
        // chosen_rows() throws for a choice it cannot use; the label then says so and the tooltip
        // gives the reason. With "1-20, 25" on a table of 40 rows, n is 21 and the label reads "21
        // von 40"; with all 40 it reads "alle 40".
        const std::size_t n = core_.chosen_rows().size();
        choice_label_->setText(n == table->row_count() ? QString("alle %1").arg(n)
                                                       : QString("%1 von %2").arg(n).arg(table->row_count()));
        choice_label_->setStyleSheet({});
        choice_label_->setToolTip({});
    } catch (const std::exception& e) {
        choice_label_->setText("ungültig");
        choice_label_->setStyleSheet(error_text_style());
        choice_label_->setToolTip(QString::fromStdString(error_text(e)));
    }
}

QWidget* SeriesCard::build_key_row(QWidget* parent) {
    const auto [row, h] = named_row(parent, "Schlüssel");
    key_combo_ = new QComboBox(row);
    key_combo_->setObjectName("series_key_combo");
    key_combo_->setFont(ui_font(12));
    key_combo_->setFixedHeight(CHOICE_ROW_H);
    key_combo_->setToolTip(
        "Die Spalte, an der der Tag-Speicher jeden Tag seinem Artikel zuordnet "
        "(zum Beispiel die Artikelnummer)");
    h->addWidget(key_combo_, 1);
    key_label_ = new QLabel(row);
    key_label_->setObjectName("series_key_label");
    key_label_->setFixedWidth(CHOICE_LABEL_W);
    key_label_->setAlignment(Qt::AlignVCenter | Qt::AlignRight);
    h->addWidget(key_label_);
    // activated comes from a pick by the user, not from the setCurrentIndex() in show_key(). The
    // index can serve as a column number because show_key() fills the combo in the order of
    // table->columns.
    connect(key_combo_, &QComboBox::activated, this, [this](int index) {
        const Table* table = core_.table();
        if (!table || index < 0 || static_cast<std::size_t>(index) >= table->columns.size()) return;
        core_.set_key_choice(table->columns[static_cast<std::size_t>(index)]);
        show_key();
    });
    return row;
}

void SeriesCard::show_key() {
    const Table* table = core_.table();
    if (!table) return;
    // Another table refills the combo and forgets key_shown_, since a column of the same name
    // holds other keys there and has to be counted anew.
    if (key_generation_ != core_.table_generation()) {
        key_generation_ = core_.table_generation();
        key_shown_.clear();
        key_combo_->clear();
        for (const std::string& column : table->columns) key_combo_->addItem(QString::fromStdString(column));
    }
    if (table->columns.empty()) return;
    const std::size_t col = core_.key_col();
    // Set before the early return below, so the combo follows the core even when the findings need
    // no new count.
    key_combo_->setCurrentIndex(static_cast<int>(col));
    // Counted once per table and column: the card is refreshed on every row move.
    if (key_shown_ == table->columns[col]) return;
    key_shown_ = table->columns[col];
    const std::vector<RowFinding> findings = key_findings(*table, col, FindingLevel::warning);
    if (findings.empty()) {
        key_label_->setText("eindeutig");
        key_label_->setStyleSheet({});
        key_label_->setToolTip("Jede Zeile hat einen eigenen Schlüssel");
        return;
    }
    key_label_->setText(findings.size() == 1 ? "1 Zeile unklar" : QString("%1 Zeilen unklar").arg(findings.size()));
    key_label_->setStyleSheet(error_text_style());
    // The first findings as the check lists them; an update refuses such a table.
    QString tip;
    // Eight findings give five lines, an "…" and the closing sentence; five give no "…".
    for (std::size_t i = 0; i < findings.size() && i < 5; ++i)
        tip += QString::fromStdString(describe_finding(findings[i])) + "\n";
    if (findings.size() > 5) tip += "…\n";
    key_label_->setToolTip(tip + "Zum Aktualisieren braucht jede Zeile einen eigenen Schlüssel.");
}

OverviewDialog* SeriesCard::overview() const { return overview_; }

void SeriesCard::open_overview() {
    if (!core_.table()) return;
    // overview_ is a QPointer and the dialog deletes itself on closing, so it turns null by then
    // and the next call builds a new dialog. While it is open, a second call only brings it to the
    // front.
    if (overview_) {
        overview_->raise();
        overview_->activateWindow();
        return;
    }
    auto* dialog = new OverviewDialog(core_, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->rows_chosen = [this] { show_choice(); };
    overview_ = dialog;
    dialog->show();
}

}  // namespace vellora
