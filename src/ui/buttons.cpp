#include "ui/buttons.h"

#include "raster/image.h"

#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QPushButton>

#ifdef VELLORA_HAVE_SVG
#include <QPainter>
#include <QSvgRenderer>
#endif

#include <cstring>
#include <exception>

namespace vellora {

namespace {

const char* const BUTTON_STYLE =
    "QPushButton { background-color: white; color: #00378A; border: 0px; padding: 0px; margin: 0px; }"
    "QPushButton:pressed { background-color: white; color: #00378A; }"
    "QPushButton:hover { background-color: white; color: #00378A; }";

// A raster icon file, converted to RGBA and resized with Lanczos filtering.
std::optional<QImage> load_raster_icon(const QString& path, QSize size) {
    try {
        Image img = to_rgba(decode_image_file(path.toStdString()));
        return image_to_qimage(resize(img, size.width(), size.height(), Resample::Lanczos));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

QImage image_to_qimage(const Image& img) {
    if (img.empty()) return {};
    QImage::Format format = QImage::Format_RGBA8888;
    if (img.format() == PixelFormat::RGB) format = QImage::Format_RGB888;
    if (img.format() == PixelFormat::L) format = QImage::Format_Grayscale8;
    QImage out(img.width(), img.height(), format);
    for (int y = 0; y < img.height(); ++y) std::memcpy(out.scanLine(y), img.pixel(0, y), img.stride());
    return out;
}

QByteArray read_svg_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = f.readAll();
    bytes.removeIf([](char c) { return c == '\0'; });
    return bytes;
}

QImage rasterize_svg(const QByteArray& svg, QSize size) {
#ifdef VELLORA_HAVE_SVG
    if (svg.isEmpty() || size.isEmpty()) return {};
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    // Stretched to the requested box whatever the drawing's proportions.
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&p, QRectF(0, 0, size.width(), size.height()));
    p.end();
    return img.convertToFormat(QImage::Format_RGBA8888);
#else
    (void)svg;
    (void)size;
    return {};
#endif
}

bool svg_rasterizer_present() {
    static const char* const probe =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><rect width="2" height="2"/></svg>)";
    return !rasterize_svg(QByteArray(probe), QSize(2, 2)).isNull();
}

QSize svg_default_size(const QByteArray& svg) {
#ifdef VELLORA_HAVE_SVG
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    return renderer.defaultSize();
#else
    (void)svg;
    return {};
#endif
}

ButtonFactory::ButtonFactory(QString icon_dir, bool svg_available)
    : icon_dir_(std::move(icon_dir)), svg_(svg_available) {
#ifndef VELLORA_HAVE_SVG
    svg_ = false;
#endif
}

QPushButton* ButtonFactory::make_icon_button(QWidget* parent, const QString& text,
                                             std::function<void()> command, bool active, int width,
                                             int height) {
    auto* button = new QPushButton(text, parent);
    QFont font("Arial", 11);
    font.setBold(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    // A click must not take the focus from an entry or the text box.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(width, height);
    style_button(button, active);
    if (command)
        QObject::connect(button, &QPushButton::clicked, button, [cmd = std::move(command)] { cmd(); });
    return button;
}

void ButtonFactory::style_button(QPushButton* button, bool /*active*/) {
    if (!button) return;
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(BUTTON_STYLE);
}

void ButtonFactory::apply_button_icon(QPushButton* button, const QString& icon_name,
                                      const std::optional<QString>& fallback_text, QSize size) {
    if (!button) return;
    std::optional<QImage> img = load_icon_image(icon_name, size);
    if (img) {
        QPixmap pixmap = QPixmap::fromImage(*img);
        // The button's address is its identity for the life of the window.
        QString key = icon_name + "_" + QString::number(reinterpret_cast<quintptr>(button), 16);
        icons_[key] = pixmap;
        button->setText(QString());
        button->setIcon(QIcon(pixmap));
        button->setIconSize(size);
        button->setFixedSize(size);
        button->setFlat(true);
        button->setStyleSheet(BUTTON_STYLE);
        return;
    }
    if (fallback_text) button->setText(*fallback_text);
}

std::optional<QImage> ButtonFactory::load_icon_image(const QString& icon_name, QSize size) const {
    if (size.isEmpty() || icon_name.isEmpty()) return std::nullopt;
    static const char* const EXTENSIONS[] = {".svg", ".png", ".ico", ".jpg", ".jpeg", ".webp"};
    for (const char* ext : EXTENSIONS) {
        const QString path = icon_dir_ + "/" + icon_name + ext;
        if (!QFileInfo(path).isFile()) continue;
        if (std::strcmp(ext, ".svg") == 0) {
            if (!svg_) continue;
            QImage img = rasterize_svg(read_svg_bytes(path), size);
            if (!img.isNull()) return img;
            continue;
        }
        if (auto img = load_raster_icon(path, size)) return img;
    }
    return std::nullopt;
}

const std::map<QString, QPixmap>& ButtonFactory::icons() const { return icons_; }

}  // namespace vellora
