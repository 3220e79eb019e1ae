// Composition of whole layouts through the free functions, which keep nothing between calls:
// every call opens the fonts and decodes the pictures afresh. The editor's refreshes go through
// one render context and are measured in bench_context.
#include <benchmark/benchmark.h>

#include <cmath>

#include "document/document.h"
#include "file/layout_file.h"
#include "render/render.h"

namespace {

using namespace vellora;

Document ten_texts() { return load_layout_file(VELLORA_SOURCE_DIR "/bench/layouts/ten_texts.vellora"); }

// A 1000 x 1000 photo-like picture: gradients with some shapes, so the codec has real work.
Bytes big_picture_png() {
    // Plain RGB, so the alpha of 255 set below is not stored.
    Image img(1000, 1000, PixelFormat::RGB);
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1000; ++x) {
            const double d = std::hypot(x - 500.0, y - 420.0);
            // Inside the circle v runs from 40 to 129, outside from 160 to 249, so it never wraps.
            // At (500, 420) it is 40 + 4760 % 90 = 120, with green 135.
            const auto v = static_cast<std::uint8_t>(d < 300 ? 40 + (x * 7 + y * 3) % 90 : 160 + (x + y) % 90);
            img.set(x, y, {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>((x ^ y) & 0xFF), 255});
        }
    return encode_png(img);
}

// Both variants share every object but the picture, so the difference between their times is what
// the picture costs.
Document mixed(bool with_picture) {
    Document d;
    if (with_picture) {
        Record pic = make_image_record("", 1000, 1000);
        pic["image_src"] = make_binary(big_picture_png());
        // In percent: 1000 x 1000 becomes 200 x 200, which at (190, 10) reaches past the right and
        // bottom edges of the 296 x 128 display.
        pic["scale"] = 20;
        pic["x"] = 190;
        pic["y"] = 10;
        d.add(pic);
    }
    d.add(make_qr_record());
    Record c128 = make_barcode_record();
    c128["y"] = 70;
    d.add(c128);
    Record ean = make_barcode_record();
    ean["barcode_type"] = "ean13";
    ean["x"] = 150;
    ean["y"] = 60;
    d.add(ean);
    Record frame = make_rect_record();
    // Only the outline is drawn, around the whole display.
    frame["fill_mode"] = "transparent";
    frame["stroke_mode"] = "black";
    frame["x"] = 0;
    frame["y"] = 0;
    frame["width"] = 296;
    frame["height"] = 128;
    d.add(frame);
    Record bar = make_rect_record();
    bar["height"] = 8;
    bar["y"] = 118;
    d.add(bar);
    for (int i = 0; i < 3; ++i) {
        // Made from the document as it stands, so each text must be added before the next is made.
        // The sizes are 14, 20 and 26; the second has two lines, the third is bold.
        Record t = make_text_record(d);
        t["text"] = i == 1 ? "Zwei\nZeilen" : "Vellora";
        t["font_size"] = 14 + 6 * i;
        t["bold"] = i == 2;
        d.add(t);
    }
    return d;
}

void BM_TenTexts(benchmark::State& state) {
    const Document d = ten_texts();
    for (auto _ : state) benchmark::DoNotOptimize(build_current_image(d));
}
BENCHMARK(BM_TenTexts)->Unit(benchmark::kMillisecond);

void BM_MixedWithPicture(benchmark::State& state) {
    // Encoding the PNG happens here, outside the timed loop; decoding it is part of every timed
    // call.
    const Document d = mixed(true);
    for (auto _ : state) benchmark::DoNotOptimize(build_current_image(d));
}
BENCHMARK(BM_MixedWithPicture)->Unit(benchmark::kMillisecond);

void BM_MixedWithoutPicture(benchmark::State& state) {
    const Document d = mixed(false);
    for (auto _ : state) benchmark::DoNotOptimize(build_current_image(d));
}
BENCHMARK(BM_MixedWithoutPicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
