// Working on several objects at once: the snap search of one motion event over a crowded layout,
// a move drag of 50 selected objects over a 12-megapixel photo (per motion event: the move, the
// snap, the whole preview refresh; in the core alone and through the window's preview), and a 12-megapixel picture
// pasted from the clipboard up to the refreshed preview.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QMouseEvent>

#include "bench_support.h"
#include "bench_window.h"
#include "common/display.h"
#include "editor/editor.h"
#include "editor/snap.h"
#include "photo.h"
#include "support/scripted_dialogs.h"
#include "ui/app.h"
#include "ui/preview.h"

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

const Bytes& photo() {
    static const Bytes jpeg = twelve_megapixel_jpeg();
    return jpeg;
}

struct Window {
    NullEditorView view;
    ScriptedDialogs dialogs;
    Editor editor{view, dialogs};
};

// The photo fitted into the display behind 50 small objects (texts, rectangles, codes), all of
// them selected; gives the preview point on the middle of the front-most of them.
PointF fifty_over_photo(Editor& editor) {
    ClipboardOffer offer;
    offer.picture = photo();
    editor.paste(offer);
    for (int i = 0; i < 50; ++i) {
        Record r = i % 3 == 0   ? make_text_record(editor.document())
                   : i % 3 == 1 ? make_rect_record()
                                : make_qr_record();
        if (i % 3 == 0) r["text"] = "Preis " + std::to_string(i);
        if (i % 3 == 1) {
            r["width"] = 12;
            r["height"] = 8;
        }
        if (i % 3 == 2) r["scale"] = 10;
        r["x"] = 4 + (i % 10) * 28;
        r["y"] = 4 + (i / 10) * 24;
        editor.add_object(r);
    }
    std::vector<std::string> ids = editor.document().object_order;
    ids.pop_back();  // the photo, back-most
    editor.select_objects(ids);
    const BBox box = editor.rendered_bboxes().at(ids.front());
    return {(box.x1 + box.x2) / 2.0 * SCALE_X, (box.y1 + box.y2) / 2.0 * SCALE_Y};
}

// Each motion of the drag (a loop around the press point) timed by `motion`, with the figures a
// user feels: the median and the slowest.
template <typename Motion>
void time_motions(benchmark::State& state, PointF grab, Motion motion) {
    std::vector<double> ms;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            const double t = i / 200.0 * 2 * 3.14159265358979;
            const auto t0 = std::chrono::steady_clock::now();
            motion(grab.x + 40 * std::sin(t), grab.y + 20 * std::sin(2 * t));
            const auto t1 = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
}

// The editor core's part of each motion: the move, the snap, the whole preview refresh.
void BM_MoveDrag50SelectedOverPhoto(benchmark::State& state) {
    Window w;
    const PointF grab = fifty_over_photo(w.editor);
    w.editor.on_preview_down(grab.x, grab.y);
    if (w.editor.drag_mode() != DragMode::move || w.editor.selected_ids().size() != 50)
        state.SkipWithError("the press did not start a move of the 50");
    const RenderContext::Counters before = w.editor.render_context().counters();
    time_motions(state, grab, [&](double x, double y) { w.editor.on_preview_drag(x, y); });
    w.editor.on_preview_up();
    const RenderContext::Counters& after = w.editor.render_context().counters();
    state.counters["layers_built"] = static_cast<double>(after.flat_layers_built - before.flat_layers_built);
    state.counters["decoded"] = static_cast<double>(after.pictures_decoded - before.pictures_decoded);
}
BENCHMARK(BM_MoveDrag50SelectedOverPhoto)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same drag as the user has it: mouse events into the real preview of the window, each
// followed by the widget's paint (picture, 50 thin frames, guides) before the next.
void BM_MoveDrag50SelectedThroughTheWindow(benchmark::State& state) {
    bench::Window window;
    App& app = *window.app;
    Editor& core = app.core();
    const PointF grab = fifty_over_photo(core);
    PreviewCanvas& canvas = app.preview();
    const auto send = [&](QEvent::Type type, double x, double y, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF at(x + PreviewCanvas::BORDER, y + PreviewCanvas::BORDER);
        QMouseEvent e(type, at, canvas.mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &e);
    };
    send(QEvent::MouseButtonPress, grab.x, grab.y, Qt::LeftButton, Qt::LeftButton);
    if (core.drag_mode() != DragMode::move || core.selected_ids().size() != 50)
        state.SkipWithError("the press did not start a move of the 50");
    time_motions(state, grab, [&](double x, double y) {
        send(QEvent::MouseMove, x, y, Qt::NoButton, Qt::LeftButton);
        canvas.repaint();
    });
    send(QEvent::MouseButtonRelease, grab.x, grab.y, Qt::LeftButton, Qt::NoButton);
}
BENCHMARK(BM_MoveDrag50SelectedThroughTheWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

// Ctrl+V of a 12-megapixel JPEG another program put on the clipboard: checked (decoded), fitted,
// added as one step and the preview refreshed.
void BM_PasteTwelveMegapixelPicture(benchmark::State& state) {
    ClipboardOffer offer;
    offer.picture = photo();
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>();
        state.ResumeTiming();
        w->editor.paste(offer);
        state.PauseTiming();
        if (w->editor.document().objects.size() != 1) state.SkipWithError("nothing pasted");
        w.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PasteTwelveMegapixelPicture)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return vellora::bench::run_window_benchmarks(argc, argv); }
