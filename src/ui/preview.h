#pragma once
// The preview canvas: the picture of the last refresh, enlarged, with the selection overlay over
// it, inside a 1-pixel border. Mouse events go to the editor core in picture coordinates.
#include <QImage>
#include <QWidget>

namespace vellora {

class Editor;

class PreviewCanvas : public QWidget {
public:
    // Width of the border around the picture; the picture's origin sits inside it.
    static constexpr int BORDER = 1;

    PreviewCanvas(Editor& core, QWidget* parent = nullptr);

    // Takes the core's picture and overlay after a refresh and schedules a repaint.
    void refresh_from_core();
    // What is shown (the picture without the border), for tests and the benchmark.
    const QImage& preview_photo() const { return preview_photo_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Editor& core_;
    QImage preview_photo_;
};

}  // namespace vellora
