#include "ui/preview.h"

#include "common/display.h"
#include "editor/editor.h"
#include "ui/buttons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace vellora {

namespace {

const QColor OVERLAY_COLOUR("#2873B5");
const QColor BORDER_COLOUR("#9AA8B5");
// Guides stand apart from the selection's blue.
const QColor GUIDE_COLOUR("#D6336C");

QPointF qpoint(const PointF& p) { return {p.x, p.y}; }

Editor::PointerKeys keys_of(const QMouseEvent* event) {
    return {event->modifiers().testFlag(Qt::ShiftModifier), event->modifiers().testFlag(Qt::AltModifier)};
}

// A selected object's frame pushed out by `by` preview pixels along its own edges, so that the
// thin line lies beside a black object rather than on its outermost pixels.
std::array<QPointF, 4> outset(const std::array<PointF, 4>& c, double by) {
    const auto unit = [](const PointF& from, const PointF& to, QPointF fallback) {
        const double dx = to.x - from.x, dy = to.y - from.y, len = std::hypot(dx, dy);
        return len > 1e-9 ? QPointF(dx / len, dy / len) : fallback;
    };
    const QPointF u = unit(c[0], c[1], {1.0, 0.0}) * by;  // along the top edge
    const QPointF v = unit(c[0], c[3], {0.0, 1.0}) * by;  // down the left edge
    return {qpoint(c[0]) - u - v, qpoint(c[1]) + u - v, qpoint(c[2]) + u + v, qpoint(c[3]) - u + v};
}

// The marks of several objects at once: a thin frame around each selected object, the guides of
// a snap and the selection frame being drawn. Only the overlay has them; the picture never does.
void paint_marks(QPainter& p, const Editor::SelectionMarks& marks) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(OVERLAY_COLOUR, 1));
    for (const auto& c : marks.frames) {
        const std::array<QPointF, 4> frame = outset(c, 1.5);
        p.drawPolygon(frame.data(), 4);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(GUIDE_COLOUR, 1));
    for (const SnapGuide& g : marks.guides) {
        // On a whole preview pixel, inside the picture also at its right and bottom edges.
        if (g.vertical) {
            const int x = std::min(PREVIEW_W - 1, static_cast<int>(std::lround(g.at * SCALE_X)));
            p.drawLine(x, static_cast<int>(g.from * SCALE_Y), x, static_cast<int>(g.to * SCALE_Y));
        } else {
            const int y = std::min(PREVIEW_H - 1, static_cast<int>(std::lround(g.at * SCALE_Y)));
            p.drawLine(static_cast<int>(g.from * SCALE_X), y, static_cast<int>(g.to * SCALE_X), y);
        }
    }
    if (marks.band) {
        const BBox& b = *marks.band;
        const QRectF band(QPointF(b.x1 * SCALE_X, b.y1 * SCALE_Y), QPointF(b.x2 * SCALE_X, b.y2 * SCALE_Y));
        QColor fill = OVERLAY_COLOUR;
        fill.setAlpha(40);
        p.fillRect(band, fill);
        p.setPen(QPen(OVERLAY_COLOUR, 1, Qt::DashLine));
        p.drawRect(band);
    }
}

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
    paint_marks(p, core_.selection_marks());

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
    for (const PointF& corner : overlay->handles) {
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
    core_.on_preview_down(event->position().x() - BORDER, event->position().y() - BORDER, keys_of(event));
}

// Qt delivers the second press of a double click only as this event, so each press runs once.
void PreviewCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    core_.on_preview_down(event->position().x() - BORDER, event->position().y() - BORDER, keys_of(event));
}

void PreviewCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    core_.on_preview_drag(event->position().x() - BORDER, event->position().y() - BORDER, keys_of(event));
}

void PreviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    core_.on_preview_up();
}

}  // namespace vellora
