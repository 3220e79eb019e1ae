// Dithering a picture: the step itself on a display-sized layer in each mode, a fresh render of
// a display-sized dithered picture, and a move drag over a dithered 12-megapixel photo (which
// should dither nothing: the finished layer is kept).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "editor/editor.h"
#include "photo.h"
#include "render/render.h"
#include "support/scripted_dialogs.h"

namespace {

using namespace vellora;

// Soft light and dark areas with fine texture, so the diffusion sees every kind of grey.
Image photo_grey(int w, int h) {
    Image img(w, h, PixelFormat::L);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - w * 0.6, y - h * 0.4);
            const double v = 128 + 100 * std::cos(d / 14.0) * std::exp(-d / 200.0) + ((x * 7 + y * 13) % 17) - 8;
            *img.pixel(x, y) = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return img;
}

const DitherMode MODES[] = {DitherMode::none, DitherMode::floyd_steinberg, DitherMode::atkinson, DitherMode::ordered};

void BM_DitherLayer(benchmark::State& state) {
    const DitherMode mode = MODES[state.range(0)];
    const Image layer = to_rgba(photo_grey(DISPLAY_W, DISPLAY_H));
    for (auto _ : state) benchmark::DoNotOptimize(dither_picture(layer, mode, 10, 20, ColourMode::transparent, false));
    state.SetLabel(std::string(dither_mode_name(mode)));
}
BENCHMARK(BM_DitherLayer)->DenseRange(0, 3)->ArgName("mode")->Unit(benchmark::kMillisecond);

// Decode, scale, turn and dither from scratch, nothing kept (an export of a new picture).
void BM_RenderDitheredPicture(benchmark::State& state) {
    const DitherMode mode = MODES[state.range(0)];
    Record r = make_image_record("", 148, 64);
    r["image_src"] = make_binary(encode_png(photo_grey(148, 64)));
    r["scale"] = 200;  // 296 x 128
    r["dither"] = std::string(dither_mode_name(mode));
    for (auto _ : state) benchmark::DoNotOptimize(render_image_object(r));
    state.SetLabel(std::string(dither_mode_name(mode)));
}
BENCHMARK(BM_RenderDitheredPicture)->DenseRange(0, 3)->ArgName("mode")->Unit(benchmark::kMillisecond);

// Times each motion event of a move drag over the dithered photo; the work behind the times
// (layers dithered and built, pictures decoded during the drag) goes with them.
void BM_MoveDragDitheredPhoto(benchmark::State& state) {
    constexpr int MOTION_EVENTS = 200;
    NullEditorView view;
    ScriptedDialogs dialogs;
    Editor editor{view, dialogs};
    Record pic = make_image_record("", 4000, 3000);
    pic["image_src"] = make_binary(twelve_megapixel_jpeg());
    pic["scale"] = 5;
    pic["x"] = 90;
    pic["y"] = -10;
    pic["dither"] = std::string(dither_mode_name(MODES[state.range(0)]));
    editor.add_object(pic);
    const std::string id = *editor.document().selected_object_id;
    const BBox box = editor.rendered_bboxes().at(id);
    const double gx = (box.x1 + box.x2) / 2.0 * SCALE_X, gy = (box.y1 + box.y2) / 2.0 * SCALE_Y;
    const RenderContext::Counters before = editor.render_context().counters();
    std::vector<double> ms;
    for (auto _ : state) {
        editor.on_preview_down(gx, gy);
        if (editor.drag_mode() != DragMode::move) state.SkipWithError("the press did not start a move");
        for (int i = 0; i < MOTION_EVENTS; ++i) {
            const double t = i / static_cast<double>(MOTION_EVENTS) * 2 * 3.14159265358979;
            const auto t0 = std::chrono::steady_clock::now();
            editor.on_preview_drag(gx + 60 * std::sin(t), gy + 30 * std::sin(2 * t));
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        editor.on_preview_up();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    const RenderContext::Counters& after = editor.render_context().counters();
    state.counters["dithered"] = static_cast<double>(after.layers_dithered - before.layers_dithered);
    state.counters["layers_built"] = static_cast<double>(after.flat_layers_built - before.flat_layers_built);
    state.counters["decoded"] = static_cast<double>(after.pictures_decoded - before.pictures_decoded);
    state.SetLabel(std::string(dither_mode_name(MODES[state.range(0)])));
}
BENCHMARK(BM_MoveDragDitheredPhoto)->DenseRange(1, 3)->ArgName("mode")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
