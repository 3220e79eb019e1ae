#pragma once
// A real main window for the window tests: the shipped icons, scripted dialogs, a scripted PC/SC
// layer with recorded waits, and no reader poll unless a test starts one.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "../tag/fake_pcsc.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"
#include "ui/app.h"

namespace vellora::test {

struct WindowOptions {
    QString icon_dir = QString(VELLORA_SOURCE_DIR) + "/Icons";
    bool svg = true;
    bool poll = false;
    SleepFn sleep = {};  // empty: recorded into the fake's event list
    std::function<Table(const std::string&, const std::atomic<bool>*)> read_table = {};  // empty: the table readers
};

class WindowFixture {
public:
    explicit WindowFixture(WindowOptions o = {}) {
        AppOptions options;
        options.icon_dir = o.icon_dir;
        options.svg = o.svg;
        options.transport = pcsc.transport;
        // The send's waits run on its own thread: recorded, and held there while a test asks.
        options.sleep = o.sleep ? o.sleep : SleepFn([this](double s) {
            pcsc.sleep(s);
            for (int i = 0; i < 60000 && held_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        options.dialogs = &dialogs;
        options.open_url = [this](const QUrl& url) { opened.push_back(url.toString()); };
        options.start_reader_poll = o.poll;
        options.read_table = o.read_table;
        app = std::make_unique<App>(options);
        app->show();
        app->activateWindow();
        (void)QTest::qWaitForWindowExposed(app.get());
        QApplication::processEvents();
    }

    // A send held on the way lets go before the window, which waits for it, is torn down.
    ~WindowFixture() { held_ = false; }

    // A send started from now on stops at its first wait (0.35 s before connecting, on the send's
    // thread) until release_send().
    void hold_sends() { held_ = true; }
    void release_send() { held_ = false; }

    // Resizes the window and lets the layout follow.
    void resize(int w, int h) {
        app->resize(w, h);
        QApplication::processEvents();
    }

    std::atomic<bool> held_{false};
    FakePcsc pcsc;
    ScriptedDialogs dialogs;
    std::vector<QString> opened;
    std::unique_ptr<App> app;
};

// A mouse event sent straight to a widget (QTest's own clicks cannot hold a button during a move).
inline void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Waits for cond while the event loop runs (timers, repaints); false when it never came. The
// default bound only guards against a hang: on a loaded machine a read or a send may take long.
inline bool wait_until(const std::function<bool()>& cond, int timeout_ms = 120000) {
    return QTest::qWaitFor(cond, timeout_ms);
}

// The user's documents folder as the desktop names it, `folder` while the object lives (the window
// tests have a settings folder of their own, so no one else's is touched).
class DocumentsFolder {
public:
    explicit DocumentsFolder(const std::filesystem::path& folder) {
        write_text_file(file_, "XDG_DOCUMENTS_DIR=\"" + folder.string() + "\"\n");
    }
    ~DocumentsFolder() { std::filesystem::remove(file_); }
    DocumentsFolder(const DocumentsFolder&) = delete;
    DocumentsFolder& operator=(const DocumentsFolder&) = delete;

private:
    std::filesystem::path file_ =
        std::filesystem::path(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString()) / "user-dirs.dirs";
};

}  // namespace vellora::test
