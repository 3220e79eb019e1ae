#pragma once
// The square icon buttons of the window and the panels, the icons they show, and the look of
// the entries beside them.
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class QAbstractButton;
class QPushButton;
class QWidget;

namespace vellora {

class Image;

// Entries: grey field, no frame, as the rest of the window's flat look.
inline constexpr const char* ENTRY_STYLE =
    "QLineEdit { background-color: #DEDCE0; color: black; border: none; padding: 0px 4px; }";

class ButtonFactory {
public:
    // `icon_dir` is the icon folder; without an SVG rasterizer the .svg files are skipped.
    ButtonFactory(QString icon_dir, bool svg_available);

    // A flat white button with its text in bold 11 pt Arial, `width` x `height`, no focus.
    // `command` may be empty (the button then does nothing).
    QPushButton* make_icon_button(QWidget* parent, const QString& text, std::function<void()> command,
                                  bool active = false, int width = 44, int height = 44);
    // The common look; `active` does not change it (a toggled state is the caller's matter).
    static void style_button(QPushButton* button, bool active = false);
    // Puts the icon on the button (exactly `size`, text emptied) or leaves the fallback text.
    void apply_button_icon(QPushButton* button, const QString& icon_name, const std::optional<QString>& fallback_text,
                           QSize size = QSize(40, 40));
    // The first of name.svg/.png/.ico/.jpg/.jpeg/.webp that loads, at exactly `size`; none else.
    std::optional<QImage> load_icon_image(const QString& icon_name, QSize size) const;
    // The icon as a pixmap of logical `size`, rasterized at the screen's pixels so it stays sharp
    // on a scaled screen; none where no file loads.
    std::optional<QPixmap> load_icon_pixmap(const QString& icon_name, QSize size) const;
    // The icon store: key = icon name + "_" + the button's identity.
    const std::map<QString, QPixmap>& icons() const;

    const QString& icon_dir() const { return icon_dir_; }
    bool svg_available() const { return svg_; }

private:
    QString icon_dir_;
    bool svg_;
    std::map<QString, QPixmap> icons_;
};

// What a button does, as its tooltip and its accessible name (the same text), with the key
// where one is bound: "Duplizieren (Strg+D)". Every button of the window carries one, so a user
// can find out what an icon does without trying it.
void set_command_name(QAbstractButton* button, const QString& name);
// The command name of a button of the window by its object name; empty for an unknown one.
QString command_name(const QString& object_name);
// Gives every button under `root` without a tooltip its command name from the table above.
void name_buttons(QWidget* root);

// The pixels per logical pixel of the sharpest screen (1 at the normal scale), and a logical size
// in those pixels: what an icon or the logo is rasterized at so it stays sharp.
qreal device_ratio();
QSize device_size(QSize size, qreal ratio);

// An image of the raster layer (grey, RGB or RGBA) as a Qt image, copied.
QImage image_to_qimage(const Image& img);

// Whether this build can rasterize SVG (looked up once at start-up by the program).
bool svg_rasterizer_present();

// Bytes of an SVG file with every NUL byte removed (some files carry them at their end).
QByteArray read_svg_bytes(const QString& path);
// Rasterizes SVG bytes at exactly `size` (stretched); a null image when they do not parse.
// Always null when the program was built without SVG support.
QImage rasterize_svg(const QByteArray& svg, QSize size);
// The natural size of an SVG drawing; invalid when it does not parse or SVG is not built in.
QSize svg_default_size(const QByteArray& svg);

}  // namespace vellora
