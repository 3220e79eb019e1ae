// Loading a layout file at the size bound (three large pictures), valid and with its last
// picture broken: the time until the layout or its error is there. And layouts at the bound
// made of twelve-megapixel photos: the time until the window shows one, and until
// `vellora-cli info` has listed one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "file/layout_file.h"
#include "photo.h"
#include "raster/image.h"
#include "render/context.h"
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

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What opening the layout in the window costs: the load, the first refresh and the selection's
// size. Reported beside it: decoding every photo once, one after the other.
void BM_OpenPhotosAtTheBound(benchmark::State& state) {
    const std::string& path = photos_at_the_bound(static_cast<int>(state.range(0)));
    double load_s = 0, first_s = 0;
    std::uint64_t decoded = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        RenderContext context;
        const Document doc = load_layout_file(path, context);
        load_s = seconds_since(t0);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(context.compose(doc));
        benchmark::DoNotOptimize(get_object_base_size(context, *doc.get_object(doc.selected_object_id)));
        first_s = seconds_since(t1);
        decoded = context.counters().pictures_decoded;
    }
    const Document doc = load_layout_file(path);
    const auto t0 = std::chrono::steady_clock::now();
    for (const Record& rec : doc.objects) benchmark::DoNotOptimize(decode_image(*read_bytes(rec, "image_src")));
    state.counters["load_s"] = load_s;
    state.counters["first_refresh_s"] = first_s;
    state.counters["decoded"] = static_cast<double>(decoded);
    state.counters["decode_each_once_s"] = seconds_since(t0);
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
}
BENCHMARK(BM_OpenPhotosAtTheBound)->Arg(16)->Arg(20)->ArgName("photos")->Iterations(1)->Unit(benchmark::kSecond);

// `vellora-cli info` on such a layout: load, compose, and every object's layer and base size.
void BM_InfoPhotosAtTheBound(benchmark::State& state) {
    const std::string& path = photos_at_the_bound(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RenderContext context;
        const Document doc = load_layout_file(path, context);
        context.compose(doc, nullptr);
        for (const Record* rec : doc.list_objects()) {
            benchmark::DoNotOptimize(context.render(*rec));
            benchmark::DoNotOptimize(get_object_base_size(context, *rec));
        }
        state.counters["decoded"] = static_cast<double>(context.counters().pictures_decoded);
    }
}
BENCHMARK(BM_InfoPhotosAtTheBound)->Arg(16)->Arg(20)->ArgName("photos")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
