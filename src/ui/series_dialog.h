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
#include <string>
#include <vector>

#include "document/document.h"
#include "table/table.h"
#include "tag/series_sender.h"
#include "ui/worker.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vellora {

class Dialogs;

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

    // The controls, for the window tests.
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
    };

    void run(std::vector<std::size_t> rows);
    // What the readers and the counts show now.
    void follow();
    void show_readers(const std::vector<ReaderProgress>& readers);
    void show_counts();
    // Takes over the attempts and the rows still to do of the run that ended, writes the log.
    void collect_run();
    void end_run();
    void write_log(const std::vector<std::size_t>& left);
    void cancel_series();
    void resend();

    SeriesRequest request_;
    std::unique_ptr<SeriesSender> sender_;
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
