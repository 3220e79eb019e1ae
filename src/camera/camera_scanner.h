#pragma once
// The scan buttons of the QR and barcode panels: pick a camera, scan, apply the text read.
#include <functional>
#include <string>

class QWidget;

namespace vellora {

class Editor;
class Dialogs;
class ScanWindow;

// The "Fehler" texts of a missing component: what is missing, and how to install it here.
std::string camera_library_missing_text();
std::string barcode_decoder_missing_text();

class CameraScanner {
public:
    // All three outlive the scanner; main_window may be null (the dialogs then stand alone).
    CameraScanner(Editor& editor, Dialogs& dialogs, QWidget* main_window);

    void scan_qr_with_camera();
    void scan_barcode_with_camera();

    // Runs when a scan loop has ended, before its window goes (tests and screenshots look at it).
    std::function<void(ScanWindow&)> on_scan_finished;

private:
    enum class Mode { qr, barcode };
    void scan(Mode mode);

    Editor& editor_;
    Dialogs& dialogs_;
    QWidget* main_window_;
};

}  // namespace vellora
