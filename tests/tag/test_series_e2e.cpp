// A series through the real pcscd: vpcd's two virtual readers, each with a stack of virtual tags.
// The first test runs the real waits of every transfer; the fault tests skip them (the waits are
// counted in the scripted tests), so the shared reader is not held long.
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "document/document.h"
#include "render/render.h"
#include "support/test_support.h"
#include "support/virtual_tag_harness.h"
#include "tag/series_sender.h"
#include "tag/series_text.h"

namespace vellora {
namespace {

using test::TagRecord;
using test::VirtualTag;

// Each row's own picture: its number in large type, so a row sent to the wrong tag shows.
Bytes row_bitmap(std::size_t row) {
    Document doc;
    Record text = nlohmann::ordered_json::object();
    text["id"] = "0000aaaa";
    text["type"] = "text";
    text["text"] = "Zeile " + std::to_string(row);
    text["x"] = 10;
    text["y"] = 20;
    text["font_size"] = 48;
    doc.add(std::move(text));
    return image_to_display_bitmap(build_current_image(doc));
}

class SeriesOverPcsc : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string problem = test::ensure_pcscd();
        ASSERT_TRUE(problem.empty()) << problem;
    }
    static SeriesOptions quick() {
        SeriesOptions o;
        o.sleep = [](double) {};
        return o;
    }
    // Runs the series to its end (or cancels it after `cancel_after_sent` sent rows).
    static void run(SeriesSender& sender, std::optional<std::size_t> cancel_after_sent = std::nullopt) {
        if (cancel_after_sent)
            sender.on_event = [&, n = *cancel_after_sent](const SeriesEvent& e) {
                if (e.kind == SeriesEvent::Kind::Sent && sender.counts().sent >= n) sender.cancel();
            };
        sender.start();
        // A give-up budget only: a hanging series fails here instead of blocking the reader.
        ASSERT_TRUE(sender.wait_for(std::chrono::seconds(90)));
    }

    test::VirtualReaderLock lock;
};

std::vector<SeriesAttempt> sent_on(const std::vector<SeriesAttempt>& attempts, const std::string& reader) {
    std::vector<SeriesAttempt> out;
    for (const SeriesAttempt& a : attempts)
        if (a.reader == reader && a.sent) out.push_back(a);
    return out;
}

TEST_F(SeriesOverPcsc, TwoReadersWriteEveryRowOnceAtTheSameTime) {
    // The first tag of each reader holds its second data frame until the other one holds its
    // own: only readers that work at the same time get both there.
    VirtualTag first({"--tags", "3", "--hold-after", "1"});
    VirtualTag second({"--tags", "3", "--hold-after", "1", "--port", std::to_string(test::SECOND_VIRTUAL_PORT)},
                      test::SECOND_VIRTUAL_READER);
    ASSERT_TRUE(first.ready()) << first.problem();
    ASSERT_TRUE(second.ready()) << second.problem();

    SeriesOptions options;  // the real waits
    options.readers = {test::VIRTUAL_READER, test::SECOND_VIRTUAL_READER};
    SeriesSender sender({1, 2, 3, 4, 5, 6}, row_bitmap, options);
    sender.start();
    const bool both_held = first.wait_held(1) && second.wait_held(1);
    first.release(1);
    second.release(1);
    EXPECT_TRUE(both_held) << "the readers did not work at the same time";
    // A give-up budget only: a hanging series fails here instead of blocking the reader.
    ASSERT_TRUE(sender.wait_for(std::chrono::seconds(90)));
    first.stop();
    second.stop();

    const SeriesSummary summary = sender.summary();
    EXPECT_EQ(summary.counts.sent, 6u);
    EXPECT_EQ(summary.counts.failed + summary.counts.left, 0u);
    const std::vector<SeriesAttempt> attempts = sender.attempts();
    ASSERT_EQ(attempts.size(), 6u);
    std::vector<std::size_t> rows;
    for (const auto& a : attempts) rows.push_back(a.row);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));

    // Each reader's tags hold, in their order, the bitmaps of the rows the log gives that reader.
    for (auto [tag, reader] : {std::pair{&first, test::VIRTUAL_READER}, {&second, test::SECOND_VIRTUAL_READER}}) {
        const auto mine = sent_on(attempts, reader);
        ASSERT_EQ(mine.size(), 3u) << reader;
        for (int i = 0; i < 3; ++i) {
            const TagRecord rec = tag->stack_tag(i + 1);
            EXPECT_EQ(rec.summary.value("headers", -1), 1) << reader << " tag " << i + 1;
            EXPECT_EQ(rec.bitmap, row_bitmap(mine[i].row)) << reader << " tag " << i + 1;
        }
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end(), [](auto& a, auto& b) { return a.row < b.row; }));
    }

    // Both readers were at work at the same time: their first transfers overlap.
    const auto a = sent_on(attempts, test::VIRTUAL_READER).front();
    const auto b = sent_on(attempts, test::SECOND_VIRTUAL_READER).front();
    EXPECT_LT(std::max(a.start, b.start), std::min(a.end, b.end));

    // The held first transfers took as long as the other reader needed to get there.
    double beyond = 0;
    for (const auto& t : attempts) {
        ASSERT_TRUE(t.last_frame);
        if (t.row == a.row || t.row == b.row) continue;
        beyond = std::max(beyond, std::chrono::duration<double>(*t.last_frame - t.arrived).count() - 2.65);
    }
    std::printf("[ timing ] series over two readers: at most %.0f ms per tag beyond the fixed waits\n", beyond * 1000);
}

TEST_F(SeriesOverPcsc, PulledTagRetriesItsRowOnTheNextTag) {
    VirtualTag stack({"--tags", "2", "--drop-after", "10", "--drop-tag", "1"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    SeriesSender sender({7}, row_bitmap, quick());
    run(sender);
    stack.stop();

    const auto attempts = sender.attempts();
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_FALSE(attempts[0].sent);
    EXPECT_FALSE(attempts[0].error.empty());
    EXPECT_TRUE(attempts[1].sent);
    EXPECT_EQ(attempts[1].attempt, 2);
    EXPECT_EQ(stack.stack_tag(1).bitmap.size(), 640u);
    EXPECT_EQ(stack.stack_tag(2).bitmap, row_bitmap(7));
    const std::string log = series_log_csv(sender);
    EXPECT_NE(log.find("\r\n7;1;Virtual PCD 00 00;fehlgeschlagen;"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n7;2;Virtual PCD 00 00;gesendet;"), std::string::npos) << log;
}

TEST_F(SeriesOverPcsc, ErrorStatusesStillCountAsSentAndAreLogged) {
    VirtualTag stack({"--tags", "1", "--status", "6A80"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    SeriesSender sender({1}, row_bitmap, quick());
    run(sender);
    stack.stop();
    const auto attempts = sender.attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_TRUE(attempts[0].sent);
    EXPECT_EQ(attempts[0].answer, "6A80");
    EXPECT_EQ(stack.stack_tag(1).bitmap, row_bitmap(1));
}

TEST_F(SeriesOverPcsc, CancelMarksOnlyWhatReachedATag) {
    VirtualTag stack({"--tags", "3"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    SeriesSender sender({1, 2, 3}, row_bitmap, quick());
    run(sender, 1);
    stack.stop();
    const SeriesSummary s = sender.summary();
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(s.counts.sent, 1u);
    EXPECT_EQ(s.left, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(stack.stack_tag(1).bitmap, row_bitmap(1));
    EXPECT_TRUE(stack.stack_tag(2).bitmap.empty());
}

}  // namespace
}  // namespace vellora

#ifdef VELLORA_HAVE_TABLES
namespace vellora {
namespace {

using test::cli;
using test::run_command;
using test::shell_quote;

class SeriesCli : public SeriesOverPcsc {
protected:
    void SetUp() override {
        SeriesOverPcsc::SetUp();
        test::write_text_file(dir / "layout.vellora", R"({"format": "vellora-layout", "version": 1,
          "object_order": ["0000c0de"], "objects": [{"id": "0000c0de", "type": "text", "text": "{Artikel} {Zeile}",
          "x": 5, "y": 30, "font_size": 40}]})");
        test::write_text_file(dir / "daten.csv", "Artikel;Preis\nÄpfel;1,99 €\nBirnen;2,49 €\nKäse;5,00 €\n");
    }
    std::string layout() const { return shell_quote((dir / "layout.vellora").string()); }
    std::string table() const { return shell_quote((dir / "daten.csv").string()); }
    test::TempDir dir;
};

TEST_F(SeriesCli, SendsTheChosenRowsAndWritesTheLog) {
    ASSERT_EQ(run_command(
                  cli("bitmap " + layout() + " " + shell_quote((dir / "{Zeile}.bin").string()) + " --data " + table()))
                  .exit_code,
              0);
    VirtualTag stack({"--tags", "2"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    const auto log = dir / "protokoll.csv";
    const auto r = run_command(cli("send " + layout() + " --data " + table() + " --rows 2-3 --reader " +
                                   shell_quote(test::VIRTUAL_READER) + " --log " + shell_quote(log.string())));
    stack.stop();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Virtual PCD 00 00: Tag auflegen…\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Fertig: 2 gesendet, 0 fehlgeschlagen, 0 offen\n"), std::string::npos) << r.err;
    for (int i : {1, 2}) {
        const std::string expected = test::read_text_file(dir / (std::to_string(i + 1) + ".bin"));
        const Bytes got = stack.stack_tag(i).bitmap;
        EXPECT_EQ(std::string(got.begin(), got.end()), expected) << "tag " << i;
    }
    const std::string csv = test::read_text_file(log);
    EXPECT_EQ(
        csv.rfind("Zeile;Versuch;Reader;Status;Beginn;Ende;Antwort;Fehler;UID\r\n2;1;Virtual PCD 00 00;gesendet;", 0),
        0u)
        << csv;
    // Each tag of the stack has its own UID, and the log names it.
    EXPECT_NE(csv.find(";04564C00000001\r\n3;1;"), std::string::npos) << csv;
    EXPECT_NE(csv.find(";04564C00000002\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n3;1;Virtual PCD 00 00;gesendet;"), std::string::npos) << csv;
}

TEST_F(SeriesCli, InterruptEndsAfterTheTransferWithTheLogAndRowsLeft) {
    VirtualTag stack({"--tags", "1"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    const auto log = dir / "protokoll.csv";
    const auto err = shell_quote((dir / "stderr.txt").string());
    // Ctrl+C once the first tag's transfer has begun (it takes 3.65 s of waits). Not after a fixed
    // pause: a program started in the background of a shell ignores Ctrl+C until it installs its
    // own handler, and on a loaded machine that can take longer than any pause. The wait for the
    // line only guards against a hang.
    const auto r = run_command(
        "sh -c " +
        shell_quote(cli("send " + layout() + " --data " + table() + " --log " + shell_quote(log.string())) + " 2>" +
                    err + " & pid=$!; i=0; until grep -q 'sende Zeile 1' " + err +
                    " || [ $i -ge 1800 ]; do sleep 0.1; i=$((i+1)); done; kill -INT $pid; wait $pid; s=$?; cat " + err +
                    " >&2; exit $s"));
    stack.stop();
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("Abgebrochen: 1 gesendet, 0 fehlgeschlagen, 2 offen\n"), std::string::npos) << r.err;
    const std::string csv = test::read_text_file(log);
    EXPECT_NE(csv.find("\r\n1;1;Virtual PCD 00 00;gesendet;"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\n2;0;;nicht gesendet;;;;;\r\n3;0;;nicht gesendet;;;;;\r\n"), std::string::npos) << csv;
}

TEST_F(SeriesCli, BadInputIsReportedBeforeAnyTagIsTouched) {
    const struct {
        std::string args;
        int code;
        std::string error;
    } cases[] = {
        {"--rows 3-9", 1, "Die Tabelle hat nur 3 Zeilen, angegeben ist \"3-9\"\n"},
        {"--rows 5-2", 1, "Ungültige Zeilenangabe \"5-2\": erwartet wird VON-BIS, zum Beispiel 5-20\n"},
        // A reader that is not there is named with those that are.
        {"--reader Nirgendwo", 1,
         "Kein Reader „Nirgendwo“ gefunden. Angeschlossen: „Virtual PCD 00 00“, „Virtual PCD 00 01“, "
         "„Virtual PCD B 00 00“, „Virtual PCD B 00 01“.\n"},
        {"--log", 2, ""},
    };
    for (const auto& c : cases) {
        const auto r = run_command(cli("send " + layout() + " --data " + table() + " " + c.args));
        EXPECT_EQ(r.exit_code, c.code) << c.args;
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, c.error) << c.args;
        }
    }
    test::write_text_file(dir / "fremd.csv", "Name\nx\n");
    const auto r = run_command(cli("send " + layout() + " --data " + shell_quote((dir / "fremd.csv").string())));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Artikel"), std::string::npos) << r.err;
}

// A log that cannot be written was reported only after the run, and its record was lost.
TEST_F(SeriesCli, LogThatCannotBeWrittenIsRefusedBeforeTheFirstTag) {
    VirtualTag stack({"--tags", "1"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    std::filesystem::create_symlink("daten.csv", dir / "verweis.csv");
    const std::string layout_text = test::read_text_file(dir / "layout.vellora");
    const std::string table_text = test::read_text_file(dir / "daten.csv");
    const struct {
        std::string log, error;
    } cases[] = {
        {"fehlt/protokoll.csv", "kann nicht geschrieben werden: der Ordner existiert nicht."},
        {"", "kann nicht geschrieben werden: das ist ein Ordner."},
        // The series' own files would be lost under the log.
        {"layout.vellora", "ist das Layout der Serie; sie wird nicht überschrieben."},
        {"verweis.csv", "ist die Tabelle der Serie; sie wird nicht überschrieben."},
    };
    for (const auto& c : cases) {
        const std::string log = (dir / c.log).string();
        const auto r = run_command(cli("send " + layout() + " --data " + table() + " --log " + shell_quote(log)));
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.err, "Protokoll: Die Datei „" + log + "“ " + c.error + "\n");
    }
    stack.stop();
    EXPECT_TRUE(stack.stack_tag(1).bitmap.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "fehlt"));
    EXPECT_EQ(test::read_text_file(dir / "layout.vellora"), layout_text);
    EXPECT_EQ(test::read_text_file(dir / "daten.csv"), table_text);
}

}  // namespace
}  // namespace vellora
#endif
