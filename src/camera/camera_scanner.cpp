#include "camera/camera_scanner.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <QApplication>
#include <QCursor>

#include "camera/discovery.h"
#include "common/error.h"
#include "document/record.h"
#include "editor/editor.h"
#include "render/render.h"

#ifdef VELLORA_HAVE_OPENCV
#include "camera/chooser.h"
#include "camera/scan_window.h"
#endif

namespace vellora {

namespace {

// The camera search blocks for a moment per index: show that the program is busy.
class BusyCursor {
public:
    BusyCursor() {
        if (qApp) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~BusyCursor() {
        if (qApp) QApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

std::string camera_library_missing_text() {
    return "OpenCV ist nicht installiert.\nBitte installieren mit:\n"
           "sudo apt-get install libopencv-core-dev libopencv-imgproc-dev libopencv-videoio-dev";
}

std::string barcode_decoder_missing_text() {
    return "zbar ist nicht installiert.\nBitte installieren mit:\nsudo apt-get install libzbar-dev";
}

CameraScanner::CameraScanner(Editor& editor, Dialogs& dialogs, QWidget* main_window)
    : editor_(editor), dialogs_(dialogs), main_window_(main_window) {}

void CameraScanner::scan_qr_with_camera() { scan(Mode::qr); }
void CameraScanner::scan_barcode_with_camera() { scan(Mode::barcode); }

void CameraScanner::scan(Mode mode) {
    const Record* rec = editor_.selected_record();
    if (!rec) return;
    if (read_kind(*rec) != (mode == Mode::qr ? ObjectKind::qr : ObjectKind::barcode)) return;

    if (!components().camera) {
        dialogs_.show_error("Fehler", camera_library_missing_text());
        return;
    }
    // QR codes are read by zbar too: this OpenCV has no QR decoder.
    if (!components().barcode_decoder) {
        dialogs_.show_error("Fehler", barcode_decoder_missing_text());
        return;
    }

#ifdef VELLORA_HAVE_OPENCV
    std::vector<int> cameras;
    {
        BusyCursor busy;
        cameras = get_available_camera_indices();
    }
    if (cameras.empty()) {
        dialogs_.show_error("Fehler", "Keine Kamera gefunden.");
        return;
    }
    int index = 0;
    const std::optional<int> preferred = editor_.preferred_camera_index();
    if (preferred && std::find(cameras.begin(), cameras.end(), *preferred) != cameras.end()) {
        index = *preferred;
    } else {
        const std::optional<int> chosen =
            choose_camera_index_dialog(editor_.preferred_camera_index(), cameras, main_window_);
        if (!chosen) return;  // a choice is remembered by the chooser itself
        index = *chosen;
    }

    const std::string prefix = mode == Mode::qr ? "QR-Scan fehlgeschlagen: " : "Barcode-Scan fehlgeschlagen: ";
    ScanOutcome outcome;
    std::optional<std::string> failure;
    std::unique_ptr<cv::VideoCapture> capture;
    std::unique_ptr<ScanWindow> window;
    try {
        {  // OpenCV is quiet already: the camera search above set it up
            BusyCursor busy;
            capture = open_camera_with_fallback(index);
        }
        if (!capture || !capture->isOpened()) throw Error("Kamera konnte nicht geöffnet werden.");
        window =
            std::make_unique<ScanWindow>(*capture, mode == Mode::qr ? ScanKind::qr : ScanKind::barcode, main_window_);
        outcome = window->run();
        if (on_scan_finished) on_scan_finished(*window);
        if (outcome.error) failure = outcome.error;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "Unbekannter Fehler der Kamera.";
    }
    // Clean-up on every path, ignoring its own errors: the window first, then the camera.
    try {
        window.reset();
    } catch (...) {
    }
    release_capture(capture);

    if (failure) {
        dialogs_.show_error("Fehler", prefix + *failure);
        return;
    }
    if (outcome.text.empty()) return;
    // The result goes in like typed text; a renderer that refuses it must not take the window down.
    try {
        if (mode == Mode::qr) editor_.apply_qr_scan(outcome.text);
        else editor_.apply_barcode_scan(outcome.text, outcome.kind);
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", prefix + e.what());
    }
#else
    dialogs_.show_error("Fehler", camera_library_missing_text());
#endif
}

}  // namespace vellora
