// What a drag on the preview costs per motion event: the record change and the whole preview
// refresh (compose, scale to the preview, overlay), as the editor core does it for the window.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "editor/editor.h"
#include "file/layout_file.h"
#include "photo.h"
#include "support/scripted_dialogs.h"

// Live heap bytes through operator new, for the memory an undo step keeps, and the number of
// allocations, for the copies a refresh makes.
namespace {
std::atomic<long long> live_bytes{0};
std::atomic<long long> allocations{0};
}  // namespace
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    live_bytes += static_cast<long long>(malloc_usable_size(p));
    ++allocations;
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    live_bytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace vellora;

constexpr int MOTION_EVENTS = 200;

const Bytes& photo() {
    static const Bytes jpeg = twelve_megapixel_jpeg();
    return jpeg;
}

struct Bench {
    NullEditorView view;
    ScriptedDialogs dialogs;
    Editor editor{view, dialogs};
    std::string target;

    explicit Bench(bool with_photo) {
        editor.change([&](Document& d) {
            d = load_layout_file(VELLORA_SOURCE_DIR "/bench/layouts/mixed.vellora");
            return false;
        });
        if (with_photo) {
            Record pic = make_image_record("", 4000, 3000);
            pic["image_src"] = make_binary(photo());
            pic["scale"] = 5;
            pic["x"] = 90;
            pic["y"] = -10;
            editor.add_object(pic);
        } else {
            editor.change([](Document& d) {
                // The EAN-13 barcode: the renderer with the most work per layer.
                for (const Record& r : d.objects)
                    if (r["type"] == "barcode" && r["barcode_type"] == "ean13") d.selected_object_id = r["id"];
                // In front of the frame, so a press on it grabs it.
                d.bring_selected_to_front();
                return false;
            });
        }
        target = *editor.document().selected_object_id;
        editor.update_preview();
    }
};

// Times each motion event of one drag; the median, 90th percentile and maximum are reported.
template <typename Motion>
void run_drag(benchmark::State& state, Bench& b, Motion motion) {
    std::vector<double> ms;
    ms.reserve(MOTION_EVENTS);
    const RenderContext::Counters before = b.editor.render_context().counters();
    for (auto _ : state) {
        for (int i = 0; i < MOTION_EVENTS; ++i) {
            const auto [px, py] = motion(i);
            const auto t0 = std::chrono::steady_clock::now();
            b.editor.on_preview_drag(px, py);
            const auto t1 = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        b.editor.on_preview_up();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
    // The work behind the times: layers rendered afresh and pictures decoded during the drag.
    const RenderContext::Counters& after = b.editor.render_context().counters();
    state.counters["layers_built"] = static_cast<double>(after.flat_layers_built - before.flat_layers_built);
    state.counters["decoded"] = static_cast<double>(after.pictures_decoded - before.pictures_decoded);
}

void BM_MoveDrag(benchmark::State& state) {
    Bench b(state.range(0) != 0);
    // Grabbed in the middle, away from the handles.
    const BBox box = b.editor.rendered_bboxes().at(b.target);
    const double gx = (box.x1 + box.x2) / 2.0 * SCALE_X, gy = (box.y1 + box.y2) / 2.0 * SCALE_Y;
    b.editor.on_preview_down(gx, gy);
    if (b.editor.drag_mode() != DragMode::move) state.SkipWithError("the press did not start a move");
    run_drag(state, b, [&](int i) {
        const double t = i / static_cast<double>(MOTION_EVENTS) * 2 * 3.14159265358979;
        return std::pair{gx + 60 * std::sin(t), gy + 30 * std::sin(2 * t)};
    });
}
BENCHMARK(BM_MoveDrag)->Arg(1)->Arg(0)->ArgName("photo")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResizeDrag(benchmark::State& state) {
    Bench b(state.range(0) != 0);
    const auto g = b.editor.get_selection_geometry(b.target);
    const PointF br = g->corners_preview[2];
    const PointF tl = g->corners_preview[0];
    b.editor.on_preview_down(br.x, br.y);
    if (b.editor.drag_mode() != DragMode::resize) state.SkipWithError("the press did not grab a handle");
    run_drag(state, b, [&](int i) {
        // Between 0.6 and 1.5 times the start size, back and forth, one step per event.
        const double f = 1.05 + 0.45 * std::sin(i / static_cast<double>(MOTION_EVENTS) * 4 * 3.14159265358979);
        return std::pair{tl.x + (br.x - tl.x) * f, tl.y + (br.y - tl.y) * f};
    });
}
BENCHMARK(BM_ResizeDrag)->Arg(1)->Arg(0)->ArgName("photo")->Iterations(1)->Unit(benchmark::kMillisecond);

// One undo and one redo of a nudge of the photo (the record with the 12-megapixel picture),
// each with its refresh; and what the step keeps in memory (bytes still allocated once the
// nudge is done, against the photo record's size without its picture).
void BM_UndoRedoStep(benchmark::State& state) {
    Bench b(true);
    const Record& photo_record = *b.editor.selected_record();
    Record plain = photo_record;
    plain.erase("image_src");
    // The record's own size in memory (without its picture): what a copy of it allocates.
    const long long before_copy = live_bytes.load();
    const Record copy = plain;
    const long long record_heap_bytes = live_bytes.load() - before_copy;
    const long long before = live_bytes.load();
    b.editor.common_nudge(1, 0);
    const long long step_bytes = live_bytes.load() - before;
    if (!b.editor.can_undo()) state.SkipWithError("the nudge made no step");
    std::vector<double> undo_ms, redo_ms;
    const RenderContext::Counters counters_before = b.editor.render_context().counters();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        b.editor.undo();
        auto t1 = std::chrono::steady_clock::now();
        b.editor.redo();
        auto t2 = std::chrono::steady_clock::now();
        undo_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        redo_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::sort(undo_ms.begin(), undo_ms.end());
    std::sort(redo_ms.begin(), redo_ms.end());
    state.counters["undo_median_ms"] = undo_ms[undo_ms.size() / 2];
    state.counters["undo_max_ms"] = undo_ms.back();
    state.counters["redo_median_ms"] = redo_ms[redo_ms.size() / 2];
    state.counters["redo_max_ms"] = redo_ms.back();
    state.counters["step_bytes"] = static_cast<double>(step_bytes);
    state.counters["record_file_bytes"] = static_cast<double>(plain.dump().size());
    state.counters["record_heap_bytes"] = static_cast<double>(record_heap_bytes);
    state.counters["picture_bytes"] = static_cast<double>(photo().size());
    state.counters["history_only_picture_bytes"] = static_cast<double>(b.editor.history().picture_bytes_held());
    const RenderContext::Counters& after = b.editor.render_context().counters();
    state.counters["decoded"] = static_cast<double>(after.pictures_decoded - counters_before.pictures_decoded);
}
BENCHMARK(BM_UndoRedoStep)->Iterations(50)->Unit(benchmark::kMillisecond);

// Copying a document that holds three 12-megapixel photos, as the undo history, a series row
// and the shown copy of the preview do: the records are copied, the pictures shared.
void BM_CopyDocumentWithThreePhotos(benchmark::State& state) {
    Document doc = load_layout_file(VELLORA_SOURCE_DIR "/bench/layouts/mixed.vellora");
    for (int i = 0; i < 3; ++i) {
        Record pic = make_image_record("", 4000, 3000);
        pic["image_src"] = make_binary(photo());  // a buffer of its own each
        pic["scale"] = 5;
        doc.add(std::move(pic));
    }
    const long long before = live_bytes.load();
    long long copy_bytes = 0;
    for (auto _ : state) {
        Document copy = doc;
        copy_bytes = live_bytes.load() - before;
        benchmark::DoNotOptimize(copy);
    }
    state.counters["copy_heap_bytes"] = static_cast<double>(copy_bytes);
    state.counters["picture_bytes"] = static_cast<double>(3 * photo().size());
}
BENCHMARK(BM_CopyDocumentWithThreePhotos)->Unit(benchmark::kMicrosecond);

// One preview refresh of the mixed layout with the layers cached, as after a selection change:
// without a table, with a table whose columns the layout does not use (nothing filled), and
// with one whose row fills a text. The allocations show what the shown document copies.
void BM_Refresh(benchmark::State& state) {
    Bench b(false);
    const int table = static_cast<int>(state.range(0));
    if (table > 0) {
        if (table == 2)
            b.editor.change([](Document& d) {
                for (Record& r : d.objects)
                    if (r["type"] == "text") {
                        r["text"] = "{Artikel}";
                        break;
                    }
                return true;
            });
        b.editor.attach_table(Table{{"Artikel", "Preis"}, {{"Tee", "2,50"}, {"Kaffee", "3,10"}}, ""});
    }
    b.editor.update_preview();
    const long long before = allocations.load();
    long long refreshes = 0;
    for (auto _ : state) {
        b.editor.update_preview();
        ++refreshes;
    }
    state.counters["allocations"] = static_cast<double>(allocations.load() - before) / static_cast<double>(refreshes);
}
BENCHMARK(BM_Refresh)->Arg(0)->Arg(1)->Arg(2)->ArgName("table")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
