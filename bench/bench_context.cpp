// Refreshes through one render context, as the editor runs them: the first composition, warm
// ones, and the drags. Run on one core: taskset -c 3 bench_context --benchmark_repetitions=9
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cmath>
#include <random>

#include "document/document.h"
#include "file/layout_file.h"
#include "render/context.h"
#include "render/render.h"

namespace {

using namespace vellora;

Document ten_texts() { return load_layout_file(VELLORA_SOURCE_DIR "/bench/layouts/ten_texts.vellora"); }

// A 4000 x 3000 photo-like JPEG (12 megapixels): soft gradients, shapes and sensor noise, so the
// codec has the work of a real photo. Made here rather than kept in the tree.
const Bytes& photo_jpeg() {
    static const Bytes bytes = [] {
        QImage img(4000, 3000, QImage::Format_RGB888);
        std::mt19937 noise(7);
        std::uniform_int_distribution<int> grain(-12, 12);
        for (int y = 0; y < img.height(); ++y) {
            uchar* row = img.scanLine(y);
            for (int x = 0; x < img.width(); ++x) {
                const double d = std::hypot(x - 2100.0, y - 1400.0);
                int v = d < 900 ? 70 + (x / 40 + y / 30) % 60
                                : 150 + static_cast<int>(60 * std::sin(x / 300.0 + y / 500.0));
                v = std::clamp(v + grain(noise), 0, 255);
                row[3 * x] = static_cast<uchar>(v);
                row[3 * x + 1] = static_cast<uchar>(std::clamp(v + 20 - (y / 100) % 40, 0, 255));
                row[3 * x + 2] = static_cast<uchar>(std::clamp(255 - v, 0, 255));
            }
        }
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        writer.write(img);
        return Bytes(data.begin(), data.end());
    }();
    return bytes;
}

Record photo_record() {
    Record pic = make_image_record("", 4000, 3000);
    pic["image_src"] = make_binary(photo_jpeg());
    pic["scale"] = 5;  // 200 x 150 on the display
    pic["x"] = 90;
    pic["y"] = -10;
    return pic;
}

// The mixed label (QR code, two barcodes, a frame, a bar and three texts) with the photo.
Document mixed_with_photo() {
    Document d = load_layout_file(VELLORA_SOURCE_DIR "/bench/layouts/mixed.vellora");
    d.add(photo_record());
    return d;
}

// The first refresh after start-up: fonts opened, glyphs hinted, layers drawn.
void BM_TenTextsFirstCall(benchmark::State& state) {
    const Document d = ten_texts();
    for (auto _ : state) {
        RenderContext ctx;
        benchmark::DoNotOptimize(ctx.build_current_image(d));
    }
}
BENCHMARK(BM_TenTextsFirstCall)->Unit(benchmark::kMillisecond);

// Every further refresh of an unchanged layout (a move drag of another object, a selection).
void BM_TenTextsWarm(benchmark::State& state) {
    const Document d = ten_texts();
    RenderContext ctx;
    ctx.build_current_image(d);
    for (auto _ : state) benchmark::DoNotOptimize(ctx.build_current_image(d));
}
BENCHMARK(BM_TenTextsWarm)->Unit(benchmark::kMillisecond);

// Fonts and glyphs kept, layers drawn every time (as while typing into every text at once).
void BM_TenTextsFontsOnly(benchmark::State& state) {
    const Document d = ten_texts();
    RenderContext ctx(0);
    ctx.build_current_image(d);
    for (auto _ : state) benchmark::DoNotOptimize(ctx.build_current_image(d));
}
BENCHMARK(BM_TenTextsFontsOnly)->Unit(benchmark::kMillisecond);

// A move drag of the photo over the mixed label: every motion event moves it by a pixel and
// composes again.
void BM_MixedPhotoMoveDrag(benchmark::State& state) {
    Document d = mixed_with_photo();
    RenderContext ctx;
    std::vector<std::pair<std::string, BBox>> boxes;
    ctx.compose(d, &boxes);
    Record& photo = d.objects.back();
    int step = 0;
    for (auto _ : state) {
        photo["x"] = 90 + (step++ % 40);
        boxes.clear();
        benchmark::DoNotOptimize(ctx.compose(d, &boxes));
    }
    state.counters["flat_builds"] = static_cast<double>(ctx.counters().flat_layers_built);
    state.counters["jpeg_MB"] = static_cast<double>(photo_jpeg().size()) / 1e6;
}
BENCHMARK(BM_MixedPhotoMoveDrag)->Unit(benchmark::kMillisecond);

// A rotate drag of the photo: every event turns it by one degree more (keep-centre rotation and
// the refresh).
void BM_MixedPhotoRotateDrag(benchmark::State& state) {
    Document d = mixed_with_photo();
    RenderContext ctx;
    ctx.compose(d, nullptr);
    Record& photo = d.objects.back();
    int step = 0;
    for (auto _ : state) {
        set_object_rotation_keep_center(ctx, &photo, 1.0 + (step++ % 80));
        benchmark::DoNotOptimize(ctx.compose(d, nullptr));
    }
}
BENCHMARK(BM_MixedPhotoRotateDrag)->Unit(benchmark::kMillisecond);

// The photo's first render: decoding 12 megapixels, recolouring, scaling to 5 %.
void BM_PhotoFirstRender(benchmark::State& state) {
    const Record pic = photo_record();
    for (auto _ : state) {
        RenderContext ctx;
        benchmark::DoNotOptimize(ctx.render(pic));
    }
}
BENCHMARK(BM_PhotoFirstRender)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
