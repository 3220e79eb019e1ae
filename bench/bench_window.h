#pragma once
// The window as the program makes it, for the benchmarks of the Qt view: the shipped icons,
// dialogs that answer nothing, no readers and no reader poll.
#include <QApplication>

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

}  // namespace vellora::bench
