#pragma once
// The window's look, defined once: the brand blue (the title, the button texts, the row names),
// the margins of the column, the window's font, and the light palette that keeps the white look
// under a dark desktop theme.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QStyle;
class QWidget;

namespace vellora {

// The brand blue, as style sheets write it and as a colour.
inline constexpr char BRAND_BLUE_NAME[] = "#00378A";
inline const QColor BRAND_BLUE{BRAND_BLUE_NAME};

// Left and right of every block of the column; below the editor area and the series card.
inline constexpr int COLUMN_MARGIN = 14;
inline constexpr int COLUMN_BLOCK_BOTTOM = 6;

// The window's font at a size in points.
QFont ui_font(int point_size, bool bold = false);

// A style sheet's text in the brand blue: `color: #00378A;`.
QString brand_text_style();

// The red of errors (a refused entry, an error finding), as style sheets write it, and a style
// sheet's text in it.
inline constexpr char ERROR_RED_NAME[] = "#C62828";
QString error_text_style();

// White behind the widget: its Window colour, filled.
void make_white(QWidget* widget);

// The style's own light colours with white windows: every role set, so nothing of the
// application's palette (a dark theme's) reaches the window.
QPalette light_palette(const QStyle& style);

}  // namespace vellora
