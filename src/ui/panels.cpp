#include "ui/panels.h"

#include "ui/buttons.h"

#include <QEvent>
#include <QResizeEvent>

namespace vellora {

PropertyPanels::PropertyPanels(Editor& core, ButtonFactory& buttons, QWidget* parent)
    : QWidget(parent), core_(core), buttons_(buttons) {
    setObjectName("editor_area");
    setFixedHeight(430);
    hide();
}

void PropertyPanels::show_panel(Panel panel) {
    shown_ = panel;
    if (isHidden()) show();
}
void PropertyPanels::clear_editor() {
    shown_ = Panel::none;
    hide();
}
void PropertyPanels::fill_panel(Panel) {}
void PropertyPanels::update_style_buttons() {}
void PropertyPanels::update_font_preview() {}
void PropertyPanels::set_barcode_content_entry(const std::string&) {}
void PropertyPanels::update_barcode_missing_label() {}
bool PropertyPanels::is_text_input(const QWidget*) const { return false; }
std::string PropertyPanels::text_box_content() const { return "\n"; }
QSize PropertyPanels::sizeHint() const { return {400, 430}; }
bool PropertyPanels::eventFilter(QObject* watched, QEvent* event) { return QWidget::eventFilter(watched, event); }
void PropertyPanels::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

}  // namespace vellora
