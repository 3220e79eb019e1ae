/*
 * Makes the window's flat icon buttons and gives buttons their tooltips and accessible names. For
 * an icon, the icon folder is searched by name, the file is rasterized or decoded at the screen's
 * pixel size, and the pixmap is put on the button; if nothing loads, the button shows text
 * instead. Names come from one table keyed by object name, so buttons must have their object names
 * and sit in the widget tree before they are named. The image helpers report failure through empty
 * results, which lets the icon search go on to the next file type. Without VELLORA_HAVE_SVG the
 * SVG helpers yield nothing and raster files take over.
 */
#include "ui/buttons.h"

#include "raster/image.h"
#include "ui/style.h"

#include <QAbstractButton>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>

#ifdef VELLORA_HAVE_SVG
#include <QPainter>
#include <QSvgRenderer>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace vellora {

namespace {

// Brand-blue fallback texts on white, the same pressed and under the pointer.
QString button_style() {
    // One arg() call fills all three %1 markers, so the text style is the same in the normal,
    // pressed and hover states.
    return QString(
               "QPushButton { background-color: white; %1 border: 0px; padding: 0px; margin: 0px; }"
               "QPushButton:pressed { background-color: white; %1 }"
               "QPushButton:hover { background-color: white; %1 }")
        .arg(brand_text_style());
}

// A raster icon file, converted to RGBA and resized with Lanczos filtering.
std::optional<QImage> load_raster_icon(const QString& path, QSize size) {
    // A decoder that throws must not stop the icon search: the exception becomes an empty result
    // and load_icon_image tries the next extension.
    try {
        Image img = to_rgba(decode_image_file(path.toStdString()));
        return image_to_qimage(resize(img, size.width(), size.height(), Resample::Lanczos));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The buttons of the window and its panels by object name. One text per command: where two
// buttons look alike (one layer back, to the back) the names tell them apart.
struct CommandName {
    // Compared as Latin-1 while the text is read as UTF-8, so object names should stay plain
    // ASCII; umlauts and arrows belong in the text only.
    const char* object_name;
    const char* text;
};
// Searched from the top, and the first match wins. The keys in brackets are mere text: a shortcut
// changed in bind_design_keys has to be changed here as well.
const CommandName COMMAND_NAMES[] = {
    // reader row and toolbar
    {"btn_send_top", "An den Tag senden"},
    {"btn_new_layout", "Neues Layout (Strg+N)"},
    {"btn_load_layout", "Layout laden (Strg+O)"},
    {"btn_save_layout", "Layout speichern (Strg+S, unter neuem Namen Strg+Umschalt+S)"},
    {"btn_export_layout", "Als PNG exportieren (Strg+E)"},
    {"btn_delete_object", "Löschen (Entf)"},
    {"btn_duplicate_object", "Duplizieren (Strg+D)"},
    {"btn_tag_view", "Tag-Ansicht: die Vorschau so, wie der Tag sie zeigt (Strg+T)"},
    {"btn_tag_read", "Tag lesen: zeigt, was der Tag-Speicher über den aufgelegten Tag weiß"},
    {"btn_add_text", "Text hinzufügen"},
    {"btn_add_image", "Bild hinzufügen"},
    {"btn_add_rect", "Rechteck hinzufügen"},
    {"btn_add_qr", "QR-Code hinzufügen"},
    {"btn_add_barcode", "Barcode hinzufügen"},
    {"btn_load_table", "Tabelle laden"},
    {"btn_undo", "Rückgängig (Strg+Z)"},
    {"btn_redo", "Wiederholen (Strg+Y)"},
    // action card
    {"btn_align_left_main", "Am linken Rand ausrichten"},
    {"btn_align_center_main", "Waagerecht zentrieren"},
    {"btn_align_right_main", "Am rechten Rand ausrichten"},
    {"btn_nudge_left_main", "1 Pixel nach links (←, Umschalt+← 10 Pixel)"},
    {"btn_nudge_right_main", "1 Pixel nach rechts (→, Umschalt+→ 10 Pixel)"},
    {"btn_nudge_up_main", "1 Pixel nach oben (↑, Umschalt+↑ 10 Pixel)"},
    {"btn_nudge_down_main", "1 Pixel nach unten (↓, Umschalt+↓ 10 Pixel)"},
    {"btn_valign_top_main", "Am oberen Rand ausrichten"},
    {"btn_valign_middle_main", "Senkrecht zentrieren"},
    {"btn_valign_bottom_main", "Am unteren Rand ausrichten"},
    {"btn_layer_front_main", "Ganz nach vorne"},
    {"btn_layer_up_main", "Eine Ebene nach vorne"},
    {"btn_layer_down_main", "Eine Ebene nach hinten"},
    {"btn_layer_back_main", "Ganz nach hinten"},
    // text panel
    {"font_select", "Schriftart"},
    {"btn_font_minus", "Schrift kleiner"},
    {"btn_font_plus", "Schrift größer"},
    {"bold_button", "Fett"},
    {"underline_button", "Unterstrichen"},
    {"italic_button", "Kursiv"},
    {"strike_button", "Durchgestrichen"},
    {"btn_gap_minus", "Zeilenabstand kleiner"},
    {"btn_gap_plus", "Zeilenabstand größer"},
    {"btn_text_color", "Textfarbe Schwarz/Weiß"},
    {"btn_fill_color", "Texthintergrund wechseln"},
    {"btn_align_left", "Text linksbündig"},
    {"btn_align_center", "Text zentriert"},
    {"btn_align_right", "Text rechtsbündig"},
    // rectangle panel
    {"btn_rect_fill", "Füllung wechseln"},
    {"btn_rect_stroke", "Rahmen wechseln"},
    {"btn_rect_stroke_minus", "Rahmen dünner"},
    {"btn_rect_stroke_plus", "Rahmen dicker"},
    // image panel
    {"btn_invert", "Bild invertieren"},
    {"btn_bg", "Bildhintergrund wechseln"},
    {"btn_flip_h", "Waagerecht spiegeln"},
    {"btn_flip_v", "Senkrecht spiegeln"},
    // QR panel
    {"btn_qr_scan", "QR-Code mit der Kamera scannen"},
    {"btn_qr_bg", "QR-Hintergrund wechseln"},
    {"btn_qr_invert", "QR-Code invertieren"},
    // barcode panel
    {"btn_barcode_scan", "Barcode mit der Kamera scannen"},
    {"barcode_type_select", "Barcode-Typ"},
    {"btn_barcode_text", "Klartext ein/aus"},
    {"btn_barcode_font_minus", "Klartext kleiner"},
    {"btn_barcode_font_plus", "Klartext größer"},
    {"btn_barcode_bg", "Barcode-Hintergrund wechseln"},
    {"btn_barcode_invert", "Barcode invertieren"},
};

}  // namespace

// Never below 1, and 1 while no application object exists, so callers can multiply and divide by
// it.
qreal device_ratio() { return std::max<qreal>(1.0, qApp ? qApp->devicePixelRatio() : 1.0); }

// Rounds up so that the drawing never has fewer pixels than the screen area it covers: 25x25 at
// ratio 1.5 is 37.5 and becomes 38x38.
QSize device_size(QSize size, qreal ratio) {
    if (ratio <= 1.0) return size;
    return {static_cast<int>(std::ceil(size.width() * ratio)), static_cast<int>(std::ceil(size.height() * ratio))};
}

// The accessible name matters because apply_button_icon clears the button's text, which leaves a
// screen reader nothing else to read out.
void set_command_name(QAbstractButton* button, const QString& name) {
    if (!button) return;
    button->setToolTip(name);
    button->setAccessibleName(name);
}

// Empty for an object name that is not in the table; name_buttons then leaves the button as it is.
QString command_name(const QString& object_name) {
    for (const CommandName& c : COMMAND_NAMES)
        if (object_name == QLatin1String(c.object_name)) return QString::fromUtf8(c.text);
    return {};
}

// Covers all buttons below root at any depth, but not root itself. A tooltip already set wins over
// the table, so repeated calls change nothing; buttons created later need another call.
void name_buttons(QWidget* root) {
    if (!root) return;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (!b->toolTip().isEmpty()) {
            // A name set where the button was made: the accessible name follows it.
            if (b->accessibleName().isEmpty()) b->setAccessibleName(b->toolTip());
            continue;
        }
        const QString name = command_name(b->objectName());
        if (!name.isEmpty()) set_command_name(b, name);
    }
}

// Formats other than RGB and L are taken as four bytes per pixel. An empty image gives a null
// QImage.
QImage image_to_qimage(const Image& img) {
    if (img.empty()) return {};
    QImage::Format format = QImage::Format_RGBA8888;
    if (img.format() == PixelFormat::RGB) format = QImage::Format_RGB888;
    if (img.format() == PixelFormat::L) format = QImage::Format_Grayscale8;
    QImage out(img.width(), img.height(), format);
    // Copied row by row because QImage pads its lines to 4 bytes: an RGB row 3 pixels wide holds 9
    // bytes but occupies 12. The source stride must not exceed the QImage line, or the copy runs
    // past it.
    for (int y = 0; y < img.height(); ++y) std::memcpy(out.scanLine(y), img.pixel(0, y), img.stride());
    return out;
}

// A file that can't be opened gives empty bytes, which rasterize_svg turns into a null image.
QByteArray read_svg_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = f.readAll();
    // Zero bytes are removed wherever they stand, not just at the end, before the parser sees the
    // data.
    bytes.removeIf([](char c) { return c == '\0'; });
    return bytes;
}

// A null image is the only failure signal, whether the input is empty, the size is empty or the
// drawing can't be parsed.
QImage rasterize_svg(const QByteArray& svg, QSize size) {
#ifdef VELLORA_HAVE_SVG
    if (svg.isEmpty() || size.isEmpty()) return {};
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    // Stretched to the requested box whatever the drawing's proportions.
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialized memory; without the fill, areas the drawing leaves open
    // would show garbage.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&p, QRectF(0, 0, size.width(), size.height()));
    p.end();
    // Painted in the premultiplied format QPainter works well with, then converted to the RGBA
    // layout that image_to_qimage also uses for pictures with alpha.
    return img.convertToFormat(QImage::Format_RGBA8888);
#else
    (void)svg;
    (void)size;
    return {};
#endif
}

// Renders a tiny drawing for real, so the answer covers the build option as well as a renderer
// that fails at run time.
bool svg_rasterizer_present() {
    static const char* const probe =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><rect width="2" height="2"/></svg>)";
    return !rasterize_svg(QByteArray(probe), QSize(2, 2)).isNull();
}

// The size the drawing itself declares; an invalid QSize when it can't be parsed.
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
    // The caller can switch SVG off but not on in a build that lacks the renderer.
    svg_ = false;
#endif
}

// The text stays visible until apply_button_icon finds an icon, and the parent owns the button.
QPushButton* ButtonFactory::make_icon_button(QWidget* parent, const QString& text, std::function<void()> command,
                                             bool active, int width, int height) {
    auto* button = new QPushButton(text, parent);
    button->setFont(ui_font(11, true));
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    // A click must not take the focus from an entry or the text box.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(width, height);
    style_button(button, active);
    // An empty command is not connected, since calling an empty std::function throws. The button
    // is the connection's context, so the command goes away with it.
    if (command) QObject::connect(button, &QPushButton::clicked, button, [cmd = std::move(command)] { cmd(); });
    return button;
}

// Replaces the whole style sheet, dropping anything appended before. App::show_tag_view_state
// relies on this: it resets the look here first and appends the sunken style only while the view
// is on.
void ButtonFactory::style_button(QPushButton* button, bool /*active*/) {
    if (!button) return;
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(button_style());
}

// With an icon, the button shrinks or grows to the icon's size, overriding the size it was made
// with. Without one, size and style stay, and an absent fallback keeps the current text.
void ButtonFactory::apply_button_icon(QPushButton* button, const QString& icon_name,
                                      const std::optional<QString>& fallback_text, QSize size) {
    if (!button) return;
    if (std::optional<QPixmap> icon = load_icon_pixmap(icon_name, size)) {
        const QPixmap& pixmap = *icon;
        // The button's address is its identity for the life of the window.
        QString key = icon_name + "_" + QString::number(reinterpret_cast<quintptr>(button), 16);
        // An icon "undo" on a button at address 0x1f40 is stored as "undo_1f40". Two buttons
        // sharing an icon get separate entries, while applying the same icon to the same button
        // again overwrites its entry.
        icons_[key] = pixmap;
        button->setText(QString());
        button->setIcon(QIcon(pixmap));
        button->setIconSize(size);
        button->setFixedSize(size);
        button->setFlat(true);
        button->setStyleSheet(button_style());
        return;
    }
    if (fallback_text) button->setText(*fallback_text);
}

// The size is in device pixels. The order of the extensions is the order of preference, and a file
// that fails to load does not end the search: with a broken undo.svg beside a good undo.png, the
// PNG is used.
std::optional<QImage> ButtonFactory::load_icon_image(const QString& icon_name, QSize size) const {
    if (size.isEmpty() || icon_name.isEmpty()) return std::nullopt;
    static const char* const EXTENSIONS[] = {".svg", ".png", ".ico", ".jpg", ".jpeg", ".webp"};
    for (const char* ext : EXTENSIONS) {
        const QString path = icon_dir_ + "/" + icon_name + ext;
        if (!QFileInfo(path).isFile()) continue;
        if (std::strcmp(ext, ".svg") == 0) {
            // Without a rasterizer the SVG is passed over and a raster file of the same name gets
            // its chance.
            if (!svg_) continue;
            QImage img = rasterize_svg(read_svg_bytes(path), size);
            if (!img.isNull()) return img;
            continue;
        }
        if (auto img = load_raster_icon(path, size)) return img;
    }
    return std::nullopt;
}

std::optional<QPixmap> ButtonFactory::load_icon_pixmap(const QString& icon_name, QSize size) const {
    // On a screen scaled up (QT_SCALE_FACTOR=2) the drawing is rasterized at the screen's pixels,
    // so the icon stays sharp; at the normal scale this is exactly `size`.
    const qreal ratio = device_ratio();
    const std::optional<QImage> img = load_icon_image(icon_name, device_size(size, ratio));
    if (!img) return std::nullopt;
    QPixmap pixmap = QPixmap::fromImage(*img);
    // Tells Qt the pixmap is denser, not larger: a 24x24 icon at ratio 2 is drawn with 48x48
    // pixels and still takes up 24x24 in the layout.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// A reference to the live map, valid as long as the factory; icons applied later show up in it
// too.
const std::map<QString, QPixmap>& ButtonFactory::icons() const { return icons_; }

}  // namespace vellora
