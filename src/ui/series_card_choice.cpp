// The series card's entry "Zeilen" and its "Übersicht" of every row.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "batch/row_selection.h"
#include "common/error.h"
#include "ui/buttons.h"
#include "ui/overview_dialog.h"
#include "ui/series_card.h"
#include "ui/style.h"

namespace vellora {

namespace {

constexpr int CHOICE_ROW_H = 40;
constexpr int CHOICE_LABEL_W = 110;

}  // namespace

QWidget* SeriesCard::build_choice_row(QWidget* parent, const std::function<QPushButton*(QWidget*)>& overview_button) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    auto* name = new QLabel("Zeilen", row);
    name->setFont(ui_font(12));
    h->addWidget(name);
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
    if (choice_entry_->text() != text) choice_entry_->setText(text);
    try {
        const std::size_t n = core_.chosen_rows().size();
        choice_label_->setText(n == table->row_count() ? QString("alle %1").arg(n)
                                                       : QString("%1 von %2").arg(n).arg(table->row_count()));
        choice_label_->setStyleSheet({});
        choice_label_->setToolTip({});
    } catch (const std::exception& e) {
        choice_label_->setText("ungültig");
        choice_label_->setStyleSheet("color: #C62828;");
        choice_label_->setToolTip(QString::fromStdString(error_text(e)));
    }
}

OverviewDialog* SeriesCard::overview() const { return overview_; }

void SeriesCard::open_overview() {
    if (!core_.table()) return;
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
