#include "ui/preview.h"

#include "common/display.h"
#include "editor/editor.h"
#include "ui/buttons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vellora {

namespace {

const QColor OVERLAY_COLOUR("#2873B5");
const QColor BORDER_COLOUR("#9AA8B5");

QPointF qpoint(const PointF& p) { return {p.x, p.y}; }

}  // namespace

PreviewCanvas::PreviewCanvas(Editor& core, QWidget* parent) : QWidget(parent), core_(core) {
    setObjectName("preview_canvas");
    setFixedSize(PREVIEW_W + 2 * BORDER, PREVIEW_H + 2 * BORDER);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Clicks on the preview hand the focus to the window itself (the core decides when).
    setFocusPolicy(Qt::NoFocus);
}

void PreviewCanvas::refresh_from_core() {
    // 32-bit pixels are what the painter blends fastest.
    preview_photo_ = image_to_qimage(core_.preview_image()).convertToFormat(QImage::Format_RGB32);
    update();
}

void PreviewCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QPen(BORDER_COLOUR, 1));
    p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    p.setClipRect(BORDER, BORDER, PREVIEW_W, PREVIEW_H);
    p.translate(BORDER, BORDER);
    if (!preview_photo_.isNull()) p.drawImage(0, 0, preview_photo_);

    const auto& overlay = core_.overlay();
    if (!overlay) return;
    const auto& c = overlay->corners;

    // Frame, handle line and circle follow the rotation, so they are drawn smooth; the squares are
    // axis-aligned and stay crisp on whole pixels.
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen line(OVERLAY_COLOUR, 2);
    line.setJoinStyle(Qt::MiterJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    const QPointF frame[4] = {qpoint(c[0]), qpoint(c[1]), qpoint(c[2]), qpoint(c[3])};
    p.drawPolygon(frame, 4);

    p.setRenderHint(QPainter::Antialiasing, false);
    for (const PointF& corner : c) {
        const QRect square(static_cast<int>(std::lround(corner.x - 5)), static_cast<int>(std::lround(corner.y - 5)), 10,
                           10);
        p.fillRect(square, OVERLAY_COLOUR);
    }

    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(OVERLAY_COLOUR, 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(qpoint(overlay->top_middle), qpoint(overlay->rotate));
    p.setPen(Qt::NoPen);
    p.setBrush(OVERLAY_COLOUR);
    p.drawEllipse(qpoint(overlay->rotate), 5.0, 5.0);
}

void PreviewCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    core_.on_preview_down(event->position().x() - BORDER, event->position().y() - BORDER);
}

// Qt delivers the second press of a double click only as this event, so each press runs once.
void PreviewCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    core_.on_preview_double(event->position().x() - BORDER, event->position().y() - BORDER);
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    core_.on_preview_drag(event->position().x() - BORDER, event->position().y() - BORDER);
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    core_.on_preview_up();
}

}  // namespace vellora
