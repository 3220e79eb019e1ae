// Loading a layout file at the size bound (three large pictures), valid and with its last
// picture broken: the time until the layout or its error is there.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "file/layout_file.h"
#include "support/big_layout.h"

using namespace vellora;

namespace {

const std::string& fixture(bool broken) {
    static const auto paths = [] {
        const auto dir = std::filesystem::temp_directory_path();
        std::pair<std::string, std::string> p{(dir / "vellora-bench-gross.vellora").string(),
                                              (dir / "vellora-bench-kaputt.vellora").string()};
        std::string text = test::big_layout_text(MAX_LAYOUT_FILE_BYTES);
        std::ofstream(p.first, std::ios::binary) << text;
        text[text.rfind("\"image_name\"") - 200] = '=';
        std::ofstream(p.second, std::ios::binary) << text;
        return p;
    }();
    return broken ? paths.second : paths.first;
}

void BM_LoadLayoutAtTheBound(benchmark::State& state) {
    const std::string& path = fixture(false);
    for (auto _ : state) benchmark::DoNotOptimize(load_layout_file(path));
}
BENCHMARK(BM_LoadLayoutAtTheBound)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadBrokenLayoutAtTheBound(benchmark::State& state) {
    const std::string& path = fixture(true);
    for (auto _ : state) {
        try {
            load_layout_file(path);
        } catch (const Error&) {
        }
    }
}
BENCHMARK(BM_LoadBrokenLayoutAtTheBound)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
