// The row check of a series and the overview of every row, at 10 000 rows of the price tag
// example: checking them on one thread and on every core, and opening "Übersicht" until its
// first screen of thumbnails is painted (the check of every row goes on beside it).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>

#include <chrono>
#include <thread>

#include "batch/row_check.h"
#include "batch/row_selection.h"
#include "bench_support.h"
#include "bench_window.h"
#include "file/layout_file.h"
#include "table/table.h"
#include "ui/app.h"
#include "ui/overview_dialog.h"

namespace {

using namespace vellora;
using Clock = std::chrono::steady_clock;

constexpr std::size_t ROWS = 10000;

// Arg: threads (0: every core).
void BM_CheckTenThousandRows(benchmark::State& state) {
    const Document doc = load_layout_file(VELLORA_SOURCE_DIR "/examples/preisschild.vellora");
    const Table table = bench::price_tag_rows(ROWS);
    const std::vector<std::size_t> rows = every_row(table.row_count());
    std::size_t findings = 0;
    for (auto _ : state) {
        const SeriesCheck check = check_series(doc, table, rows, "24.12.2024", static_cast<unsigned>(state.range(0)));
        findings = check.findings.size();
        benchmark::DoNotOptimize(findings);
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(ROWS), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["findings"] = static_cast<double>(findings);
    state.counters["threads"] =
        static_cast<double>(state.range(0) ? state.range(0) : std::thread::hardware_concurrency());
}
BENCHMARK(BM_CheckTenThousandRows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// From the click to the first painted screen of thumbnails.
void BM_OpenOverviewTenThousandRows(benchmark::State& state) {
    bench::Window window(VELLORA_SOURCE_DIR "/examples/preisschild.vellora");
    App& app = *window.app;
    app.core().attach_table(bench::price_tag_rows(ROWS));
    QApplication::processEvents();
    std::size_t drawn = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto* dialog = new OverviewDialog(app.core(), &app);
        dialog->show();
        dialog->view()->viewport()->repaint();
        QApplication::processEvents();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        drawn = dialog->model()->thumbnails_drawn();
        delete dialog;  // waits for the check beside it
    }
    state.counters["thumbnails_drawn"] = static_cast<double>(drawn);
}
BENCHMARK(BM_OpenOverviewTenThousandRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A jump to a screen not seen before (the scroll bar dragged far): the thumbnails of that screen
// are drawn before it is painted.
void BM_OverviewNewScreen(benchmark::State& state) {
    bench::Window window(VELLORA_SOURCE_DIR "/examples/preisschild.vellora");
    App& app = *window.app;
    app.core().attach_table(bench::price_tag_rows(ROWS));
    auto* dialog = new OverviewDialog(app.core(), &app);
    dialog->show();
    // Until the check beside it has ended and the list is laid out to its end.
    while (!dialog->model()->checked()) QApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 50; ++i) QApplication::processEvents();
    QListView* view = dialog->view();
    int row = 0;
    std::size_t drawn_before = dialog->model()->thumbnails_drawn(), per_screen = 0;
    for (auto _ : state) {
        row = (row + 487) % static_cast<int>(ROWS);
        const auto t0 = Clock::now();
        view->scrollTo(dialog->model()->index(row), QAbstractItemView::PositionAtTop);
        QApplication::processEvents();
        view->viewport()->repaint();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        per_screen = dialog->model()->thumbnails_drawn() - drawn_before;
        drawn_before = dialog->model()->thumbnails_drawn();
    }
    state.counters["thumbnails_per_screen"] = static_cast<double>(per_screen);
    delete dialog;
}
BENCHMARK(BM_OverviewNewScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
