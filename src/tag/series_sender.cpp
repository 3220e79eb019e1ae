/*
 * Sends one bitmap per row to tags on several readers at once. A supervisor thread polls the
 * reader list and gives each wanted reader a worker thread, which waits for a card, takes a
 * pending row, transfers it and then waits for the tag to be lifted. Rows, queue, stop and pause
 * flags are shared under mutex_, and changed_ wakes those waiting for them. Rows go to tags in
 * queue order, or by UID when UIDs were given. The series stops when no row is pending or in
 * flight, on cancel or on a fault; the supervisor then joins the workers and publishes Finished.
 */
#include "tag/series_sender.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "common/error.h"
#include "tag/reader_selection.h"

namespace vellora {

namespace {

void discard(const std::string&) {}

// A pause that puts no row back (the rows may grow meanwhile, so not their size).
constexpr std::size_t NO_ROW = static_cast<std::size_t>(-1);

std::string status_word(int sw1, int sw2) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", sw1 & 0xFF, sw2 & 0xFF);
    return text;
}

// The German text of whatever a thread of the series caught: it is shown, never rethrown.
std::string caught_text(const std::exception_ptr& caught) {
    // caught must not be null. std::bad_alloc has to be caught before its base std::exception, or
    // its own text would never be used.
    try {
        std::rethrow_exception(caught);
    } catch (const Error& e) {
        return e.what();
    } catch (const std::bad_alloc& e) {
        return error_text(e);
    } catch (const std::exception& e) {
        return std::string("Unerwarteter Fehler: ") + e.what();
    } catch (...) {
        return "Unerwarteter Fehler.";
    }
}

SeriesEvent event_of(SeriesEvent::Kind kind, std::string reader, std::size_t row = 0, std::string text = {}) {
    SeriesEvent e;
    e.kind = kind;
    e.reader = std::move(reader);
    e.row = row;
    e.text = std::move(text);
    return e;
}

}  // namespace

// pending_ holds indexes into rows_, not row numbers: rows {7, 9} give the indexes 0 and 1, while
// 7 and 9 are kept in the Row. The same index finds a row's UID in options_.row_uids.
SeriesSender::SeriesSender(std::vector<std::size_t> rows, BitmapProvider provider, SeriesOptions options)
    : provider_(std::move(provider)), options_(std::move(options)) {
    if (!options_.transport) options_.transport = make_pcsc_lite_transport;
    if (!options_.sleep) options_.sleep = real_sleep;
    options_.max_attempts = std::max(1, options_.max_attempts);
    by_uid_ = !options_.row_uids.empty();
    // At least 1 ms, so that a worker's loop waits in the transport instead of spinning.
    options_.card_wait_ms = std::max(1, options_.card_wait_ms);
    rows_.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows_.push_back(Row{rows[i], RowState::Pending, 0, {}});
        pending_.insert(i);
    }
}

// Blocks until a transfer under way has ended. The join is needed because destroying a std::thread
// that is still joinable ends the program.
SeriesSender::~SeriesSender() {
    cancel();
    if (supervisor_.joinable()) supervisor_.join();
}

void SeriesSender::start() {
    // The thread is joined only in the destructor, so one object runs one series and a second
    // start does nothing.
    if (supervisor_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Nothing to send ends at once.
        if (rows_.empty()) stop_ = true;
    }
    // Started only once the thread exists: a thread that cannot be made throws here, on the
    // caller's thread, and leaves nothing to wait for.
    supervisor_ = std::thread([this] { supervise(); });
    std::lock_guard lock(mutex_);
    started_ = true;
    changed_.notify_all();
}

// Only the first stop counts: a series already ended by its last row or by a fault is not marked
// cancelled. A transfer under way runs to its end, and rows still pending count as left.
void SeriesSender::cancel() {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    stop_ = true;
    cancelled_ = true;
    changed_.notify_all();
}

bool SeriesSender::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

// The result tells whether the series has finished, so it is false after the timeout and also, at
// once, before start.
bool SeriesSender::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return finished_ || !started_; });
    return finished_;
}

void SeriesSender::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || !started_; });
}

// The caller must hold mutex_. Pending rows and rows in flight both count as left: the states
// Sent, Failed, InFlight and Pending give 1 sent, 1 failed and 2 left.
SeriesCounts SeriesSender::counts_locked() const {
    SeriesCounts c;
    for (const Row& r : rows_) {
        if (r.state == RowState::Sent) ++c.sent;
        else if (r.state == RowState::Failed) ++c.failed;
        else ++c.left;
    }
    return c;
}

SeriesCounts SeriesSender::counts() const {
    std::lock_guard lock(mutex_);
    return counts_locked();
}

std::vector<ReaderProgress> SeriesSender::readers() const {
    std::lock_guard lock(mutex_);
    std::vector<ReaderProgress> out;
    for (const auto& [name, p] : progress_) out.push_back(p);
    return out;
}

std::vector<SeriesAttempt> SeriesSender::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

std::vector<std::size_t> SeriesSender::failed_rows() const {
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> out;
    for (const Row& r : rows_)
        if (r.state == RowState::Failed) out.push_back(r.number);
    return out;
}

SeriesSummary SeriesSender::summary() const {
    std::lock_guard lock(mutex_);
    SeriesSummary s;
    s.counts = counts_locked();
    s.cancelled = cancelled_;
    s.error = error_;
    for (const Row& r : rows_) {
        if (r.state == RowState::Failed) s.failed.push_back({r.number, r.reason});
        else if (r.state != RowState::Sent) s.left.push_back(r.number);
    }
    return s;
}

// Workers add their entries as they end, so the map is complete only once the series has finished.
// It gives the event count of the tag still lying on a reader, in the form options_.written_cards
// takes.
std::map<std::string, std::uint32_t> SeriesSender::written_cards() const {
    std::lock_guard lock(mutex_);
    return written_cards_;
}

// event_mutex_ lets one handler run at a time, although workers and supervisor publish from
// threads of their own. Call this without holding mutex_: the handler may ask for counts, and
// fail_series locks mutex_ itself. A handler that throws ends the series.
void SeriesSender::publish(const SeriesEvent& event) {
    std::exception_ptr caught;
    {
        std::lock_guard lock(event_mutex_);
        try {
            if (on_event) on_event(event);
        } catch (...) {
            caught = std::current_exception();
        }
    }
    if (caught) fail_series(caught);
}

// The first fault keeps its text; later ones only repeat the stop. cancelled_ is not touched, so a
// fault can be told from a cancel.
void SeriesSender::fail_series(const std::exception_ptr& caught, const std::string& where) noexcept {
    std::lock_guard lock(mutex_);
    if (error_.empty()) {
        try {
            error_ = (where.empty() ? "" : where + ": ") + caught_text(caught);
        } catch (...) {
            // Out of memory even for the text: the stop alone still ends the series.
        }
    }
    stop_ = true;
    changed_.notify_all();
}

void SeriesSender::set_progress(const std::string& reader, ReaderActivity activity, std::size_t row, int sent,
                                int total) {
    {
        std::lock_guard lock(mutex_);
        progress_[reader] = {reader, activity, row, sent, total};
    }
    // Called after mutex_ is released, so the callback may use readers(). Unlike on_event it is
    // not serialised: several workers can be in it at once.
    if (options_.on_progress) options_.on_progress();
}

bool SeriesSender::wanted(const std::string& reader) const {
    return options_.readers.empty() ||
           std::find(options_.readers.begin(), options_.readers.end(), reader) != options_.readers.end();
}

// Reserves a row for one tag: it leaves the queue, so no other reader can take it, and the attempt
// is counted at once. finish_row or pause_for must follow to lower in_flight_ again. Without a UID
// the first pending row is taken, otherwise the first one whose UID matches. No match, a pause and
// a stop all give an empty result.
std::optional<std::size_t> SeriesSender::take_row(SeriesAttempt& attempt, const std::string* uid) {
    std::lock_guard lock(mutex_);
    if (stop_ || paused_ || pending_.empty()) return std::nullopt;
    auto it = pending_.begin();
    if (uid) {
        it = std::find_if(pending_.begin(), pending_.end(),
                          [&](std::size_t i) { return i < options_.row_uids.size() && options_.row_uids[i] == *uid; });
        if (it == pending_.end()) return std::nullopt;
    }
    const std::size_t index = *it;
    pending_.erase(it);
    Row& row = rows_[index];
    row.state = RowState::InFlight;
    ++row.attempts;
    ++in_flight_;
    attempt.row = row.number;
    attempt.attempt = row.attempts;
    return index;
}

bool SeriesSender::has_work() const {
    std::lock_guard lock(mutex_);
    return !stop_ && !paused_ && !pending_.empty();
}

// Extends a running series that works by UID; once the series is stopping, also after its last
// row, the answer is false. An idle worker notices the row when its current card wait returns.
bool SeriesSender::add_row(std::size_t row, const std::string& uid) {
    std::lock_guard lock(mutex_);
    if (stop_ || uid.empty() || !by_uid_) return false;
    // The row list only grows under the lock, and every look at it holds the lock.
    options_.row_uids.resize(rows_.size());
    // The resize has filled gaps with empty UIDs, so the UID gets the same index as its row: with
    // 3 rows and 2 UIDs, both land at index 3.
    options_.row_uids.push_back(uid);
    rows_.push_back(Row{row, RowState::Pending, 0, {}});
    pending_.insert(rows_.size() - 1);
    changed_.notify_all();
    return true;
}

// left_as_is_ holds, per reader, the UID of a tag that was skipped. If a pending row now has that
// UID, the entry goes and the worker serves the tag again without it being lifted.
bool SeriesSender::given_row_since(const std::string& reader) {
    std::lock_guard lock(mutex_);
    const auto it = left_as_is_.find(reader);
    if (it == left_as_is_.end()) return false;
    const bool given = std::any_of(pending_.begin(), pending_.end(), [&](std::size_t i) {
        return i < options_.row_uids.size() && options_.row_uids[i] == it->second;
    });
    if (given) left_as_is_.erase(it);
    return given;
}

bool SeriesSender::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

std::string SeriesSender::pause_reason() const {
    std::lock_guard lock(mutex_);
    return paused_ ? pause_reason_ : std::string();
}

void SeriesSender::resume() {
    {
        std::lock_guard lock(mutex_);
        if (!paused_ || stop_) return;
        paused_ = false;
        changed_.notify_all();
    }
    publish(event_of(SeriesEvent::Kind::Resumed, ""));
}

// Takes back what take_row did for a row not yet written: attempts falls from 1 to 0 again and
// in_flight_ by one. NO_ROW fails the range check, so with it the series only pauses.
void SeriesSender::pause_for(const std::string& reader, std::size_t index, const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        if (index < rows_.size() && rows_[index].state == RowState::InFlight) {
            // Not written, so not an attempt: the row waits for its tag again.
            Row& row = rows_[index];
            row.state = RowState::Pending;
            --row.attempts;
            --in_flight_;
            pending_.insert(index);
        }
        // When several readers pause the series, the first reason stands and only one event goes
        // out.
        if (paused_) return;
        paused_ = true;
        pause_reason_ = why;
        changed_.notify_all();
    }
    publish(event_of(SeriesEvent::Kind::Paused, reader, 0, why));
}

// Ends what take_row began, for the index it returned. The event gets its fields before attempt is
// moved into attempts_, and goes out only after the lock is released.
void SeriesSender::finish_row(std::size_t index, SeriesAttempt attempt) {
    SeriesEvent event;
    event.reader = attempt.reader;
    event.row = attempt.row;
    event.uid = attempt.uid;
    {
        std::lock_guard lock(mutex_);
        Row& row = rows_[index];
        --in_flight_;
        if (attempt.sent) {
            row.state = RowState::Sent;
            event.kind = SeriesEvent::Kind::Sent;
            event.text = attempt.answer;
        } else {
            row.reason = attempt.error;
            event.kind = SeriesEvent::Kind::Failed;
            event.text = attempt.error;
            // Back into the queue at its place, so the next tag that appears takes it; after a
            // cancel it stays there and counts as left.
            const bool again = row.attempts < options_.max_attempts;
            // With max_attempts 3, the first and second failure put the row back and the third
            // marks it Failed.
            row.state = again ? RowState::Pending : RowState::Failed;
            if (again) pending_.insert(index);
            event.retry = again && !stop_;
        }
        attempts_.push_back(std::move(attempt));
        // An empty queue alone is not the end, because a row in flight on another reader may still
        // fail and come back.
        if (pending_.empty() && in_flight_ == 0) stop_ = true;
        changed_.notify_all();
    }
    publish(event);
}

namespace {

// Closes the card connection however a transfer ends.
struct Closer {
    PcscClient& pcsc;
    ~Closer() { pcsc.disconnect(); }
};

}  // namespace

// True means that this tag has had its turn, written or failed, and the worker waits for it to be
// lifted. False leaves it on the reader to be tried at a later pass.
bool SeriesSender::serve_card(const std::string& reader, ReaderSelection& selection, PcscClient& pcsc,
                              TransferJournal* journal, std::chrono::steady_clock::time_point arrived) {
    if (by_uid_) return serve_known_card(reader, selection, pcsc, journal, arrived);
    for (;;) {
        SeriesAttempt attempt;
        const std::optional<std::size_t> index = take_row(attempt);
        if (!index) return false;
        attempt.reader = reader;
        attempt.arrived = arrived;
        attempt.start = std::chrono::system_clock::now();

        Bytes bitmap;
        try {
            bitmap = provider_(attempt.row);
        } catch (...) {
            // The tag stays untouched and takes the next row; this row fails on every tag alike.
            attempt.error = caught_text(std::current_exception());
            attempt.end = std::chrono::system_clock::now();
            {
                std::lock_guard lock(mutex_);
                // With the attempts at the limit, finish_row marks the row Failed instead of
                // queueing it again.
                rows_[*index].attempts = options_.max_attempts;
            }
            finish_row(*index, std::move(attempt));
            continue;
        }

        set_progress(reader, ReaderActivity::Sending, attempt.row, 0, 0);
        publish(event_of(SeriesEvent::Kind::Sending, reader, attempt.row));
        Closer closer{pcsc};
        try {
            std::string why;
            // In this mode a tag that gives no UID is still written, only without a journal
            // record.
            if (const std::optional<Bytes> uid = selection.connect_and_identify(&why)) attempt.uid = uid_text(*uid);
            else publish(event_of(SeriesEvent::Kind::NoUid, reader, attempt.row, why));
        } catch (const std::exception& e) {
            attempt.error = e.what();
            attempt.end = std::chrono::system_clock::now();
            // The row may return to the queue, but the result true keeps this tag from being tried
            // again until it is lifted.
            finish_row(*index, std::move(attempt));
            return true;
        }
        return transfer_row(*index, attempt, bitmap, pcsc, journal);
    }
}

// Here the tag comes first: connect, read its UID, then take the row with that UID. A tag without
// a UID or without a pending row is skipped unwritten, as only the UID ties a tag to a row.
bool SeriesSender::serve_known_card(const std::string& reader, ReaderSelection& selection, PcscClient& pcsc,
                                    TransferJournal* journal, std::chrono::steady_clock::time_point arrived) {
    if (!has_work()) return false;
    SeriesAttempt attempt;
    attempt.reader = reader;
    attempt.arrived = arrived;
    attempt.start = std::chrono::system_clock::now();
    // The result true makes the tag count as served, so it is not connected again at each pass. A
    // UID that was read is kept in left_as_is_, so add_row can still give the tag a row.
    const auto skipped = [&](const std::string& why) {
        if (!attempt.uid.empty()) {
            std::lock_guard lock(mutex_);
            left_as_is_[reader] = attempt.uid;
        }
        SeriesEvent e = event_of(SeriesEvent::Kind::Skipped, reader, 0, why);
        e.uid = attempt.uid;
        publish(e);
        return true;
    };
    Closer closer{pcsc};
    std::optional<Bytes> uid;
    std::string why;
    try {
        uid = selection.connect_and_identify(&why);
    } catch (const std::exception& e) {
        return skipped(std::string("nicht lesbar: ") + e.what());
    }
    if (!uid) return skipped("ohne UID (" + why + "), nicht erkannt");
    attempt.uid = uid_text(*uid);
    const std::optional<std::size_t> index = take_row(attempt, &attempt.uid);
    if (!index) {
        if (!has_work()) return false;  // paused or ended meanwhile: the tag is asked again later
        bool updated = false;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < rows_.size() && i < options_.row_uids.size(); ++i)
                updated |= options_.row_uids[i] == attempt.uid && rows_[i].state == RowState::Sent;
        }
        if (updated) return skipped("aktuell");
        return skipped(options_.untargeted ? options_.untargeted(attempt.uid) : "nicht zu aktualisieren");
    }
    Bytes bitmap;
    try {
        bitmap = provider_(attempt.row);
    } catch (const std::exception& e) {
        attempt.error = e.what();
        attempt.end = std::chrono::system_clock::now();
        {
            std::lock_guard lock(mutex_);
            rows_[*index].attempts = options_.max_attempts;
        }
        // Unlike serve_card, this does not go on to another row, because the row belongs to this
        // tag's UID.
        finish_row(*index, std::move(attempt));
        return true;
    }
    set_progress(reader, ReaderActivity::Sending, attempt.row, 0, 0);
    SeriesEvent sending = event_of(SeriesEvent::Kind::Sending, reader, attempt.row);
    sending.uid = attempt.uid;
    publish(sending);
    return transfer_row(*index, attempt, bitmap, pcsc, journal);
}

// False only when the record could not be begun: the row is then back in the queue and nothing was
// written. Otherwise attempt has been moved into finish_row and its contents must not be used
// afterwards.
bool SeriesSender::transfer_row(std::size_t index, SeriesAttempt& attempt, const Bytes& bitmap, PcscClient& pcsc,
                                TransferJournal* journal) {
    std::optional<std::int64_t> record;
    if (journal && !attempt.uid.empty()) {
        try {
            record = journal->begin(attempt.uid, attempt.reader, attempt.row, bitmap);
        } catch (const std::exception& e) {
            // Never a tag without its record: the row waits, the series stops taking tags.
            pause_for(attempt.reader, index, e.what());
            return false;
        }
    }
    std::vector<std::string> answers;
    // Both callbacks refer to locals of this method, so they are removed once the transfer is
    // over. Status words other than 9000 are kept once each, in order: 9000, 6A81, 6A81, 6300
    // gives "6A81 6300". They are reported but do not make the transfer a failure.
    pcsc.answer = [&](const TransmitResult& r) {
        const std::string sw = status_word(r.sw1, r.sw2);
        if (sw != "9000" && std::find(answers.begin(), answers.end(), sw) == answers.end()) answers.push_back(sw);
    };
    pcsc.progress = [&](int sent, int total) {
        // Uses the same steady clock as arrived, so the two can be subtracted; end also includes
        // the wait after the last frame.
        if (sent == total) attempt.last_frame = std::chrono::steady_clock::now();
        set_progress(attempt.reader, ReaderActivity::Sending, attempt.row, sent, total);
    };
    try {
        pcsc.send_inkbridge_image(bitmap, DEFAULT_HEADER_TEXT, 0.025);
        attempt.sent = true;
    } catch (const std::exception& e) {
        attempt.error = e.what();
    }
    pcsc.answer = nullptr;
    pcsc.progress = nullptr;
    for (const std::string& sw : answers) attempt.answer += (attempt.answer.empty() ? "" : " ") + sw;
    attempt.end = std::chrono::system_clock::now();
    std::string journal_error;
    if (record) {
        try {
            journal->finish(*record, attempt.sent, attempt.error);
        } catch (const std::exception& e) {
            // The tag has its picture; its record stays begun, so it counts as unknown and is
            // updated again later. Nothing more is written until the memory answers.
            journal_error = e.what();
        }
    }
    const std::string reader = attempt.reader;
    finish_row(index, std::move(attempt));
    if (!journal_error.empty()) pause_for(reader, NO_ROW, journal_error);
    return true;
}

// Body of a worker's thread, which an exception must not leave, as that would end the program.
// self stays valid because the supervisor joins the thread before it erases the Worker.
void SeriesSender::work(const std::string& reader, Worker* self) {
    try {
        serve_reader(reader);
    } catch (...) {
        // Whatever went wrong beside the rows (a row's own faults are caught with it) ends the
        // series; the reader's worker ends in every case, so the series can finish.
        fail_series(std::current_exception(), reader);
    }
    std::lock_guard lock(mutex_);
    progress_.erase(reader);
    self->ended = true;
    changed_.notify_all();
}

// Serves each card on one reader once. card says whether one lies there, served whether it has had
// its turn, and the event count in the upper 16 bits of the state tells one card from the next.
// The loop ends on a stop, when the reader goes or when a wait fails.
void SeriesSender::serve_reader(const std::string& reader) {
    // Everything PC/SC of this reader stays on this thread.
    std::shared_ptr<PcscTransport> transport = options_.transport();
    PcscClient pcsc(discard, transport, options_.sleep);
    PlainReaderList list;
    list.set_current_text(reader);
    ReaderSelection selection(list, pcsc, options_.sleep);
    // With the list already filled, choose_reader returns this reader without listing all of them.
    selection.available_readers = {reader};
    // The tag memory of this thread, opened when first needed and again after it failed.
    std::unique_ptr<TransferJournal> journal;
    const auto journal_ready = [&] {
        if (!options_.journal || journal) return true;
        try {
            journal = options_.journal();
            return journal != nullptr;
        } catch (...) {
            pause_for(reader, NO_ROW, caught_text(std::current_exception()));
            return false;
        }
    };

    const auto stopping = [&] {
        std::lock_guard lock(mutex_);
        return stop_;
    };
    const auto waiting = [&] {
        set_progress(reader, ReaderActivity::Waiting, 0, 0, 0);
        publish(event_of(SeriesEvent::Kind::Waiting, reader));
    };

    std::uint32_t known = 0;
    bool card = false;
    // The card on the reader has had its transfer; the next one starts once it has gone. The
    // service's event count tells a card swapped between two looks from the same card.
    bool served = false;
    std::uint32_t served_count = 0;
    std::chrono::steady_clock::time_point arrived{};
    std::string gone_reason;
    // The written card still on the reader when the worker ends, for a following series.
    const auto keep_written_card = [&] {
        std::lock_guard lock(mutex_);
        if (served && card) written_cards_[reader] = served_count;
    };
    try {
        waiting();
        if (const auto written = options_.written_cards.find(reader); written != options_.written_cards.end()) {
            CardStatus status;
            // With known 0 and no waiting time this only asks for the current state. A noted count
            // of 5 matches the state 0x00050020; a card lifted and put back since then has another
            // count and is served as a new one.
            if (transport->wait_card_status(reader, 0, 0, status) == PCSC_OK && status.slot == CardStatus::Slot::Card &&
                status.state >> 16 == written->second) {
                known = status.state;
                card = served = true;
                served_count = known >> 16;
                set_progress(reader, ReaderActivity::RemoveTag, 0, 0, 0);
                publish(event_of(SeriesEvent::Kind::RemoveTag, reader));
            }
        }
        while (!stopping()) {
            CardStatus status;
            const PcscCode rc = transport->wait_card_status(reader, known, options_.card_wait_ms, status);
            // A timeout is no failure: the pass goes on with the card as last seen, so a tag lying
            // there is taken after a resume or add_row. Other codes end this worker, and the
            // supervisor starts a new one if the reader is still listed.
            if (rc != PCSC_OK && rc != PCSC_TIMEOUT) {
                gone_reason = pcsc_error_text(rc);
                break;
            }
            if (rc == PCSC_OK) {
                if (status.slot == CardStatus::Slot::ReaderGone) break;
                known = status.state;
                const bool now_card = status.slot == CardStatus::Slot::Card;
                if (now_card && (!card || (served && status.state >> 16 != served_count)))
                    arrived = std::chrono::steady_clock::now();
                // A served count of 3 and now 5 with a card present means that the tag was swapped
                // between two waits, so the new one gets its turn.
                if (served && (!now_card || status.state >> 16 != served_count)) {
                    served = false;
                    {
                        std::lock_guard lock(mutex_);
                        left_as_is_.erase(reader);
                    }
                    waiting();
                }
                card = now_card;
            }
            // A tag left as it is that the user has since given a row is still on the reader.
            if (card && served && given_row_since(reader)) served = false;
            // journal_ready stands last because it may open the journal or pause the series, which
            // is due only with a card and work at hand.
            if (card && !served && has_work() && journal_ready()) {
                if (serve_card(reader, selection, pcsc, journal.get(), arrived)) {
                    served = true;
                    // This is the count from before the transfer, so a tag swapped meanwhile shows
                    // up as a change at the next wait.
                    served_count = known >> 16;
                    set_progress(reader, ReaderActivity::RemoveTag, 0, 0, 0);
                    publish(event_of(SeriesEvent::Kind::RemoveTag, reader));
                } else {
                    set_progress(reader, ReaderActivity::Waiting, 0, 0, 0);
                }
            }
        }
    } catch (...) {
        keep_written_card();
        throw;
    }
    if (!stopping()) publish(event_of(SeriesEvent::Kind::ReaderGone, reader, 0, gone_reason));
    keep_written_card();
}

void SeriesSender::supervise() {
    std::map<std::string, std::unique_ptr<Worker>> workers;
    try {
        watch_readers(workers);
    } catch (...) {
        fail_series(std::current_exception());
    }
    // The workers see the stop and end (a transfer under way first), whatever ended the watch.
    for (auto& [name, w] : workers)
        if (w->thread.joinable()) w->thread.join();

    SeriesEvent end;
    end.kind = SeriesEvent::Kind::Finished;
    try {
        const SeriesSummary s = summary();
        end.counts = s.counts;
        end.cancelled = s.cancelled;
        end.text = s.error;
    } catch (...) {
        // Only memory can fail here; the summary stays readable through summary().
    }
    // Published before finished_ is set, so wait returns only after the handler has seen the end.
    publish(end);
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

// Runs on the supervisor's thread, the only one that changes workers. mutex_ is held while stop_
// and ended are read, and released for listing, events, thread starts and joins.
void SeriesSender::watch_readers(std::map<std::string, std::unique_ptr<Worker>>& workers) {
    std::shared_ptr<PcscTransport> transport = options_.transport();
    std::string last_listing_error;
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // Workers of readers that went away are joined, so the reader may join again later.
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->second->ended) {
                lock.unlock();
                if (it->second->thread.joinable()) it->second->thread.join();
                lock.lock();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
        lock.unlock();
        std::vector<std::string> names;
        const PcscCode rc = transport->list_readers(names);
        if (rc != PCSC_OK) {
            const std::string text = pcsc_error_text(rc);
            // A service that stays down gives one event, not one per poll; a good listing clears
            // the text, so the same error is reported again later.
            if (text != last_listing_error) publish(event_of(SeriesEvent::Kind::ListingFailed, "", 0, text));
            last_listing_error = text;
        } else {
            last_listing_error.clear();
            for (const std::string& name : names) {
                if (!wanted(name) || workers.count(name)) continue;
                // In the map before its thread starts, so a running thread is always joined.
                Worker* self = workers.emplace(name, std::make_unique<Worker>()).first->second.get();
                publish(event_of(SeriesEvent::Kind::ReaderJoined, name));
                self->thread = std::thread([this, name, self] { work(name, self); });
            }
        }
        lock.lock();
        // The pause between listings ends early on a stop or when a worker has ended, so that its
        // reader can soon join again.
        changed_.wait_for(lock, std::chrono::duration<double>(options_.reader_poll_seconds), [&] {
            if (stop_) return true;
            for (const auto& [name, w] : workers)
                if (w->ended) return true;
            return false;
        });
    }
}

}  // namespace vellora
