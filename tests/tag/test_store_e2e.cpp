// The tag memory end to end: vellora-cli series through the real pcscd onto stacks of virtual
// tags with real UIDs, recorded in a SQLite file or on the test cluster's PostgreSQL server; then
// an update that writes only what changed, with the tags in shuffled order.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/postgres_harness.h"
#include "support/test_support.h"
#include "support/virtual_tag_harness.h"

namespace vellora {
namespace {

using test::cli;
using test::run_command;
using test::shell_quote;
using test::VirtualTag;

const char* kLayout = R"({"format": "vellora-layout", "version": 1,
  "object_order": ["0000c0de", "0000beef"], "objects": [
  {"id": "0000c0de", "type": "text", "text": "{Artikel}", "x": 5, "y": 10, "font_size": 30},
  {"id": "0000beef", "type": "text", "text": "{Preis}", "x": 5, "y": 70, "font_size": 40}]})";

// Ten articles; `changed` rows (from 1) get another price, `dropped` rows are left out.
std::string table_text(const std::vector<int>& changed = {}, const std::vector<int>& dropped = {}) {
    return test::shelf_table(10, changed, dropped);
}

using test::virtual_tag_uid;

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

enum class Backend { Sqlite, Postgres };

// The layout and the first table in a folder of their own; the store a SQLite file there or a
// fresh database on the test cluster.
class TagMemoryOverPcsc : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string problem = test::ensure_pcscd();
        ASSERT_TRUE(problem.empty()) << problem;
        test::write_text_file(dir / "regal.vellora", kLayout);
        test::write_text_file(dir / "artikel.csv", table_text());
        if (backend() == Backend::Sqlite) {
            store = (dir / "tags.sqlite").string();
        } else {
            ASSERT_EQ(test::ensure_postgres(), "");
            store = test::fresh_postgres_database();
            ASSERT_NE(store, "");
        }
    }
    virtual Backend backend() const { return Backend::Sqlite; }
    std::string path(const std::string& name) const { return shell_quote((dir / name).string()); }
    std::string with_store() const {
        return " --store " + shell_quote(store) + " --reader " + shell_quote(test::VIRTUAL_READER);
    }
    test::RunResult outdated(const std::string& table) const {
        return run_command(cli("tags --outdated " + path("regal.vellora") + " --data " + path(table) + " --store " +
                               shell_quote(store)));
    }

    test::VirtualReaderLock lock;
    test::TempDir dir;
    std::string store;
};

class TagMemoryBackends : public TagMemoryOverPcsc, public ::testing::WithParamInterface<Backend> {
protected:
    Backend backend() const override { return GetParam(); }
};

TEST_P(TagMemoryBackends, UpdateWritesExactlyTheChangedTagsInAnyOrder) {
    // 1. A first series writes ten tags, each remembered with its UID and key.
    {
        VirtualTag stack({"--tags", "10"});
        ASSERT_TRUE(stack.ready()) << stack.problem();
        const auto first =
            run_command(cli("send " + path("regal.vellora") + " --data " + path("artikel.csv") + with_store()));
        stack.stop();
        ASSERT_EQ(first.exit_code, 0) << first.err;
    }
    const auto listed = run_command(cli("tags --store " + shell_quote(store)));
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out.rfind("UID;Schlüssel;Layout;Zeit;Ergebnis\r\n", 0), 0u) << listed.out;
    for (int n = 1; n <= 10; ++n)
        EXPECT_NE(listed.out.find(virtual_tag_uid(n) + ";40000000000" + std::to_string(10 + n) + ";regal.vellora;"),
                  std::string::npos)
            << listed.out;
    EXPECT_EQ(count_of(listed.out, ";fertig\r\n"), 10);
    EXPECT_EQ(outdated("artikel.csv").exit_code, 0);

    // 2. Three prices change, one article goes.
    test::write_text_file(dir / "neu.csv", table_text({2, 5, 8}, {7}));
    const auto before = outdated("neu.csv");
    EXPECT_EQ(before.exit_code, 4) << before.err;
    EXPECT_EQ(count_of(before.out, ";veraltet\r\n"), 3) << before.out;
    for (int n : {2, 5, 8}) EXPECT_NE(before.out.find(virtual_tag_uid(n) + ";"), std::string::npos) << before.out;
    EXPECT_EQ(before.err, "Noch 3 Tags veraltet: Birnen, Milch, Honig\n");
    const std::string bins = (dir / "{Zeile}.bin").string();
    ASSERT_EQ(
        run_command(cli("bitmap " + path("regal.vellora") + " " + shell_quote(bins) + " --data " + path("neu.csv")))
            .exit_code,
        0);

    // 3. The tags come back in shuffled order; a changed one last, so every tag is seen before
    // the update has nothing left to do.
    const std::vector<int> order{3, 7, 1, 5, 10, 6, 2, 9, 4, 8};
    std::string uids;
    for (int n : order) uids += (uids.empty() ? "" : ",") + virtual_tag_uid(n);
    VirtualTag stack({"--tags", "10", "--uid", uids, "--leave-unwritten"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    const auto update =
        run_command(cli("send " + path("regal.vellora") + " --data " + path("neu.csv") + " --update" + with_store()));
    stack.stop();
    EXPECT_EQ(update.exit_code, 0) << update.err;
    // Row of each changed article in the new table (Eier, row 7, is gone).
    const std::map<int, int> new_row{{2, 2}, {5, 5}, {8, 7}};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int tag = order[i];
        const Bytes got = stack.stack_tag(static_cast<int>(i) + 1).bitmap;
        if (new_row.count(tag)) {
            const std::string expected = test::read_text_file(dir / (std::to_string(new_row.at(tag)) + ".bin"));
            EXPECT_EQ(std::string(got.begin(), got.end()), expected) << "tag " << tag;
        } else {
            EXPECT_TRUE(got.empty()) << "tag " << tag << " was written";
        }
    }
    EXPECT_EQ(count_of(update.err, " aktuell, nicht geschrieben\n"), 6) << update.err;
    EXPECT_EQ(count_of(update.err, " nicht mehr in der Tabelle (Schlüssel „4000000000017“), nicht geschrieben\n"), 1)
        << update.err;
    EXPECT_NE(update.err.find("Tag " + virtual_tag_uid(7) + " nicht mehr in der Tabelle"), std::string::npos)
        << update.err;
    EXPECT_NE(update.err.find("Noch 3 Tags veraltet: Birnen, Milch, Honig\n"), std::string::npos) << update.err;
    EXPECT_NE(update.err.find("Keine Tags veraltet\n"), std::string::npos) << update.err;

    // 4. Nothing outdated any more.
    const auto after = outdated("neu.csv");
    EXPECT_EQ(after.exit_code, 0) << after.out << after.err;
    EXPECT_EQ(after.err, "Keine Tags veraltet\n");
}

// A layout without fields, as a single send writes it.
std::string fixed_layout(const std::string& text) {
    return R"({"format": "vellora-layout", "version": 1, "object_order": ["0000f00d"], "objects": [
  {"id": "0000f00d", "type": "text", "text": ")" +
           text + R"(", "x": 5, "y": 30, "font_size": 40}]})";
}

// The single send is remembered like a tag of a series: listed with its layout, and outdated once
// that layout draws something else.
TEST_P(TagMemoryBackends, SingleSendIsRecordedAndAChangedLayoutMakesItOutdated) {
    test::write_text_file(dir / "angebot.vellora", fixed_layout("Angebot"));
    {
        VirtualTag tag;
        ASSERT_TRUE(tag.ready()) << tag.problem();
        const auto sent = run_command(cli("send " + path("angebot.vellora") + with_store()));
        const test::TagRecord rec = tag.stop();
        ASSERT_EQ(sent.exit_code, 0) << sent.err;
        EXPECT_EQ(sent.err, "Virtual PCD 00 00: Tag " + virtual_tag_uid(1) + " beschrieben\n");
        EXPECT_EQ(rec.bitmap.size(), DISPLAY_BITMAP_BYTES);
    }
    const auto listed = run_command(cli("tags --store " + shell_quote(store)));
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("\r\n" + virtual_tag_uid(1) + ";;angebot.vellora;"), std::string::npos) << listed.out;
    EXPECT_EQ(count_of(listed.out, "\r\n"), 2) << listed.out;
    EXPECT_EQ(count_of(listed.out, ";fertig\r\n"), 1) << listed.out;

    const auto outdated_layout = [&] {
        return run_command(cli("tags --outdated " + path("angebot.vellora") + " --store " + shell_quote(store)));
    };
    const auto same = outdated_layout();
    EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
    EXPECT_EQ(same.err, "Keine Tags veraltet\n");
    test::write_text_file(dir / "angebot.vellora", fixed_layout("Ausverkauft"));
    const auto changed = outdated_layout();
    EXPECT_EQ(changed.exit_code, 4) << changed.err;
    EXPECT_EQ(changed.out,
              "UID;Schlüssel;Zeile;Artikel;Zustand\r\n" + virtual_tag_uid(1) + ";;;angebot.vellora;veraltet\r\n");
    EXPECT_EQ(changed.err, "Noch 1 Tag veraltet: angebot.vellora\n");
}

// A tag of a series that then gets another layout by hand no longer counts as showing its row:
// an update does not call it "aktuell".
TEST_P(TagMemoryBackends, SingleSendOverATagOfASeriesIsNoLongerCurrent) {
    test::write_text_file(dir / "angebot.vellora", fixed_layout("Angebot"));
    {
        VirtualTag stack({"--tags", "2"});
        ASSERT_TRUE(stack.ready()) << stack.problem();
        const auto first = run_command(
            cli("send " + path("regal.vellora") + " --data " + path("artikel.csv") + " --rows 1-2" + with_store()));
        stack.stop();
        ASSERT_EQ(first.exit_code, 0) << first.err;
    }
    {
        VirtualTag tag;  // the first tag of the series again
        ASSERT_TRUE(tag.ready()) << tag.problem();
        const auto sent = run_command(cli("send " + path("angebot.vellora") + with_store()));
        tag.stop();
        ASSERT_EQ(sent.exit_code, 0) << sent.err;
    }
    // Row 2's price changes; tag 1 comes first and is left alone, tag 2 gets its new price.
    test::write_text_file(dir / "neu.csv", table_text({2}));
    VirtualTag stack({"--tags", "2", "--leave-unwritten"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    const auto update =
        run_command(cli("send " + path("regal.vellora") + " --data " + path("neu.csv") + " --update" + with_store()));
    stack.stop();
    EXPECT_EQ(update.exit_code, 0) << update.err;
    EXPECT_NE(update.err.find("Noch 1 Tag veraltet: Birnen\n"), std::string::npos) << update.err;
    EXPECT_EQ(update.err.find(" aktuell, nicht geschrieben"), std::string::npos) << update.err;
    EXPECT_NE(update.err.find("Tag " + virtual_tag_uid(1) + " unbekannt, nicht geschrieben\n"), std::string::npos)
        << update.err;
    EXPECT_TRUE(stack.stack_tag(1).bitmap.empty());
    EXPECT_EQ(stack.stack_tag(2).bitmap.size(), DISPLAY_BITMAP_BYTES);
}

// A memory that does not work stops the single send before the reader is touched; "--store ohne"
// sends without it.
TEST_P(TagMemoryBackends, BrokenStoreStopsTheSingleSendBeforeTheTag) {
    test::write_text_file(dir / "angebot.vellora", fixed_layout("Angebot"));
    std::string broken, why;
    if (backend() == Backend::Sqlite) {
        broken = (dir / "notizen.txt").string();
        test::write_text_file(broken, "Einkaufsliste\n");
        why =
            "„" + broken + "“ ist kein Tag-Speicher von Vellora (keine SQLite-Datenbank); die Datei bleibt unverändert";
    } else {
        // Nobody listens on port 1.
        broken = "postgresql://vellora@127.0.0.1:1/vellora_test";
        why = "Tag-Speicher auf dem Server „" + broken + "“ nicht erreichbar: ";
    }
    VirtualTag tag;
    ASSERT_TRUE(tag.ready()) << tag.problem();
    const auto refused = run_command(cli("send " + path("angebot.vellora") + " --store " + shell_quote(broken) +
                                         " --reader " + shell_quote(test::VIRTUAL_READER)));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err.rfind(why, 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find("Der Tag wurde nicht beschrieben. Mit --store ohne geht es ohne Tag-Speicher.\n"),
              std::string::npos)
        << refused.err;
    const auto without = run_command(
        cli("send " + path("angebot.vellora") + " --store ohne --reader " + shell_quote(test::VIRTUAL_READER)));
    const test::TagRecord rec = tag.stop();
    EXPECT_EQ(without.exit_code, 0) << without.err;
    // Only the second send reached the tag: GET DATA, the header and 74 data frames.
    EXPECT_EQ(rec.apdus.size(), 76u);
    EXPECT_EQ(rec.bitmap.size(), DISPLAY_BITMAP_BYTES);
    if (backend() == Backend::Sqlite) {
        EXPECT_EQ(test::read_text_file(broken), "Einkaufsliste\n");
    }
    EXPECT_EQ(run_command(cli("tags --store " + shell_quote(store))).out, "UID;Schlüssel;Layout;Zeit;Ergebnis\r\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, TagMemoryBackends, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

using TagMemoryFaults = TagMemoryOverPcsc;

// A tag that refuses GET DATA is written as before; the memory cannot know it, and says so.
TEST_F(TagMemoryFaults, TagWithoutUidIsWrittenAndReported) {
    VirtualTag stack({"--tags", "1", "--refuse-uid"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    const auto r = run_command(cli("send " + path("regal.vellora") + " --data " + path("artikel.csv") +
                                   " --rows 1 --store " + shell_quote(store) + " --log " + path("log.csv")));
    stack.stop();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Virtual PCD 00 00: Tag ohne UID (Status 6A81), der Tag-Speicher kennt ihn nicht\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(stack.stack_tag(1).bitmap.size(), DISPLAY_BITMAP_BYTES);
    EXPECT_EQ(run_command(cli("tags --store " + shell_quote(store))).out, "UID;Schlüssel;Layout;Zeit;Ergebnis\r\n");
    EXPECT_NE(test::read_text_file(dir / "log.csv").find(";gesendet;"), std::string::npos);
}

// The single send to a tag that refuses GET DATA: written as before, noted as a series notes it.
TEST_F(TagMemoryFaults, SingleSendToATagWithoutUidIsWrittenAndNoted) {
    test::write_text_file(dir / "angebot.vellora", fixed_layout("Angebot"));
    VirtualTag tag({"--refuse-uid"});
    ASSERT_TRUE(tag.ready()) << tag.problem();
    const auto r = run_command(cli("send " + path("angebot.vellora") + with_store()));
    const test::TagRecord rec = tag.stop();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "Virtual PCD 00 00: Tag ohne UID (Status 6A81), der Tag-Speicher kennt ihn nicht\n");
    EXPECT_EQ(rec.bitmap.size(), DISPLAY_BITMAP_BYTES);
    EXPECT_EQ(run_command(cli("tags --store " + shell_quote(store))).out, "UID;Schlüssel;Layout;Zeit;Ergebnis\r\n");
}

// A kill -9 in the middle of a transfer: the store opens cleanly, the interrupted tag counts as
// "Inhalt unbekannt", the tag before it keeps its record.
TEST_F(TagMemoryFaults, KillDuringASeriesLeavesTheInterruptedTagUnknown) {
    // The second tag holds its sixth data frame until the program is gone.
    VirtualTag stack({"--tags", "3", "--hold-after", "5", "--drop-tag", "2"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    const auto pid_file = dir / "pid";
    std::thread series([&] {
        run_command("sh -c " + shell_quote(cli("send " + path("regal.vellora") + " --data " + path("artikel.csv") +
                                               " --store " + shell_quote(store)) +
                                           " & echo $! > " + shell_quote(pid_file.string()) + "; wait"));
    });
    const bool held = stack.wait_held(2);
    const int pid = std::atoi(test::read_text_file(pid_file).c_str());
    if (held && pid > 0) kill(pid, SIGKILL);
    // Without the kill the program goes on once the tag lets the frame go.
    stack.release(2);
    series.join();
    stack.stop();
    ASSERT_TRUE(held);
    ASSERT_GT(pid, 0);

    const auto listed = run_command(cli("tags --store " + shell_quote(store)));
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find(virtual_tag_uid(1) + ";4000000000011;regal.vellora;"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(";fertig\r\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(virtual_tag_uid(2) + ";4000000000012;regal.vellora;"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(";begonnen\r\n"), std::string::npos) << listed.out;
    const auto out = run_command(cli("tags --outdated " + path("regal.vellora") + " --data " + path("artikel.csv") +
                                     " --store " + shell_quote(store)));
    EXPECT_EQ(out.exit_code, 4);
    EXPECT_EQ(out.out, "UID;Schlüssel;Zeile;Artikel;Zustand\r\n" + virtual_tag_uid(2) +
                           ";4000000000012;2;Birnen;Inhalt unbekannt\r\n");
}

// The shared memory's server stops in the middle of a transfer: the series stops before the next
// tag, says why, and the interrupted tag counts as "Inhalt unbekannt" once the server is back.
TEST_F(TagMemoryFaults, ServerThatStopsMidSeriesPausesIt) {
    ASSERT_EQ(test::ensure_postgres(), "");
    const test::OwnPostgres cluster;
    const std::string url = cluster.url();
    ASSERT_TRUE(cluster.start()) << "no server on " << url;

    // The first tag holds its sixth data frame until the server is down.
    VirtualTag stack({"--tags", "2", "--hold-after", "5"});
    ASSERT_TRUE(stack.ready()) << stack.problem();
    test::RunResult series;
    std::thread run([&] {
        series = run_command(cli("send " + path("regal.vellora") + " --data " + path("artikel.csv") + " --rows 1-2" +
                                 " --store " + shell_quote(url)));
    });
    const bool held = stack.wait_held(1);
    const bool stopped = held && cluster.stop();
    stack.release(1);
    run.join();
    stack.stop();
    ASSERT_TRUE(held);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(series.exit_code, 3) << series.err;
    EXPECT_NE(
        series.err.find("Serie angehalten, Tag-Speicher nicht verfügbar: Tag-Speicher „" + url + "“ nicht verfügbar: "),
        std::string::npos)
        << series.err;
    EXPECT_TRUE(stack.stack_tag(2).bitmap.empty()) << "the second tag was written without its record";

    ASSERT_TRUE(cluster.start());
    const auto listed = run_command(cli("tags --store " + shell_quote(url)));
    EXPECT_EQ(listed.out, "UID;Schlüssel;Layout;Zeit;Ergebnis\r\n" + virtual_tag_uid(1) +
                              ";4000000000011;regal.vellora;" +
                              listed.out.substr(listed.out.find("regal.vellora;") + 14, 19) + ";begonnen\r\n")
        << listed.out;
}

// The server goes away while the frames of a single send go out: the tag has its picture, the
// send says that its record could not be finished, and the tag counts as "Inhalt unbekannt".
TEST_F(TagMemoryFaults, ServerThatStopsDuringASingleSendLeavesItsRecordBegun) {
    ASSERT_EQ(test::ensure_postgres(), "");
    test::write_text_file(dir / "angebot.vellora", fixed_layout("Angebot"));
    const test::OwnPostgres cluster;
    const std::string url = cluster.url();
    ASSERT_TRUE(cluster.start()) << "no server on " << url;

    // The tag holds its sixth data frame until the server is down.
    VirtualTag tag({"--hold-after", "5"});
    ASSERT_TRUE(tag.ready()) << tag.problem();
    test::RunResult sent;
    std::thread run([&] {
        sent = run_command(cli("send " + path("angebot.vellora") + " --store " + shell_quote(url) + " --reader " +
                               shell_quote(test::VIRTUAL_READER)));
    });
    const bool held = tag.wait_held();
    const bool stopped = held && cluster.stop();
    tag.release();
    run.join();
    const test::TagRecord rec = tag.stop();
    ASSERT_TRUE(held);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(rec.bitmap.size(), DISPLAY_BITMAP_BYTES);
    EXPECT_EQ(sent.exit_code, 1);
    EXPECT_EQ(sent.err.rfind("Virtual PCD 00 00: Tag " + virtual_tag_uid(1) +
                                 " beschrieben\nDer Tag wurde beschrieben, aber sein Eintrag im Tag-Speicher ließ "
                                 "sich nicht abschließen: Tag-Speicher „" +
                                 url + "“ nicht verfügbar: ",
                             0),
              0u)
        << sent.err;
    EXPECT_NE(sent.err.find("Sein Inhalt gilt als unbekannt.\n"), std::string::npos) << sent.err;

    ASSERT_TRUE(cluster.start());
    const auto listed = run_command(cli("tags --store " + shell_quote(url)));
    EXPECT_NE(listed.out.find("\r\n" + virtual_tag_uid(1) + ";;angebot.vellora;"), std::string::npos) << listed.out;
    EXPECT_EQ(count_of(listed.out, ";begonnen\r\n"), 1) << listed.out;
    const auto unknown =
        run_command(cli("tags --outdated " + path("angebot.vellora") + " --store " + shell_quote(url)));
    EXPECT_EQ(unknown.exit_code, 4);
    EXPECT_EQ(unknown.out, "UID;Schlüssel;Zeile;Artikel;Zustand\r\n" + virtual_tag_uid(1) +
                               ";;;angebot.vellora;Inhalt unbekannt\r\n");
}

}  // namespace
}  // namespace vellora
