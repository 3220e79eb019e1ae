// The series sender against a scripted, thread-safe set of readers: readers that vanish or are
// plugged in, tags pulled mid-transfer, rows that cannot be drawn, cancelling, the result log.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/error.h"
#include "tag/series_sender.h"
#include "tag/series_text.h"

namespace vellora {
namespace {

constexpr PcscCode kRemovedCard = 0x80100069;
constexpr PcscCode kReaderUnavailable = 0x80100017;
constexpr PcscCode kNoCard = 0x8010000C;

// Readers with stacks of tags, shared by every transport the sender makes. A tag leaves once the
// reader's disconnect follows its whole transfer (or when pulled), and the next tag of the stack
// comes at the reader's next look.
class Bench {
public:
    struct Tag {
        int pull_after = -1;    // data frames before the tag is pulled
        int vanish_after = -1;  // data frames before the whole reader is unplugged
        bool stays = false;     // still lies on the reader after its transfer
        Bytes uid;              // what GET DATA answers; empty: the reader refuses it
        Bytes received;         // the data frame payloads
        std::vector<std::string> answers;
    };
    struct Reader {
        std::deque<Tag> stack;
        std::vector<Tag> done;  // tags that have left, in order
        bool present = true;
        bool card = false;
        unsigned count = 0;
        Bytes answer{0x90, 0x00};
    };

    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, Reader> readers;
    std::vector<std::string> order;
    std::function<void(const std::string& reader, int frames)> on_frame;  // called without the lock
    std::atomic<int> transports{0};
    int tags_made = 0;
    bool leave_unwritten = false;

    void add_reader(const std::string& name, int tags, Bytes answer = {0x90, 0x00}) {
        std::lock_guard l(m);
        Reader& r = readers[name];
        r.present = true;
        r.answer = answer;
        for (int i = 0; i < tags; ++i) {
            r.stack.emplace_back();
            ++tags_made;
            r.stack.back().uid = {0x04,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x00,
                                  static_cast<std::uint8_t>(tags_made >> 8),
                                  static_cast<std::uint8_t>(tags_made)};
        }
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
        cv.notify_all();
    }
    Tag& tag(const std::string& reader, int i) { return readers[reader].stack[i]; }
    // Every tag a reader wrote or saw, in order: left ones, then the one on it.
    std::vector<Tag> tags_of(const std::string& name) {
        std::lock_guard l(m);
        std::vector<Tag> out = readers[name].done;
        return out;
    }

    // Called with the lock held.
    void leave(Reader& r) {
        if (!r.card) return;
        r.done.push_back(std::move(r.stack.front()));
        r.stack.pop_front();
        r.card = false;
        ++r.count;
        cv.notify_all();
    }
};

class BenchTransport : public PcscTransport {
public:
    explicit BenchTransport(Bench& b) : bench_(b) { ++bench_.transports; }

    PcscCode list_readers(std::vector<std::string>& names) override {
        std::lock_guard l(bench_.m);
        names.clear();
        for (const std::string& n : bench_.order)
            if (bench_.readers[n].present) names.push_back(n);
        return PCSC_OK;
    }
    PcscCode connect(const std::string& reader, Handle& handle) override {
        std::lock_guard l(bench_.m);
        Bench::Reader& r = bench_.readers[reader];
        if (!r.present) return kReaderUnavailable;
        if (!r.card) return kNoCard;
        handle = ++last_;
        handles_[handle] = {reader, r.count, 0};
        return PCSC_OK;
    }
    PcscCode atr(Handle, Bytes& atr) override {
        atr = {0x3B, 0x80};
        return PCSC_OK;
    }
    PcscCode transmit(Handle handle, const Bytes& apdu, Bytes& response) override {
        std::string name;
        int frames = 0;
        {
            std::lock_guard l(bench_.m);
            Open& open = handles_.at(handle);
            Bench::Reader& r = bench_.readers[open.reader];
            if (!r.present) return kReaderUnavailable;
            if (!r.card || r.count != open.count) return kRemovedCard;
            Bench::Tag& t = r.stack.front();
            // The reader answers GET DATA itself, whatever the tag answers to frames.
            if (apdu == Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00}) {
                open.asked_uid = true;
                response = t.uid;
                if (t.uid.empty()) response = {0x6A, 0x81};
                else response.insert(response.end(), {0x90, 0x00});
                return PCSC_OK;
            }
            const bool data = apdu.size() == 72 && !std::equal(apdu.begin() + 8, apdu.begin() + 17, "inkbridge");
            if (data) {
                if (t.vanish_after == open.frames) {
                    r.present = false;
                    bench_.leave(r);
                    return kReaderUnavailable;
                }
                if (t.pull_after == open.frames) {
                    bench_.leave(r);
                    return kRemovedCard;
                }
                t.received.insert(t.received.end(), apdu.begin() + 8, apdu.end());
                frames = ++open.frames;
            }
            response = r.answer;
            name = open.reader;
        }
        if (frames && bench_.on_frame) bench_.on_frame(name, frames);
        return PCSC_OK;
    }
    PcscCode disconnect(Handle handle) override {
        std::lock_guard l(bench_.m);
        auto it = handles_.find(handle);
        if (it == handles_.end()) return PCSC_OK;
        Bench::Reader& r = bench_.readers[it->second.reader];
        // A tag leaves after its transfer, or, when the user takes away what an update leaves as
        // it is, after it was only looked at (its UID read, nothing written).
        const bool looked_at = bench_.leave_unwritten && it->second.asked_uid && it->second.frames == 0;
        if (r.card && r.count == it->second.count && (it->second.frames >= 74 || looked_at) && !r.stack.front().stays)
            bench_.leave(r);
        handles_.erase(it);
        return PCSC_OK;
    }
    PcscCode wait_card_status(const std::string& reader, std::uint32_t known, int timeout_ms,
                              CardStatus& status) override {
        std::unique_lock l(bench_.m);
        auto now = [&] {
            Bench::Reader& r = bench_.readers[reader];
            if (!r.present) return CardStatus{CardStatus::Slot::ReaderGone, 0};
            // The next tag of the stack is put on once the empty reader has been seen.
            return CardStatus{r.card ? CardStatus::Slot::Card : CardStatus::Slot::Empty,
                              (r.count << 16) | (r.card ? 0x20u : 0x10u)};
        };
        Bench::Reader& r = bench_.readers[reader];
        if (!r.card && r.present && !r.stack.empty() && known == now().state) {
            r.card = true;
            ++r.count;
        }
        const bool changed = bench_.cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
            return now().state != known || now().slot == CardStatus::Slot::ReaderGone;
        });
        if (!changed) return PCSC_TIMEOUT;
        status = now();
        return PCSC_OK;
    }

private:
    struct Open {
        std::string reader;
        unsigned count = 0;
        int frames = 0;
        bool asked_uid = false;
    };
    Bench& bench_;
    std::map<Handle, Open> handles_;
    Handle last_ = 0;
};

// Row n's bitmap carries n in its first two bytes.
Bytes bitmap_of(std::size_t row) {
    Bytes b(DISPLAY_BITMAP_BYTES, 0xFF);
    b[0] = static_cast<std::uint8_t>(row);
    b[1] = static_cast<std::uint8_t>(row >> 8);
    return b;
}
std::size_t row_on(const Bench::Tag& t) { return t.received.size() < 2 ? 0 : t.received[0] | (t.received[1] << 8); }

std::vector<std::size_t> rows_upto(std::size_t n) {
    std::vector<std::size_t> r;
    for (std::size_t i = 1; i <= n; ++i) r.push_back(i);
    return r;
}

class Series : public ::testing::Test {
protected:
    Bench bench;
    std::mutex sleep_mutex;
    std::vector<double> sleeps;

    SeriesOptions options() {
        SeriesOptions o;
        o.transport = [this] { return std::make_shared<BenchTransport>(bench); };
        o.sleep = [this](double s) {
            std::lock_guard l(sleep_mutex);
            sleeps.push_back(s);
        };
        o.card_wait_ms = 20;
        o.reader_poll_seconds = 0.02;
        return o;
    }
    // A give-up budget only: a series that hangs fails the test instead of blocking the suite.
    static void finish(SeriesSender& s) { ASSERT_TRUE(s.wait_for(std::chrono::seconds(20))); }
    static std::vector<std::size_t> sent_rows(const SeriesSender& s) {
        std::vector<std::size_t> out;
        for (const auto& a : s.attempts())
            if (a.sent) out.push_back(a.row);
        return out;
    }
};

TEST_F(Series, TwoReadersTakeTheRowsInOrderEachOnce) {
    bench.add_reader("A", 5);
    bench.add_reader("B", 5);
    SeriesSender sender(rows_upto(10), bitmap_of, options());
    sender.start();
    finish(sender);

    std::vector<std::size_t> written;
    for (const char* r : {"A", "B"}) {
        const auto tags = bench.tags_of(r);
        ASSERT_EQ(tags.size(), 5u) << r;
        std::vector<std::size_t> mine;
        for (const auto& t : tags) {
            EXPECT_EQ(t.received, bitmap_of(row_on(t))) << r;  // whole and unmixed
            mine.push_back(row_on(t));
        }
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << r;
        written.insert(written.end(), mine.begin(), mine.end());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, rows_upto(10));
    auto logged = sent_rows(sender);
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, rows_upto(10));
    const SeriesCounts c = sender.counts();
    EXPECT_EQ(c.sent, 10u);
    EXPECT_EQ(c.failed + c.left, 0u);
    // Each tag had the single send's waits: 0.35 before connecting, 0.25, 0.2, 74 x 0.025, 1.0.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.35), 10);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.025), 740);
    // One transport for the reader list and one per reader thread.
    EXPECT_EQ(bench.transports.load(), 3);
}

TEST_F(Series, PulledTagGivesItsRowToTheNextTag) {
    bench.add_reader("A", 3);
    bench.tag("A", 0).pull_after = 10;
    SeriesSender sender({1, 2}, bitmap_of, options());
    sender.start();
    finish(sender);
    const auto tags = bench.tags_of("A");
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].received.size(), 640u);
    EXPECT_EQ(row_on(tags[1]), 1u);
    EXPECT_EQ(row_on(tags[2]), 2u);
    const auto attempts = sender.attempts();
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0].row, 1u);
    EXPECT_FALSE(attempts[0].sent);
    EXPECT_EQ(attempts[0].error, "Karte wurde entfernt (0x80100069)");
    EXPECT_EQ(attempts[1].row, 1u);
    EXPECT_EQ(attempts[1].attempt, 2);
    EXPECT_TRUE(attempts[1].sent);
}

TEST_F(Series, VanishedReaderGivesItsRowToTheOtherReader) {
    bench.add_reader("A", 1);
    bench.add_reader("B", 0);
    bench.tag("A", 0).vanish_after = 5;
    // B's tags come once A has started on row 1, so A surely holds a row when it vanishes.
    bench.on_frame = [&](const std::string& r, int frames) {
        if (r == "A" && frames == 1) bench.add_reader("B", 3);
    };
    SeriesSender sender(rows_upto(3), bitmap_of, options());
    sender.start();
    finish(sender);
    EXPECT_EQ(sender.counts().sent, 3u);
    std::vector<std::size_t> on_b;
    for (const auto& t : bench.tags_of("B")) on_b.push_back(row_on(t));
    std::sort(on_b.begin(), on_b.end());  // B may start on row 2 before A lets row 1 go
    EXPECT_EQ(on_b, rows_upto(3));
    const auto attempts = sender.attempts();
    const auto on_a = std::find_if(attempts.begin(), attempts.end(), [](auto& a) { return a.reader == "A"; });
    ASSERT_NE(on_a, attempts.end());
    EXPECT_EQ(on_a->row, 1u);
    EXPECT_FALSE(on_a->sent);
    EXPECT_EQ(on_a->error, "Reader nicht mehr verfügbar (0x80100017)");
}

TEST_F(Series, ReaderPluggedInMidSeriesJoins) {
    bench.add_reader("A", 1);
    std::atomic<bool> plugged{false};
    // B comes once A is busy with its only tag; B must take the rest.
    bench.on_frame = [&](const std::string& r, int frames) {
        if (r == "A" && frames == 1 && !plugged.exchange(true)) bench.add_reader("B", 2);
    };
    SeriesSender sender(rows_upto(3), bitmap_of, options());
    sender.start();
    finish(sender);
    EXPECT_EQ(sender.counts().sent, 3u);
    EXPECT_EQ(bench.tags_of("B").size(), 2u);
}

TEST_F(Series, RowThatCannotBeDrawnFailsWithoutUsingATag) {
    bench.add_reader("A", 2);
    SeriesSender sender(
        rows_upto(3),
        [](std::size_t row) {
            if (row == 2) throw Error("Feld {Preis} fehlt");
            return bitmap_of(row);
        },
        options());
    sender.start();
    finish(sender);
    const auto tags = bench.tags_of("A");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(row_on(tags[0]), 1u);
    EXPECT_EQ(row_on(tags[1]), 3u);
    const SeriesSummary s = sender.summary();
    ASSERT_EQ(s.failed.size(), 1u);
    EXPECT_EQ(s.failed[0].row, 2u);
    EXPECT_EQ(s.failed[0].reason, "Feld {Preis} fehlt");
    EXPECT_EQ(s.counts.sent, 2u);
    EXPECT_EQ(describe(s), "Fertig: 2 gesendet, 1 fehlgeschlagen, 0 offen");
}

TEST_F(Series, RowGivenUpAfterItsAttemptsCanBeSentAgain) {
    bench.add_reader("A", 3);
    for (int i = 0; i < 3; ++i) bench.tag("A", i).pull_after = 0;
    SeriesOptions o = options();
    o.max_attempts = 3;
    SeriesSender sender({4}, bitmap_of, o);
    sender.start();
    finish(sender);
    EXPECT_EQ(sender.failed_rows(), (std::vector<std::size_t>{4}));
    EXPECT_EQ(sender.attempts().size(), 3u);

    bench.add_reader("A", 1);
    SeriesSender again(sender.failed_rows(), bitmap_of, options());
    again.start();
    finish(again);
    EXPECT_EQ(sent_rows(again), (std::vector<std::size_t>{4}));
    EXPECT_EQ(row_on(bench.tags_of("A").back()), 4u);
}

TEST_F(Series, SecondRunDoesNotOverwriteTheTagLeftOnTheReader) {
    bench.add_reader("A", 2);
    bench.tag("A", 0).stays = true;
    SeriesOptions o = options();
    {
        SeriesSender first({1}, bitmap_of, o);
        first.start();
        finish(first);
        o.written_cards = first.written_cards();
    }
    // B comes with a new tag after the first run: that one is written at once.
    bench.add_reader("B", 1);
    SeriesSender second({2, 3}, bitmap_of, o);
    std::atomic<bool> asked_to_remove{false};
    second.on_event = [&](const SeriesEvent& e) {
        if (e.kind == SeriesEvent::Kind::RemoveTag && e.reader == "A") asked_to_remove = true;
    };
    second.start();
    // B may write its row before A's worker has looked at its reader: wait for both. The tag left
    // on A must still hold the first run's row at the end.
    for (int i = 0; i < 1000 && (second.counts().sent == 0 || !asked_to_remove); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(asked_to_remove);
    EXPECT_EQ(sent_rows(second), (std::vector<std::size_t>{2}));
    {
        std::lock_guard l(bench.m);
        bench.leave(bench.readers["A"]);
    }
    finish(second);
    const auto tags = bench.tags_of("A");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].received, bitmap_of(1));  // written once, by the first run
    EXPECT_EQ(tags[1].received, bitmap_of(3));
    ASSERT_EQ(bench.tags_of("B").size(), 1u);
    EXPECT_EQ(bench.tags_of("B")[0].received, bitmap_of(2));
}

TEST_F(Series, CancelLetsTheTransferEndAndLeavesTheRest) {
    bench.add_reader("A", 5);
    std::unique_ptr<SeriesSender> sender;
    // Cancelled in the middle of the second tag's frames: that transfer still ends whole.
    bench.on_frame = [&](const std::string&, int frames) {
        if (frames == 30 && bench.tags_of("A").size() == 1) sender->cancel();
    };
    sender = std::make_unique<SeriesSender>(rows_upto(5), bitmap_of, options());
    sender->start();
    finish(*sender);
    const auto tags = bench.tags_of("A");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[1].received, bitmap_of(2));
    const SeriesSummary s = sender->summary();
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(sent_rows(*sender), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(s.left, (std::vector<std::size_t>{3, 4, 5}));
    EXPECT_EQ(describe(s), "Abgebrochen: 2 gesendet, 0 fehlgeschlagen, 3 offen");
    const std::string log = series_log_csv(*sender);
    for (const char* line : {"\r\n3;0;;nicht gesendet;;;;;\r\n", "\r\n5;0;;nicht gesendet;;;;;\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << log;
}

// A tag that gives no UID is written as any other; the log and the events say so.
TEST_F(Series, TagWithoutUidIsWrittenAndNoted) {
    bench.add_reader("A", 2);
    bench.tag("A", 1).uid.clear();
    SeriesSender sender(rows_upto(2), bitmap_of, options());
    std::vector<std::string> lines;
    sender.on_event = [&](const SeriesEvent& e) { lines.push_back(describe(e)); };
    sender.start();
    finish(sender);
    const auto tags = bench.tags_of("A");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[1].received, bitmap_of(2));
    const auto attempts = sender.attempts();
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].uid, "04000000000001");
    EXPECT_EQ(attempts[1].uid, "");
    EXPECT_TRUE(attempts[1].sent);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "A: Tag ohne UID (Status 6A81), der Tag-Speicher kennt ihn nicht"),
              lines.end());
}

// A memory in a list: begin and finish calls in order, and a switch that makes it fail.
struct Memory {
    std::mutex m;
    std::vector<std::string> calls;  // "begin UID ROW", "done ID", "failed ID"
    std::atomic<bool> down{false};
    JournalFactory factory() {
        return [this] {
            struct Journal : TransferJournal {
                Memory& memory;
                explicit Journal(Memory& mem) : memory(mem) {}
                std::int64_t begin(const std::string& uid, const std::string&, std::size_t row, const Bytes&) override {
                    if (memory.down) throw Error("Server weg");
                    std::lock_guard l(memory.m);
                    memory.calls.push_back("begin " + uid + " " + std::to_string(row));
                    return static_cast<std::int64_t>(memory.calls.size());
                }
                void finish(std::int64_t id, bool done, const std::string&) override {
                    std::lock_guard l(memory.m);
                    memory.calls.push_back((done ? "done " : "failed ") + std::to_string(id));
                }
            };
            return std::make_unique<Journal>(*this);
        };
    }
};

// Each tag is recorded as begun before its frames and done after them; a memory that fails
// stops the series before the next tag is touched, and it goes on after resume.
TEST_F(Series, EveryTagIsRecordedAndAFailedMemoryPausesTheSeries) {
    bench.add_reader("A", 3);
    Memory memory;
    SeriesOptions o = options();
    o.journal = memory.factory();
    SeriesSender sender(rows_upto(3), bitmap_of, o);
    std::atomic<bool> paused{false};
    sender.on_event = [&](const SeriesEvent& e) {
        if (e.kind == SeriesEvent::Kind::Sent && e.row == 1) memory.down = true;
        if (e.kind == SeriesEvent::Kind::Paused) {
            EXPECT_EQ(describe(e), "Serie angehalten, Tag-Speicher nicht verfügbar: Server weg");
            paused = true;
        }
    };
    sender.start();
    while (!paused) std::this_thread::yield();
    EXPECT_TRUE(sender.paused());
    // While paused the second tag lies on the reader untouched.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(bench.tags_of("A").size(), 1u);
    EXPECT_EQ(sender.counts().sent, 1u);
    memory.down = false;
    sender.resume();
    finish(sender);
    const auto tags = bench.tags_of("A");
    ASSERT_EQ(tags.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tags[i].received, bitmap_of(i + 1));
    EXPECT_EQ(memory.calls, (std::vector<std::string>{"begin 04000000000001 1", "done 1", "begin 04000000000002 2",
                                                      "done 3", "begin 04000000000003 3", "done 5"}));
    // The paused row was no failed attempt.
    EXPECT_EQ(sender.attempts().size(), 3u);
}

// Updating: tags come in any order, each takes the row of its UID; a tag without a row of its
// own is reported and left alone.
TEST_F(Series, UpdateGivesEachTagItsOwnRow) {
    bench.add_reader("A", 4);
    bench.leave_unwritten = true;
    Memory memory;
    SeriesOptions o = options();
    o.journal = memory.factory();
    // Tags 1 to 4 lie on the reader in that order; rows 7 and 9 belong to tags 4 and 2.
    o.row_uids = {"04000000000004", "04000000000002"};
    o.untargeted = [](const std::string& uid) { return uid == "04000000000001" ? "aktuell" : "unbekannt"; };
    SeriesSender sender({7, 9}, bitmap_of, o);
    std::vector<std::string> lines;
    sender.on_event = [&](const SeriesEvent& e) {
        if (e.kind == SeriesEvent::Kind::Skipped || e.kind == SeriesEvent::Kind::Sent) lines.push_back(describe(e));
    };
    sender.start();
    finish(sender);
    const auto tags = bench.tags_of("A");
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_TRUE(tags[0].received.empty());
    EXPECT_EQ(tags[1].received, bitmap_of(9));
    EXPECT_TRUE(tags[2].received.empty());
    EXPECT_EQ(tags[3].received, bitmap_of(7));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"A: Tag 04000000000001 aktuell, nicht geschrieben", "A: Zeile 9 gesendet",
                                        "A: Tag 04000000000003 unbekannt, nicht geschrieben", "A: Zeile 7 gesendet"}));
    EXPECT_EQ(memory.calls,
              (std::vector<std::string>{"begin 04000000000002 9", "done 1", "begin 04000000000004 7", "done 3"}));
}

TEST_F(Series, CancelWhileWaitingEndsWithoutATransfer) {
    bench.add_reader("A", 0);  // a reader without tags
    SeriesSender sender(rows_upto(2), bitmap_of, options());
    sender.start();
    while (sender.readers().empty()) std::this_thread::yield();
    EXPECT_EQ(sender.readers()[0].activity, ReaderActivity::Waiting);
    sender.cancel();
    finish(sender);
    EXPECT_TRUE(sender.attempts().empty());
    EXPECT_EQ(sender.counts().left, 2u);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(Series, OnlyTheChosenReadersTakePart) {
    bench.add_reader("A", 2);
    bench.add_reader("B", 2);
    SeriesOptions o = options();
    o.readers = {"B"};
    SeriesSender sender(rows_upto(2), bitmap_of, o);
    sender.start();
    finish(sender);
    EXPECT_TRUE(bench.tags_of("A").empty());
    EXPECT_EQ(bench.tags_of("B").size(), 2u);
}

TEST_F(Series, EventsTellWhatEachReaderDoes) {
    bench.add_reader("A", 1, {0x6A, 0x80});
    SeriesSender sender({1}, bitmap_of, options());
    std::vector<std::string> lines;
    sender.on_event = [&](const SeriesEvent& e) { lines.push_back(describe(e)); };
    sender.start();
    finish(sender);
    EXPECT_EQ(lines, (std::vector<std::string>{"A: Reader angeschlossen", "A: Tag auflegen…", "A: sende Zeile 1",
                                               "A: Zeile 1 gesendet, der Tag antwortete mit Status 6A80",
                                               "A: Tag abnehmen", "Fertig: 1 gesendet, 0 fehlgeschlagen, 0 offen"}));
    EXPECT_EQ(sender.attempts().at(0).answer, "6A80");
}

// Nothing thrown on the sender's threads may end the program: a row that throws fails as a row,
// anything else (the caller's on_event, a transport that cannot be made) fails the series, and
// in every case the series ends and says why.
TEST_F(Series, ThrownOnItsThreadsEndsAsAFailedRowOrSeries) {
    struct ThrownOnEvent {
        const char* name;
        SeriesEvent::Kind kind;  // the event whose on_event throws
        std::function<void()> thrower;
        std::string error;  // of the series
        std::size_t sent;
    };
    const ThrownOnEvent cases[] = {
        // Thrown before row 1's transfer: it still ends whole, and no row starts after it.
        {"Error on a reader thread", SeriesEvent::Kind::Sending, [] { throw Error("Anzeige kaputt"); },
         "Anzeige kaputt", 1},
        {"library exception on the supervisor", SeriesEvent::Kind::ReaderJoined,
         [] { throw std::runtime_error("bad state"); }, "Unerwarteter Fehler: bad state", 0},
        {"anything on the last event", SeriesEvent::Kind::Finished, [] { throw 42; }, "Unerwarteter Fehler.", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench.add_reader("A", 3);
        SeriesSender sender(rows_upto(3), bitmap_of, options());
        sender.on_event = [&](const SeriesEvent& e) {
            if (e.kind == c.kind) c.thrower();
        };
        sender.start();
        finish(sender);
        const SeriesSummary s = sender.summary();
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.counts.sent, c.sent);
        EXPECT_EQ(s.counts.sent + s.left.size(), 3u);
        EXPECT_TRUE(sender.readers().empty());
        EXPECT_EQ(describe(s), std::string(c.sent < 3 ? "Abgebrochen: " : "Fertig: ") + std::to_string(c.sent) +
                                   " gesendet, 0 fehlgeschlagen, " + std::to_string(3 - c.sent) +
                                   " offen. Fehler: " + c.error);
        std::lock_guard l(bench.m);
        bench.readers.clear();
        bench.order.clear();
    }
}

TEST_F(Series, RowWhoseBitmapThrowsAnythingFailsAlone) {
    bench.add_reader("A", 1);
    SeriesSender sender(
        rows_upto(3),
        [](std::size_t row) -> Bytes {
            if (row == 1) throw std::bad_alloc();
            if (row == 2) throw 7;
            return bitmap_of(row);
        },
        options());
    sender.start();
    finish(sender);
    const SeriesSummary s = sender.summary();
    ASSERT_EQ(s.failed.size(), 2u);
    EXPECT_EQ(s.failed[0].reason, "Nicht genügend Arbeitsspeicher.");
    EXPECT_EQ(s.failed[1].reason, "Unerwarteter Fehler.");
    EXPECT_EQ(sent_rows(sender), (std::vector<std::size_t>{3}));
    EXPECT_TRUE(s.error.empty());
}

TEST_F(Series, TransportThatCannotBeMadeFailsTheSeries) {
    bench.add_reader("A", 1);
    SeriesOptions o = options();
    std::atomic<int> made{0};
    // The supervisor's transport comes first; the reader thread's fails.
    o.transport = [&]() -> std::shared_ptr<PcscTransport> {
        if (made++ > 0) throw Error("Keine Verbindung zum Dienst");
        return std::make_shared<BenchTransport>(bench);
    };
    SeriesSender sender(rows_upto(2), bitmap_of, o);
    sender.start();
    finish(sender);
    EXPECT_EQ(sender.summary().error, "A: Keine Verbindung zum Dienst");
    EXPECT_EQ(sender.counts().left, 2u);
    EXPECT_TRUE(bench.tags_of("A").empty());
}

// wait() and wait_for() on a series never started have nothing to wait for.
TEST_F(Series, WaitBeforeStartReturnsAtOnce) {
    SeriesSender sender(rows_upto(2), bitmap_of, options());
    std::promise<void> waited;
    std::future<void> done = waited.get_future();
    std::thread waiter([&] {
        sender.wait();
        EXPECT_FALSE(sender.wait_for(std::chrono::hours(1)));
        waited.set_value();
    });
    const bool returned = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned);
    if (!returned) {
        // Frees the waiter so the test fails instead of hanging.
        sender.cancel();
        sender.start();
    }
    waiter.join();
    EXPECT_FALSE(sender.finished());
}

TEST(SeriesLog, FieldsAreQuotedWhereTheyMustBe) {
    SeriesAttempt a;
    a.row = 12;
    a.attempt = 2;
    a.reader = "Leser; \"links\"";
    a.error = "zwei\nZeilen";
    a.uid = "04A1B2C3D4E5F6";
    a.start = a.end = std::chrono::system_clock::from_time_t(0);
    const std::string csv = series_log_csv({a}, {13});
    const std::string header = "Zeile;Versuch;Reader;Status;Beginn;Ende;Antwort;Fehler;UID\r\n";
    ASSERT_EQ(csv.rfind(header, 0), 0u);
    const std::string line = csv.substr(header.size());
    EXPECT_EQ(line.rfind("12;2;\"Leser; \"\"links\"\"\";fehlgeschlagen;", 0), 0u) << line;
    EXPECT_NE(line.find(";;\"zwei\nZeilen\";04A1B2C3D4E5F6\r\n13;0;;nicht gesendet;;;;;\r\n"), std::string::npos)
        << line;
}

}  // namespace
}  // namespace vellora
