// Working on several objects at once: the snap search of one motion event over a crowded layout.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/display.h"
#include "editor/snap.h"

namespace {

using namespace vellora;

// 200 objects spread over the display (with overlaps, as a busy label has), and a box moving
// across them the way a drag does.
void BM_SnapSearch200Objects(benchmark::State& state) {
    std::vector<BBox> others;
    for (int i = 0; i < 200; ++i) {
        const int x = (i * 37) % 280, y = (i * 23) % 120;
        others.push_back({x, y, x + 5 + i % 30, y + 3 + i % 11});
    }
    const SnapTargets targets(others);
    const SnapReach reach = snap_reach(SCALE_X, SCALE_Y);
    int step = 0;
    for (auto _ : state) {
        const int x = step % 300 - 10, y = (step / 3) % 130 - 5;
        benchmark::DoNotOptimize(targets.snap_box({x, y, x + 40, y + 20}, reach));
        ++step;
    }
}
BENCHMARK(BM_SnapSearch200Objects)->Unit(benchmark::kMicrosecond);

// Building the lines once at the press, for the same 200 objects.
void BM_SnapTargets200Objects(benchmark::State& state) {
    std::vector<BBox> others;
    for (int i = 0; i < 200; ++i) others.push_back({i, i / 2, i + 10, i / 2 + 10});
    for (auto _ : state) benchmark::DoNotOptimize(SnapTargets(others));
}
BENCHMARK(BM_SnapTargets200Objects)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
