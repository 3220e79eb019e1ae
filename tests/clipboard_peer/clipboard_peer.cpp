// A second program on the same X display for the clipboard tests: the system clipboard is only
// really shared between processes, so the window suite starts this one beside it.
//
//   clipboard_peer put TYPE FILE [TYPE FILE ...]  owns the clipboard with these contents (TYPE
//                                                 "text/uri-list" takes file paths, one a line)
//   clipboard_peer offer                          prints what the clipboard offers, as JSON
//   clipboard_peer window-copy LAYOUT             a window with the layout, Ctrl+A and Ctrl+C
//   clipboard_peer window-paste OUT               a window, Ctrl+V, the layout saved to OUT and
//                                                 the messages it showed printed, as JSON
//   clipboard_peer pose LAYOUT [TABLE [DX DY]] SCENE  a window posed for the screenshots of docs/:
//                                                 "several" (three objects selected, one dragged
//                                                 with the button held, the guides showing) or
//                                                 "tag" (the tag view, one object selected)
//
// A peer that owns the clipboard prints "ready" once it does and keeps it until its standard
// input closes (the test ends it so).
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "file/layout_file.h"
#include "support/scripted_dialogs.h"
#include "ui/app.h"
#include "ui/clipboard_mime.h"
#include "ui/preview.h"

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Waits that only guard against a hang: a loaded machine may be slow, and no test asserts how slow.
constexpr int HANG_GUARD_MS = 180000;

// Runs until standard input closes (it does when the test ends, however it ends; the bound is
// for a test that hangs).
int serve(QApplication& app) {
    std::cout << "ready" << std::endl;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) app.quit();
    });
    QTimer::singleShot(2 * HANG_GUARD_MS, &app, &QApplication::quit);
    return app.exec();
}

int put(QApplication& app, int argc, char** argv) {
    auto mime = std::make_unique<QMimeData>();
    for (int i = 2; i + 1 < argc; i += 2) {
        const QString type = QString::fromLocal8Bit(argv[i]);
        const QString file = QString::fromLocal8Bit(argv[i + 1]);
        if (type == "text/uri-list") {
            QList<QUrl> urls;
            for (const QByteArray& line : read_all(file).split('\n'))
                if (!line.isEmpty()) urls.push_back(QUrl::fromLocalFile(QString::fromUtf8(line)));
            mime->setUrls(urls);
        } else if (type == "text/plain") {
            mime->setText(QString::fromUtf8(read_all(file)));
        } else {
            mime->setData(type, read_all(file));
        }
    }
    QApplication::clipboard()->setMimeData(mime.release());
    return serve(app);
}

int offer() {
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    nlohmann::json out = nlohmann::json::object();
    if (mime) {
        const vellora::ClipboardOffer o = vellora::offer_from_mime(*mime);
        if (o.objects) out["objects"] = *o.objects;
        if (o.picture) out["picture_bytes"] = o.picture->size();
        if (o.picture) {
            // The first bytes in hex: the signature of the format.
            static constexpr char hex[] = "0123456789abcdef";
            std::string head;
            for (std::size_t i = 0; i < 4 && i < o.picture->size(); ++i) {
                head += hex[(*o.picture)[i] >> 4];
                head += hex[(*o.picture)[i] & 15];
            }
            out["picture_head"] = head;
        }
        out["files"] = o.files;
        if (o.text) out["text"] = *o.text;
    }
    std::cout << out.dump() << std::endl;
    return 0;
}

// A window as the program makes it, with dialogs that answer nothing and no reader poll.
struct Window {
    vellora::ScriptedDialogs dialogs;
    std::unique_ptr<vellora::App> app;
    Window() {
        vellora::AppOptions options;
        options.dialogs = &dialogs;
        options.start_reader_poll = false;
        options.icon_dir = VELLORA_SOURCE_DIR "/Icons";
        app = std::make_unique<vellora::App>(options);
        app->show();
        app->activateWindow();
        // The window's keys are shortcuts of the active window: a key sent before the X server's
        // focus event has come (late on a loaded machine) would be lost.
        if (!QTest::qWaitForWindowExposed(app.get(), HANG_GUARD_MS) ||
            !QTest::qWaitForWindowActive(app.get(), HANG_GUARD_MS))
            std::cerr << "clipboard_peer: the window did not become active" << std::endl;
        QApplication::processEvents();
    }
    void key(Qt::Key k) {
        QTest::keyClick(app.get(), k, Qt::ControlModifier);
        QApplication::processEvents();
    }
};

int window_copy(QApplication& app, const char* layout) {
    Window w;
    w.app->files().load_layout_from(layout);
    w.key(Qt::Key_A);
    w.key(Qt::Key_C);
    return serve(app);
}

// A mouse event on the preview at a display point, with buttons and keys as given.
void preview_mouse(vellora::App& app, QEvent::Type type, double x, double y, Qt::MouseButtons held,
                   Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QWidget* canvas = &app.preview();
    const QPointF at(x * vellora::SCALE_X + vellora::PreviewCanvas::BORDER,
                     y * vellora::SCALE_Y + vellora::PreviewCanvas::BORDER);
    QMouseEvent e(type, at, canvas->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  keys);
    QApplication::sendEvent(canvas, &e);
    QApplication::processEvents();
}

// The middle of an object's box, in display pixels.
std::pair<double, double> middle_of(vellora::App& app, const std::string& id) {
    const vellora::BBox b = app.core().rendered_bboxes().at(id);
    return {(b.x1 + b.x2) / 2.0, (b.y1 + b.y2) / 2.0};
}

int pose(QApplication& app, int argc, char** argv) {
    Window w;
    w.app->files().load_layout_from(argv[2]);
    if (argc > 4) w.app->core().attach_table_from(argv[3]);
    QTest::qWait(500);  // a table loads off the window's thread
    const std::string scene = argv[argc - 1];
    const auto& order = w.app->core().document().object_order;
    if (scene == "several" && order.size() >= 3) {
        // Shift+clicks on the three front-most objects, then a drag of them with the button held.
        for (std::size_t i = 0; i < 3; ++i) {
            const auto [x, y] = middle_of(*w.app, order[i]);
            preview_mouse(*w.app, QEvent::MouseButtonPress, x, y, Qt::LeftButton,
                          i ? Qt::ShiftModifier : Qt::NoModifier);
            preview_mouse(*w.app, QEvent::MouseButtonRelease, x, y, Qt::NoButton);
        }
        const auto [x, y] = middle_of(*w.app, order[0]);
        preview_mouse(*w.app, QEvent::MouseButtonPress, x, y, Qt::LeftButton);
        const double dx = std::atof(argc > 5 ? argv[4] : "0"), dy = std::atof(argc > 5 ? argv[5] : "0");
        for (int k = 1; k <= 4; ++k)
            preview_mouse(*w.app, QEvent::MouseMove, x + dx * k / 4, y + dy * k / 4, Qt::LeftButton);
    } else if (scene == "tag") {
        QTest::keyClick(w.app.get(), Qt::Key_T, Qt::ControlModifier);
        if (!order.empty()) w.app->core().select_objects({order.front()});
    }
    QApplication::processEvents();
    return serve(app);
}

int window_paste(const char* out) {
    Window w;
    w.key(Qt::Key_V);
    nlohmann::json messages = nlohmann::json::array();
    for (const auto& c : w.dialogs.calls) messages.push_back(c.title + ": " + c.text);
    vellora::save_layout_file(w.app->core().document(), out);
    std::cout << nlohmann::json{{"messages", messages}, {"selected", w.app->core().selected_ids().size()}}.dump()
              << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "put") return put(app, argc, argv);
    if (mode == "offer") return offer();
    if (mode == "window-copy" && argc > 2) return window_copy(app, argv[2]);
    if (mode == "window-paste" && argc > 2) return window_paste(argv[2]);
    if (mode == "pose" && argc > 3) return pose(app, argc, argv);
    std::cerr << "clipboard_peer put TYPE FILE ... | offer" << std::endl;
    return 2;
}
