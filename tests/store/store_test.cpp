// The tag memory against real SQLite files and a real PostgreSQL server (the throwaway cluster
// of scripts/pg-start): records, what counts as the tag's content, bad stores, two processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/error.h"
#include "store/tag_store.h"
#include "support/postgres_harness.h"
#include "support/test_support.h"

namespace vellora {
namespace {

using test::error_of;

Bytes bitmap_with(std::uint8_t mark) {
    Bytes b(DISPLAY_BITMAP_BYTES, 0xFF);
    b[0] = mark;
    return b;
}

TransferRecord record_for(const std::string& uid, const std::string& key, std::uint8_t mark) {
    TransferRecord r;
    r.uid = uid;
    r.reader = "Virtual PCD 00 00";
    r.layout_name = "regal.vellora";
    r.layout_hash = content_hash("layout");
    r.table_name = "artikel.csv";
    r.key_column = "EAN";
    r.key_value = key;
    r.row = mark;
    r.bitmap = bitmap_with(mark);
    return r;
}

// Both backends behind one parameter: the SQLite file of a temporary folder, or a fresh
// database on the test cluster.
enum class Backend { Sqlite, Postgres };

class Store : public ::testing::TestWithParam<Backend> {
protected:
    test::TempDir dir;
    StoreLocation where() {
        if (GetParam() == Backend::Sqlite) return parse_store_location((dir / "tags.sqlite").string());
        if (url_.empty()) {
            const std::string problem = test::ensure_postgres();
            EXPECT_EQ(problem, "");
            url_ = test::fresh_postgres_database();
            EXPECT_NE(url_, "");
        }
        return parse_store_location(url_);
    }

private:
    std::string url_;
};

TEST_P(Store, RecordsTransfersAndKnowsWhatEachTagShows) {
    auto store = TagStore::open(where());
    EXPECT_FALSE(store->last_for_tag("04A1"));

    // A key with quotes and SQL in it is only a value.
    const std::string odd_key = "4001'); DROP TABLE vellora_transfers; --";
    const std::int64_t a = store->begin_transfer(record_for("04A1", odd_key, 1));
    store->finish_transfer(a, TransferOutcome::Done);
    const std::int64_t b = store->begin_transfer(record_for("04B2", "4002", 2));
    store->finish_transfer(b, TransferOutcome::Failed, "Karte wurde entfernt");
    // Written again with the same picture as the first: the bitmap is shared, not stored twice.
    const std::int64_t c = store->begin_transfer(record_for("04C3", "4003", 1));
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);

    const auto first = store->last_for_tag("04A1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->key_value, odd_key);
    EXPECT_EQ(first->bitmap, bitmap_with(1));
    EXPECT_EQ(first->bitmap_hash, bitmap_hash(bitmap_with(1)));
    EXPECT_EQ(first->outcome, TransferOutcome::Done);
    EXPECT_TRUE(content_known(*first));
    EXPECT_EQ(first->reader, "Virtual PCD 00 00");
    EXPECT_EQ(first->layout_name, "regal.vellora");
    EXPECT_EQ(first->table_name, "artikel.csv");
    EXPECT_EQ(first->key_column, "EAN");
    EXPECT_EQ(first->row, 1);
    EXPECT_GT(first->time, 1700000000000);

    // A failed write and one begun and never finished leave the content unknown.
    const auto failed = store->last_for_tag("04B2");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(content_known(*failed));
    EXPECT_EQ(failed->error, "Karte wurde entfernt");
    const auto begun = store->last_for_tag("04C3");
    ASSERT_TRUE(begun);
    EXPECT_EQ(begun->outcome, TransferOutcome::Begun);
    EXPECT_FALSE(content_known(*begun));
    EXPECT_EQ(begun->bitmap, bitmap_with(1));

    // The newest record counts: the tag written again shows the new row.
    const std::int64_t d = store->begin_transfer(record_for("04A1", "4009", 9));
    store->finish_transfer(d, TransferOutcome::Done);
    EXPECT_EQ(store->last_for_tag("04A1")->key_value, "4009");
    const std::vector<TransferRecord> tags = store->tags();
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0].uid, "04A1");  // newest first
    EXPECT_EQ(tags[0].key_value, "4009");
    EXPECT_TRUE(tags[0].bitmap.empty());
    EXPECT_EQ(store->all_records().size(), 4u);

    // Opened again (another program, another day): everything is still there.
    store.reset();
    auto again = TagStore::open(where());
    EXPECT_EQ(again->all_records().size(), 4u);
    EXPECT_EQ(again->last_for_tag("04B2")->outcome, TransferOutcome::Failed);
}

// Two processes write into one memory at the same time: none loses a write or gives up.
TEST_P(Store, TwoProcessesWriteAtTheSameTime) {
    const StoreLocation location = where();
    TagStore::open(location).reset();  // the schema exists before the race
    constexpr int PER_PROCESS = 150;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int code = 0;
            try {
                auto store = TagStore::open(location);
                for (int i = 0; i < PER_PROCESS; ++i) {
                    const std::string uid = "P" + std::to_string(p) + "-" + std::to_string(i);
                    const std::int64_t id =
                        store->begin_transfer(record_for(uid, std::to_string(i), static_cast<std::uint8_t>(i)));
                    store->last_for_tag(uid);
                    store->finish_transfer(id, TransferOutcome::Done);
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child %d: %s\n", p, e.what());
                code = 1;
            }
            _exit(code);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed (see its message above)";
    }
    auto store = TagStore::open(location);
    const auto records = store->all_records();
    EXPECT_EQ(records.size(), 2u * PER_PROCESS);
    EXPECT_TRUE(std::all_of(records.begin(), records.end(), [](const TransferRecord& r) { return content_known(r); }));
}

INSTANTIATE_TEST_SUITE_P(Backends, Store, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

TEST(StoreFile, NewFileIsTheOwnersOnlyAndWritesAhead) {
    test::TempDir dir;
    const auto path = dir / "neu" / "tags.sqlite";
    auto store = TagStore::open(parse_store_location(path.string()));
    store->finish_transfer(store->begin_transfer(record_for("04", "1", 1)), TransferOutcome::Done);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Write-ahead log: the side file is there while the store is open, with the same mode.
    const auto wal = path.string() + "-wal";
    ASSERT_EQ(stat(wal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StoreFile, DefaultIsInTheUsersDataFolder) {
    const char* data = std::getenv("XDG_DATA_HOME");
    test::TempDir dir;
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(default_store_file(), (dir / "vellora" / "tags.sqlite").string());
    const StoreLocation where = configured_store_location();
    EXPECT_EQ(where.kind, StoreLocation::Kind::Sqlite);
    EXPECT_EQ(where.path, default_store_file());
    if (data) setenv("XDG_DATA_HOME", data, 1);
    else unsetenv("XDG_DATA_HOME");
}

// Files that are no memory of ours, or one from a newer version: a German error, and the file
// keeps every byte.
TEST(StoreFile, BadFilesAreRefusedAndLeftAsTheyAre) {
    test::TempDir dir;
    // A memory whose schema is newer than this program's.
    const auto newer = dir / "neuer.sqlite";
    TagStore::open(parse_store_location(newer.string())).reset();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
        db.setDatabaseName(QString::fromStdString(newer.string()));
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("UPDATE vellora_meta SET value = '7' WHERE key = 'schema'");
        QSqlQuery(db).exec("PRAGMA wal_checkpoint(TRUNCATE)");
        db.close();
    }
    QSqlDatabase::removeDatabase("newer");
    // Some other program's database.
    const auto foreign = dir / "fremd.sqlite";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "foreign");
        db.setDatabaseName(QString::fromStdString(foreign.string()));
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("CREATE TABLE kunden (name TEXT)");
        QSqlQuery(db).exec("INSERT INTO kunden VALUES ('Meier')");
        db.close();
    }
    QSqlDatabase::removeDatabase("foreign");
    // A memory whose pages were overwritten after the header.
    const auto damaged = dir / "kaputt.sqlite";
    {
        auto store = TagStore::open(parse_store_location(damaged.string()));
        for (int i = 0; i < 20; ++i) store->begin_transfer(record_for("04" + std::to_string(i), "1", 1));
    }
    {
        std::string bytes = test::read_text_file(damaged);
        ASSERT_GT(bytes.size(), 4096u);
        for (std::size_t i = 100; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
        test::write_text_file(damaged, bytes);
        std::filesystem::remove(damaged.string() + "-wal");
        std::filesystem::remove(damaged.string() + "-shm");
    }
    const auto text = dir / "notizen.txt";
    test::write_text_file(text, "Einkaufsliste: Äpfel, Brot\n");

    struct Case {
        std::filesystem::path file;
        std::string error_start;
    };
    const Case cases[] = {
        {text, "„" + text.string() + "“ ist kein Tag-Speicher von Vellora (keine SQLite-Datenbank)"},
        {foreign, "„" + foreign.string() + "“ ist kein Tag-Speicher von Vellora (eine andere Datenbank)"},
        {newer, "Der Tag-Speicher „" + newer.string() + "“ stammt von einer neueren Vellora-Version (Schema 7"},
        {damaged, "Der Tag-Speicher „" + damaged.string() + "“ ist beschädigt"},
    };
    for (const Case& c : cases) {
        const std::string before = test::read_text_file(c.file);
        const std::string error = error_of([&] { TagStore::open(parse_store_location(c.file.string())); });
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
        EXPECT_EQ(test::read_text_file(c.file), before) << c.file;
        EXPECT_TRUE(std::filesystem::exists(c.file));
    }
}

TEST(StoreLocationText, PartsOfTheSettingAndWhatIsRefused) {
    const StoreLocation pg = parse_store_location("postgresql://kasse@laden-server:5433/etiketten");
    EXPECT_EQ(pg.kind, StoreLocation::Kind::Postgres);
    EXPECT_EQ(pg.user, "kasse");
    EXPECT_EQ(pg.host, "laden-server");
    EXPECT_EQ(pg.port, 5433);
    EXPECT_EQ(pg.database, "etiketten");
    EXPECT_EQ(pg.text(), "postgresql://kasse@laden-server:5433/etiketten");
    EXPECT_EQ(parse_store_location("postgres://server/db").text(), "postgresql://server/db");
    EXPECT_EQ(parse_store_location("ohne").kind, StoreLocation::Kind::None);
    EXPECT_EQ(parse_store_location("/home/a/tags.sqlite").path, "/home/a/tags.sqlite");

    EXPECT_EQ(error_of([] { parse_store_location("postgresql://kasse:geheim@server/db"); }),
              "Das Passwort des Tag-Speichers gehört nicht in die Adresse: es steht in ~/.pgpass oder in PGPASSWORD");
    for (const char* bad :
         {"postgresql://server", "postgresql://server/", "postgresql:///db", "postgresql://server:99999/db",
          "postgresql://server:x/db", "postgresql://s/db?sslmode=disable"})
        EXPECT_EQ(error_of([&] { parse_store_location(bad); }).rfind("Ungültige Adresse des Tag-Speichers", 0), 0u)
            << bad;
}

// vellora-cli before any tag is touched: a bad store is reported with its German text, the
// commands without a store, and wrong calls.
TEST(StoreCli, BadStoresAndWrongCallsStopBeforeAnyTag) {
    using test::cli;
    using test::shell_quote;
    test::TempDir dir;
    test::write_text_file(dir / "l.vellora", R"({"format": "vellora-layout", "version": 1, "object_order": [],
      "objects": []})");
    test::write_text_file(dir / "t.csv", "EAN;Artikel\n4001;Äpfel\n4001;Birnen\n;Brot\n");
    test::write_text_file(dir / "notizen.txt", "keine Datenbank\n");
    const std::string layout = shell_quote((dir / "l.vellora").string());
    const std::string table = shell_quote((dir / "t.csv").string());
    const std::string text = (dir / "notizen.txt").string();

    const auto listed = test::run_command(cli("tags --store " + shell_quote(text)));
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_EQ(listed.err, "„" + text +
                              "“ ist kein Tag-Speicher von Vellora (keine SQLite-Datenbank); die Datei bleibt "
                              "unverändert\n");
    EXPECT_EQ(test::read_text_file(text), "keine Datenbank\n");
    const auto sent = test::run_command(cli("send " + layout + " --data " + table + " --store " + shell_quote(text)));
    EXPECT_EQ(sent.exit_code, 1);
    EXPECT_NE(sent.err.find("ist kein Tag-Speicher von Vellora"), std::string::npos) << sent.err;

    // Repeated and empty keys: warnings for a first series, errors that stop an update.
    const auto update = test::run_command(
        cli("send " + layout + " --data " + table + " --update --store " + shell_quote((dir / "s.sqlite").string())));
    EXPECT_EQ(update.exit_code, 1);
    EXPECT_NE(update.err.find("Zeile 2, {EAN}: Schlüssel „4001“ steht auch in Zeile 1\n"), std::string::npos)
        << update.err;
    EXPECT_NE(update.err.find("Zeile 3, {EAN}: Schlüssel ist leer"), std::string::npos) << update.err;
    EXPECT_NE(update.err.find("Die Schlüssel der Spalte „EAN“ sind nicht eindeutig"), std::string::npos) << update.err;
    test::write_text_file(dir / "eindeutig.csv", "EAN;Artikel\n4001;Äpfel\n4002;Birnen\n");
    const std::string unique = shell_quote((dir / "eindeutig.csv").string());
    const auto without = test::run_command(cli("send " + layout + " --data " + unique + " --update --store ohne"));
    EXPECT_EQ(without.exit_code, 1);
    EXPECT_NE(without.err.find("Ohne Tag-Speicher lassen sich Tags nicht aktualisieren"), std::string::npos)
        << without.err;
    const auto key = test::run_command(cli("send " + layout + " --data " + unique + " --key Preis --store ohne"));
    EXPECT_EQ(key.exit_code, 1);
    EXPECT_EQ(key.err, "Die Spalte „Preis“ gibt es in der Tabelle nicht\n");

    const auto empty = test::run_command(cli("tags --store " + shell_quote((dir / "neu.sqlite").string())));
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.out, "UID;Schlüssel;Layout;Zeit;Ergebnis\r\n");
    for (const std::string& args :
         {std::string("tags --outdated"), std::string("tags --data ") + table, std::string("tags --key EAN"),
          "send " + layout + " --data " + table + " --update --rows 1",
          "send " + layout + " --data " + table + " --auch-aktuelle", std::string("tags x")}) {
        const auto r = test::run_command(cli(args));
        EXPECT_EQ(r.exit_code, 2) << args;
        EXPECT_NE(r.err.find("Aufruf: vellora-cli"), std::string::npos) << args;
    }
}

TEST(StoreServer, UnreachableServerAndOneThatGoesAway) {
    // Nobody listens on this port.
    const std::string error =
        error_of([] { TagStore::open(parse_store_location("postgresql://vellora@127.0.0.1:1/keine")); });
    EXPECT_EQ(error.rfind("Tag-Speicher auf dem Server „postgresql://vellora@127.0.0.1:1/keine“ nicht erreichbar: ", 0),
              0u)
        << error;

    // A cluster of its own, stopped while the memory is open, then started again.
    ASSERT_EQ(test::ensure_postgres(), "");
    const test::OwnPostgres server;
    const std::string url = server.url();
    ASSERT_TRUE(server.start()) << "no server on " << url;
    auto store = TagStore::open(parse_store_location(url));
    store->finish_transfer(store->begin_transfer(record_for("04", "1", 1)), TransferOutcome::Done);
    ASSERT_TRUE(server.stop());
    const std::string gone = error_of([&] { store->begin_transfer(record_for("04", "2", 2)); });
    EXPECT_EQ(gone.rfind("Tag-Speicher „" + url + "“ nicht verfügbar: ", 0), 0u) << gone;
    // Back again: the same store object goes on (a paused series resumes).
    ASSERT_TRUE(server.start());
    store->finish_transfer(store->begin_transfer(record_for("04", "3", 3)), TransferOutcome::Done);
    EXPECT_EQ(store->last_for_tag("04")->key_value, "3");
    EXPECT_EQ(store->all_records().size(), 2u);
    store.reset();
}

// Several connections of one process to one memory, as a series has one per reader: opening
// another must not cancel the first one's locks, or the next program that closes the memory
// takes itself for its last user and deletes the write-ahead log the first still writes into.
TEST(StoreFile, AnotherOpenInTheProcessKeepsTheFirstOnesRecordsShared) {
    test::TempDir dir;
    const std::string path = (dir / "tags.sqlite").string();
    const StoreLocation location = parse_store_location(path);
    auto first = TagStore::open(location);
    first->finish_transfer(first->begin_transfer(record_for("04A1", "1", 1)), TransferOutcome::Done);
    TagStore::open(location).reset();
    TagStore::open(location).reset();
    // Another program looks and ends.
    const auto listed = test::run_command(test::cli("tags --store " + test::shell_quote(path)));
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
    // What the first connection writes now reaches every other program.
    first->finish_transfer(first->begin_transfer(record_for("04B2", "2", 2)), TransferOutcome::Done);
    const auto again = test::run_command(test::cli("tags --store " + test::shell_quote(path)));
    EXPECT_NE(again.out.find("04B2"), std::string::npos) << again.out << again.err;
    first.reset();
    EXPECT_EQ(TagStore::open(location)->all_records().size(), 2u);
}

}  // namespace
}  // namespace vellora
