// Opening a layout of twelve-megapixel photos at the size bound in the window (offscreen), as
// "Laden" does after its dialog: from the file to the painted preview with the selection's panel.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <QApplication>

#include "photo.h"
#include "support/scripted_dialogs.h"
#include "ui/app.h"

namespace {

using namespace vellora;

void BM_OpenPhotosInTheWindow(benchmark::State& state) {
    const std::string& path = photos_at_the_bound(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        ScriptedDialogs dialogs;
        AppOptions o;
        o.icon_dir = VELLORA_SOURCE_DIR "/Icons";
        o.dialogs = &dialogs;
        o.start_reader_poll = false;
        auto app = std::make_unique<App>(o);
        app->show();
        QApplication::processEvents();
        state.ResumeTiming();

        app->files().load_layout_from(path);
        QApplication::processEvents();

        state.PauseTiming();
        if (!dialogs.calls.empty()) state.SkipWithError(dialogs.calls.front().text.c_str());
        state.counters["objects"] = static_cast<double>(app->core().document().objects.size());
        state.counters["decoded"] = static_cast<double>(app->core().render_context().counters().pictures_decoded);
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPhotosInTheWindow)->Arg(16)->Arg(20)->ArgName("photos")->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
