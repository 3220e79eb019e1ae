/*
 * Test codes are drawn into white frames, the frames are saved as numbered PNGs, and the resulting
 * file patterns are published through an environment variable. camera_frame takes the records and
 * write_sequence stores its frames; a test then passes the returned pattern to CameraSources,
 * which keeps the old value and puts it back when destroyed, so it must outlive each use of the
 * cameras. ModalDriver works separately with two timers: one looks for an open dialog from the
 * event loop, the other ends a dialog that waits too long.
 */
#include "camera/camera_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

#include "document/document.h"
#include "support/decode.h"

namespace vellora::test {

Record qr_record(const std::string& content) {
    Record r = make_qr_record();
    r["content"] = content;
    r["invert"] = false;
    r["background_mode"] = "white";
    return r;
}

Record barcode_record(const std::string& type, const std::string& content) {
    Record r = make_barcode_record();
    r["barcode_type"] = type;
    r["content"] = content;
    r["show_text"] = false;
    r["background_mode"] = "white";
    return r;
}

// Each layer is flattened over white before it is enlarged, then composited in RGBA; the alpha
// channel is dropped only at the end, once all codes are in.
Image camera_frame(int w, int h, const std::vector<Placed>& codes) {
    Image frame(w, h, PixelFormat::RGBA, OPAQUE_WHITE);
    for (const Placed& p : codes) {
        RenderResult layer = render_object(p.record);
        if (!layer) throw std::runtime_error("the renderer drew nothing for a test code");
        Image picture = to_rgba(enlarge_nearest(over_white(layer->image), p.zoom));
        // A clipped code would fail to read for the wrong reason.
        if (p.x < 0 || p.y < 0 || p.x + picture.width() > w || p.y + picture.height() > h)
            throw std::runtime_error("a test code (" + std::to_string(picture.width()) + " x " +
                                     std::to_string(picture.height()) + ") does not fit into its frame");
        alpha_composite(frame, picture, p.x, p.y);
    }
    return to_rgb(frame);
}

std::string write_sequence(const TempDir& dir, const std::string& name, const std::vector<Image>& frames) {
    const std::filesystem::path folder = dir / name;
    std::filesystem::create_directories(folder);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        char file[32];
        // Numbering starts at 000 and is padded to three digits, so that the files match the %03d
        // pattern returned below.
        std::snprintf(file, sizeof file, "%03zu.png", i);
        const std::vector<std::uint8_t> png = encode_png(frames[i]);
        std::ofstream out(folder / file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    return (folder / "%03d.png").string();
}

std::vector<Image> repeat(const Image& frame, int n) { return std::vector<Image>(static_cast<std::size_t>(n), frame); }

std::string write_undecodable_source(const TempDir& dir, const std::string& name) {
    const std::filesystem::path folder = dir / name;
    std::filesystem::create_directories(folder);
    // The file name fits the pattern, so the sequence is found, but the text in it cannot be
    // decoded as a picture.
    write_text_file(folder / "000.png", "this is no picture\n");
    return (folder / "%03d.png").string();
}

CameraSources::CameraSources(const std::vector<std::string>& entries) {
    // The value is copied at once, because the pointer from getenv may no longer hold after
    // setenv.
    if (const char* old = std::getenv("VELLORA_CAMERA_SOURCES")) saved_ = old;
    std::string joined;
    // An empty entry keeps its place, as {"a", "", "b"} becomes "a::b", so later cameras keep
    // their indices.
    for (std::size_t i = 0; i < entries.size(); ++i) joined += (i ? ":" : "") + entries[i];
    ::setenv("VELLORA_CAMERA_SOURCES", joined.c_str(), 1);
}

CameraSources::~CameraSources() {
    if (saved_) ::setenv("VELLORA_CAMERA_SOURCES", saved_->c_str(), 1);
    else ::unsetenv("VELLORA_CAMERA_SOURCES");
}

struct ModalDriver::State {
    QTimer poll;
    QTimer watchdog;
};

ModalDriver::ModalDriver(int limit_ms) : state_(new State) {
    state_->watchdog.setSingleShot(true);
    // The timer belongs to state_, so deleting state_ in the destructor also ends this use of
    // `this`.
    QObject::connect(&state_->watchdog, &QTimer::timeout, [this] {
        watchdog_fired_ = true;
        while (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    state_->watchdog.start(limit_ms);
}

ModalDriver::~ModalDriver() { delete state_; }

void ModalDriver::schedule(std::function<bool(QWidget*)> try_action) {
    // Interval 0 fires on each pass of the event loop, including the nested loop of a dialog's
    // exec(), while the test itself is blocked there.
    state_->poll.setInterval(0);
    QObject::connect(&state_->poll, &QTimer::timeout, [this, try_action] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || acted_) return;
        // A false result means the wrong widget type or not ready yet; the timer keeps running and
        // tries again.
        if (try_action(w)) {
            acted_ = true;
            state_->poll.stop();
        }
    });
    state_->poll.start();
}

void press_key(QWidget& w, int qt_key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, qt_key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&w, &press);
    QKeyEvent release(QEvent::KeyRelease, qt_key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&w, &release);
}

}  // namespace vellora::test
