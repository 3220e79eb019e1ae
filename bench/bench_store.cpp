// The tag memory at size, on both backends: recording one transfer (begun, then done) and looking
// up one tag in a memory of 100 000 records, and what a single send's record costs there; and the
// outdated list of a 10 000-row table against 10 000 tags. The PostgreSQL runs use the test
// cluster of scripts/pg-start (started if needed).
//   build/bench/bench_store
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <random>

#include <benchmark/benchmark.h>

#include "batch/tag_update.h"
#include "document/data_fields.h"
#include "file/layout_file.h"
#include "render/context.h"
#include "store/tag_store.h"
#include "support/postgres_harness.h"
#include "support/test_support.h"

namespace {

using namespace vellora;

constexpr int kRecords = 100'000;
constexpr int kTags = 10'000;
// Prices repeat on a shelf: 100 000 transfers show 10 000 different pictures.
constexpr int kPictures = 10'000;

std::string uid_of(int tag) {
    char text[16];
    std::snprintf(text, sizeof text, "04%012X", tag);
    return text;
}

Bytes picture(int n) {
    Bytes b(DISPLAY_BITMAP_BYTES, 0xFF);
    std::mt19937 random(static_cast<unsigned>(n));
    for (int i = 0; i < 64; ++i) b[random() % b.size()] = static_cast<std::uint8_t>(random());
    b[0] = static_cast<std::uint8_t>(n);
    b[1] = static_cast<std::uint8_t>(n >> 8);
    return b;
}

// Fills a new memory with `records` records over kTags tags in one transaction, straight through
// Qt SQL (one by one through the store would take minutes of syncs).
void fill(const StoreLocation& where, int records, const std::function<std::string(int tag)>& key_of_tag,
          const std::function<Bytes(int record)>& bitmap_of) {
    TagStore::open(where).reset();  // the schema
    QSqlDatabase db =
        QSqlDatabase::addDatabase(where.kind == StoreLocation::Kind::Postgres ? "QPSQL" : "QSQLITE", "fill");
    if (where.kind == StoreLocation::Kind::Postgres) {
        db.setHostName(QString::fromStdString(where.host));
        db.setPort(where.port);
        db.setUserName(QString::fromStdString(where.user));
        db.setDatabaseName(QString::fromStdString(where.database));
    } else {
        db.setDatabaseName(QString::fromStdString(where.path));
    }
    db.open();
    db.transaction();
    QSqlQuery bitmap(db), transfer(db);
    bitmap.prepare("INSERT INTO vellora_bitmaps (hash, bitmap) VALUES (?, ?) ON CONFLICT (hash) DO NOTHING");
    transfer.prepare(
        "INSERT INTO vellora_transfers (uid, started, finished, reader, layout_name, layout_hash, table_name, "
        "key_column,"
        " key_value, row_number, bitmap_hash, outcome, error) VALUES (?, ?, ?, 'Virtual PCD 00 00', 'regal.vellora',"
        " 'x', 'artikel.csv', 'EAN', ?, ?, ?, 'done', '')");
    for (int i = 0; i < records; ++i) {
        const Bytes b = bitmap_of(i);
        const std::string hash = bitmap_hash(b);
        bitmap.addBindValue(QString::fromStdString(hash));
        bitmap.addBindValue(QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())));
        bitmap.exec();
        const int tag = i % kTags;
        transfer.addBindValue(QString::fromStdString(uid_of(tag)));
        transfer.addBindValue(qlonglong(1700000000000LL + i));
        transfer.addBindValue(qlonglong(1700000000000LL + i + 4000));
        transfer.addBindValue(QString::fromStdString(key_of_tag(tag)));
        transfer.addBindValue(qlonglong(tag + 1));
        transfer.addBindValue(QString::fromStdString(hash));
        transfer.exec();
    }
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("fill");
}

// A valid EAN-13 for article n (the barcode refuses a wrong check digit).
std::string ean(int n) {
    std::string digits = std::to_string(400000000000LL + n);
    int sum = 0;
    for (std::size_t i = 0; i < 12; ++i) sum += (digits[i] - '0') * (i % 2 ? 3 : 1);
    return digits + std::to_string((10 - sum % 10) % 10);
}

StoreLocation location(bool postgres, const std::string& file) {
    if (!postgres) {
        std::filesystem::remove(file);
        std::filesystem::remove(file + "-wal");
        std::filesystem::remove(file + "-shm");
        return parse_store_location(file);
    }
    if (!test::ensure_postgres().empty()) return {};
    return parse_store_location(test::fresh_postgres_database());
}

// A memory of kRecords records, one per article key, in `dir` or on the test server.
StoreLocation filled_location(bool postgres, const test::TempDir& dir) {
    const StoreLocation where = location(postgres, (dir / "tags.sqlite").string());
    fill(
        where, kRecords, [](int tag) { return std::to_string(4000000000000LL + tag); },
        [](int i) { return picture(i % kPictures); });
    return where;
}

void record_and_look_up(benchmark::State& state) {
    const bool postgres = state.range(0) == 1;
    state.SetLabel(postgres ? "PostgreSQL" : "SQLite");
    test::TempDir dir;
    const StoreLocation where = filled_location(postgres, dir);
    auto store = TagStore::open(where);
    TransferRecord r;
    r.reader = "Virtual PCD 00 00";
    r.layout_name = "regal.vellora";
    r.table_name = "artikel.csv";
    r.key_column = "EAN";
    r.bitmap = picture(7);
    double record_s = 0, lookup_s = 0;
    int n = 0;
    for (auto _ : state) {
        r.uid = uid_of(n % kTags);
        r.key_value = std::to_string(n);
        const auto t0 = std::chrono::steady_clock::now();
        const std::int64_t id = store->begin_transfer(r);
        store->finish_transfer(id, TransferOutcome::Done);
        const auto t1 = std::chrono::steady_clock::now();
        const auto last = store->last_for_tag(uid_of((n * 7919) % kTags));
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(last);
        record_s += std::chrono::duration<double>(t1 - t0).count();
        lookup_s += std::chrono::duration<double>(t2 - t1).count();
        ++n;
    }
    state.counters["record_ms"] = 1000 * record_s / n;
    state.counters["lookup_ms"] = 1000 * lookup_s / n;
}

BENCHMARK(record_and_look_up)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the single send adds to its transfer in a memory of 100 000 records: the memory opened
// once on the window's thread to see that it works and once on the sending thread, the hash of the
// example price tag's layout, the record begun and done.
void single_send_record(benchmark::State& state) {
    const bool postgres = state.range(0) == 1;
    state.SetLabel(postgres ? "PostgreSQL" : "SQLite");
    test::TempDir dir;
    const StoreLocation where = filled_location(postgres, dir);
    const Document doc = load_layout_file(std::string(VELLORA_SOURCE_DIR) + "/examples/preisschild.vellora");
    const Bytes bitmap = picture(7);
    int n = 0;
    for (auto _ : state) {
        TagStore::open(where).reset();
        TransferRecord fixed;
        fixed.layout_name = "preisschild.vellora";
        fixed.layout_hash = content_hash(layout_to_text(doc));
        const auto journal = record_journal(TagStore::open(where), fixed);
        journal->finish(journal->begin(uid_of(n++ % kTags), "Virtual PCD 00 00", 0, bitmap), true, {});
    }
}

BENCHMARK(single_send_record)->Arg(0)->Arg(1)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The outdated list: every tag's row drawn again and compared with what the tag shows.
void outdated_list(benchmark::State& state) {
    const bool postgres = state.range(0) == 1;
    state.SetLabel(postgres ? "PostgreSQL" : "SQLite");
    test::TempDir dir;
    // The example price tag and its columns, 10 000 articles.
    std::string csv = "Artikel;Preis;Grundpreis;EAN\n";
    for (int i = 0; i < kTags; ++i)
        csv += "Artikel " + std::to_string(i) + ";" + std::to_string(i % 50) +
               ",99 €;1 kg = " + std::to_string(i % 50) + ",99 €;" + ean(i) + "\n";
    test::write_text_file(dir / "artikel.csv", csv);
    const Table table = load_table((dir / "artikel.csv").string());
    const Document doc = load_layout_file(std::string(VELLORA_SOURCE_DIR) + "/examples/preisschild.vellora");
    const auto bitmap_of = [&](std::size_t row) {
        thread_local RenderContext context;
        RowFill fill;
        fill.table = &table;
        fill.row = row - 1;
        fill.date = "01.01.2025";
        return image_to_display_bitmap(context.build_current_image(fill_document(doc, fill)));
    };
    const StoreLocation where = location(postgres, (dir / "tags.sqlite").string());
    // Each tag shows its row's picture, except every tenth.
    fill(
        where, kTags, [](int tag) { return ean(tag); },
        [&](int i) { return i % 10 == 0 ? picture(i) : bitmap_of(static_cast<std::size_t>(i) + 1); });
    auto store = TagStore::open(where);
    std::size_t outdated = 0;
    for (auto _ : state) {
        outdated = 0;
        for (const TagStatus& s : tag_statuses(store->tags(), table, key_column(table), bitmap_of))
            outdated += needs_update(s.state);
    }
    state.counters["outdated"] = static_cast<double>(outdated);
}

BENCHMARK(outdated_list)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
