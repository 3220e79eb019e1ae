// The window's share of a drag refresh: taking the core's new preview picture into the widget and
// painting picture, border and selection overlay. Measured per motion event of a move drag over
// the mixed layout, with the core's own refresh done outside the timed part.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QImage>

#include "bench_window.h"
#include "common/display.h"
#include "file/layout_file.h"
#include "ui/preview.h"

namespace {

using namespace vellora;

struct Window : bench::Window {
    Window() : bench::Window(VELLORA_SOURCE_DIR "/bench/layouts/mixed.vellora") {}
};

// Presses on the selected object's middle and moves it back and forth; `paint` is timed after
// every motion.
template <typename Paint>
void drag_and_paint(benchmark::State& state, Paint paint) {
    Window w;
    Editor& core = w.app->core();
    if (core.document().object_order.empty()) {
        state.SkipWithError(w.dialogs.calls.empty() ? "empty layout" : w.dialogs.calls.front().text.c_str());
        return;
    }
    if (!core.document().selected_object_id) core.select_object(core.document().object_order.front());
    core.update_preview();
    const BBox box = core.rendered_bboxes().at(*core.document().selected_object_id);
    const double cx = (box.x1 + box.x2) / 2.0 * SCALE_X, cy = (box.y1 + box.y2) / 2.0 * SCALE_Y;
    core.on_preview_down(cx, cy);
    int i = 0;
    for (auto _ : state) {
        const double dx = (i++ % 40) - 20;
        core.on_preview_drag(cx + dx, cy + dx / 3);  // the core's refresh, not timed
        const auto t0 = std::chrono::steady_clock::now();
        paint(*w.app);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    core.on_preview_up();
}

// Picture into the widget, then the widget's paint event into an image of its size.
void BM_PreviewPaint(benchmark::State& state) {
    QImage target(PREVIEW_W + 2, PREVIEW_H + 2, QImage::Format_ARGB32_Premultiplied);
    drag_and_paint(state, [&](App& app) {
        app.preview().refresh_from_core();
        app.preview().render(&target);
        benchmark::DoNotOptimize(target.constBits());
    });
}
BENCHMARK(BM_PreviewPaint)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same through QWidget::grab, which paints through the window's backing store.
void BM_PreviewGrab(benchmark::State& state) {
    drag_and_paint(state, [](App& app) {
        app.preview().refresh_from_core();
        QPixmap shot = app.preview().grab();
        benchmark::DoNotOptimize(shot.cacheKey());
    });
}
BENCHMARK(BM_PreviewGrab)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) { return vellora::bench::run_window_benchmarks(argc, argv); }
