/*
 * Builds a modal box from a finished row check and records which of three ways the user takes on.
 * The constructor does all the work: it copies the summary and findings into widgets, so the check
 * is not needed afterwards. The buttons share one click handler that stores the choice and closes
 * the box; the caller reads choice() after that.
 */
#include "ui/check_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vellora {

RowCheckDialog::RowCheckDialog(const std::string& title, const SeriesCheck& check, QWidget* parent) : QDialog(parent) {
    setObjectName("row_check_dialog");
    setWindowTitle(QString::fromStdString(title));
    setModal(true);
    resize(620, 420);
    auto* layout = new QVBoxLayout(this);

    summary_ = new QLabel(QString::fromStdString(check.summary()), this);
    summary_->setObjectName("row_check_summary");
    QFont bold = summary_->font();
    bold.setBold(true);
    summary_->setFont(bold);
    layout->addWidget(summary_);

    list_ = new QTreeWidget(this);
    list_->setObjectName("row_check_list");
    list_->setColumnCount(3);
    list_->setHeaderLabels({"Zeile", "Feld", "Was ist falsch"});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setWordWrap(false);
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(0, 64);
    list_->setColumnWidth(1, 130);
    // Caps the list at MAX_LINES: 1200 findings give 1000 entries, and the extra line after the
    // loop reads "… und 200 weitere".
    const int shown = std::min<int>(MAX_LINES, static_cast<int>(check.findings.size()));
    for (int i = 0; i < shown; ++i) {
        const RowFinding& f = check.findings[static_cast<std::size_t>(i)];
        const QString what = QString::fromStdString(f.level == FindingLevel::warning ? "Warnung: " + f.text : f.text);
        // Row 0 marks a finding that belongs to no single row, so it is shown as "alle" instead of
        // a number.
        auto* item = new QTreeWidgetItem(
            {f.row == 0 ? QString("alle") : QString::number(f.row), QString::fromStdString(f.field), what});
        for (int c = 0; c < 3; ++c) item->setForeground(c, finding_colour(f.level));
        // The tooltip repeats the text because word wrap is off and a long finding is cut at the
        // column's edge.
        item->setToolTip(2, what);
        list_->addTopLevelItem(item);
    }
    if (check.findings.size() > static_cast<std::size_t>(shown))
        list_->addTopLevelItem(new QTreeWidgetItem(
            {QString(), QString(), QString("… und %1 weitere").arg(check.findings.size() - std::size_t(shown))}));
    layout->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto add = [&](const char* name, const char* text, Dialogs::CheckChoice choice) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, choice] {
            // Stored before the box closes, because accept() alone cannot tell error_free from
            // all.
            choice_ = choice;
            choice == Dialogs::CheckChoice::cancel ? reject() : accept();
        });
        buttons->addWidget(b);
        return b;
    };
    error_free_ = add("btn_check_error_free", "Nur fehlerfreie Zeilen", Dialogs::CheckChoice::error_free);
    all_ = add("btn_check_all", "Alle trotzdem", Dialogs::CheckChoice::all);
    cancel_ = add("btn_check_cancel", "Abbrechen", Dialogs::CheckChoice::cancel);
    error_free_->setToolTip("Die Zeilen mit Fehlern auslassen");
    all_->setToolTip("Auch die Zeilen mit Fehlern verwenden");
    // Where every row has an error, none is left to go on with.
    error_free_->setEnabled(check.rows_with_errors < check.rows.size());
    (error_free_->isEnabled() ? error_free_ : cancel_)->setDefault(true);
    layout->addLayout(buttons);
}

}  // namespace vellora
