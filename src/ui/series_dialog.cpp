#include "ui/series_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "batch/row_bitmaps.h"
#include "batch/tag_update.h"
#include "common/error.h"
#include "document/data_fields.h"
#include "editor/dialogs.h"
#include "file/layout_file.h"
#include "render/context.h"
#include "store/tag_store.h"
#include "tag/bitmap.h"
#include "tag/series_text.h"
#include "ui/series_card.h"
#include "ui/style.h"

namespace vellora {

namespace {

// Right after the start the readers are still being listed: "Kein Reader" waits this long.
constexpr int NO_READER_HINT_MS = 1000;
const QString CANCEL_HEADING = QStringLiteral("Abbruch: laufende Übertragungen werden noch beendet…");

QString qs(const std::string& s) { return QString::fromStdString(s); }

QLabel* make_label(QWidget* parent, const char* name, int point_size = 11, bool bold = false) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(ui_font(point_size, bold));
    label->setWordWrap(true);
    return label;
}

QPushButton* make_button(QWidget* parent, const char* name, const QString& text, const QString& tip) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

std::string default_series_log_path(const Table& table, const QString& folder) {
    QString dir = folder;
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty()) dir = QDir::homePath();
    QDir().mkpath(dir);
    QString stem = QFileInfo(qs(table.source)).completeBaseName();
    if (stem.isEmpty()) stem = "Tabelle";
    // Colons would not do on every file system; a second series in the same second gets a number.
    const QString base =
        dir + "/Vellora-Serie " + stem + " " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH-mm-ss");
    QString path = base + ".csv";
    for (int n = 2; QFileInfo::exists(path); ++n) path = base + " (" + QString::number(n) + ").csv";
    return path.toStdString();
}

std::vector<std::size_t> all_rows(const Table& table) {
    std::vector<std::size_t> rows(table.row_count());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i + 1;
    return rows;
}

QString SeriesDialog::describe_activity(const ReaderProgress& p) {
    switch (p.activity) {
        case ReaderActivity::Waiting: return "Tag auflegen…";
        case ReaderActivity::RemoveTag: return "Tag abnehmen";
        case ReaderActivity::Sending: {
            QString text = "sendet Zeile " + QString::number(p.row);
            if (p.frames_total > 0)
                text += " – Rahmen " + QString::number(p.frames_sent) + " von " + QString::number(p.frames_total);
            return text;
        }
    }
    return {};
}

SeriesDialog::SeriesDialog(SeriesRequest request, QWidget* parent) : QDialog(parent), request_(std::move(request)) {
    setObjectName("series_dialog");
    setWindowTitle("Serie senden");
    setModal(true);
    setMinimumWidth(440);
    make_white(this);

    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(16, 14, 16, 14);
    l->setSpacing(8);

    heading_ = make_label(this, "series_heading", 14, true);
    heading_->setStyleSheet(brand_text_style());
    // One line: a wrapped heading would grow over the reader lines under it, since a dialog's
    // height does not follow a label's wrapping. The dialog is wide enough for the heading of a
    // cancel from the start, and a longer heading widens it.
    heading_->setWordWrap(false);
    heading_->setText(CANCEL_HEADING);
    const QMargins m = l->contentsMargins();
    setMinimumWidth(std::max(minimumWidth(), heading_->sizeHint().width() + m.left() + m.right()));
    heading_->clear();
    l->addWidget(heading_);

    auto* readers = new QWidget(this);
    readers->setObjectName("series_readers");
    reader_layout_ = new QVBoxLayout(readers);
    reader_layout_->setContentsMargins(0, 0, 0, 0);
    reader_layout_->setSpacing(6);
    no_reader_ = make_label(readers, "series_no_reader");
    no_reader_->setText("Kein Reader angeschlossen – die Serie beginnt, sobald einer angeschlossen ist.");
    reader_layout_->addWidget(no_reader_);
    l->addWidget(readers);

    counts_label_ = make_label(this, "series_counts", 11, true);
    l->addWidget(counts_label_);

    summary_label_ = make_label(this, "series_summary", 12, true);
    summary_label_->hide();
    l->addWidget(summary_label_);
    failed_list_ = new QListWidget(this);
    failed_list_->setObjectName("series_failed");
    failed_list_->setFont(ui_font(10));
    failed_list_->setMaximumHeight(140);
    // Reasons are long PC/SC texts: wrapped, not scrolled sideways.
    failed_list_->setWordWrap(true);
    failed_list_->setResizeMode(QListView::Adjust);
    failed_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    failed_list_->hide();
    l->addWidget(failed_list_);
    log_label_ = make_label(this, "series_log", 9);
    log_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    log_label_->hide();
    l->addWidget(log_label_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    resend_button_ = make_button(this, "series_resend", "Fehlgeschlagene erneut senden",
                                 "Die nicht gesendeten Zeilen auf die nächsten Tags senden");
    cancel_button_ =
        make_button(this, "series_cancel", "Abbrechen", "Serie abbrechen: laufende Übertragungen werden noch beendet");
    close_button_ = make_button(this, "series_close", "Schließen", "Fenster schließen");
    // A tag memory that failed pauses the series; once it answers again the series goes on.
    resume_button_ = make_button(this, "series_resume", "Fortsetzen",
                                 "Serie fortsetzen, wenn der Tag-Speicher wieder erreichbar ist");
    resume_button_->hide();
    connect(resume_button_, &QPushButton::clicked, this, [this] {
        if (sender_) sender_->resume();
        resume_button_->hide();
        heading_->setText("Tag auflegen…");
    });
    resend_button_->hide();
    close_button_->hide();
    buttons->addWidget(resend_button_);
    buttons->addWidget(resume_button_);
    buttons->addWidget(cancel_button_);
    buttons->addWidget(close_button_);
    l->addLayout(buttons);

    connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_series(); });
    connect(resend_button_, &QPushButton::clicked, this, [this] { resend(); });
    connect(close_button_, &QPushButton::clicked, this, [this] { accept(); });

    // The events and every frame of the readers reach the window as a queued signal.
    connect(&work_, &LongWork::changed, this, [this] { follow(); });
    connect(&work_, &LongWork::finished, this, [this] { end_run(); });
    show_counts();
}

SeriesDialog::~SeriesDialog() {
    // A dialog torn down with its window still lets the transfers under way end and writes the log.
    if (sender_ && !finished_run_) {
        sender_->cancel();
        sender_->wait();
        collect_run();
    }
}

void SeriesDialog::start() {
    if (!sender_) run(request_.rows);
}

void SeriesDialog::run(std::vector<std::size_t> rows) {
    SeriesOptions options;
    options.readers = request_.readers;
    options.max_attempts = request_.max_attempts;
    if (request_.transport) options.transport = request_.transport;
    if (request_.sleep) options.sleep = request_.sleep;
    options.journal = request_.journal;
    // The last tags of the run before may still lie on their readers.
    if (sender_) options.written_cards = sender_->written_cards();

    // Events and frames arrive on the reader threads; the window looks, on its own thread.
    options.on_progress = [work = &work_] { work->notify(); };

    run_rows_ = rows;
    // The old sender has ended; replacing it joins its last thread.
    sender_.reset();
    sender_ = std::make_unique<SeriesSender>(
        std::move(rows),
        row_bitmap_provider(std::make_shared<const Document>(request_.document), request_.table, request_.date),
        options);
    sender_->on_event = [work = &work_](const SeriesEvent&) { work->notify(); };
    finished_run_ = false;
    ++runs_;

    heading_->setText("Tag auflegen…");
    summary_label_->hide();
    failed_list_->hide();
    log_label_->hide();
    resend_button_->hide();
    close_button_->hide();
    cancel_button_->setText("Abbrechen");
    cancel_button_->setEnabled(true);
    cancel_button_->show();
    cancel_button_->setFocus();
    show_readers({});

    SeriesSender* sender = sender_.get();
    sender->start();
    // The sender has threads of its own; the work is its end, heard as the work's end.
    work_.start([sender](LongWork&) { sender->wait(); }, [sender] { sender->cancel(); });
    run_clock_.start();
    // Without a reader nothing happens to report: the hint comes after its moment all the same.
    QTimer::singleShot(NO_READER_HINT_MS + 100, this, [this] { follow(); });
}

SeriesCounts SeriesDialog::counts() const {
    SeriesCounts c;
    if (!sender_) {
        c.left = request_.rows.size();
        return c;
    }
    if (finished_run_) return final_counts_;
    c = sender_->counts();
    // Rows of a second run are the unsent ones of the first; what was sent before stays sent.
    c.sent += sent_before_;
    return c;
}

QString SeriesDialog::reader_status(const std::string& reader) const {
    const auto it = reader_rows_.find(reader);
    return it == reader_rows_.end() ? QString() : it->second.status->text();
}

void SeriesDialog::follow() {
    if (!sender_ || finished_run_) return;
    if (const std::string why = sender_->pause_reason(); !why.empty() && resume_button_->isHidden()) {
        heading_->setText("Serie angehalten: " + qs(why));
        resume_button_->show();
    }
    show_readers(sender_->readers());
    show_counts();
}

void SeriesDialog::show_readers(const std::vector<ReaderProgress>& readers) {
    for (auto it = reader_rows_.begin(); it != reader_rows_.end();) {
        const bool present =
            std::any_of(readers.begin(), readers.end(), [&](const ReaderProgress& p) { return p.reader == it->first; });
        if (present) {
            ++it;
            continue;
        }
        delete it->second.box;
        it = reader_rows_.erase(it);
    }
    for (const ReaderProgress& p : readers) {
        ReaderRow& row = reader_rows_[p.reader];
        if (!row.box) {
            row.box = new QWidget(reader_layout_->parentWidget());
            row.box->setObjectName("series_reader");
            auto* v = new QVBoxLayout(row.box);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(2);
            auto* line = new QHBoxLayout;
            QLabel* name = make_label(row.box, "series_reader_name", 10, true);
            name->setText(qs(p.reader));
            name->setWordWrap(false);
            row.status = make_label(row.box, "series_reader_status", 10);
            row.status->setWordWrap(false);
            row.status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->addWidget(name, 1);
            line->addWidget(row.status);
            v->addLayout(line);
            row.frames = new QProgressBar(row.box);
            row.frames->setObjectName("series_reader_frames");
            row.frames->setTextVisible(false);
            row.frames->setFixedHeight(6);
            v->addWidget(row.frames);
            reader_layout_->addWidget(row.box);
        }
        row.status->setText(describe_activity(p));
        const bool sending = p.activity == ReaderActivity::Sending;
        row.frames->setMaximum(std::max(1, p.frames_total));
        row.frames->setValue(sending ? p.frames_sent : 0);
        // The bar keeps its place while a reader waits, so the lines do not jump.
        QSizePolicy keep = row.frames->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        row.frames->setSizePolicy(keep);
        row.frames->setVisible(sending);
    }
    // Right after the start the readers are still being listed: no alarm for that moment.
    no_reader_->setVisible(running() && readers.empty() && run_clock_.isValid() &&
                           run_clock_.elapsed() > NO_READER_HINT_MS);
}

void SeriesDialog::show_counts() {
    const SeriesCounts c = counts();
    counts_label_->setText("Gesendet: " + QString::number(c.sent) + "   Fehlgeschlagen: " + QString::number(c.failed) +
                           "   Offen: " + QString::number(c.left));
}

void SeriesDialog::collect_run() {
    finished_run_ = true;
    resume_button_->hide();
    // Attempts are counted over all runs, so the log tells a second run's try from the first.
    std::map<std::size_t, int> base = tries_;
    for (SeriesAttempt a : sender_->attempts()) {
        a.attempt += base[a.row];
        tries_[a.row] = std::max(tries_[a.row], a.attempt);
        attempts_.push_back(std::move(a));
    }
    const SeriesSummary s = sender_->summary();
    final_counts_ = s.counts;
    final_counts_.sent += sent_before_;
    sent_before_ = final_counts_.sent;
    cancelled_ = s.cancelled;

    // What is still to do, in the order the rows were sent.
    unsent_.clear();
    std::vector<std::size_t> left;
    for (std::size_t row : run_rows_) {
        const auto failed =
            std::find_if(s.failed.begin(), s.failed.end(), [&](const FailedRow& f) { return f.row == row; });
        if (failed != s.failed.end()) {
            unsent_.push_back(*failed);
        } else if (std::find(s.left.begin(), s.left.end(), row) != s.left.end()) {
            unsent_.push_back({row, "nicht gesendet (abgebrochen)"});
            left.push_back(row);
        }
    }
    rows_left_ = !left.empty();
    write_log(left);
}

void SeriesDialog::write_log(const std::vector<std::size_t>& left) {
    log_error_.clear();
    try {
        write_file_atomically(request_.log_path, series_log_csv(attempts_, left));
    } catch (const std::exception& e) {
        log_error_ = error_text(e);
    }
}

void SeriesDialog::end_run() {
    if (!sender_ || finished_run_) return;
    collect_run();
    show_readers({});
    show_counts();
    no_reader_->hide();

    SeriesSummary overall;
    overall.counts = counts();
    overall.cancelled = cancelled_;
    heading_->setText(qs(describe(overall)));
    cancel_button_->hide();
    close_button_->show();
    close_button_->setDefault(true);
    close_button_->setFocus();

    if (unsent_.empty()) {
        summary_label_->setText(runs_ > 1 ? "Jetzt sind alle Zeilen gesendet." : "Alle Zeilen sind gesendet.");
    } else {
        summary_label_->setText(unsent_.size() == 1 ? "1 Zeile ist nicht gesendet:"
                                                    : QString::number(unsent_.size()) + " Zeilen sind nicht gesendet:");
        failed_list_->clear();
        for (const FailedRow& f : unsent_)
            failed_list_->addItem("Zeile " + QString::number(f.row) + ": " + qs(f.reason));
        failed_list_->show();
        resend_button_->setText(rows_left_ ? "Restliche Zeilen senden" : "Fehlgeschlagene erneut senden");
        resend_button_->show();
    }
    summary_label_->show();
    log_label_->setText(log_error_.empty() ? "Protokoll: " + qs(request_.log_path)
                                           : "Protokoll konnte nicht geschrieben werden: " + qs(log_error_));
    log_label_->show();
}

void SeriesDialog::cancel_series() {
    if (!running()) return;
    cancel_button_->setEnabled(false);
    cancel_button_->setText("Wird abgebrochen…");
    heading_->setText(CANCEL_HEADING);
    work_.cancel();
    follow();
}

void SeriesDialog::resend() {
    if (running() || unsent_.empty()) return;
    std::vector<std::size_t> rows;
    for (const FailedRow& f : unsent_) rows.push_back(f.row);
    run(std::move(rows));
}

void SeriesDialog::reject() {
    if (running()) return cancel_series();
    QDialog::reject();
}

SeriesDialog* open_series_dialog(QWidget* parent, Dialogs& dialogs, SeriesRequest request) {
    SeriesDialog* dialog = nullptr;
    try {
        if (!request.table) throw Error("Keine Tabelle geladen");
        if (request.rows.empty()) throw Error("Die Tabelle hat keine Zeilen");
        // A field no column provides is named before any tag is touched.
        check_fields(request.document, *request.table);
        if (request.log_path.empty()) request.log_path = default_series_log_path(*request.table);
        dialog = new SeriesDialog(std::move(request), parent);
    } catch (const std::exception& e) {
        dialogs.show_error("Fehler", error_text(e));
        return nullptr;
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->start();
    dialog->open();
    return dialog;
}

void open_series_dialog(QWidget* parent, Editor& core, Dialogs& dialogs) {
    const Table* table = core.table();
    if (!table) return;  // the button is only shown with a table
    // The chosen rows, checked before any tag is touched.
    const auto rows = core.checked_chosen_rows("Serie senden");
    if (!rows) return;
    SeriesRequest request;
    try {
        // The copies a series works on: a big table or layout may not fit in memory twice.
        request.document = core.document();
        request.table = std::make_shared<const Table>(*table);
        request.rows = *rows;
    } catch (const std::exception& e) {
        dialogs.show_error("Fehler", error_text(e));
        return;
    }
    // Every tag is recorded in the tag memory of the user's setting; one that cannot be opened
    // is said before any tag is touched, and the series may go without it.
    try {
        const StoreLocation where = configured_store_location();
        if (where.kind != StoreLocation::Kind::None) {
            TagStore::open(where).reset();
            SeriesSource source;
            source.layout_hash = content_hash(layout_to_text(request.document));
            source.table = request.table.get();  // the dialog keeps the table while its series runs
            source.key_col = key_column(*request.table);
            request.journal = store_journal(where, source);
        }
    } catch (const std::exception& e) {
        if (!dialogs.ask_yes_no("Serie senden", error_text(e) + "\n\nOhne Tag-Speicher senden?")) return;
    }
    open_series_dialog(parent, dialogs, std::move(request));
}

}  // namespace vellora
