/*
 * Builds the fonts, style sheet texts and palettes of the window's look from the header's
 * constants.
 */
#include "ui/style.h"

#include <QStyle>
#include <QWidget>

namespace vellora {

QFont ui_font(int point_size, bool bold) {
    QFont font("Arial", point_size);
    font.setBold(bold);
    return font;
}

QString brand_text_style() { return QString("color: %1;").arg(BRAND_BLUE_NAME); }

QString error_text_style() { return QString("color: %1;").arg(ERROR_RED_NAME); }

void make_white(QWidget* widget) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, Qt::white);
    widget->setPalette(pal);
    // Qt fills a child widget with its Window colour only when this is on.
    widget->setAutoFillBackground(true);
}

QPalette light_palette(const QStyle& style) {
    QPalette pal = style.standardPalette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        if (r == QPalette::NoRole) continue;
        // Setting a brush to itself changes no colour but marks the role as set, so Qt does not
        // fill it from another palette.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setBrush(group, r, pal.brush(group, r));
    }
    pal.setColor(QPalette::Window, Qt::white);
    return pal;
}

}  // namespace vellora
