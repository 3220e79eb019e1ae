#pragma once
// The window as the program makes it, for the benchmarks of the Qt view: the shipped icons,
// dialogs that answer nothing, no readers and no reader poll.
#include <benchmark/benchmark.h>
#include <QApplication>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"
#include "support/scripted_dialogs.h"
#include "ui/app.h"

namespace vellora::bench {

struct Window {
    ScriptedDialogs dialogs;
    std::unique_ptr<App> app;
    // With `layout` loaded before the window is shown (none: an empty layout).
    explicit Window(const std::string& layout = {}) {
        AppOptions o;
        o.icon_dir = VELLORA_SOURCE_DIR "/Icons";
        o.dialogs = &dialogs;
        o.transport = std::make_shared<NoReaders>();
        o.start_reader_poll = false;
        app = std::make_unique<App>(o);
        if (!layout.empty()) app->files().load_layout_from(layout);
        app->show();
        QApplication::processEvents();
    }
};

// The main of a benchmark program of the Qt view: offscreen unless a platform is chosen.
inline int run_window_benchmarks(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace vellora::bench
