// The text renderer, as every preview refresh runs it for each text object: font lookup from disk,
// measuring and drawing.
#include <benchmark/benchmark.h>

#include "render/render.h"
#include "render/text.h"

namespace {

using namespace vellora;

Record three_lines(int size, bool rotated) {
    Record t;
    t["type"] = "text";
    t["text"] = "Angebot der Woche\nÄpfel 1,99 €/kg\nnur heute!";
    t["font_size"] = size;
    t["font_name"] = "Arial";
    t["underline"] = true;
    t["align"] = "zentriert";
    t["rotation"] = rotated ? 12.0 : 0.0;
    return t;
}

// With the machine's font folders (the folder listing is taken once, the font file is opened on
// every call).
void BM_RenderText(benchmark::State& state) {
    const Record rec = three_lines(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(render_text_object(rec));
}
BENCHMARK(BM_RenderText)->Args({22, 0})->Args({40, 0})->Args({40, 1})->Unit(benchmark::kMicrosecond);

void BM_MeasureText(benchmark::State& state) {
    const Record rec = three_lines(40, false);
    for (auto _ : state) benchmark::DoNotOptimize(measure_text_layer(rec));
}
BENCHMARK(BM_MeasureText)->Unit(benchmark::kMicrosecond);

void BM_GetFont(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(get_font(40, "Arial", true, true));
}
BENCHMARK(BM_GetFont)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
