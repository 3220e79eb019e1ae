#pragma once
// The modal window of a series send: what every reader is doing, the rows sent, failed and
// left, cancel, and at the end the summary with the failed rows and a second run for them.
// The transfers run on the sender's worker threads and the window hears of them through a
// LongWork's queued signals, so the main window behind it keeps repainting and its timers run.
#include <QDialog>
#include <QElapsedTimer>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "batch/tag_update.h"
#include "document/document.h"
#include "store/tag_store.h"
#include "table/table.h"
#include "tag/series_sender.h"
#include "ui/worker.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QRadioButton;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vellora {

class Dialogs;

// The two ways of a series: today's rows in order onto fresh tags, or the remembered tags in any
// order, each recognised by its UID and given the new label of its own article.
enum class SeriesWay { NewTags, UpdateTags };

inline StoreLocation without_store() {
    StoreLocation none;
    none.kind = StoreLocation::Kind::None;
    return none;
}

// Everything a series needs, taken as copies: the layout may be edited again once the dialog
// has closed, and the worker threads never see the editor.
struct SeriesRequest {
    Document document;  // the template; each row is filled into a copy
    std::shared_ptr<const Table> table;
    std::vector<std::size_t> rows;     // row numbers from 1, in sending order
    std::vector<std::string> readers;  // empty: every reader, also those plugged in later
    std::string log_path;              // the result log, rewritten after every run
    std::string date;                  // what {Datum} gives; today when empty
    // Tests replace the PC/SC layer and the waits; empty means pcsc-lite and real waits.
    TransportFactory transport;
    SleepFn sleep;
    int max_attempts = 3;
    // The tag memory every transfer is recorded in; empty: "ohne Tag-Speicher".
    JournalFactory journal;

    SeriesWay way = SeriesWay::NewTags;
    // The dialog opens on the choice of way and starts with "Starten" (the card's command).
    bool choose_way = false;
    // Updating: where the memory is (Kind::None: no update possible), the key column, whether
    // current tags are written too, and the rows chosen before the check (a tag of a chosen row
    // that is not among `rows` has errors; of another row, it was not chosen).
    StoreLocation store = without_store();
    std::size_t key_col = 0;
    bool write_current = false;
    std::vector<std::size_t> chosen;
    QString icon_dir;  // empty: the program's icon folder
};

// Where the window writes the log of a series: the documents folder (made when missing), named
// after the table and the start time, e.g. "Vellora-Serie preise 2024-05-31 14-03-22.csv".
// `folder` replaces the documents folder.
std::string default_series_log_path(const Table& table, const QString& folder = {});

// The rows of a whole table, 1 to its row count.
std::vector<std::size_t> all_rows(const Table& table);

class SeriesDialog : public QDialog {
public:
    explicit SeriesDialog(SeriesRequest request, QWidget* parent = nullptr);
    ~SeriesDialog() override;

    // Starts the first run; the dialog shows it at once (open() or exec() it around this).
    void start();
    bool running() const { return static_cast<bool>(sender_) && !finished_run_; }
    // The counts over all runs of this dialog: a row sent in the second run counts as sent.
    SeriesCounts counts() const;
    // The rows still not sent after the last run, with their reasons (cancelled rows: "offen").
    const std::vector<FailedRow>& unsent() const { return unsent_; }
    int runs() const { return runs_; }
    // The log as last written, and the error when writing it failed.
    const std::string& log_error() const { return log_error_; }

    SeriesWay way() const;
    // Updating: the tags still to write ("Noch 3 Tags veraltet: …"), counting down.
    const UpdatePlan& plan() const { return plan_; }

    // The controls, for the window tests.
    QRadioButton* new_tags_choice() const { return new_choice_; }
    QRadioButton* update_choice() const { return update_choice_; }
    QCheckBox* write_current_switch() const { return write_current_; }
    QLabel* outdated_label() const { return outdated_label_; }
    QPushButton* start_button() const { return start_button_; }
    // The tags reported along the way ("Tag 04… aktuell, nicht geschrieben", "Tag ohne UID …").
    QListWidget* reported_list() const { return reported_list_; }
    // What the tag on a reader holds ("4000000000012 – Birnen, 2,49 €"), its note, and the offer
    // for an unknown tag ("Für Zeile 11 verwenden"); empty or none when there is nothing.
    QString reader_article(const std::string& reader) const;
    QString reader_note(const std::string& reader) const;
    QPushButton* reader_offer(const std::string& reader) const;
    QLabel* heading() const { return heading_; }
    QLabel* counts_label() const { return counts_label_; }
    QLabel* summary_label() const { return summary_label_; }
    QListWidget* failed_list() const { return failed_list_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QPushButton* resend_button() const { return resend_button_; }
    QPushButton* close_button() const { return close_button_; }
    QPushButton* resume_button() const { return resume_button_; }
    // The status line of a reader ("Tag auflegen…", "Zeile 3 – Rahmen 12 von 74", "Tag abnehmen"),
    // empty when the reader takes no part right now.
    QString reader_status(const std::string& reader) const;

    // The German status line of one reader.
    static QString describe_activity(const ReaderProgress& progress);

protected:
    // Esc and the window's close button cancel a running series first, as "Abbrechen" does: the
    // transfers under way end, and the dialog shows the summary of the rows sent and left.
    void reject() override;

private:
    struct ReaderRow {
        QWidget* box = nullptr;
        QLabel* status = nullptr;
        QProgressBar* frames = nullptr;
        QLabel* article = nullptr;
        QLabel* note = nullptr;
        QPushButton* offer = nullptr;
    };
    // What the dialog knows of the tag on a reader, from the sender's events.
    struct TagOnReader {
        QString article, note;
        std::string unknown_uid;  // an unknown tag that may take the next row without a tag
    };

    void build_way_choice(QVBoxLayout* l);
    void way_changed();
    // Updating: the memory's tags against the table, on a worker; then `then` on this thread.
    void plan_update_async(std::function<void()> then = {});
    void plan_update_now();
    void take_statuses(std::vector<TagStatus> statuses);
    void show_plan();
    void run(std::vector<std::size_t> rows, std::vector<std::string> uids = {});
    void take_events();
    void on_event(const SeriesEvent& e);
    void use_unknown_tag(const std::string& reader);
    // What the readers and the counts show now.
    void follow();
    void show_readers(const std::vector<ReaderProgress>& readers);
    void show_counts();
    // Takes over the attempts and the rows still to do of the run that ended, writes the log.
    void collect_run();
    void end_run();
    void shrink_to_lines();
    void write_log(const std::vector<std::size_t>& left);
    void cancel_series();
    void resend();

    SeriesRequest request_;
    BitmapProvider provider_;
    std::unique_ptr<SeriesSender> sender_;
    // The events of the reader threads, taken on the window's thread.
    std::mutex events_mutex_;
    std::vector<SeriesEvent> events_;
    std::map<std::string, TagOnReader> on_reader_;
    // Updating: the memory's tags against the table, and the plan made of them.
    LongWork plan_work_;
    std::optional<std::vector<TagStatus>> statuses_;
    std::string plan_error_;
    UpdatePlan plan_;
    bool updating_ = false;  // the runs are updates
    // The run of sender_: it ends when the series has ended; it goes before the sender.
    LongWork work_;
    bool finished_run_ = false;
    int runs_ = 0;
    // Over all runs: what happened to every row so far, and every attempt for the log.
    std::vector<std::size_t> run_rows_;  // the rows of the current run
    std::size_t sent_before_ = 0;        // rows sent by the runs before it
    SeriesCounts final_counts_;          // over all runs, once the last one has ended
    bool cancelled_ = false;
    bool rows_left_ = false;            // the last run was cancelled with rows not tried
    std::map<std::size_t, int> tries_;  // row -> attempts so far
    std::vector<SeriesAttempt> attempts_;
    std::vector<FailedRow> unsent_;
    std::string log_error_;

    QElapsedTimer run_clock_;
    QWidget* way_box_ = nullptr;
    QRadioButton* new_choice_ = nullptr;
    QRadioButton* update_choice_ = nullptr;
    QCheckBox* write_current_ = nullptr;
    QLabel* outdated_label_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QListWidget* reported_list_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* no_reader_ = nullptr;
    QVBoxLayout* reader_layout_ = nullptr;
    std::map<std::string, ReaderRow> reader_rows_;
    QLabel* counts_label_ = nullptr;
    QLabel* summary_label_ = nullptr;
    QListWidget* failed_list_ = nullptr;
    QLabel* log_label_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* resend_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QPushButton* resume_button_ = nullptr;
};

// The command of the "Serie senden" button: checks the fields against the table (a "Fehler" box
// names what is missing, and nothing is sent), then starts the series in the modal dialog and
// returns at once; the dialog goes when the user closes it. None when the series was refused.
SeriesDialog* open_series_dialog(QWidget* parent, Dialogs& dialogs, SeriesRequest request);

}  // namespace vellora
