/*
 * Shows the attached table as a card, with file name, current row and that row's findings, and
 * runs two long jobs: exporting rows and reading a table. Buttons and the jump entry pass commands
 * to the editor core; update_from_core reads the core's state back into the widgets and hides the
 * card while there is no table. Both jobs follow one pattern: a LongWork does the job, a progress
 * dialog can cancel it, and the handler of its finished signal passes on a callable that returns
 * the result or rethrows the failure.
 */
#include "ui/series_card.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

#include "ui/buttons.h"
#include "ui/check_dialog.h"
#include "ui/overview_dialog.h"
#include "ui/style.h"

namespace vellora {

namespace {

// Serves as the file label's fixed width and as the width its text is elided to; the two have to
// stay equal for the shortened name to fit.
constexpr int FILE_LABEL_W = 236;
constexpr int ENTRY_W = 56;
constexpr int ROW_H = 40;
// A table read within this time shows no progress dialog at all.
constexpr int TABLE_DIALOG_DELAY_MS = 300;

// The core counts rows from 0 and the user from 1: row 0 of 12 reads "Zeile 1 von 12".
QString row_text(std::size_t row, std::size_t rows) { return QString("Zeile %1 von %2").arg(row + 1).arg(rows); }

// The cancel button and closing the dialog cancel the work (canceled), and so does Escape, which
// only rejects the dialog.
void cancel_with(QProgressDialog* dialog, LongWork* work) {
    QObject::connect(dialog, &QProgressDialog::canceled, work, &LongWork::cancel);
    QObject::connect(dialog, &QDialog::rejected, work, &LongWork::cancel);
}

}  // namespace

SeriesCard::SeriesCard(Editor& core, ButtonFactory& buttons, QWidget* parent) : QWidget(parent), core_(core) {
    setObjectName("series_card");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(COLUMN_MARGIN, 0, COLUMN_MARGIN, COLUMN_BLOCK_BOTTOM);
    outer->setSpacing(0);
    auto* block = new QWidget(this);
    block->setObjectName("series_card_block");
    auto* rows = new QVBoxLayout(block);
    rows->setContentsMargins(8, 6, 8, 6);
    rows->setSpacing(4);
    outer->addWidget(block);

    // Builds one icon button of the card. The fallback text goes to the factory twice, when the
    // button is made and again with the icon's name.
    auto button = [&](QWidget* row, const char* name, const char* fallback, const char* icon, const char* tip,
                      std::function<void()> command) {
        QPushButton* b = buttons.make_icon_button(row, QString::fromUtf8(fallback), std::move(command));
        b->setObjectName(name);
        buttons.apply_button_icon(b, icon, QString::fromUtf8(fallback));
        b->setToolTip(QString::fromUtf8(tip));
        return b;
    };

    // First row: which table, and what to do with all of its rows.
    auto* top = new QWidget(block);
    auto* th = new QHBoxLayout(top);
    th->setContentsMargins(0, 0, 0, 0);
    th->setSpacing(4);
    file_label_ = new QLabel(top);
    file_label_->setObjectName("series_file_label");
    file_label_->setFont(ui_font(11, true));
    file_label_->setStyleSheet(brand_text_style());
    file_label_->setFixedWidth(FILE_LABEL_W);
    th->addWidget(file_label_);
    th->addStretch(1);
    th->addWidget(button(top, "btn_export_all", "ALLE", "export_all", "Alle exportieren…", [this] { export_all(); }));
    // send_series is tested at the click, not here, so it can be set after the card is built;
    // while it is empty the button does nothing.
    th->addWidget(button(top, "btn_send_series", "SERIE", "series_send", "Serie senden", [this] {
        if (send_series) send_series();
    }));
    th->addWidget(
        button(top, "btn_close_table", "ZU", "table_close", "Tabelle schließen", [this] { core_.close_table(); }));
    rows->addWidget(top);

    // Second row: the current row, the way to the rows before and after, and the jump entry.
    auto* nav = new QWidget(block);
    auto* nh = new QHBoxLayout(nav);
    nh->setContentsMargins(0, 0, 0, 0);
    nh->setSpacing(4);
    nh->addStretch(1);
    previous_ =
        button(nav, "btn_row_previous", "<", "row_previous", "Vorherige Zeile", [this] { core_.previous_row(); });
    nh->addWidget(previous_);
    row_label_ = new QLabel(nav);
    row_label_->setObjectName("series_row_label");
    row_label_->setFont(ui_font(12));
    row_label_->setAlignment(Qt::AlignCenter);
    // Wide enough for "Zeile 100000 von 100000", so the buttons do not move between rows.
    row_label_->setFixedWidth(QFontMetrics(row_label_->font()).horizontalAdvance("Zeile 000000 von 000000"));
    nh->addWidget(row_label_);
    row_entry_ = new QLineEdit(nav);
    row_entry_->setObjectName("series_row_entry");
    row_entry_->setFont(ui_font(12));
    row_entry_->setStyleSheet(ENTRY_STYLE);
    row_entry_->setAlignment(Qt::AlignCenter);
    row_entry_->setFixedSize(ENTRY_W, ROW_H);
    row_entry_->setPlaceholderText("Nr.");
    nh->addWidget(row_entry_);
    next_ = button(nav, "btn_row_next", ">", "row_next", "Nächste Zeile", [this] { core_.next_row(); });
    nh->addWidget(next_);
    nh->addStretch(1);
    rows->addWidget(nav);
    connect(row_entry_, &QLineEdit::returnPressed, this, [this] { jump(); });
    // Why the jump entry refused a row, until the next jump or another table.
    jump_message_ = new QLabel(block);
    jump_message_->setObjectName("series_jump_message");
    jump_message_->setAlignment(Qt::AlignCenter);
    jump_message_->setWordWrap(true);
    jump_message_->setStyleSheet(error_text_style());
    jump_message_->hide();
    rows->addWidget(jump_message_);
    row_findings_ = new QLabel(block);
    row_findings_->setObjectName("series_row_findings");
    row_findings_->setFont(ui_font(10));
    row_findings_->setAlignment(Qt::AlignCenter);
    // Elided to the card's width: a long finding must not widen the column.
    row_findings_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row_findings_->hide();
    rows->addWidget(row_findings_);
    // The lambda borrows the constructor's locals by reference, so it may be called only while the
    // constructor runs and must not be stored.
    rows->addWidget(build_choice_row(block, [&](QWidget* row) {
        return button(row, "btn_overview", "ÜBER", "overview", "Übersicht aller Zeilen", [this] { open_overview(); });
    }));
    rows->addWidget(build_key_row(block));

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Has to come last: it writes into the widgets created above, and without a table it hides the
    // finished card at once.
    update_from_core();
}

// Rereads everything from the core instead of taking a change as a parameter, so it can be called
// after any change. While the table generation stays the same, a half-typed row number and the
// jump message are left alone.
void SeriesCard::update_from_core() {
    const Table* table = core_.table();
    if (!table) {
        if (overview_) overview_->close();
        hide();
        return;
    }
    const QString path = QString::fromStdString(table->source);
    const QString name = QFileInfo(path).fileName();
    file_label_->setText(QFontMetrics(file_label_->font()).elidedText(name, Qt::ElideMiddle, FILE_LABEL_W));
    file_label_->setToolTip(path);
    const std::size_t rows = table->row_count();
    if (core_.table_generation() != table_generation_) {
        // Another table: what was typed for the one before means nothing here.
        table_generation_ = core_.table_generation();
        row_entry_->clear();
        jump_message_->hide();
        // Its rows and choices are those of the table before.
        if (overview_) overview_->close();
    }
    show_choice();
    show_key();
    show_row_findings();
    row_label_->setText(row_text(core_.current_row(), rows));
    row_entry_->setToolTip(QString("Zu Zeile springen (1 bis %1), mit der Eingabetaste").arg(rows));
    previous_->setEnabled(core_.current_row() > 0);
    // With 12 rows the last index is 11, and 11 + 1 < 12 is false, so the button goes grey there.
    // Adding on the left avoids rows - 1, which would wrap to a huge number for a table without
    // rows.
    next_->setEnabled(core_.current_row() + 1 < rows);
    show();
}

void SeriesCard::show_row_findings() {
    // The conditional yields a temporary vector in either case; binding it to a const reference
    // keeps it alive to the end of the function, so the references into it below stay valid.
    const std::vector<RowFinding>& found = core_.table() ? core_.row_findings() : std::vector<RowFinding>{};
    if (found.empty()) {
        row_findings_->clear();
        row_findings_->setToolTip({});
        row_findings_->hide();
        return;
    }
    // The colour looks at all findings while the text shows just the first: a warning followed by
    // an error reads "Warnung: …" in the error colour.
    const bool error =
        std::any_of(found.begin(), found.end(), [](const RowFinding& f) { return f.level == FindingLevel::error; });
    const RowFinding& first = found.front();
    // A warning "leer" in the field "Preis" gives "Preis: Warnung: leer"; an error leaves out the
    // middle part, and a finding without a field starts with its text. With three findings " (und
    // 2 weitere)" follows.
    QString text = QString::fromStdString((first.field.empty() ? "" : first.field + ": ") +
                                          (first.level == FindingLevel::warning ? "Warnung: " : "") + first.text);
    if (found.size() > 1) text += QString(" (und %1 weitere)").arg(found.size() - 1);
    QString tip;
    for (const RowFinding& f : found) tip += (tip.isEmpty() ? "" : "\n") + QString::fromStdString(describe_finding(f));
    // The 16 are the block layout's left and right margins of 8 each, which contentsRect does not
    // take off. The lower limit of 80 below keeps some text while the block has no proper width
    // yet. Eliding in the middle preserves the end, where the number of further findings stands.
    const int room = row_findings_->parentWidget()->contentsRect().width() - 16;
    row_findings_->setText(QFontMetrics(row_findings_->font()).elidedText(text, Qt::ElideMiddle, std::max(room, 80)));
    row_findings_->setToolTip(tip);
    row_findings_->setStyleSheet(
        QString("color: %1;").arg(finding_colour(error ? FindingLevel::error : FindingLevel::warning).name()));
    row_findings_->show();
}

// The core gets the text as typed and decides whether it names a row; the number parsed further
// down only picks the message for a refusal.
void SeriesCard::jump() {
    if (core_.jump_to_row(row_entry_->text().toStdString())) {
        row_entry_->clear();
        jump_message_->hide();
        return;
    }
    // No row of that number: said below the entry, and the text stays marked for the next try.
    const std::size_t rows = core_.table() ? core_.table()->row_count() : 0;
    const QString text = row_entry_->text().trimmed();
    bool number = false;
    const qlonglong n = text.toLongLong(&number);
    // With 12 rows, "15" is answered with "Zeile 15 gibt es nicht: die Tabelle hat 12 Zeilen."
    // Text such as "abc", "0" or "-3" gets the general request for 1 to 12, and so does a number
    // too long for 64 bits, because its conversion fails.
    if (number && n > 0)
        jump_message_->setText(QString("Zeile %1 gibt es nicht: die Tabelle hat %2.")
                                   .arg(n)
                                   .arg(rows == 1 ? QString("1 Zeile") : QString("%1 Zeilen").arg(rows)));
    else jump_message_->setText(QString("Bitte eine Zeilennummer von 1 bis %1 eingeben.").arg(rows));
    jump_message_->show();
    row_entry_->selectAll();
}

// The null test comes first so that a null widget does not match an entry pointer that is itself
// null.
bool SeriesCard::is_text_input(const QWidget* w) const { return w && (w == row_entry_ || w == choice_entry_); }

// ---- export with progress ------------------------------------------------------------------

void SeriesCard::export_all() {
    // A cancelled export may still be finishing its row: one export at a time.
    if (export_work_) return;
    auto job = core_.ask_series_export();
    // An empty answer means there is nothing to run, so no dialog appears.
    if (!job) return;
    // The top-level window is the dialog's parent, so the window-modal dialog blocks the whole
    // window and not just the card.
    export_work_ = start_export_with_progress(
        window(), std::move(*job),
        [this](const std::function<BatchResult()>& result) { core_.report_series_export(result); });
}

LongWork* start_export_with_progress(QWidget* parent, SeriesExportJob job, ExportDone done) {
    // An empty row list stands for the whole table: with 50 rows, an empty list gives 50 and the
    // list {2, 5, 7} gives 3. This has to be read before the job is moved into the work below.
    const std::size_t total = job.options.rows.empty() ? job.table.row_count() : job.options.rows.size();
    auto* dialog = new QProgressDialog("Exportiere Zeilen …", "Abbrechen", 0, static_cast<int>(total), parent);
    dialog->setObjectName("series_export_progress");
    dialog->setWindowTitle("Alle exportieren");
    dialog->setWindowModality(Qt::WindowModal);
    // Otherwise the dialog would reset and hide itself as soon as the value reaches the total,
    // although the work has not reported its end. The finished handler closes it instead.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    dialog->setValue(0);

    // As a child of the dialog the work is deleted together with it, so the dialog has to stay,
    // even if hidden, until finished arrives.
    auto* work = new LongWork(dialog);
    // Shared by the job, which writes it, and the finished handler, which reads it afterwards;
    // neither has to outlive the other.
    auto result = std::make_shared<BatchResult>();
    // The button, Escape and closing the dialog all cancel it; the row under way is finished.
    cancel_with(dialog, work);
    QObject::connect(work, &LongWork::progressed, dialog, [dialog, work, total](qint64 rows_done, qint64) {
        // Progress can still arrive after a cancel, while the row under way is being finished; it
        // must not update the dialog any more.
        if (work->cancel_requested()) return;
        dialog->setValue(static_cast<int>(rows_done));
        dialog->setLabelText(QString("Zeile %1 von %2").arg(rows_done).arg(total));
    });
    QObject::connect(work, &LongWork::finished, dialog, [dialog, work, result, done = std::move(done)] {
        const std::exception_ptr failure = work->failure();
        // Hidden before done runs, so that a message shown from there does not meet a modal
        // progress dialog. Deletion is deferred because this handler runs inside a signal of the
        // work, which the dialog owns.
        dialog->hide();
        dialog->deleteLater();
        if (done)
            done([&]() -> BatchResult {
                if (failure) std::rethrow_exception(failure);
                // Moves the result out, so done may call this function only once.
                return std::move(*result);
            });
    });
    dialog->show();
    // Started after all connections are made, so no signal is missed. The cancel flag belongs to
    // the work and is passed by address, for the job to poll while it runs.
    work->start([job = std::move(job), result](LongWork& w) {
        *result = job.run([&w](std::size_t d, std::size_t t) { w.report(qint64(d), qint64(t)); }, &w.cancel_flag());
    });
    return work;
}

// ---- "Tabelle laden" -----------------------------------------------------------------------

LongWork* start_table_read(QWidget* parent, Editor& core, const std::string& path, TableReader read) {
    // An empty reader means load_table; a caller can pass its own, which should watch the cancel
    // flag in the same way.
    if (!read) read = [](const std::string& p, const std::atomic<bool>* cancel) { return load_table(p, cancel); };

    // A range from 0 to 0 makes the bar a busy indicator, since the number of rows is not known
    // before the table is read.
    auto* dialog = new QProgressDialog("Tabelle wird gelesen …", "Abbrechen", 0, 0, parent);
    dialog->setObjectName("table_load_progress");
    dialog->setWindowTitle("Tabelle laden");
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);

    // The work outlives a cancelled dialog until the reader has stopped; what it read is dropped.
    auto* work = new LongWork(parent);
    auto table = std::make_shared<Table>();
    cancel_with(dialog, work);
    // The dialog is held by a QPointer because work and dialog are separate children of the parent
    // and either may go first. The core is captured by reference and must outlive the work.
    QObject::connect(work, &LongWork::finished, work, [dialog = QPointer<QProgressDialog>(dialog), work, table, &core] {
        work->deleteLater();
        if (dialog) {
            dialog->hide();
            dialog->deleteLater();
        }
        // This comes before the failure is looked at, so a read that fails after a cancel is
        // dropped without a message as well.
        if (work->cancel_requested()) return;
        const std::exception_ptr failure = work->failure();
        // The core gets a function instead of a table: calling it rethrows a read failure inside
        // the core, or moves the table out, which works once.
        core.attach_read_table([&]() -> Table {
            if (failure) std::rethrow_exception(failure);
            return std::move(*table);
        });
    });
    work->start([read = std::move(read), path, table](LongWork& w) { *table = read(path, &w.cancel_flag()); });
    // A table read in a moment shows no dialog; one that takes a while shows it after this.
    QTimer::singleShot(TABLE_DIALOG_DELAY_MS, dialog, [dialog, work = QPointer<LongWork>(work)] {
        // All three tests are needed: the work may be deleted already, it may have finished while
        // its dialog still awaits deletion, or it may be cancelled and still running. If the
        // dialog itself is gone, the timer does not fire, because the dialog is its context
        // object.
        if (work && work->running() && !work->cancel_requested()) dialog->show();
    });
    // The work deletes itself after finished, so a caller that keeps this pointer needs a
    // QPointer.
    return work;
}

}  // namespace vellora
