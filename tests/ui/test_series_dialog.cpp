// The series dialog in front of the real main window, sending through the real pcscd to stacks of
// virtual tags on vpcd's two readers. What a user sees is read from the dialog's own controls.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "allocation_cap.h"
#include "app_fixture.h"
#include "batch/tag_update.h"
#include "file/layout_file.h"
#include "store/tag_store.h"
#include "support/test_support.h"
#include "support/virtual_tag_harness.h"
#include "table/table.h"
#include "ui/preview.h"
#include "ui/series_card.h"
#include "ui/series_dialog.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace vellora {
namespace {

using test::VirtualTag;

// A log line as the dialog wrote it: row, attempt, reader, status.
struct LogLine {
    std::size_t row = 0;
    int attempt = 0;
    std::string reader, status;
};

std::vector<LogLine> read_log(const std::filesystem::path& path) {
    std::vector<LogLine> lines;
    std::istringstream in(test::read_text_file(path));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string part; std::getline(fields, part, ';');) f.push_back(part);
        if (f.size() < 4) continue;
        lines.push_back({std::stoul(f[0]), std::stoi(f[1]), f[2], f[3]});
    }
    return lines;
}

std::vector<QString> list_texts(const QListWidget* list) {
    std::vector<QString> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text());
    return out;
}

// The empty height between a line and the next one shown under it in the dialog.
int gap_between(const QWidget* above, const QWidget* below) {
    QApplication::processEvents();
    return below->geometry().top() - above->geometry().bottom() - 1;
}

// Lines follow each other at the layout's spacing, with nothing left over from reader lines gone.
constexpr int LINE_GAP = 8;

// The wait after each data frame of a transfer.
constexpr double FRAME_WAIT = 0.025;

class SeriesDialogOverPcsc : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string problem = test::ensure_pcscd();
        ASSERT_TRUE(problem.empty()) << problem;
        test::write_text_file(dir / "layout.vellora", R"({"format": "vellora-layout", "version": 1,
          "object_order": ["0000c0de"], "objects": [{"id": "0000c0de", "type": "text", "text": "{Artikel} {Zeile}",
          "x": 5, "y": 30, "font_size": 40}]})");
        test::write_text_file(dir / "daten.csv",
                              "Artikel;Preis\nÄpfel;1,99 €\nBirnen;2,49 €\nKäse;5,00 €\nBrot;3,20 €\n");
        // What each row must look like on its tag, as vellora-cli draws it.
        const auto r = test::run_command(test::cli("bitmap " + test::shell_quote((dir / "layout.vellora").string()) +
                                                   " " + test::shell_quote((dir / "{Zeile}.bin").string()) +
                                                   " --data " + test::shell_quote((dir / "daten.csv").string())));
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    SeriesRequest request(std::vector<std::size_t> rows, bool real_waits = false) const {
        SeriesRequest req;
        req.document = load_layout_file((dir / "layout.vellora").string());
        req.table = std::make_shared<const Table>(load_table((dir / "daten.csv").string()));
        req.rows = std::move(rows);
        req.log_path = log().string();
        // The transfers' waits are counted in the sender's own tests; most tests here skip them.
        if (!real_waits) req.sleep = [](double) {};
        return req;
    }

    std::string expected_bitmap(std::size_t row) const {
        return test::read_text_file(dir / (std::to_string(row) + ".bin"));
    }
    static std::string bitmap_of(const test::TagRecord& rec) {
        return std::string(rec.bitmap.begin(), rec.bitmap.end());
    }
    std::filesystem::path log() const { return dir / "protokoll.csv"; }

    // A give-up budget only, so a hanging series fails instead of holding the shared reader.
    static bool wait_for_end(const SeriesDialog& d) {
        return test::wait_until([&] { return !d.running(); }, 90000);
    }

    // A request whose first tag is held at its first data frame until let_go(): a test that acts
    // "while a row is being written" then does so however slowly a loaded machine runs, instead
    // of racing the transfer.
    SeriesRequest held_request(std::vector<std::size_t> rows) {
        SeriesRequest req = request(std::move(rows));
        req.sleep = [this](double seconds) {
            if (seconds != FRAME_WAIT || held_once_.exchange(true)) return;
            holding_ = true;
            // The bound only keeps a failed test from hanging in the dialog's teardown.
            for (int i = 0; i < 120000 && !let_go_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        return req;
    }
    bool wait_until_held() {
        return test::wait_until([&] { return holding_.load(); }, 60000);
    }
    void let_go() { let_go_ = true; }
    void TearDown() override { let_go(); }

    std::atomic<bool> held_once_{false}, holding_{false}, let_go_{false};
    test::VirtualReaderLock lock;
    test::TempDir dir;
};

// Counts the paint events of a widget while a condition holds, into a count other threads read.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* w, std::atomic<int>& count, std::function<bool()> when)
        : count_(count), when_(std::move(when)) {
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && when_()) ++count_;
        return false;
    }

private:
    std::atomic<int>& count_;
    std::function<bool()> when_;
};

// Holds a reader thread until the window has looked, for a test that wants to see every passing
// state of a reader line: the window shows the latest state when it gets round to it, and on a
// loaded machine a short one (the tag just taken away) would otherwise pass unseen.
bool hold_until(const std::function<bool()>& seen) {
    // The bound only keeps a window that never looks from hanging the test.
    for (int i = 0; i < 60000 && !seen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return seen();
}

// The real PC/SC transport, whose report that a tag came or went waits until the window has
// shown the reader's line as it was before: "Tag abnehmen" before the tag goes, "Tag auflegen…"
// before the next one comes.
class LookedAtTransport : public PcscTransport {
public:
    using Seen = std::function<bool(const std::string& reader, const QString& status)>;
    explicit LookedAtTransport(Seen seen) : seen_(std::move(seen)) {}
    PcscCode list_readers(std::vector<std::string>& names) override { return real_->list_readers(names); }
    PcscCode connect(const std::string& reader, Handle& handle) override { return real_->connect(reader, handle); }
    PcscCode atr(Handle handle, Bytes& atr) override { return real_->atr(handle, atr); }
    PcscCode transmit(Handle handle, const Bytes& apdu, Bytes& response) override {
        return real_->transmit(handle, apdu, response);
    }
    PcscCode disconnect(Handle handle) override { return real_->disconnect(handle); }
    PcscCode wait_card_status(const std::string& reader, std::uint32_t known, int timeout_ms,
                              CardStatus& status) override {
        const PcscCode rc = real_->wait_card_status(reader, known, timeout_ms, status);
        if (rc != PCSC_OK) return rc;
        using Slot = CardStatus::Slot;
        if (const auto before = last_.find(reader); before != last_.end()) {
            const CardStatus& was = before->second;
            // Gone, or swapped for another between two looks (the service's event count).
            const bool went =
                was.slot == Slot::Card &&
                (status.slot == Slot::Empty || (status.slot == Slot::Card && status.state >> 16 != was.state >> 16));
            if (went) hold_until([&] { return seen_(reader, "Tag abnehmen"); });
            if (was.slot == Slot::Empty && status.slot == Slot::Card)
                hold_until([&] { return seen_(reader, "Tag auflegen…"); });
        }
        last_[reader] = status;
        return rc;
    }

private:
    std::shared_ptr<PcscTransport> real_ = make_pcsc_lite_transport();
    Seen seen_;
    std::map<std::string, CardStatus> last_;  // one transport per reader thread
};

TEST_F(SeriesDialogOverPcsc, MainWindowStaysAliveWhileTwoReadersSendEveryRow) {
    VirtualTag first({"--tags", "2"});
    VirtualTag second({"--tags", "2", "--port", std::to_string(test::SECOND_VIRTUAL_PORT)},
                      test::SECOND_VIRTUAL_READER);
    ASSERT_TRUE(first.ready()) << first.problem();
    ASSERT_TRUE(second.ready()) << second.problem();

    test::WindowFixture w;
    // What the window's timer saw on each reader's line, read by the reader threads as well.
    std::mutex seen_mutex;
    std::map<std::string, std::set<QString>> seen_on;
    const auto seen_on_reader = [&](const std::string& reader, const QString& status) {
        const std::lock_guard lock(seen_mutex);
        return seen_on[reader].count(status) > 0;
    };
    const QRegularExpression frames("^sendet Zeile [1-4] – Rahmen ([0-9]+) von 74$");
    const auto between_frames = [&](const QString& s) {
        const auto m = frames.match(s);
        return m.hasMatch() && m.captured(1).toInt() > 0 && m.captured(1).toInt() < 74;
    };
    std::atomic<bool> frame_seen{false};
    std::atomic<int> ticks_during_transfers{0}, paints{0};

    // The real waits: 3.65 s per tag on the reader threads, none of it on the window's thread.
    // Each reader's first transfer also waits, halfway and at its end, until the window has shown
    // it under way, so what is checked below was seen however slowly the window got to look.
    SeriesRequest req = request({1, 2, 3, 4}, true);
    req.transport = [&] { return std::make_shared<LookedAtTransport>(seen_on_reader); };
    req.sleep = [&](double seconds) {
        real_sleep(seconds);
        thread_local int frame_waits = 0;
        if (seconds == FRAME_WAIT && ++frame_waits == 10) hold_until([&] { return frame_seen.load(); });
        if (seconds == 1.0) hold_until([&] { return ticks_during_transfers > 40 && paints > 10; });
    };
    SeriesDialog dialog(std::move(req), w.app.get());
    const auto transfer_running = [&] {
        return dialog.reader_status(test::VIRTUAL_READER).startsWith("sendet") ||
               dialog.reader_status(test::SECOND_VIRTUAL_READER).startsWith("sendet");
    };
    std::set<QString> seen;
    QTimer main_timer(w.app.get());
    QObject::connect(&main_timer, &QTimer::timeout, w.app.get(), [&] {
        if (transfer_running()) ++ticks_during_transfers;
        for (const char* reader : {test::VIRTUAL_READER, test::SECOND_VIRTUAL_READER}) {
            const QString status = dialog.reader_status(reader);
            seen.insert(status);
            if (between_frames(status)) frame_seen = true;
            const std::lock_guard lock(seen_mutex);
            seen_on[reader].insert(status);
        }
        w.app->preview().update();
    });
    PaintCounter paint_counter(&w.app->preview(), paints, transfer_running);
    main_timer.start(20);

    dialog.open();
    dialog.start();
    EXPECT_EQ(dialog.heading()->text(), "Tag auflegen…");
    ASSERT_TRUE(wait_for_end(dialog));
    main_timer.stop();

    // The window's timer kept firing and it kept repainting while tags were being written: a
    // transfer on the window's thread would have let neither happen.
    EXPECT_GT(ticks_during_transfers.load(), 40);
    EXPECT_GT(paints.load(), 10);
    // What the readers showed along the way.
    EXPECT_TRUE(seen.count("Tag abnehmen"));
    EXPECT_TRUE(seen.count("Tag auflegen…"));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), between_frames));

    EXPECT_EQ(dialog.heading()->text(), "Fertig: 4 gesendet, 0 fehlgeschlagen, 0 offen");
    EXPECT_EQ(dialog.counts_label()->text(), "Gesendet: 4   Fehlgeschlagen: 0   Offen: 0");
    EXPECT_TRUE(dialog.resend_button()->isHidden());
    EXPECT_TRUE(dialog.failed_list()->isHidden());
    EXPECT_FALSE(dialog.close_button()->isHidden());
    EXPECT_TRUE(dialog.cancel_button()->isHidden());

    // Every row once in the log, and each reader's tags hold the rows the log gives that reader.
    const auto lines = read_log(log());
    ASSERT_EQ(lines.size(), 4u);
    std::map<std::string, std::vector<std::size_t>> by_reader;
    std::set<std::size_t> rows;
    for (const LogLine& l : lines) {
        EXPECT_EQ(l.status, "gesendet");
        by_reader[l.reader].push_back(l.row);
        rows.insert(l.row);
    }
    EXPECT_EQ(rows, (std::set<std::size_t>{1, 2, 3, 4}));
    first.stop();
    second.stop();
    for (auto [tag, reader] : {std::pair{&first, test::VIRTUAL_READER}, {&second, test::SECOND_VIRTUAL_READER}}) {
        ASSERT_EQ(by_reader[reader].size(), 2u) << reader;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(bitmap_of(tag->stack_tag(i + 1)), expected_bitmap(by_reader[reader][i])) << reader << " " << i;
    }
    dialog.accept();
}

TEST_F(SeriesDialogOverPcsc, CancelLeavesUnsentRowsOpenAndTheRestGoOut) {
    VirtualTag stack({"--tags", "3"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    test::WindowFixture w;
    SeriesDialog dialog(held_request({1, 2, 3}), w.app.get());
    dialog.open();
    dialog.start();
    // Cancelled while row 1 is being written: that transfer ends, and no row after it starts.
    ASSERT_TRUE(wait_until_held());
    QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
    let_go();
    ASSERT_TRUE(wait_for_end(dialog));

    EXPECT_EQ(dialog.heading()->text(), "Abgebrochen: 1 gesendet, 0 fehlgeschlagen, 2 offen");
    EXPECT_EQ(list_texts(dialog.failed_list()),
              (std::vector<QString>{"Zeile 2: nicht gesendet (abgebrochen)", "Zeile 3: nicht gesendet (abgebrochen)"}));
    EXPECT_EQ(dialog.resend_button()->text(), "Restliche Zeilen senden");
    {
        const auto lines = read_log(log());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].status, "gesendet");
        EXPECT_EQ(lines[0].row, 1u);
        EXPECT_EQ(lines[1].status, "nicht gesendet");
        EXPECT_EQ(lines[2].status, "nicht gesendet");
    }

    // The open rows go to the next tags of the stack.
    QTest::mouseClick(dialog.resend_button(), Qt::LeftButton);
    EXPECT_TRUE(dialog.running());
    EXPECT_EQ(dialog.counts_label()->text(), "Gesendet: 1   Fehlgeschlagen: 0   Offen: 2");
    ASSERT_TRUE(wait_for_end(dialog));
    EXPECT_EQ(dialog.heading()->text(), "Fertig: 3 gesendet, 0 fehlgeschlagen, 0 offen");
    EXPECT_EQ(dialog.summary_label()->text(), "Jetzt sind alle Zeilen gesendet.");
    EXPECT_TRUE(dialog.resend_button()->isHidden());
    const auto lines = read_log(log());
    ASSERT_EQ(lines.size(), 3u) << test::read_text_file(log());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].row, i + 1);
        EXPECT_EQ(lines[i].attempt, 1);
        EXPECT_EQ(lines[i].status, "gesendet");
    }
    stack.stop();
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(bitmap_of(stack.stack_tag(i)), expected_bitmap(i)) << i;
}

TEST_F(SeriesDialogOverPcsc, FailedRowIsListedWithItsReasonAndSentAgain) {
    test::WindowFixture w;
    SeriesRequest req = request({1, 2, 3});
    req.max_attempts = 1;  // the pulled tag's row is given up at once
    SeriesDialog dialog(req, w.app.get());
    {
        VirtualTag stack({"--tags", "3", "--drop-after", "10", "--drop-tag", "2"});
        ASSERT_TRUE(stack.ready()) << stack.problem();
        dialog.open();
        dialog.start();
        ASSERT_TRUE(wait_for_end(dialog));
        stack.stop();
        EXPECT_EQ(bitmap_of(stack.stack_tag(3)), expected_bitmap(3));
    }
    EXPECT_EQ(dialog.heading()->text(), "Fertig: 2 gesendet, 1 fehlgeschlagen, 0 offen");
    EXPECT_EQ(dialog.summary_label()->text(), "1 Zeile ist nicht gesendet:");
    ASSERT_EQ(dialog.failed_list()->count(), 1);
    const QString reason = dialog.failed_list()->item(0)->text();
    EXPECT_TRUE(reason.startsWith("Zeile 2: ")) << reason.toStdString();
    EXPECT_GT(reason.size(), QString("Zeile 2: ").size() + 5) << reason.toStdString();
    EXPECT_EQ(dialog.resend_button()->text(), "Fehlgeschlagene erneut senden");
    ASSERT_FALSE(dialog.resend_button()->isHidden());

    VirtualTag fresh({"--tags", "1"});
    ASSERT_TRUE(fresh.ready()) << fresh.problem();
    QTest::mouseClick(dialog.resend_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for_end(dialog));
    fresh.stop();
    EXPECT_EQ(dialog.heading()->text(), "Fertig: 3 gesendet, 0 fehlgeschlagen, 0 offen");
    EXPECT_EQ(bitmap_of(fresh.stack_tag(1)), expected_bitmap(2));
    EXPECT_TRUE(dialog.unsent().empty());
    EXPECT_EQ(dialog.runs(), 2);

    // One log for both runs: row 2's second try is counted as its second attempt.
    const auto lines = read_log(log());
    ASSERT_EQ(lines.size(), 4u);
    std::vector<std::tuple<std::size_t, int, std::string>> row2;
    for (const LogLine& l : lines)
        if (l.row == 2) row2.emplace_back(l.row, l.attempt, l.status);
    EXPECT_EQ(row2,
              (std::vector<std::tuple<std::size_t, int, std::string>>{{2, 1, "fehlgeschlagen"}, {2, 2, "gesendet"}}));
}

// Esc while a tag is being written cancels the series as "Abbrechen" does: the transfer under way
// ends, and the dialog stays with the summary of the rows sent and left, so they can still go out.
// While it cancels, its heading stays clear of the reader's line.
TEST_F(SeriesDialogOverPcsc, EscapeCancelsIntoTheSummaryWithTheRowsLeft) {
    VirtualTag stack({"--tags", "3"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    test::WindowFixture w;
    // Row 1 is held on its way, so the key comes while it is being written.
    SeriesDialog* d = open_series_dialog(w.app.get(), w.dialogs, held_request({1, 2, 3}));
    ASSERT_NE(d, nullptr);
    const QPointer<SeriesDialog> alive(d);
    EXPECT_EQ(QApplication::activeModalWidget(), d);
    ASSERT_TRUE(wait_until_held());
    ASSERT_TRUE(
        test::wait_until([&] { return d->reader_status(test::VIRTUAL_READER).startsWith("sendet Zeile 1"); }, 60000));
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->cancel_button()->text(), "Wird abgebrochen…");
    EXPECT_EQ(d->heading()->text(), "Abbruch: laufende Übertragungen werden noch beendet…");
    QApplication::processEvents();
    auto* reader_line = d->findChild<QWidget*>("series_reader");
    ASSERT_NE(reader_line, nullptr);
    const QRect heading = d->heading()->geometry();
    EXPECT_LE(heading.bottom(), reader_line->mapTo(d, QPoint(0, 0)).y()) << "the heading covers the reader";
    // On one line, and nothing of it cut off.
    EXPECT_LE(d->heading()->sizeHint().height(), heading.height());
    EXPECT_LE(d->heading()->sizeHint().width(), heading.width());
    EXPECT_FALSE(d->heading()->wordWrap());

    let_go();
    ASSERT_TRUE(wait_for_end(*d));
    // Time enough to close by itself, which it must not.
    test::wait_until([] { return false; }, 300);
    ASSERT_TRUE(alive);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->heading()->text(), "Abgebrochen: 1 gesendet, 0 fehlgeschlagen, 2 offen");
    EXPECT_EQ(d->summary_label()->text(), "2 Zeilen sind nicht gesendet:");
    EXPECT_EQ(list_texts(d->failed_list()),
              (std::vector<QString>{"Zeile 2: nicht gesendet (abgebrochen)", "Zeile 3: nicht gesendet (abgebrochen)"}));
    EXPECT_FALSE(d->resend_button()->isHidden());
    EXPECT_EQ(d->resend_button()->text(), "Restliche Zeilen senden");
    EXPECT_FALSE(d->close_button()->isHidden());
    EXPECT_LE(gap_between(d->heading(), d->counts_label()), LINE_GAP);
    EXPECT_TRUE(w.dialogs.calls.empty());
    const auto lines = read_log(log());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].row, 1u);
    EXPECT_EQ(lines[0].status, "gesendet");
    EXPECT_EQ(lines[1].status, "nicht gesendet");
    EXPECT_EQ(lines[2].status, "nicht gesendet");

    // Once the series has ended, Esc closes the dialog, and it goes.
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(test::wait_until([&] { return !alive; }));
    stack.stop();
    EXPECT_EQ(bitmap_of(stack.stack_tag(1)), expected_bitmap(1));
}

TEST_F(SeriesDialogOverPcsc, CardButtonSendsTheWindowsLayoutWithTheLogInTheDocumentsFolder) {
    const test::TempDir documents;
    const test::DocumentsFolder user_documents(documents / "Dokumente");
    test::write_text_file(dir / "eine.csv", "Artikel;Preis\nÄpfel;1,99 €\n");
    VirtualTag stack({"--tags", "1"});
    ASSERT_TRUE(stack.ready()) << stack.problem();

    test::WindowFixture w;
    w.app->files().load_layout_from((dir / "layout.vellora").string());
    ASSERT_TRUE(w.app->core().attach_table_from((dir / "eine.csv").string()));
    // The button opens the dialog on the choice of way and returns; "Starten" begins today's way,
    // and the series runs while the window's loop does.
    QTest::mouseClick(w.app->findChild<QPushButton*>("btn_send_series"), Qt::LeftButton);
    const QPointer<SeriesDialog> d = dynamic_cast<SeriesDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->running());
    EXPECT_TRUE(d->new_tags_choice()->isChecked());
    EXPECT_EQ(d->heading()->text(), "Neue Tags beschreiben");
    QTest::mouseClick(d->start_button(), Qt::LeftButton);
    EXPECT_TRUE(d->running());
    ASSERT_TRUE(wait_for_end(*d));
    const QString heading = d->heading()->text();
    QTest::mouseClick(d->close_button(), Qt::LeftButton);
    EXPECT_TRUE(test::wait_until([&] { return !d; }));
    stack.stop();

    EXPECT_EQ(heading, "Fertig: 1 gesendet, 0 fehlgeschlagen, 0 offen");
    EXPECT_EQ(bitmap_of(stack.stack_tag(1)), expected_bitmap(1));  // row 1 of both tables is "Äpfel"
    std::vector<std::filesystem::path> logs;
    for (const auto& e : std::filesystem::directory_iterator(documents / "Dokumente")) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].filename().string().rfind("Vellora-Serie eine ", 0), 0u) << logs[0];
    const auto lines = read_log(logs[0]);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, "gesendet");
    // The window's document is still the template.
    EXPECT_EQ(w.app->core().document().objects.at(0).value("text", ""), "{Artikel} {Zeile}");
}

// The rows chosen on the card ("Zeilen") are the series: a cancel leaves the chosen rows not yet
// tried, "Restliche Zeilen senden" sends just those, and the log names no other row.
TEST_F(SeriesDialogOverPcsc, ChosenRowsFromTheCardEndInTheSummaryAndTheRestGoOut) {
    const test::TempDir documents;
    const test::DocumentsFolder user_documents(documents.path());
    // The first tag holds its eleventh data frame until the test lets it go, so the key surely
    // comes while row 1 is being written.
    VirtualTag stack({"--tags", "3", "--hold-after", "10"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    test::WindowFixture w;
    w.app->files().load_layout_from((dir / "layout.vellora").string());
    ASSERT_TRUE(w.app->core().attach_table_from((dir / "daten.csv").string()));
    QApplication::processEvents();
    QTest::keyClicks(w.app->findChild<SeriesCard*>("series_card")->choice_entry(), "4, 1-2");
    QTest::mouseClick(w.app->findChild<QPushButton*>("btn_send_series"), Qt::LeftButton);
    const QPointer<SeriesDialog> d = dynamic_cast<SeriesDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->counts().left, 3u);
    QTest::mouseClick(d->start_button(), Qt::LeftButton);
    // Esc while the first chosen row is on its way.
    ASSERT_TRUE(stack.wait_held(1));
    ASSERT_TRUE(
        test::wait_until([&] { return d->reader_status(test::VIRTUAL_READER).startsWith("sendet Zeile 1"); }, 60000));
    QTest::keyClick(d, Qt::Key_Escape);
    stack.release(1);
    ASSERT_TRUE(wait_for_end(*d));
    EXPECT_EQ(d->heading()->text(), "Abgebrochen: 1 gesendet, 0 fehlgeschlagen, 2 offen");
    EXPECT_EQ(list_texts(d->failed_list()),
              (std::vector<QString>{"Zeile 2: nicht gesendet (abgebrochen)", "Zeile 4: nicht gesendet (abgebrochen)"}));
    ASSERT_EQ(d->resend_button()->text(), "Restliche Zeilen senden");

    QTest::mouseClick(d->resend_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for_end(*d));
    EXPECT_EQ(d->heading()->text(), "Fertig: 3 gesendet, 0 fehlgeschlagen, 0 offen");
    EXPECT_TRUE(d->resend_button()->isHidden());
    QTest::mouseClick(d->close_button(), Qt::LeftButton);
    EXPECT_TRUE(test::wait_until([&] { return !d; }));
    stack.stop();
    const std::size_t sent[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bitmap_of(stack.stack_tag(i + 1)), expected_bitmap(sent[i])) << i;

    std::vector<std::filesystem::path> logs;
    for (const auto& e : std::filesystem::directory_iterator(documents.path())) logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);
    std::vector<std::pair<std::size_t, std::string>> rows;
    for (const LogLine& l : read_log(logs[0])) rows.emplace_back(l.row, l.status);
    EXPECT_EQ(rows,
              (std::vector<std::pair<std::size_t, std::string>>{{1, "gesendet"}, {2, "gesendet"}, {4, "gesendet"}}));
}

// Refusals come before the dialog and before any reader is asked.
TEST(SeriesDialogRefusal, MissingFieldsAndEmptyTablesGetTheirErrorAndNoDialog) {
    test::WindowFixture w;
    Document doc;
    Record text = nlohmann::ordered_json::object();
    text["id"] = "0000aaaa";
    text["type"] = "text";
    text["text"] = "{Preis}";
    doc.add(std::move(text));
    Table with_name = make_table({{"Name"}, {"Äpfel"}});
    Table with_price;  // the names, and no row under them
    with_price.columns = {"Preis"};
    const struct {
        Table table;
        std::vector<std::size_t> rows;
        std::string error_part;
    } cases[] = {
        {with_name, {1}, "Preis"},
        {with_price, {}, "Die Tabelle hat keine Zeilen"},
    };
    for (const auto& c : cases) {
        w.dialogs.calls.clear();
        SeriesRequest req;
        req.document = doc;
        req.table = std::make_shared<const Table>(c.table);
        req.rows = c.rows;
        EXPECT_EQ(open_series_dialog(w.app.get(), w.dialogs, req), nullptr);
        ASSERT_EQ(w.dialogs.calls.size(), 1u) << c.error_part;
        EXPECT_EQ(w.dialogs.calls[0].title, "Fehler");
        EXPECT_NE(w.dialogs.calls[0].text.find(c.error_part), std::string::npos) << w.dialogs.calls[0].text;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Out of memory for the copies a series works on: the shared German text, and no dialog.
TEST(SeriesDialogRefusal, OutOfMemoryIsSaidInGerman) {
    test::WindowFixture w;
    Record text = nlohmann::ordered_json::object();
    text["id"] = "0000aaaa";
    text["type"] = "text";
    text["text"] = "{Name}";
    text["notiz"] = std::string(16 << 20, 'x');  // kept by the layout, drawn nowhere
    w.app->core().add_object(std::move(text));
    w.app->core().attach_table(make_table({{"Name"}, {"Äpfel"}}));
    w.dialogs.calls.clear();
    {
        const test::AllocationCap cap(8 << 20);
        QTest::mouseClick(w.app->findChild<QPushButton*>("btn_send_series"), Qt::LeftButton);
    }
    ASSERT_EQ(w.dialogs.calls.size(), 1u);
    EXPECT_EQ(w.dialogs.calls[0].title, "Fehler");
    EXPECT_EQ(w.dialogs.calls[0].text, "Nicht genügend Arbeitsspeicher.");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(SeriesDialogLog, NamedAfterTheTableAndNeverOverAnEarlierLog) {
    test::TempDir dir;
    Table table = make_table({{"Name"}, {"x"}});
    table.source = "/irgendwo/Preise Juni.csv";
    const QString folder = QString::fromStdString((dir / "Dokumente").string());
    const std::string first = default_series_log_path(table, folder);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Dokumente"));
    EXPECT_EQ(std::filesystem::path(first).parent_path(), dir / "Dokumente");
    const QRegularExpression name("^Vellora-Serie Preise Juni \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.csv$");
    EXPECT_TRUE(name.match(QString::fromStdString(std::filesystem::path(first).filename().string())).hasMatch())
        << first;
    test::write_text_file(first, "alt");
    const std::string second = default_series_log_path(table, folder);
    EXPECT_NE(second, first);
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_EQ(test::read_text_file(first), "alt");
}

// ---- updating the tags the memory knows ------------------------------------------------------

const char* kShelfLayout = R"({"format": "vellora-layout", "version": 1,
  "object_order": ["0000c0de", "0000beef"], "objects": [
  {"id": "0000c0de", "type": "text", "text": "{Artikel}", "x": 5, "y": 10, "font_size": 30},
  {"id": "0000beef", "type": "text", "text": "{Preis}", "x": 5, "y": 70, "font_size": 40}]})";

// Six articles with their EAN; `changed` (from 1) get a new price, `dropped` are left out.
std::string shelf_table(const std::vector<int>& changed = {}, const std::vector<int>& dropped = {}) {
    return test::shelf_table(6, changed, dropped);
}

using test::virtual_tag_uid;

// The shelf layout and its tables in a folder, the tag memory a SQLite file there.
class SeriesUpdateOverPcsc : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string problem = test::ensure_pcscd();
        ASSERT_TRUE(problem.empty()) << problem;
        test::write_text_file(dir / "regal.vellora", kShelfLayout);
        memory = parse_store_location((dir / "tags.sqlite").string());
    }

    // A series of `way` over the table in `table_file`, recorded in the memory.
    SeriesRequest request(const std::string& table_file, SeriesWay way, std::vector<std::size_t> rows = {},
                          bool real_waits = false) const {
        SeriesRequest req;
        req.document = load_layout_file((dir / "regal.vellora").string());
        req.table = std::make_shared<const Table>(load_table((dir / table_file).string()));
        req.rows = rows.empty() ? all_rows(*req.table) : std::move(rows);
        req.log_path = (dir / "protokoll.csv").string();
        if (!real_waits) req.sleep = [](double) {};
        req.way = way;
        req.icon_dir = QString(VELLORA_SOURCE_DIR) + "/Icons";
        req.store = memory;
        req.key_col = key_column(*req.table);
        SeriesSource source;
        source.layout_name = "regal.vellora";
        source.table = req.table.get();  // the request's table lives as long as the dialog
        source.key_col = req.key_col;
        req.journal = store_journal(memory, source);
        return req;
    }

    // The first series: `tags` fresh tags get rows 1 to `tags` of the first table.
    void write_first_series(int tags) {
        test::write_text_file(dir / "artikel.csv", shelf_table());
        VirtualTag stack({"--tags", std::to_string(tags)});
        ASSERT_TRUE(stack.ready()) << stack.problem();
        std::vector<std::size_t> rows;
        for (int i = 1; i <= tags; ++i) rows.push_back(static_cast<std::size_t>(i));
        SeriesDialog first(request("artikel.csv", SeriesWay::NewTags, rows), nullptr);
        first.start();
        ASSERT_TRUE(test::wait_until([&] { return !first.running(); }, 90000));
        stack.stop();
        ASSERT_EQ(first.counts().sent, static_cast<std::size_t>(tags));
    }

    // What vellora-cli draws for each row of a table: dir/<stem>-<row>.bin.
    void draw_rows(const std::string& table_file) const {
        const std::string stem = std::filesystem::path(table_file).stem().string();
        const auto r = test::run_command(test::cli("bitmap " + test::shell_quote((dir / "regal.vellora").string()) +
                                                   " " + test::shell_quote((dir / (stem + "-{Zeile}.bin")).string()) +
                                                   " --data " + test::shell_quote((dir / table_file).string())));
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    std::string drawn(const std::string& stem, std::size_t row) const {
        return test::read_text_file(dir / (stem + "-" + std::to_string(row) + ".bin"));
    }

    test::VirtualReaderLock lock;
    test::TempDir dir;
    StoreLocation memory;
};

// Two prices change and an article goes; the six tags come back shuffled. The dialog lists the
// outdated tags before the start and counts them down, shows on the reader the article of the
// tag being written, writes exactly the two changed tags and reports the others.
TEST_F(SeriesUpdateOverPcsc, ShuffledTagsGetExactlyTheChangedLabelsAndTheListCountsDown) {
    write_first_series(6);
    test::write_text_file(dir / "neu.csv", shelf_table({2, 5}, {4}));
    draw_rows("neu.csv");

    // What the window's timer saw; each transfer waits at its tenth frame until the window has
    // shown its article, the second also until the list has counted down to it, so both were seen
    // however slowly the window got to look.
    std::atomic<std::size_t> articles_shown{0};
    std::atomic<bool> one_left_shown{false};
    std::atomic<int> transfers{0};
    test::WindowFixture w;
    SeriesRequest req = request("neu.csv", SeriesWay::UpdateTags, {}, true);
    req.sleep = [&](double seconds) {
        real_sleep(seconds);
        thread_local int frame_waits = 0;
        if (seconds != FRAME_WAIT || ++frame_waits % 74 != 10) return;
        const int n = ++transfers;
        hold_until([&] { return articles_shown >= static_cast<std::size_t>(n) && (n < 2 || one_left_shown); });
    };
    req.choose_way = true;
    SeriesDialog* d = open_series_dialog(w.app.get(), w.dialogs, req);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->running());
    EXPECT_TRUE(d->update_choice()->isChecked());
    // Before the start: the memory against the new table, read on a worker.
    ASSERT_TRUE(test::wait_until([&] { return d->start_button()->isEnabled(); }, 30000))
        << d->outdated_label()->text().toStdString();
    EXPECT_EQ(d->outdated_label()->text(), "Noch 2 Tags veraltet: Birnen, Milch");

    // Tags 1, 3, 6 show what they should, tag 4's article is gone; the changed ones come last.
    const std::vector<int> order{3, 4, 1, 6, 5, 2};
    std::string uids;
    for (int n : order) uids += (uids.empty() ? "" : ",") + virtual_tag_uid(n);
    VirtualTag stack({"--tags", "6", "--uid", uids, "--leave-unwritten"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    std::set<QString> outdated_seen, articles_seen;
    QTimer look(w.app.get());
    QObject::connect(&look, &QTimer::timeout, w.app.get(), [&] {
        outdated_seen.insert(d->outdated_label()->text());
        if (d->reader_status(test::VIRTUAL_READER).startsWith("sendet") &&
            !d->reader_article(test::VIRTUAL_READER).isEmpty())
            articles_seen.insert(d->reader_article(test::VIRTUAL_READER));
        articles_shown = articles_seen.size();
        one_left_shown = outdated_seen.count("Noch 1 Tag veraltet: Birnen") > 0;
    });
    look.start(20);
    QTest::mouseClick(d->start_button(), Qt::LeftButton);
    EXPECT_TRUE(d->running());
    EXPECT_FALSE(d->update_choice()->isVisible());  // the way is fixed once it runs
    ASSERT_TRUE(test::wait_until([&] { return !d->running(); }, 120000));
    look.stop();
    stack.stop();

    EXPECT_EQ(d->heading()->text(), "Fertig: 2 gesendet, 0 fehlgeschlagen, 0 offen");
    EXPECT_EQ(d->summary_label()->text(), "Alle veralteten Tags sind aktualisiert.");
    EXPECT_EQ(d->outdated_label()->text(), "Keine Tags veraltet");
    EXPECT_LE(gap_between(d->outdated_label(), d->counts_label()), LINE_GAP);
    EXPECT_TRUE(outdated_seen.count("Noch 1 Tag veraltet: Birnen")) << outdated_seen.size();
    // Row 2 of the new table is Birnen, row 4 Milch (Brot went).
    EXPECT_EQ(articles_seen, (std::set<QString>{"4000000000012 – Birnen, 2,49 €", "4000000000015 – Milch, 5,49 €"}));
    const std::map<int, std::size_t> new_row{{2, 2}, {5, 4}};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int tag = order[i];
        const Bytes got = stack.stack_tag(static_cast<int>(i) + 1).bitmap;
        if (new_row.count(tag)) EXPECT_EQ(std::string(got.begin(), got.end()), drawn("neu", new_row.at(tag))) << tag;
        else EXPECT_TRUE(got.empty()) << "tag " << tag << " was written";
    }
    const std::vector<QString> reported = list_texts(d->reported_list());
    for (int n : {1, 3, 6})
        EXPECT_TRUE(std::count(
            reported.begin(), reported.end(),
            QString::fromStdString("Virtual PCD 00 00: Tag " + virtual_tag_uid(n) + " aktuell, nicht geschrieben")))
            << n;
    EXPECT_TRUE(std::count(reported.begin(), reported.end(),
                           QString::fromStdString("Virtual PCD 00 00: Tag " + virtual_tag_uid(4) +
                                                  " nicht mehr in der Tabelle (Schlüssel „4000000000014“), "
                                                  "nicht geschrieben")));
    EXPECT_EQ(reported.size(), 4u);
    QTest::mouseClick(d->close_button(), Qt::LeftButton);
}

// A tag the memory does not know is reported, and the dialog offers it for the first row that no
// tag holds yet: taken, it gets that row's label and is remembered with the row's key.
TEST_F(SeriesUpdateOverPcsc, UnknownTagIsOfferedForTheNextRowWithoutATag) {
    write_first_series(2);  // rows 3 to 6 have no tag yet
    test::write_text_file(dir / "neu.csv", shelf_table({2}));
    draw_rows("neu.csv");
    const std::string stranger = "04564C00000099";
    VirtualTag stack({"--tags", "2", "--uid", stranger + "," + virtual_tag_uid(2)});
    ASSERT_TRUE(stack.ready()) << stack.problem();

    test::WindowFixture w;
    SeriesDialog d(request("neu.csv", SeriesWay::UpdateTags), w.app.get());
    d.open();
    d.start();
    EXPECT_EQ(d.outdated_label()->text(), "Noch 1 Tag veraltet: Birnen");
    ASSERT_TRUE(test::wait_until([&] { return d.reader_offer(test::VIRTUAL_READER) != nullptr; }, 60000));
    QPushButton* offer = d.reader_offer(test::VIRTUAL_READER);
    EXPECT_EQ(offer->text(), "Für Zeile 3 verwenden");
    EXPECT_EQ(offer->toolTip(), "Diesen unbekannten Tag mit Zeile 3 beschreiben: 4000000000013 – Käse, 3,99 €");
    EXPECT_FALSE(offer->icon().isNull());
    EXPECT_EQ(d.reader_note(test::VIRTUAL_READER),
              QString::fromStdString("Tag " + stranger + " unbekannt, nicht geschrieben"));
    EXPECT_EQ(list_texts(d.reported_list()),
              (std::vector<QString>{
                  QString::fromStdString("Virtual PCD 00 00: Tag " + stranger + " unbekannt, nicht geschrieben")}));
    QTest::mouseClick(offer, Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return !d.running(); }, 60000));
    stack.stop();

    EXPECT_EQ(d.heading()->text(), "Fertig: 2 gesendet, 0 fehlgeschlagen, 0 offen");
    EXPECT_EQ(d.outdated_label()->text(), "Keine Tags veraltet");
    const Bytes first = stack.stack_tag(1).bitmap, second = stack.stack_tag(2).bitmap;
    EXPECT_EQ(std::string(first.begin(), first.end()), drawn("neu", 3));
    EXPECT_EQ(std::string(second.begin(), second.end()), drawn("neu", 2));
    const auto remembered = TagStore::open(memory)->last_for_tag(stranger);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->key_value, "4000000000013");
    EXPECT_TRUE(content_known(*remembered));
}

// A tag without UID in a first series is written as before; its reader and the list say so.
TEST_F(SeriesUpdateOverPcsc, TagWithoutUidIsWrittenAndNoted) {
    test::write_text_file(dir / "artikel.csv", shelf_table());
    draw_rows("artikel.csv");
    VirtualTag stack({"--tags", "1", "--refuse-uid"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    test::WindowFixture w;
    SeriesDialog d(request("artikel.csv", SeriesWay::NewTags, {1}), w.app.get());
    d.open();
    d.start();
    ASSERT_TRUE(test::wait_until([&] { return !d.running(); }, 60000));
    stack.stop();
    EXPECT_EQ(d.heading()->text(), "Fertig: 1 gesendet, 0 fehlgeschlagen, 0 offen");
    const Bytes got = stack.stack_tag(1).bitmap;
    EXPECT_EQ(std::string(got.begin(), got.end()), drawn("artikel", 1));
    EXPECT_EQ(
        list_texts(d.reported_list()),
        (std::vector<QString>{"Virtual PCD 00 00: Tag ohne UID (Status 6A81), der Tag-Speicher kennt ihn nicht"}));
    EXPECT_TRUE(TagStore::open(memory)->tags().empty());
}

// The card's "Schlüssel": the default rule's column first, what it says of repeated keys, and the
// chosen column in the dialog, whose update way refuses keys that are not unique.
TEST(SeriesCardKey, DefaultColumnFindingsAndTheChosenColumnInTheDialog) {
    test::TempDir dir;
    test::write_text_file(dir / "regal.vellora", kShelfLayout);
    test::write_text_file(dir / "doppelt.csv",
                          "Artikel;Artikel-Nr.;Preis\nÄpfel;A1;1,99 €\nBirnen;A1;2,49 €\nKäse;;5,00 €\n");
    test::WindowFixture w;
    w.app->files().load_layout_from((dir / "regal.vellora").string());
    ASSERT_TRUE(w.app->core().attach_table_from((dir / "doppelt.csv").string()));
    auto* combo = w.app->findChild<QComboBox*>("series_key_combo");
    auto* label = w.app->findChild<QLabel*>("series_key_label");
    ASSERT_TRUE(combo && label);
    EXPECT_EQ(combo->currentText(), "Artikel-Nr.");
    EXPECT_EQ(label->text(), "2 Zeilen unklar");
    EXPECT_NE(label->toolTip().indexOf("Schlüssel „A1“ steht auch in Zeile 1"), -1) << label->toolTip().toStdString();

    // The series' check names the key's findings as warnings of their rows.
    w.dialogs.check_choices.push_back(Dialogs::CheckChoice::all);
    QTest::mouseClick(w.app->findChild<QPushButton*>("btn_send_series"), Qt::LeftButton);
    ASSERT_EQ(w.dialogs.calls.size(), 1u);
    EXPECT_EQ(w.dialogs.calls[0].kind, "check");
    EXPECT_NE(w.dialogs.calls[0].text.find("Zeile 2, {Artikel-Nr.}: Warnung: Schlüssel „A1“ steht auch in Zeile 1"),
              std::string::npos)
        << w.dialogs.calls[0].text;
    QPointer<SeriesDialog> d = dynamic_cast<SeriesDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLabel*>("series_key")->text(), "Schlüssel: Spalte „Artikel-Nr.“");
    EXPECT_FALSE(d->start_button()->icon().isNull());
    d->update_choice()->click();
    EXPECT_EQ(d->outdated_label()->text(),
              "Die Schlüssel der Spalte „Artikel-Nr.“ sind nicht eindeutig: so lässt sich kein Tag seiner Zeile "
              "zuordnen");
    EXPECT_FALSE(d->start_button()->isEnabled());
    d->new_tags_choice()->click();
    EXPECT_TRUE(d->start_button()->isEnabled());
    QTest::mouseClick(d->cancel_button(), Qt::LeftButton);  // nothing begun: the dialog goes
    EXPECT_TRUE(test::wait_until([&] { return !d; }));

    // Another column: clean keys, and the dialog uses it.
    combo->setCurrentIndex(0);
    emit combo->activated(0);
    EXPECT_EQ(w.app->core().key_choice(), "Artikel");
    EXPECT_EQ(label->text(), "eindeutig");
    w.dialogs.calls.clear();
    QTest::mouseClick(w.app->findChild<QPushButton*>("btn_send_series"), Qt::LeftButton);
    EXPECT_TRUE(w.dialogs.calls.empty());
    d = dynamic_cast<SeriesDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->findChild<QLabel*>("series_key")->text(), "Schlüssel: Spalte „Artikel“");
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(test::wait_until([&] { return !d; }));

    // Another table starts with the default rule again.
    test::write_text_file(dir / "ean.csv", "Artikel;EAN;Preis\nÄpfel;4000000000011;1,99 €\n");
    ASSERT_TRUE(w.app->core().attach_table_from((dir / "ean.csv").string()));
    EXPECT_EQ(combo->currentText(), "EAN");
    EXPECT_EQ(w.app->core().key_col(), 1u);
}

}  // namespace
}  // namespace vellora
