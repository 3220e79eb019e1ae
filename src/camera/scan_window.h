#pragma once
// The scan window: the live camera picture with every recognised code marked. A timer of the
// window pulls the pictures, so the main window keeps repainting; the window is modal, so the
// main window takes no input while it is open.
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QImage>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include "camera/code_reader.h"

class QLabel;

namespace vellora {

// Failed reads in a row that end a scan, and the pause between them: about a second without a
// picture means the camera has gone.
inline constexpr int MAX_FAILED_READS = 50;
inline constexpr int FAILED_READ_RETRY_MS = 20;
// How long a found code stays on screen before the window closes.
inline constexpr int FOUND_PAUSE_MS = 250;

struct ScanOutcome {
    std::string text;                       // empty when no code was read
    BarcodeType kind = BarcodeType::other;  // barcodes: the detected type, or `other`
    std::optional<std::string> error;       // the scan failed with this text
};

class ScanWindow : public QDialog {
public:
    // The capture is open and stays owned by the caller.
    ScanWindow(cv::VideoCapture& capture, ScanKind kind, QWidget* parent);
    ~ScanWindow() override;

    // Runs the scan until a code is read (plus the pause), Esc / q / Q, closing, or an error.
    ScanOutcome run();

    // The last picture shown, marks drawn in, and what its look found (for tests and pictures).
    const QImage& shown_picture() const { return shown_; }
    const Detection& last_detection() const { return last_; }
    int passes() const { return passes_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Phase { read, after_show, pause };
    void step();
    void read_and_show();
    void after_show();
    void finish();
    void fail(const std::string& text);

    cv::VideoCapture& capture_;
    CodeReader reader_;
    QLabel* picture_ = nullptr;
    QTimer timer_;
    Phase phase_ = Phase::read;
    int failed_reads_ = 0;
    int passes_ = 0;
    std::optional<int> pending_key_;
    QImage shown_;
    Detection last_;
    ScanOutcome outcome_;
};

}  // namespace vellora
