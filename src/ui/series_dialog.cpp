/*
 * Sends table rows to the tags on the readers from a modal dialog, and builds the request for it
 * from the editor core. A request is checked and turned into a dialog, which begins at once or
 * with "Starten": start() picks the rows, run() hands them to a SeriesSender, follow() shows the
 * progress, and end_run() collects the result and writes the log. The sender's events arrive on
 * other threads and pass through a list under a mutex to the window's thread. Updating tags first
 * needs a plan, made from the tag statuses read out of the tag memory. One dialog can hold several
 * runs, and it carries attempts, sent counts and unsent rows from one to the next.
 */
#include "ui/series_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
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
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <set>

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
#include "ui/app.h"
#include "ui/buttons.h"
#include "ui/series_card.h"
#include "ui/style.h"

namespace vellora {

namespace {

// Right after the start the readers are still being listed: "Kein Reader" waits this long.
constexpr int NO_READER_HINT_MS = 1000;
// Shared, because the constructor measures the dialog's width with this text and cancel_series()
// shows it later; a different text there might not fit.
const QString CANCEL_HEADING = QStringLiteral("Abbruch: laufende Übertragungen werden noch beendet…");

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Labels wrap unless the caller turns it off, as the heading and the one-line labels of a reader
// do.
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
    // In a QDialog push buttons are auto-default otherwise, and Enter could press whichever has
    // its turn. Here only end_run() makes a button the default.
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// An event's line without the reader's name in front: the reader's own box shows it.
QString beside_reader(const SeriesEvent& e) {
    // rfind with position 0 matches at the start of the line only. For the reader "R1" the line
    // "R1: fertig" becomes "fertig", and a line that does not begin with "R1: " stays whole.
    const std::string line = describe(e);
    const std::string prefix = e.reader + ": ";
    return qs(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
}

void set_button_icon(QPushButton* b, const QString& icon_dir, const char* icon) {
    // An empty `icon_dir` means the program's own folder. When no pixmap can be loaded, the button
    // simply keeps its text.
    const ButtonFactory icons(icon_dir.isEmpty() ? default_icon_dir() : icon_dir, svg_rasterizer_present());
    if (const auto pixmap = icons.load_icon_pixmap(icon, QSize(20, 20))) {
        b->setIcon(QIcon(*pixmap));
        b->setIconSize(QSize(20, 20));
    }
}

}  // namespace

// Takes `folder` first, then the user's documents folder, then the home folder.
std::string default_series_log_path(const Table& table, const QString& folder) {
    QString dir = folder;
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty()) dir = QDir::homePath();
    QDir().mkpath(dir);
    // completeBaseName() cuts the last suffix only: "preise.2.csv" gives "preise.2". A table
    // without a file name falls back to "Tabelle".
    QString stem = QFileInfo(qs(table.source)).completeBaseName();
    if (stem.isEmpty()) stem = "Tabelle";
    // Colons would not do on every file system; a second series in the same second gets a number.
    const QString base =
        dir + "/Vellora-Serie " + stem + " " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH-mm-ss");
    QString path = base + ".csv";
    // The first name goes without a number. If it exists, " (2)" is tried, then " (3)", until a
    // name is free, so an earlier series' log is not overwritten.
    for (int n = 2; QFileInfo::exists(path); ++n) path = base + " (" + QString::number(n) + ").csv";
    return path.toStdString();
}

// Rows are numbered from 1, as in the dialog's texts: a table of three rows gives 1, 2, 3. Whoever
// indexes table.rows with such a number has to subtract one.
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
            // Before the number of frames is known, only the row is named. With row 7 and 3 of 12
            // frames sent the text is "sendet Zeile 7 – Rahmen 3 von 12".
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
    // With side margins of 16 each, a heading 480 wide asks for 512, which beats the 440 set
    // above; a heading of 400 would leave the 440.
    setMinimumWidth(std::max(minimumWidth(), heading_->sizeHint().width() + m.left() + m.right()));
    heading_->clear();
    l->addWidget(heading_);
    // Built once from a copy of the document and used for planning as well as for each run, so
    // comparing and sending work from the same layout, table and date.
    provider_ = row_bitmap_provider(std::make_shared<const Document>(request_.document), request_.table, request_.date);
    build_way_choice(l);

    auto* readers = new QWidget(this);
    readers->setObjectName("series_readers");
    reader_layout_ = new QVBoxLayout(readers);
    reader_layout_->setContentsMargins(0, 0, 0, 0);
    reader_layout_->setSpacing(6);
    no_reader_ = make_label(readers, "series_no_reader");
    no_reader_->setText("Kein Reader angeschlossen – die Serie beginnt, sobald einer angeschlossen ist.");
    no_reader_->hide();  // not before the series has begun
    reader_layout_->addWidget(no_reader_);
    l->addWidget(readers);

    counts_label_ = make_label(this, "series_counts", 11, true);
    counts_label_->setVisible(!request_.choose_way);  // counted once the series has begun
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
    reported_list_ = new QListWidget(this);
    reported_list_->setObjectName("series_reported");
    reported_list_->setFont(ui_font(10));
    reported_list_->setMaximumHeight(110);
    reported_list_->setWordWrap(true);
    reported_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reported_list_->setToolTip("Tags, die gemeldet und nicht geschrieben wurden, und Tags ohne UID");
    reported_list_->hide();
    l->addWidget(reported_list_);

    // Height the lines do not need stays below them, not between them.
    l->addStretch(1);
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
        // Only the sender is told to go on. follow() shows this button again if a new reason for a
        // pause turns up.
        if (sender_) sender_->resume();
        resume_button_->hide();
        heading_->setText("Tag auflegen…");
    });
    resend_button_->hide();
    close_button_->hide();
    start_button_ = make_button(this, "series_start", "Starten", "Die Serie auf dem gewählten Weg beginnen");
    set_button_icon(start_button_, request_.icon_dir, "series_send");
    connect(start_button_, &QPushButton::clicked, this, [this] { start(); });
    start_button_->setVisible(request_.choose_way);
    buttons->addWidget(start_button_);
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
    // Has to stay at the end: it uses the start button and the outdated label, and for the update
    // way it may start reading the tag memory, whose result is shown in them.
    way_changed();
}

// Built even when the request leaves no choice, and only hidden then, because way() reads the
// radio button and not the request.
void SeriesDialog::build_way_choice(QVBoxLayout* l) {
    way_box_ = new QWidget(this);
    way_box_->setObjectName("series_way");
    auto* v = new QVBoxLayout(way_box_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    new_choice_ = new QRadioButton("Neue Tags beschreiben", way_box_);
    new_choice_->setObjectName("series_way_new");
    new_choice_->setFont(ui_font(11));
    new_choice_->setToolTip(
        "Die Zeilen der Reihe nach auf die aufgelegten Tags schreiben; jeder Tag wird mit "
        "seinem Schlüssel im Tag-Speicher vermerkt");
    update_choice_ = new QRadioButton("Tags aktualisieren", way_box_);
    update_choice_->setObjectName("series_way_update");
    update_choice_->setFont(ui_font(11));
    update_choice_->setToolTip(
        "Tags in beliebiger Reihenfolge auflegen: jeder wird an seiner UID erkannt und "
        "bekommt das neue Bild seines Artikels, falls es sich geändert hat");
    auto* group = new QButtonGroup(way_box_);
    group->addButton(new_choice_);
    group->addButton(update_choice_);
    (request_.way == SeriesWay::UpdateTags ? update_choice_ : new_choice_)->setChecked(true);
    write_current_ = new QCheckBox("Auch aktuelle Tags schreiben", way_box_);
    write_current_->setObjectName("series_write_current");
    write_current_->setFont(ui_font(10));
    write_current_->setToolTip("Auch Tags neu schreiben, die schon das aktuelle Bild zeigen");
    // Set before the toggled signal is connected below, so the initial state does not run the
    // slot.
    write_current_->setChecked(request_.write_current);
    auto* indented = new QHBoxLayout;
    indented->setContentsMargins(22, 0, 0, 0);
    indented->addWidget(write_current_);
    v->addWidget(new_choice_);
    v->addWidget(update_choice_);
    v->addLayout(indented);
    const Table* table = request_.table.get();
    if (table && request_.key_col < table->columns.size()) {
        QLabel* key = make_label(way_box_, "series_key", 10);
        key->setText("Schlüssel: Spalte " + qs(in_quotes(table->columns[request_.key_col])));
        v->addWidget(key);
    }
    way_box_->setVisible(request_.choose_way);
    l->addWidget(way_box_);
    outdated_label_ = make_label(this, "series_outdated", 10, true);
    outdated_label_->hide();
    l->addWidget(outdated_label_);
    connect(group, &QButtonGroup::buttonClicked, this, [this] { way_changed(); });
    connect(write_current_, &QCheckBox::toggled, this, [this] {
        request_.write_current = write_current_->isChecked();
        // Plans again from the statuses already read, without opening the tag memory a second
        // time. They are moved out into the argument, and take_statuses() puts them back.
        if (statuses_) take_statuses(std::move(*statuses_));
    });
}

SeriesWay SeriesDialog::way() const { return update_choice_->isChecked() ? SeriesWay::UpdateTags : SeriesWay::NewTags; }

// Fits the heading, the check box and the start button to the chosen way. New tags need no plan,
// so "Starten" is free at once; for an update it depends on show_plan().
void SeriesDialog::way_changed() {
    if (sender_) return;  // the way is fixed once a series has begun
    const bool update = way() == SeriesWay::UpdateTags;
    write_current_->setEnabled(update);
    if (request_.choose_way) heading_->setText(update ? "Tags aktualisieren" : "Neue Tags beschreiben");
    if (!update) {
        outdated_label_->hide();
        start_button_->setEnabled(true);
        return;
    }
    outdated_label_->show();
    // A finished plan or its error is shown again when the user switches back and forth, without
    // another read.
    if (statuses_ || !plan_error_.empty()) return show_plan();
    // Without a choice in the dialog nothing is read here; start() then makes the plan itself.
    if (request_.choose_way) plan_update_async();
}

namespace {

// Why a table or a memory cannot be updated; empty when it can.
std::string update_refusal(const SeriesRequest& r) {
    // Updating finds a tag's article through the memory and the key column. Without a memory there
    // is nothing to look up, and with findings at error level in the keys the row would not be
    // clear.
    if (r.store.kind == StoreLocation::Kind::None) return "Ohne Tag-Speicher lassen sich Tags nicht aktualisieren";
    if (!key_findings(*r.table, r.key_col, FindingLevel::error).empty())
        return keys_not_unique_text(*r.table, r.key_col);
    return {};
}

// Works on its arguments alone and opens the memory itself, so it can run on the worker of
// plan_update_async() as well as on the window's thread in plan_update_now().
std::vector<TagStatus> read_statuses(const StoreLocation& where, const Table& table, std::size_t key_col,
                                     const BitmapProvider& provider) {
    return tag_statuses(TagStore::open(where)->tags(), table, key_col, provider);
}

}  // namespace

// Reads the statuses on a worker and plans when they have arrived. `then` runs on success only,
// after take_statuses() has set the new plan; a refusal or a failed read ends in show_plan() with
// the error.
void SeriesDialog::plan_update_async(std::function<void()> then) {
    // While a read is under way a further call does nothing, and its `then` is not kept.
    if (plan_work_.running()) return;
    plan_error_ = update_refusal(request_);
    if (!plan_error_.empty()) return show_plan();
    outdated_label_->setText("Tag-Speicher wird gelesen…");
    start_button_->setEnabled(false);
    // Shared by the worker, which fills it, and the slot, which empties it once the worker has
    // finished. The two do not use it at the same time, so it needs no lock.
    auto result = std::make_shared<std::vector<TagStatus>>();
    // plan_work_ is used again for each plan. Without this the slot of an earlier plan would run
    // too, with its old `then` and its old result.
    QObject::disconnect(&plan_work_, nullptr, this, nullptr);
    connect(&plan_work_, &LongWork::finished, this, [this, result, then = std::move(then)] {
        if (const std::exception_ptr failure = plan_work_.failure()) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                plan_error_ = error_text(e);
            }
            statuses_.reset();
            // resend() disables this button before it plans; after a failed read the user can try
            // again.
            resend_button_->setEnabled(true);
            return show_plan();
        }
        take_statuses(std::move(*result));
        if (then) then();
    });
    // The worker gets copies and shared pointers instead of `this`, so it touches neither the
    // dialog's fields nor its widgets.
    plan_work_.start([where = request_.store, table = request_.table, key_col = request_.key_col, provider = provider_,
                      result](LongWork&) { *result = read_statuses(where, *table, key_col, provider); });
}

// The same plan read on the calling thread, which waits for it; start() uses it when no statuses
// are there yet.
void SeriesDialog::plan_update_now() {
    plan_error_ = update_refusal(request_);
    if (plan_error_.empty()) {
        try {
            take_statuses(read_statuses(request_.store, *request_.table, request_.key_col, provider_));
            return;
        } catch (const std::exception& e) {
            plan_error_ = error_text(e);
        }
    }
    show_plan();
}

void SeriesDialog::take_statuses(std::vector<TagStatus> statuses) {
    plan_error_.clear();
    statuses_ = std::move(statuses);
    // A set, since the function below looks a row up in it each time it is asked.
    const std::set<std::size_t> chosen(request_.chosen.begin(), request_.chosen.end());
    // Returns why a row may not be written, and an empty text when it may. With 1 and 2 chosen,
    // row 5 gets "Zeile 5 ist nicht gewählt"; an empty choice holds back no row.
    plan_ = plan_update(*statuses_, request_.rows, request_.write_current, [&](std::size_t row) {
        if (request_.chosen.empty() || chosen.count(row)) return std::string();
        return "Zeile " + std::to_string(row) + " ist nicht gewählt";
    });
    show_plan();
}

void SeriesDialog::show_plan() {
    outdated_label_->show();
    // An error wins over the plan, which may still be that of an earlier read, and it blocks
    // "Starten".
    if (!plan_error_.empty()) {
        outdated_label_->setText(qs(plan_error_));
        outdated_label_->setStyleSheet(error_text_style());
        start_button_->setEnabled(false);
        return;
    }
    outdated_label_->setStyleSheet({});
    outdated_label_->setText(qs(outdated_line(plan_.outdated_articles())));
    // Nothing to write is nothing to start.
    if (!sender_) start_button_->setEnabled(!plan_.rows.empty());
}

SeriesDialog::~SeriesDialog() {
    // A dialog torn down with its window still lets the transfers under way end and writes the log.
    if (sender_ && !finished_run_) {
        sender_->cancel();
        sender_->wait();
        // Called directly, because this thread was waiting and could not handle a queued end of
        // the work. The child widgets still exist in the destructor's body, so hiding a button in
        // there is fine.
        collect_run();
    }
}

// Begins the first run only; once a sender exists, further runs come from resend(). It also does
// nothing while the plan is still being read.
void SeriesDialog::start() {
    if (sender_ || plan_work_.running()) return;
    updating_ = way() == SeriesWay::UpdateTags;
    if (!updating_) return run(request_.rows);
    // Reached without statuses when the request fixed the way and the dialog was opened to begin
    // at once.
    if (!statuses_) plan_update_now();
    if (!plan_error_.empty() || plan_.rows.empty()) return show_plan();
    run(plan_.rows, plan_.row_uids);
}

// Starts one run over `rows` and resets the dialog to its running view. It must not be called
// while a run is under way, since it replaces the sender; start() and resend() check that.
void SeriesDialog::run(std::vector<std::size_t> rows, std::vector<std::string> uids) {
    SeriesOptions options;
    options.readers = request_.readers;
    options.max_attempts = request_.max_attempts;
    // Only what the request provides is set, so that otherwise the defaults of SeriesOptions stay
    // in place.
    if (request_.transport) options.transport = request_.transport;
    if (request_.sleep) options.sleep = request_.sleep;
    options.journal = request_.journal;
    if (updating_) {
        options.row_uids = std::move(uids);
        options.untargeted = plan_.untargeted();
    }
    // The last tags of the run before may still lie on their readers.
    if (sender_) options.written_cards = sender_->written_cards();

    // Events and frames arrive on the reader threads; the window looks, on its own thread.
    options.on_progress = [work = &work_] { work->notify(); };

    // Kept because `rows` is moved into the sender below, and collect_run() needs the order to
    // list what was not sent. The old sender's written cards have been copied by now, before it is
    // destroyed.
    run_rows_ = rows;
    // The old sender has ended; replacing it joins its last thread.
    sender_.reset();
    sender_ = std::make_unique<SeriesSender>(std::move(rows), provider_, options);
    // Set before start(), so that no early event is missed. It runs on the sender's threads and
    // therefore only stores the event and notifies; the widgets follow in take_events().
    sender_->on_event = [this](const SeriesEvent& e) {
        {
            std::lock_guard lock(events_mutex_);
            events_.push_back(e);
        }
        work_.notify();
    };
    // From here on counts(), follow() and the destructor treat the sender as running again;
    // collect_run() sets it back.
    finished_run_ = false;
    ++runs_;

    heading_->setText("Tag auflegen…");
    way_box_->hide();
    start_button_->hide();
    counts_label_->show();
    outdated_label_->setVisible(updating_);
    summary_label_->hide();
    failed_list_->hide();
    log_label_->hide();
    resend_button_->hide();
    close_button_->hide();
    cancel_button_->setText("Abbrechen");
    cancel_button_->setEnabled(true);
    cancel_button_->show();
    cancel_button_->setFocus();
    // An empty list removes the reader lines of the run before.
    show_readers({});

    // A plain pointer is enough for the work's functions below: the sender is replaced only by the
    // next run, which waits for the end of this one, and the destructor waits for it as well.
    SeriesSender* sender = sender_.get();
    sender->start();
    // The sender has threads of its own; the work is its end, heard as the work's end.
    work_.start([sender](LongWork&) { sender->wait(); }, [sender] { sender->cancel(); });
    // The clock decides when "Kein Reader" may appear. The check asks for more than 1000 ms, so
    // the single call below comes at 1100 ms, when it is surely past the limit.
    run_clock_.start();
    // Without a reader nothing happens to report: the hint comes after its moment all the same.
    QTimer::singleShot(NO_READER_HINT_MS + 100, this, [this] { follow(); });
}

// Before the first run every requested row counts as left; during a run the sender's numbers
// count, and after it the stored ones.
SeriesCounts SeriesDialog::counts() const {
    SeriesCounts c;
    if (!sender_) {
        c.left = request_.rows.size();
        return c;
    }
    // These already contain the rows sent before, so adding sent_before_ again would count them
    // twice. If the first run sent 8 of 10 rows, the second shows 9 after its first row, and ends
    // with 2 + 8 = 10.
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

QString SeriesDialog::reader_article(const std::string& reader) const {
    const auto it = on_reader_.find(reader);
    return it == on_reader_.end() ? QString() : it->second.article;
}

QString SeriesDialog::reader_note(const std::string& reader) const {
    const auto it = on_reader_.find(reader);
    return it == on_reader_.end() ? QString() : it->second.note;
}

QPushButton* SeriesDialog::reader_offer(const std::string& reader) const {
    const auto it = reader_rows_.find(reader);
    // isHidden() looks at the button's own state, so the answer does not depend on whether the
    // dialog is on screen.
    return it == reader_rows_.end() || it->second.offer->isHidden() ? nullptr : it->second.offer;
}

void SeriesDialog::take_events() {
    std::vector<SeriesEvent> events;
    {
        std::lock_guard lock(events_mutex_);
        // Swapping empties the shared list in one short step. The events are then handled outside
        // the lock, so the reader threads do not wait for the widgets.
        events.swap(events_);
    }
    for (const SeriesEvent& e : events) on_event(e);
}

void SeriesDialog::on_event(const SeriesEvent& e) {
    using K = SeriesEvent::Kind;
    if (e.reader.empty()) return;  // the series' own events: the heading and the counts show them
    const Table& table = *request_.table;
    // Events count rows from 1 while article_line() takes an index from 0: row 3 asks for index 2.
    // A row outside the table, 0 included, gives an empty text.
    const auto article_of_row = [&](std::size_t row) {
        return row >= 1 && row <= table.rows.size() ? qs(article_line(table, request_.key_col, row - 1)) : QString();
    };
    // Creates the entry for a reader seen for the first time. `tag` refers into the map, so the
    // case that erases the entry has to return without using it again.
    TagOnReader& tag = on_reader_[e.reader];
    switch (e.kind) {
        // The tag has left or the reader is gone, so its article, note and offer go as well.
        case K::Waiting:
        case K::ReaderGone: on_reader_.erase(e.reader); return;
        // The note stays, so that a line such as "wird mit Zeile 4 beschrieben" can still be read
        // during the transfer.
        case K::Sending:
            tag.article = article_of_row(e.row);
            tag.unknown_uid.clear();
            return;
        case K::Sent: {
            tag.article = article_of_row(e.row);
            // Looks for the written tag among the outdated ones. Removing it lets the line of
            // outdated articles shrink during the run instead of only after the next read.
            const auto done = std::find_if(plan_.outdated.begin(), plan_.outdated.end(),
                                           [&](const auto& o) { return o.first == e.uid; });
            if (updating_ && done != plan_.outdated.end()) {
                plan_.outdated.erase(done);
                show_plan();
            }
            return;
        }
        case K::Failed: tag.note = beside_reader(e); return;
        case K::NoUid:
        case K::Skipped: {
            tag.note = beside_reader(e);
            // The list gathers the tags of every reader, so it keeps the full line with the
            // reader's name, unlike the note above.
            reported_list_->addItem(qs(describe(e)));
            reported_list_->show();
            reported_list_->scrollToBottom();
            // Without a UID there is nothing to look up in the statuses.
            if (e.kind == K::NoUid) return;
            // What the memory says the tag holds.
            tag.article.clear();
            // A tag the memory knows shows the article of its row. If its row is 0, this table has
            // none for it, and the recorded key is shown instead.
            if (statuses_)
                for (const TagStatus& s : *statuses_)
                    if (s.last.uid == e.uid)
                        tag.article = s.row ? article_of_row(s.row) : "Schlüssel " + qs(in_quotes(s.last.key_value));
            // The offer needs three things: a tag the memory does not know, a UID to record it
            // under, and a row that still has no tag.
            if (e.text == UNKNOWN_TAG_NOTE && !e.uid.empty() && !plan_.untagged.empty()) tag.unknown_uid = e.uid;
            return;
        }
        default: return;
    }
}

// Gives an unknown tag the first row without one, while the update series is running.
void SeriesDialog::use_unknown_tag(const std::string& reader) {
    const auto it = on_reader_.find(reader);
    // Checked again at the click, since another reader may have taken the last row or the tag may
    // have gone since the button was drawn.
    if (!sender_ || it == on_reader_.end() || it->second.unknown_uid.empty() || plan_.untagged.empty()) return;
    const std::size_t row = plan_.untagged.front();
    // add_row() refuses once the series has ended. The row then stays in the list, and the note
    // tells the user why nothing happens.
    if (!sender_->add_row(row, it->second.unknown_uid)) {
        it->second.note = "Die Serie ist schon zu Ende: der Tag bleibt, wie er ist.";
    } else {
        // Removed only after the sender has taken it, so the next offer names the row after it:
        // with 4 and 9 waiting, this tag gets 4 and the next one 9.
        plan_.untagged.erase(plan_.untagged.begin());
        it->second.note = "wird mit Zeile " + QString::number(row) + " beschrieben";
    }
    // Cleared in both cases, so the same tag is not offered twice.
    it->second.unknown_uid.clear();
    follow();
}

// Runs on the window's thread for each notification. Events are taken first, because the reader
// lines below show what on_event() has noted.
void SeriesDialog::follow() {
    take_events();
    if (!sender_ || finished_run_) return;
    // The hidden button marks a pause not shown yet, so the heading is set once and not at every
    // frame.
    if (const std::string why = sender_->pause_reason(); !why.empty() && resume_button_->isHidden()) {
        heading_->setText("Serie angehalten: " + qs(why));
        resume_button_->show();
    }
    show_readers(sender_->readers());
    show_counts();
}

// Brings the reader lines in step with `readers`: lines of missing readers go, new ones are built,
// and the rest are only updated. An empty list clears them all.
void SeriesDialog::show_readers(const std::vector<ReaderProgress>& readers) {
    for (auto it = reader_rows_.begin(); it != reader_rows_.end();) {
        const bool present =
            std::any_of(readers.begin(), readers.end(), [&](const ReaderProgress& p) { return p.reader == it->first; });
        if (present) {
            ++it;
            continue;
        }
        // Deleting the box deletes its labels, bar and button with it, so the map entry holding
        // pointers to them has to go right after.
        delete it->second.box;
        it = reader_rows_.erase(it);
    }
    for (const ReaderProgress& p : readers) {
        ReaderRow& row = reader_rows_[p.reader];
        // A new map entry has no box yet, so the widgets are built once per reader and kept while
        // it is listed.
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
            row.article = make_label(row.box, "series_reader_article", 10);
            row.article->setWordWrap(false);
            // Elided to the dialog's width: a long article must not widen the dialog.
            row.article->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row.note = make_label(row.box, "series_reader_note", 9);
            row.note->setStyleSheet("color: #5A6470;");
            row.offer = make_button(row.box, "series_reader_offer", {}, {});
            set_button_icon(row.offer, request_.icon_dir, "tag_assign");
            // Copied for the slot, since `p` belongs to the caller's list and is gone by the time
            // someone clicks.
            const std::string reader = p.reader;
            connect(row.offer, &QPushButton::clicked, this, [this, reader] { use_unknown_tag(reader); });
            auto* tag_line = new QHBoxLayout;
            tag_line->addWidget(row.article, 1);
            tag_line->addWidget(row.offer);
            v->addLayout(tag_line);
            v->addWidget(row.note);
            reader_layout_->addWidget(row.box);
        }
        // Looked up with find(), so that drawing does not create entries in on_reader_; a reader
        // without one shows no article and no note.
        const auto known = on_reader_.find(p.reader);
        const TagOnReader tag = known == on_reader_.end() ? TagOnReader{} : known->second;
        const QString article = tag.article.isEmpty() ? QString() : "Artikel: " + tag.article;
        // Measured from the minimum width, not the current one. At 512 there is room for 472, or
        // for 322 beside an offer 150 wide.
        const int room = minimumWidth() - 40 - (tag.unknown_uid.empty() ? 0 : row.offer->sizeHint().width());
        row.article->setText(QFontMetrics(row.article->font()).elidedText(article, Qt::ElideRight, room));
        row.article->setToolTip(tag.article);
        row.note->setText(tag.note);
        row.note->setVisible(!tag.note.isEmpty());
        // Drawn anew each time, because the first waiting row changes when another reader takes
        // it; with none left, the offer disappears.
        if (!tag.unknown_uid.empty() && !plan_.untagged.empty()) {
            const std::size_t next = plan_.untagged.front();
            row.offer->setText("Für Zeile " + QString::number(next) + " verwenden");
            row.offer->setToolTip("Diesen unbekannten Tag mit Zeile " + QString::number(next) +
                                  " beschreiben: " + qs(article_line(*request_.table, request_.key_col, next - 1)));
            row.offer->show();
        } else {
            row.offer->hide();
        }
        // Not "Tag abnehmen" for an unknown tag: it may stay and take a row.
        row.status->setText(tag.unknown_uid.empty() || plan_.untagged.empty() ? describe_activity(p)
                                                                              : QString("unbekannter Tag"));
        const bool sending = p.activity == ReaderActivity::Sending;
        // At least 1, since a QProgressBar whose minimum and maximum are both 0 turns into a busy
        // indicator.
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
    // An empty box would still take its share of the dialog's height between the lines.
    reader_layout_->parentWidget()->setVisible(!reader_rows_.empty() || !no_reader_->isHidden());
}

void SeriesDialog::show_counts() {
    const SeriesCounts c = counts();
    counts_label_->setText("Gesendet: " + QString::number(c.sent) + "   Fehlgeschlagen: " + QString::number(c.failed) +
                           "   Offen: " + QString::number(c.left));
}

// Takes over the result of an ended run, once per run, from end_run() or the destructor. The
// sender must have ended, as its attempts and summary are read as final.
void SeriesDialog::collect_run() {
    finished_run_ = true;
    resume_button_->hide();
    // Attempts are counted over all runs, so the log tells a second run's try from the first.
    std::map<std::size_t, int> base = tries_;
    // `base` is the state before this run and must not grow in the loop. If row 5 had two tries
    // before, its tries in this run become 3 and 4; adding to the growing tries_ would make the
    // second one 5.
    for (SeriesAttempt a : sender_->attempts()) {
        a.attempt += base[a.row];
        tries_[a.row] = std::max(tries_[a.row], a.attempt);
        attempts_.push_back(std::move(a));
    }
    const SeriesSummary s = sender_->summary();
    final_counts_ = s.counts;
    // The sum becomes sent_before_ for the next run, so sent rows add up, while failed and left
    // come from the latest run alone.
    final_counts_.sent += sent_before_;
    sent_before_ = final_counts_.sent;
    cancelled_ = s.cancelled;

    // What is still to do, in the order the rows were sent.
    unsent_.clear();
    std::vector<std::size_t> left;
    for (std::size_t row : run_rows_) {
        // A failed row keeps the reason it failed for; a row that is neither failed nor left has
        // been sent and is not listed.
        const auto failed =
            std::find_if(s.failed.begin(), s.failed.end(), [&](const FailedRow& f) { return f.row == row; });
        if (failed != s.failed.end()) {
            unsent_.push_back(*failed);
        } else if (std::find(s.left.begin(), s.left.end(), row) != s.left.end()) {
            unsent_.push_back({row, "nicht gesendet (abgebrochen)"});
            // Only the untried rows go to the log separately; failed ones are in it through their
            // attempts.
            left.push_back(row);
        }
    }
    rows_left_ = !left.empty();
    write_log(left);
}

// Writes the attempts of all runs so far, so each run replaces the file with a longer log under
// the same path. An error is kept for the end view instead of thrown, which also matters because
// the destructor comes through here.
void SeriesDialog::write_log(const std::vector<std::size_t>& left) {
    log_error_.clear();
    try {
        write_file_atomically(request_.log_path, series_log_csv(attempts_, left));
    } catch (const std::exception& e) {
        log_error_ = error_text(e);
    }
}

// The end of the work arrives here. It collects the run and turns the dialog into its end view;
// the guard keeps a run from being collected twice.
void SeriesDialog::end_run() {
    if (!sender_ || finished_run_) return;
    // The last events may still be in the list, and the reported tags among them belong in the end
    // view.
    take_events();
    collect_run();
    show_readers({});
    show_counts();
    no_reader_->hide();

    // Built from counts(), which covers all runs now that collect_run() has stored them, so the
    // heading does not speak of the last run alone.
    SeriesSummary overall;
    overall.counts = counts();
    overall.cancelled = cancelled_;
    heading_->setText(qs(describe(overall)));
    cancel_button_->hide();
    close_button_->show();
    close_button_->setDefault(true);
    close_button_->setFocus();

    if (unsent_.empty() && updating_) {
        summary_label_->setText("Alle veralteten Tags sind aktualisiert.");
    } else if (unsent_.empty()) {
        summary_label_->setText(runs_ > 1 ? "Jetzt sind alle Zeilen gesendet." : "Alle Zeilen sind gesendet.");
    } else {
        summary_label_->setText(unsent_.size() == 1 ? "1 Zeile ist nicht gesendet:"
                                                    : QString::number(unsent_.size()) + " Zeilen sind nicht gesendet:");
        failed_list_->clear();
        for (const FailedRow& f : unsent_)
            failed_list_->addItem("Zeile " + QString::number(f.row) + ": " + qs(f.reason));
        failed_list_->show();
        // Rows left over by a cancel were never tried, so "erneut" would not fit them. With both
        // kinds in the list the button speaks of the remaining rows.
        resend_button_->setText(rows_left_ ? "Restliche Zeilen senden" : "Fehlgeschlagene erneut senden");
        resend_button_->show();
    }
    summary_label_->show();
    // The resize itself waits for the event loop, so the log label set after this call is still
    // counted in the height.
    shrink_to_lines();
    log_label_->setText(log_error_.empty() ? "Protokoll: " + qs(request_.log_path)
                                           : "Protokoll konnte nicht geschrieben werden: " + qs(log_error_));
    log_label_->show();
}

void SeriesDialog::shrink_to_lines() {
    // Once the layout has taken the end view: the reader lines that are gone leave no empty
    // height behind; the width the user gave the dialog stays.
    QTimer::singleShot(0, this, [this] {
        QLayout* l = layout();
        // Makes the layout work out its sizes now, before they are asked for.
        l->activate();
        const int needed = l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalSizeHint().height();
        // Only ever shrinks the dialog. If 300 is needed, the height is 420 and the minimum 250,
        // it becomes 300; if 500 is needed, it stays.
        if (needed < height()) resize(width(), std::max(needed, minimumHeight()));
    });
}

// Asks for the end and does not wait for it: the dialog stays open until the running transfers
// have ended and end_run() is called. Before the first run it just closes.
void SeriesDialog::cancel_series() {
    if (!sender_) return QDialog::reject();  // nothing begun yet
    if (!running()) return;
    cancel_button_->setEnabled(false);
    cancel_button_->setText("Wird abgebrochen…");
    heading_->setText(CANCEL_HEADING);
    work_.cancel();
    follow();
}

// New tags get the unsent rows again, in their old order: if row 2 failed and row 5 was left, the
// next run has 2 and 5. An update is planned afresh instead.
void SeriesDialog::resend() {
    if (running() || unsent_.empty()) return;
    if (updating_) {
        // The memory knows which tags are still outdated after the run; those go again.
        resend_button_->setEnabled(false);
        // These statuses are from before the run and would count tags as outdated that have been
        // written since.
        statuses_.reset();
        plan_update_async([this] {
            resend_button_->setEnabled(true);
            // When nothing is outdated any more, no run begins and the end view stays.
            if (!plan_.rows.empty()) run(plan_.rows, plan_.row_uids);
        });
        return;
    }
    std::vector<std::size_t> rows;
    for (const FailedRow& f : unsent_) rows.push_back(f.row);
    run(std::move(rows));
}

// Esc and the window's close button end up here too. During a run they cancel the series instead
// of closing, so the dialog stays to show the result.
void SeriesDialog::reject() {
    if (running()) return cancel_series();
    QDialog::reject();
}

// Checks the request and opens the dialog, returning at once. Any error, from a missing table to a
// failed construction, is shown as a message and gives a null pointer.
SeriesDialog* open_series_dialog(QWidget* parent, Dialogs& dialogs, SeriesRequest request) {
    SeriesDialog* dialog = nullptr;
    // Read beforehand, because the request is moved into the dialog below.
    const bool choose_way = request.choose_way;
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
    // The dialog deletes itself on closing, so the returned pointer is good only until then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (!choose_way) dialog->start();
    dialog->open();
    return dialog;
}

void open_series_dialog(QWidget* parent, Editor& core, Dialogs& dialogs, const QString& icon_dir) {
    const Table* table = core.table();
    if (!table) return;  // the button is only shown with a table
    // The chosen rows, checked before any tag is touched; empty or repeated keys are warnings
    // here (the update way refuses them in the dialog).
    const std::size_t key_col = core.key_col();
    // No rows come back when the check ends the matter, and then nothing is opened.
    const auto rows = core.checked_chosen_rows("Serie senden", key_findings(*table, key_col, FindingLevel::warning));
    if (!rows) return;
    SeriesRequest request;
    try {
        // The copies a series works on: a big table or layout may not fit in memory twice.
        request.document = core.document();
        request.table = std::make_shared<const Table>(*table);
        request.rows = *rows;
        // take_statuses() holds the rows of an update against this list, where an empty one would
        // mean no limit.
        request.chosen = core.chosen_rows();
    } catch (const std::exception& e) {
        dialogs.show_error("Fehler", error_text(e));
        return;
    }
    request.key_col = key_col;
    request.choose_way = true;
    request.icon_dir = icon_dir;
    // Every tag is recorded in the tag memory of the user's setting; one that cannot be opened
    // is said before any tag is touched, and the series may go without it.
    try {
        const StoreLocation where = configured_store_location();
        if (where.kind != StoreLocation::Kind::None) {
            // Opened only to see whether it works, and closed again; read_statuses() opens it anew
            // for a plan.
            TagStore::open(where).reset();
            SeriesSource source;
            source.layout_hash = content_hash(layout_to_text(request.document));
            // The bare pointer stays valid when the request is moved, since that moves the shared
            // pointer and not the table.
            source.table = request.table.get();  // the dialog keeps the table while its series runs
            source.key_col = key_col;
            request.journal = store_journal(where, source);
            // Set last, after the memory has opened and the journal exists. If either throws and
            // the user agrees to go on, the request keeps its initial location and has no journal,
            // so the tags are sent unrecorded.
            request.store = where;
        }
    } catch (const std::exception& e) {
        if (!dialogs.ask_yes_no("Serie senden", error_text(e) + "\n\nOhne Tag-Speicher senden?")) return;
    }
    open_series_dialog(parent, dialogs, std::move(request));
}

}  // namespace vellora
