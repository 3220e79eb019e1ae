// Packing a composed 296 x 128 picture into the display bitmap; reported as the median of
// repeated runs (target: well under 100 us, so a send never waits on packing).
#include <random>

#include <benchmark/benchmark.h>

#include "tag/bitmap.h"

namespace {

vellora::Image noisy_picture(vellora::PixelFormat format) {
    vellora::Image img(296, 128, format);
    std::mt19937 rng(1);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 296; ++x) {
            const auto v = static_cast<std::uint8_t>(rng());
            img.set(x, y, vellora::Rgba{v, static_cast<std::uint8_t>(v ^ 0x5A), static_cast<std::uint8_t>(rng()), 255});
        }
    return img;
}

void BM_ImageToDmnBytes_RGB(benchmark::State& state) {
    const vellora::Image img = noisy_picture(vellora::PixelFormat::RGB);
    for (auto _ : state) benchmark::DoNotOptimize(vellora::image_to_display_bitmap(img));
}
BENCHMARK(BM_ImageToDmnBytes_RGB)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_ImageToDmnBytes_RGBA(benchmark::State& state) {
    const vellora::Image img = noisy_picture(vellora::PixelFormat::RGBA);
    for (auto _ : state) benchmark::DoNotOptimize(vellora::image_to_display_bitmap(img));
}
BENCHMARK(BM_ImageToDmnBytes_RGBA)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
