// A series of the price tag example: 1000 rows to PNG files, split into filling, composing and
// PNG writing; the resident memory after 100 and after all rows; loading 100,000-row tables.
// Run on one core: taskset -c 3 build/bench/bench_batch
#include <benchmark/benchmark.h>

#include <zip.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "batch/batch.h"
#include "bench_support.h"
#include "file/layout_file.h"
#include "table/table.h"

namespace {

using namespace vellora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Takes the second field of statm, the resident set in pages, and turns it into MB of 1 << 20
// bytes: 25,600 pages of 4096 bytes give 100. If the file cannot be read, resident stays 0 and so
// does the result.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Drives the series row by row instead of calling batch_export, so that a clock can be read
// between the phases. The sums run over all iterations and are divided by the total row count only
// at the end.
void BM_SeriesPreisschild(benchmark::State& state) {
    const Document doc = load_layout_file(VELLORA_SOURCE_DIR "/examples/preisschild.vellora");
    const Table table = bench::price_tag_rows(1000);
    const fs::path out = fs::temp_directory_path() / "vellora-bench-series";
    fs::create_directories(out);
    // Worked out once before the loop, so the naming shows up in none of the counters. Row r of
    // the table is written to names[r].
    const std::vector<RowName> names = batch_file_names((out / "{Zeile}.png").string(), table);
    double fill_s = 0, compose_s = 0, png_s = 0, encode_s = 0, rss_100 = 0, rss_all = 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        // A new context for each pass: every pass starts cold, and its 1000 rows then share what
        // the context keeps.
        RenderContext context;
        // Holds a pointer to the table, not a copy; only the row index changes from one row to the
        // next.
        RowFill fill{&table, 0, "01.01.2025"};
        for (std::size_t r = 0; r < table.row_count(); ++r) {
            fill.row = r;
            const auto t0 = Clock::now();
            const Document filled = fill_document(doc, fill);
            const auto t1 = Clock::now();
            const Image picture = context.compose(filled);
            const auto t2 = Clock::now();
            const Bytes png = encode_png_picture(picture);
            // Splits the PNG phase: t2 to t25 is encoding alone, t2 to t3 is encoding plus
            // writing. encode_s is therefore a part of png_s, not a fourth phase.
            const auto t25 = Clock::now();
            // The view points into png, which lives until the end of the loop body. Syncing is
            // left to the single call after the last row.
            write_file_atomically(*names[r].path,
                                  std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                                  Durability::caller_syncs);
            const auto t3 = Clock::now();
            encode_s += std::chrono::duration<double>(t25 - t2).count();
            fill_s += std::chrono::duration<double>(t1 - t0).count();
            compose_s += std::chrono::duration<double>(t2 - t1).count();
            png_s += std::chrono::duration<double>(t3 - t2).count();
            // Read once the 100th row is on its way to disk (r is 99). Each pass overwrites the
            // value, so the counter shows the last pass.
            if (r + 1 == 100) rss_100 = resident_mb();
        }
        // The one sync belongs to the cost of writing, so its time goes into png_s and is spread
        // over the rows.
        const auto s0 = Clock::now();
        sync_file_system(out.string());
        png_s += std::chrono::duration<double>(Clock::now() - s0).count();
        rss_all = resident_mb();
        rows += table.row_count();
    }
    // Three passes of 1000 rows make n 3000; a fill_s of 0.03 s then reads as 10 us per row.
    const double n = static_cast<double>(rows);
    state.counters["fill_us_per_row"] = fill_s / n * 1e6;
    state.counters["compose_us_per_row"] = compose_s / n * 1e6;
    state.counters["png_write_us_per_row"] = png_s / n * 1e6;  // encoding, writing, the one sync
    state.counters["png_encode_us_per_row"] = encode_s / n * 1e6;
    // encode_s is left out because png_s already contains it; adding it would count the encoding
    // twice.
    state.counters["total_us_per_row"] = (fill_s + compose_s + png_s) / n * 1e6;
    state.counters["rss_MB_after_100_rows"] = rss_100;
    state.counters["rss_MB_after_1000_rows"] = rss_all;
    fs::remove_all(out);
}
// The folder is not emptied between the three passes, so the second and third write to names that
// already exist.
BENCHMARK(BM_SeriesPreisschild)->Unit(benchmark::kMillisecond)->Iterations(3);

// The batch function itself, as the command line runs it.
void BM_BatchExportPreisschild(benchmark::State& state) {
    const Document doc = load_layout_file(VELLORA_SOURCE_DIR "/examples/preisschild.vellora");
    const Table table = bench::price_tag_rows(1000);
    const fs::path out = fs::temp_directory_path() / "vellora-bench-batch";
    BatchOptions options;
    options.pattern = (out / "{Zeile}.png").string();
    for (auto _ : state) {
        RenderContext context;
        benchmark::DoNotOptimize(batch_export(doc, table, options, context).written);
    }
    // Lets the library report rows per second: 3 iterations of 1000 rows count as 3000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(table.row_count()));
    fs::remove_all(out);
}
BENCHMARK(BM_BatchExportPreisschild)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10 000 rows of the price tag on one thread and on every core (threads 0), into an empty folder
// and into one that already holds 20 000 files: rows per second.
void BM_SeriesExport10k(benchmark::State& state) {
    const unsigned threads = static_cast<unsigned>(state.range(0));
    const int files_before = static_cast<int>(state.range(1));
    const Document doc = load_layout_file(VELLORA_SOURCE_DIR "/examples/preisschild.vellora");
    const Table table = bench::price_tag_rows(10000);
    const fs::path out = fs::temp_directory_path() / "vellora-bench-export10k";
    BatchOptions options;
    options.pattern = (out / "{Zeile}.png").string();
    options.threads = threads;
    double seconds = 0;
    for (auto _ : state) {
        // Emptying and refilling the folder stays out of the library's time; the seconds sum
        // starts its own clock only afterwards.
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        // Each temporary stream creates an empty file and closes it at once.
        for (int i = 0; i < files_before; ++i) std::ofstream(out / ("alt-" + std::to_string(i) + ".png"));
        state.ResumeTiming();
        const auto t0 = Clock::now();
        RenderContext context;
        benchmark::DoNotOptimize(batch_export(doc, table, options, context).written);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // The 10000 must match the row count passed to price_tag_rows above. One pass of 4 s gives
    // 2500 rows per second.
    state.counters["rows_per_s"] = static_cast<double>(state.iterations()) * 10000.0 / seconds;
    // For the argument 0 the counter shows the number of hardware threads instead of 0.
    state.counters["threads"] = threads ? threads : std::thread::hardware_concurrency();
    fs::remove_all(out);
}
BENCHMARK(BM_SeriesExport10k)
    ->ArgNames({"threads", "files_before"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 20000})
    ->Args({0, 20000})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// Both paths are set before main runs; the files exist only while their benchmark function does.
const fs::path kCsv = fs::temp_directory_path() / "vellora-bench-100k.csv";
const fs::path kXlsx = fs::temp_directory_path() / "vellora-bench-100k.xlsx";

void BM_LoadCsv100k(benchmark::State& state) {
    {
        // The inner block closes the stream, so the whole file is flushed before the first load.
        std::ofstream f(kCsv, std::ios::binary);
        f << "Artikel;Preis;Grundpreis;EAN\n";
        // Row 5 has the price 5,99 € and the EAN 4006381000005. The semicolon separates the
        // fields, leaving commas free for decimals and names. The EAN needs a 64-bit sum.
        for (int i = 0; i < 100000; ++i)
            f << "\"Bio-Äpfel, Sorte " << i << "\";" << i % 100 << ",99 €;1 kg = 2,49 €;" << 4006381000000LL + i
              << "\n";
    }
    for (auto _ : state) benchmark::DoNotOptimize(load_table(kCsv.string()).row_count());
    state.counters["file_MB"] = static_cast<double>(fs::file_size(kCsv)) / (1 << 20);
    fs::remove(kCsv);
}
BENCHMARK(BM_LoadCsv100k)->Unit(benchmark::kMillisecond);

void BM_LoadXlsx100k(benchmark::State& state) {
    // As Excel lays it out: names in shared strings, prices as numbers under a currency format.
    std::string shared =
        R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    std::string sheet =
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    // The headings take the shared string indexes 0 to 2, so the article names start at 3.
    shared += "<si><t>Artikel</t></si><si><t>Preis</t></si><si><t>EAN</t></si>";
    sheet += R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)";
    for (int i = 0; i < 100000; ++i) {
        shared += "<si><t>Bio-Äpfel, Sorte " + std::to_string(i) + "</t></si>";
        // Sheet rows count from 1 and row 1 holds the headings: i = 0 becomes row 2 and refers to
        // shared string 3.
        const std::string r = std::to_string(i + 2);
        // t="s" marks the value as a shared string index; s="1" picks the second cellXfs entry,
        // the currency format. The EAN has neither and is a plain number.
        sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(i + 3) + "</v></c><c r=\"B" +
                 r + "\" s=\"1\"><v>" + std::to_string(i % 100) + ".99</v></c><c r=\"C" + r + "\"><v>" +
                 std::to_string(4006381000000LL + i) + "</v></c></row>";
    }
    shared += "</sst>";
    sheet += "</sheetData></worksheet>";
    const std::string styles =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts><numFmt numFmtId="164" formatCode="#,##0.00\ &quot;€&quot;"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs></styleSheet>)";
    int error = 0;
    // ZIP_TRUNCATE drops the contents of a file left by an earlier run.
    zip_t* z = zip_open(kXlsx.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The final 0 of zip_source_buffer leaves ownership here and libzip makes no copy, so the
    // three strings must stay alive and unchanged until zip_close, which writes the archive.
    zip_file_add(z, "xl/sharedStrings.xml", zip_source_buffer(z, shared.data(), shared.size(), 0), 0);
    zip_file_add(z, "xl/worksheets/sheet1.xml", zip_source_buffer(z, sheet.data(), sheet.size(), 0), 0);
    zip_file_add(z, "xl/styles.xml", zip_source_buffer(z, styles.data(), styles.size(), 0), 0);
    zip_close(z);
    for (auto _ : state) benchmark::DoNotOptimize(load_table(kXlsx.string()).row_count());
    state.counters["file_MB"] = static_cast<double>(fs::file_size(kXlsx)) / (1 << 20);
    fs::remove(kXlsx);
}
BENCHMARK(BM_LoadXlsx100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
