// Timings that the tests used to assert and now only count: large documents stay linear, size
// checks come before any pixel work, refused inputs fail at once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "document/document.h"
#include "raster/image.h"
#include "render/render.h"

using namespace vellora;

namespace {

Record rect(const std::string& id, int x, int y, int w, int h) {
    Record r = Record::object();
    r["id"] = id;
    r["type"] = "rect";
    r["x"] = x;
    r["y"] = y;
    r["width"] = w;
    r["height"] = h;
    r["fill_mode"] = "black";
    return r;
}

Document many_rects(int n) {
    Document d;
    for (int i = 0; i < n; ++i) {
        d.objects.push_back(rect(std::to_string(i), i % 290, i % 120, 3, 3));
        d.object_order.push_back(std::to_string(n - 1 - i));
    }
    return d;
}

// 40000 records listed in reverse order (a search per listed id took seconds).
void BM_ListObjects40000(benchmark::State& state) {
    const Document d = many_rects(40000);
    for (auto _ : state) benchmark::DoNotOptimize(d.list_objects());
}
BENCHMARK(BM_ListObjects40000)->Unit(benchmark::kMillisecond);

// 40000 small rectangles composed.
void BM_Compose40000Rects(benchmark::State& state) {
    const Document d = many_rects(40000);
    for (auto _ : state) benchmark::DoNotOptimize(build_current_image(d));
}
BENCHMARK(BM_Compose40000Rects)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 16384 x 3906 rectangle listed 41 times: rendered once, drawn 41 times.
void BM_BigRectListed41Times(benchmark::State& state) {
    Document d;
    d.objects.push_back(rect("bbbbbbbb", -9000, -100, 16384, 3906));
    for (int i = 0; i < 41; ++i) d.object_order.push_back("bbbbbbbb");
    for (auto _ : state) benchmark::DoNotOptimize(build_current_image(d));
}
BENCHMARK(BM_BigRectListed41Times)->Unit(benchmark::kMillisecond)->Iterations(3);

// Refusals: a text of 20 million characters, a font size of 9000, an image scaled to 100000 %.
void refused(benchmark::State& state, const Record& rec) {
    for (auto _ : state) {
        try {
            render_object(rec);
            state.SkipWithError("rendered");
        } catch (const Error&) {
        }
    }
}

void BM_RefuseLongText(benchmark::State& state) {
    Record r = Record::object();
    r["id"] = "aaaaaaaa";
    r["type"] = "text";
    r["text"] = std::string(20'000'000, 'A');
    refused(state, r);
}
BENCHMARK(BM_RefuseLongText)->Unit(benchmark::kMillisecond);

void BM_RefuseHugeFontSize(benchmark::State& state) {
    Record r = Record::object();
    r["id"] = "aaaaaaaa";
    r["type"] = "text";
    r["text"] = "AVAVAVAVAVAV";
    r["font_size"] = 9000;
    refused(state, r);
}
BENCHMARK(BM_RefuseHugeFontSize)->Unit(benchmark::kMillisecond);

void BM_RefuseHugeImageScale(benchmark::State& state) {
    Image src(200, 200, PixelFormat::RGB, OPAQUE_WHITE);
    const std::vector<std::uint8_t> png = encode_png(src);
    Record r = Record::object();
    r["id"] = "aaaaaaaa";
    r["type"] = "image";
    r["image_src"] = make_binary(Bytes(png.begin(), png.end()));
    r["scale"] = 100000;
    refused(state, r);
}
BENCHMARK(BM_RefuseHugeImageScale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
