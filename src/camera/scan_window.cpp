#include "camera/scan_window.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "camera/frame_image.h"
#include "common/error.h"

namespace vellora {

namespace {

constexpr int KEY_ESCAPE = 27;

bool ends_scan(int key) { return key == KEY_ESCAPE || key == 'q' || key == 'Q'; }

}  // namespace

ScanWindow::ScanWindow(cv::VideoCapture& capture, ScanKind kind, QWidget* parent)
    : QDialog(parent), capture_(capture), reader_(kind) {
    setObjectName("scan_window");
    setWindowTitle(kind == ScanKind::qr ? "QR scannen" : "Barcode scannen");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // the window takes each picture's size
    picture_ = new QLabel(this);
    picture_->setObjectName("scan_picture");
    layout->addWidget(picture_);

    // Until the first picture: a dark area of the camera's size, so the window does not jump.
    int w = 640, h = 480;
    try {
        const int cw = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH));
        const int ch = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT));
        if (cw > 0 && ch > 0 && cw <= 8192 && ch <= 8192) {
            w = cw;
            h = ch;
        }
    } catch (...) {
    }
    QImage placeholder(w, h, QImage::Format_RGB888);
    placeholder.fill(Qt::black);
    picture_->setPixmap(QPixmap::fromImage(placeholder));

    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { step(); });
}

ScanWindow::~ScanWindow() { timer_.stop(); }

ScanOutcome ScanWindow::run() {
    outcome_ = {};
    phase_ = Phase::read;
    timer_.start(0);
    exec();  // also ends when the user closes the window
    timer_.stop();
    // Closed while a code was on screen: that code still counts.
    if (!outcome_.error && outcome_.text.empty() && !last_.text.empty()) {
        outcome_.text = last_.text;
        outcome_.kind = last_.kind;
    }
    return outcome_;
}

void ScanWindow::step() {
    // Nothing may escape into Qt's event loop: every error ends the scan through its outcome.
    try {
        switch (phase_) {
            case Phase::read: read_and_show(); break;
            case Phase::after_show: after_show(); break;
            case Phase::pause: finish(); break;
        }
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("Unbekannter Fehler der Kamera.");
    }
}

void ScanWindow::read_and_show() {
    cv::Mat frame;
    const bool ok = capture_.read(frame) && !frame.empty();
    if (!ok) {
        // Esc also works while the camera delivers nothing.
        if (pending_key_ && ends_scan(*pending_key_)) {
            finish();
            return;
        }
        if (++failed_reads_ >= MAX_FAILED_READS) {
            fail("Die Kamera liefert keine Bilder mehr.");
            return;
        }
        timer_.start(FAILED_READ_RETRY_MS);
        return;
    }
    failed_reads_ = 0;
    ++passes_;
    cv::Mat bgr = to_bgr_frame(frame);
    if (bgr.data == frame.data) bgr = bgr.clone();  // draw into our own copy, not the capture's buffer
    last_ = reader_.look(bgr);
    shown_ = bgr_frame_to_qimage(bgr);
    picture_->setPixmap(QPixmap::fromImage(shown_));
    phase_ = Phase::after_show;
    timer_.start(1);  // the key wait: the window redraws and takes keys
}

void ScanWindow::after_show() {
    const std::optional<int> key = pending_key_;
    pending_key_.reset();
    if (!isVisible()) {
        finish();
        return;
    }
    if (!last_.text.empty()) {
        outcome_.text = last_.text;
        outcome_.kind = last_.kind;
        phase_ = Phase::pause;
        timer_.start(FOUND_PAUSE_MS);
        return;
    }
    if (key && ends_scan(*key)) {
        finish();
        return;
    }
    phase_ = Phase::read;
    timer_.start(0);
}

void ScanWindow::keyPressEvent(QKeyEvent* event) {
    // Every key is taken here: Esc must not close the dialog behind the loop's back.
    event->accept();
    if (phase_ == Phase::pause) {
        finish();  // a key ends the pause early
        return;
    }
    if (event->key() == Qt::Key_Escape) pending_key_ = KEY_ESCAPE;
    else if (!event->text().isEmpty()) pending_key_ = static_cast<int>(event->text().at(0).unicode());
}

void ScanWindow::fail(const std::string& text) {
    outcome_.text.clear();
    outcome_.kind = BarcodeType::other;
    outcome_.error = text;
    finish();
}

void ScanWindow::finish() {
    timer_.stop();
    if (isVisible()) accept();
    else done(QDialog::Accepted);
}

}  // namespace vellora
