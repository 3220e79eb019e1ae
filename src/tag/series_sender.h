#pragma once
// Sending a series: one display bitmap per row, tag after tag, on every reader at the same time.
// No widgets: the sender runs its own threads (one per reader, each with its own PC/SC context,
// and one that watches the reader list). It reports through one callback per event and through
// snapshots that any thread may read; the window and vellora-cli only show them (their texts are
// in series_text.h).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tag/bitmap.h"
#include "tag/pcsc_client.h"
#include "tag/transfer_journal.h"

namespace vellora {

// The display bitmap of a row. Called on the reader threads, possibly on several at once, so it
// must be thread-safe (a render context per thread). Throws Error for a row that cannot be drawn.
using BitmapProvider = std::function<Bytes(std::size_t row)>;
// A fresh transport for one thread; each thread keeps its own for its whole life.
using TransportFactory = std::function<std::shared_ptr<PcscTransport>()>;

struct SeriesOptions {
    // The readers that take part; empty means every reader, including those plugged in later.
    std::vector<std::string> readers;
    // Transfers of one row before it counts as failed; a failed transfer goes to the next tag.
    int max_attempts = 3;
    TransportFactory transport = make_pcsc_lite_transport;
    SleepFn sleep = real_sleep;
    // How long one card wait blocks before it looks at a cancel, and how often the reader list is
    // read for readers that come and go.
    int card_wait_ms = 200;
    double reader_poll_seconds = 0.5;
    // Called on a reader thread after what readers() shows has changed (every frame included),
    // so a window can follow the frames without polling. It must be quick and must not throw.
    std::function<void()> on_progress;
    // Cards already written that may still lie on their readers (from written_cards() of an
    // earlier series): such a card is not written again, its reader asks for it to be taken
    // away first. A new card on the reader (another event count) is written as usual.
    std::map<std::string, std::uint32_t> written_cards;
    // The tag memory; empty is a series without it. A tag is written only once its record has
    // been begun: a memory that fails pauses the series instead (resume() goes on).
    JournalFactory journal;
    // Updating tags: rows[i] belongs to the tag of UID row_uids[i] (same length as the rows), and
    // a tag takes the row of its UID, in whatever order the tags come. A tag without a row of its
    // own is not written; `untargeted` says why ("aktuell", "nicht mehr in der Tabelle", …).
    std::vector<std::string> row_uids;
    std::function<std::string(const std::string& uid)> untargeted;
};

enum class ReaderActivity { Waiting, Sending, RemoveTag };

// What one reader is doing right now.
struct ReaderProgress {
    std::string reader;
    ReaderActivity activity = ReaderActivity::Waiting;
    std::size_t row = 0;  // while sending
    int frames_sent = 0;
    int frames_total = 0;
};

// One attempt at one row, a line of the result log.
struct SeriesAttempt {
    std::size_t row = 0;
    int attempt = 1;
    std::string reader;
    bool sent = false;
    std::string answer;  // status words other than 90 00 the tag gave, e.g. "6A80"
    std::string error;   // why the attempt failed
    std::chrono::system_clock::time_point start, end;
    // The tag seen on the reader, and the answer to the last data frame (none when it was not sent).
    std::chrono::steady_clock::time_point arrived;
    std::optional<std::chrono::steady_clock::time_point> last_frame;
    std::string uid;  // the tag's UID ("04A1B2C3D4E5F6"), empty when it gave none
};

struct SeriesCounts {
    std::size_t sent = 0, failed = 0, left = 0;
};

struct SeriesEvent {
    enum class Kind {
        ReaderJoined,
        ReaderGone,
        Waiting,
        Sending,
        Sent,
        Failed,
        RemoveTag,
        ListingFailed,
        Finished,
        NoUid,    // the tag gave no UID (text: why); it is written, but the tag memory cannot know it
        Skipped,  // a tag left as it is (uid, text: why), when updating
        Paused,   // the tag memory failed (text); no tag is written until resume()
        Resumed,
    };
    Kind kind = Kind::Waiting;
    std::string reader;
    std::size_t row = 0;
    std::string text;    // error, or the status words of a sent row; Finished: the series' error
    bool retry = false;  // a failed row that goes to the next tag
    std::string uid;     // the tag's, where known
    // Finished: how the series ended.
    SeriesCounts counts;
    bool cancelled = false;
};

struct FailedRow {
    std::size_t row = 0;
    std::string reason;
};

struct SeriesSummary {
    SeriesCounts counts;
    std::vector<FailedRow> failed;  // rows given up, with the last reason, in series order
    std::vector<std::size_t> left;  // rows not sent when the series was cancelled or failed
    bool cancelled = false;
    // Why the series stopped before its end when something other than a row went wrong (the
    // caller's on_event threw, a thread could not start); empty otherwise.
    std::string error;
};

class SeriesSender {
public:
    // `rows` are the row numbers to send, in this order (for example 1 to 200, or the failed rows
    // of an earlier series); the provider gets them as they are.
    SeriesSender(std::vector<std::size_t> rows, BitmapProvider provider, SeriesOptions options = {});
    // Cancels a running series and waits for its threads.
    ~SeriesSender();
    SeriesSender(const SeriesSender&) = delete;
    SeriesSender& operator=(const SeriesSender&) = delete;

    // The one way to hear events: called for every event on the thread that caused it, one at a
    // time; set it before start. An exception from it ends the series as a failed series (see
    // SeriesSummary::error): the transfers under way finish, no new row starts.
    std::function<void(const SeriesEvent&)> on_event;

    void start();
    // Waiting readers stop at once; a transfer under way finishes first. Safe from any thread.
    void cancel();
    // After the tag memory failed: takes up the rows again (the memory is asked afresh).
    void resume();
    bool paused() const;
    // Updating: one more row for the tag `uid` (a tag the series did not know, given a row by the
    // user). A tag of that UID still on its reader is asked again. False once the series has ended.
    bool add_row(std::size_t row, const std::string& uid);
    // Why the series is paused (the memory's error), empty when it is not.
    std::string pause_reason() const;
    bool finished() const;
    // True once the series has ended (all rows done, or cancelled and the transfers finished).
    // Before start() there is nothing to wait for: both return at once (wait_for with false).
    bool wait_for(std::chrono::milliseconds timeout);
    void wait();

    SeriesCounts counts() const;
    std::vector<ReaderProgress> readers() const;
    std::vector<SeriesAttempt> attempts() const;
    // The rows given up so far, for sending them again in a new series.
    std::vector<std::size_t> failed_rows() const;
    SeriesSummary summary() const;
    // After the end: reader -> event count (the card state's upper 16 bits) of the written card
    // that was still on it, for the written_cards of a following series.
    std::map<std::string, std::uint32_t> written_cards() const;

private:
    enum class RowState { Pending, InFlight, Sent, Failed };
    struct Row {
        std::size_t number = 0;
        RowState state = RowState::Pending;
        int attempts = 0;
        std::string reason;
    };
    struct Worker {
        std::thread thread;
        bool ended = false;
    };

    void supervise();
    void watch_readers(std::map<std::string, std::unique_ptr<Worker>>& workers);
    void work(const std::string& reader, Worker* self);
    void serve_reader(const std::string& reader);
    // Sends rows to the card now on the reader until one transfer has been made (true) or no row
    // is free (false).
    bool serve_card(const std::string& reader, class ReaderSelection& selection, PcscClient& pcsc,
                    TransferJournal* journal, std::chrono::steady_clock::time_point arrived);
    // Updating: the card's UID first, then the row of that tag, if it has one.
    bool serve_known_card(const std::string& reader, class ReaderSelection& selection, PcscClient& pcsc,
                          TransferJournal* journal, std::chrono::steady_clock::time_point arrived);
    // The transfer of one taken row to the connected card: record begun, frames, record done.
    // False when the memory refused the record: the row is back in the queue and the series paused.
    bool transfer_row(std::size_t index, SeriesAttempt& attempt, const Bytes& bitmap, PcscClient& pcsc,
                      TransferJournal* journal);
    void pause_for(const std::string& reader, std::size_t index, const std::string& why);
    // The index of the next row to send, marked in flight, with its number and attempt in
    // `attempt`; with a UID only the row of that tag.
    std::optional<std::size_t> take_row(SeriesAttempt& attempt, const std::string* uid = nullptr);
    bool has_work() const;
    // The tag left as it is on `reader` has been given a row since (add_row): it is served again.
    bool given_row_since(const std::string& reader);
    void finish_row(std::size_t index, SeriesAttempt attempt);
    // Not "emit": Qt defines that word as a macro, and the window includes this header. Never
    // throws: a failing on_event fails the series.
    void publish(const SeriesEvent& event);
    // Ends the series early for a fault outside the rows; the first reason is kept.
    void fail_series(const std::exception_ptr& caught, const std::string& where = {}) noexcept;
    void set_progress(const std::string& reader, ReaderActivity activity, std::size_t row, int sent, int total);
    bool wanted(const std::string& reader) const;
    SeriesCounts counts_locked() const;

    BitmapProvider provider_;
    SeriesOptions options_;
    // Updating (tags by UID): fixed at the start, so the reader threads read it without the lock
    // that guards options_.row_uids, which add_row() extends.
    bool by_uid_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Row> rows_;
    std::set<std::size_t> pending_;  // indices into rows_, handed out smallest first
    std::size_t in_flight_ = 0;
    std::vector<SeriesAttempt> attempts_;
    std::map<std::string, ReaderProgress> progress_;
    std::map<std::string, std::uint32_t> written_cards_;
    std::map<std::string, std::string> left_as_is_;  // reader -> UID of the tag left as it is on it
    std::string error_;
    bool started_ = false;
    bool stop_ = false;
    bool paused_ = false;
    std::string pause_reason_;
    bool cancelled_ = false;
    bool finished_ = false;
    std::mutex event_mutex_;  // keeps on_event calls one at a time

    std::thread supervisor_;
};

}  // namespace vellora
