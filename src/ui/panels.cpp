#include "ui/panels.h"
#include "document/field_table.h"

#include "document/record.h"
#include "ui/app.h"
#include "ui/buttons.h"
#include "ui/style.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPolygonF>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <exception>

namespace vellora {

namespace {

constexpr int AREA_W = 400;
constexpr int AREA_H = 430;
constexpr int ROW_W = 340;
constexpr int ROW_H = 44;
constexpr int PANEL_MARGIN_X = 8;
constexpr int PANEL_MARGIN_Y = 4;
constexpr int TEXT_ROWS_TOP = 2;
constexpr int TEXT_BOX_H = 84;
constexpr int ROW_STEP = 52;      // a row of 44 and the gap of 8 to the next
constexpr int TEXT_ROWS_H = 204;  // four rows of 44 at y 0, 52, 104 and 156, and 4 px spare
constexpr int IMAGE_ROWS_H = 4 * ROW_STEP + ROW_H;
// The second column of a labelled row: "-" at 188, the entry at 236, "+" at 296, as the size rows.
constexpr int VALUE_X = 188;
constexpr int LABEL_W = 136;
// The dither button starts in the column of the barcode panel's text button, so the longest
// mode name has room beside the icon.
constexpr int DITHER_X = 140;
constexpr int CONTENT_GAP = 6;  // under the QR and barcode content areas, above barcode row 2
constexpr int HINT_GAP = 2;

// The text box: grey field, no frame, as the entries.
const char* const TEXT_BOX_STYLE = "QPlainTextEdit { background-color: #DEDCE0; color: black; border: none; }";
// The drop-down button shows its current value on white with 10 px inner spacing above and
// below and 8 px left and right (on the right beyond its arrow).
const char* const MENU_BUTTON_STYLE =
    "QPushButton { background-color: #ffffff; color: black; border: 1px solid #9AA8B5;"
    " padding: 10px 24px 10px 8px; text-align: left; }"
    "QPushButton:pressed, QPushButton:hover { background-color: #ffffff; }";
constexpr int MENU_ARROW_W = 16;
// The dither button shows its mode like a menu shows its value, without the arrow.
const char* const CYCLE_BUTTON_STYLE =
    "QPushButton { background-color: #ffffff; color: black; border: 1px solid #9AA8B5;"
    " padding: 0px 8px 0px 2px; text-align: left; }"
    "QPushButton:pressed, QPushButton:hover { background-color: #ffffff; }";
const QString ROW_LABEL_STYLE = QString("QLabel { %1 background-color: transparent; }").arg(brand_text_style());
// Its list stays on the field grey, the entry under the pointer too.
const char* const MENU_LIST_STYLE =
    "QMenu { background-color: #DEDCE0; color: black; border: 1px solid #9AA8B5; }"
    "QMenu::item { background-color: #DEDCE0; color: black; padding: 6px 24px 6px 24px; }"
    "QMenu::item:selected { background-color: #DEDCE0; color: black; }";
// A pressed-in style button: a darker field with an inset edge, so the state reads at a glance
// whether the button shows its icon or its letter.
const char* const SUNKEN_STYLE =
    "QPushButton, QPushButton:hover, QPushButton:pressed { background-color: #C9CCD6;"
    " border: 2px inset #8C96A3; }";

QFont field_font() { return ui_font(12); }

// A record value as the controls show it; a value of the wrong shape shows the fallback.
QString shown_text(const Record& rec, std::string_view key, std::string_view fallback) {
    try {
        return QString::fromStdString(read_text(rec, key, fallback));
    } catch (const std::exception&) {
        return QString::fromUtf8(fallback.data(), static_cast<qsizetype>(fallback.size()));
    }
}

// A whole-number field as its entry shows it: the stored value as written, else the fallback.
QString shown_number(const Record& rec, const NumberField& field) {
    return shown_text(rec, field.key, std::to_string(field.fallback));
}

bool flag_of(const Record& rec, std::string_view key) {
    try {
        return read_flag(rec, key, false);
    } catch (const std::exception&) {
        return false;
    }
}

// The barcode types in the order of the type menu, which shows them as records store them.
constexpr BarcodeType MENU_BARCODE_TYPES[] = {BarcodeType::code128, BarcodeType::code39, BarcodeType::ean13,
                                              BarcodeType::ean8, BarcodeType::itf};

std::vector<const char*> barcode_menu_names() {
    std::vector<const char*> names;
    // The names are string literals, so their views end in a terminating zero.
    for (BarcodeType type : MENU_BARCODE_TYPES) names.push_back(barcode_type_name(type).data());
    return names;
}

// An area of fixed size, centred horizontally in its frame.
QWidget* centred_area(QWidget* frame, QVBoxLayout* layout, int w, int h) {
    auto* area = new QWidget(frame);
    area->setFixedSize(w, h);
    layout->addWidget(area, 0, Qt::AlignHCenter | Qt::AlignTop);
    return area;
}

// The drop-down button paints its own arrow: with a style sheet, Qt's menu indicator rules
// throw away the button's inner spacing, and without one the arrow sits in the corner.
class MenuButton final : public QPushButton {
public:
    MenuButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(BRAND_BLUE);
        const double cx = width() - 8 - MENU_ARROW_W / 2.0, cy = height() / 2.0;
        p.drawPolygon(QPolygonF({QPointF(cx - 5, cy - 2.5), QPointF(cx + 5, cy - 2.5), QPointF(cx, cy + 3.5)}));
    }
};

// The text box: its focus loss ends the typing step (a list or menu opening over it does not
// move the focus for the user).
class TextBox final : public QPlainTextEdit {
public:
    TextBox(QWidget* parent, std::function<void()> left) : QPlainTextEdit(parent), left_(std::move(left)) {}

protected:
    void focusOutEvent(QFocusEvent* event) override {
        QPlainTextEdit::focusOutEvent(event);
        if (event->reason() != Qt::PopupFocusReason && left_) left_();
    }

    void wheelEvent(QWheelEvent* event) override {
        if (column_scrolls_around(this)) return event->ignore();
        QPlainTextEdit::wheelEvent(event);
    }

private:
    std::function<void()> left_;
};

QWidget* make_frame(QWidget* parent, const char* name) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(name);
    return frame;
}

QVBoxLayout* column_layout(QWidget* frame) {
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QWidget* make_row(QWidget* parent, int y = 0) {
    auto* row = new QWidget(parent);
    row->setGeometry(0, y, ROW_W, ROW_H);
    return row;
}

// The rows of a panel's area, one under the other, ROW_STEP apart from y 0.
std::vector<QWidget*> make_rows(QWidget* area, int count) {
    std::vector<QWidget*> rows;
    for (int i = 0; i < count; ++i) rows.push_back(make_row(area, i * ROW_STEP));
    return rows;
}

// The name of a labelled row, at its left, in the blue of the button texts.
QLabel* place_row_label(QWidget* row, const char* name, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), row);
    label->setObjectName(name);
    label->setFont(ui_font(11, true));
    label->setStyleSheet(ROW_LABEL_STYLE);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setGeometry(0, 0, LABEL_W, ROW_H);
    return label;
}

// The dither button's text: the mode's name.
QString dither_text(DitherMode mode) { return QString::fromUtf8(dither_mode_label(mode).data()); }

// The value a picture adjustment has for the renderer: a value past an end shows that end, and
// one that is no number shows 0, as it draws.
QString shown_adjustment(const Record& rec, const NumberField& field) {
    return QString::number(read_picture_adjustment(rec, field.key));
}

}  // namespace

PropertyPanels::PropertyPanels(Editor& core, ButtonFactory& buttons, QWidget* parent)
    : QWidget(parent), core_(core), buttons_(buttons) {
    setObjectName("editor_area");
    setFixedHeight(AREA_H);
    setMinimumWidth(2 * PANEL_MARGIN_X + ROW_W);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    make_white(this);

    build_text_panel();
    build_rect_panel();
    build_image_panel();
    build_qr_panel();
    build_barcode_panel();

    // A number entry applies on Return, and on focus loss what was typed since the panel was
    // filled (an entry left as filled applies nothing, so a focus that moves on after another
    // object is selected never writes into it).
    for (const NumberRow& row : number_rows_) {
        QLineEdit* e = row.entry;
        connect(e, &QLineEdit::returnPressed, this, [this, e] { apply_numeric_entry(e); });
        connect(e, &QLineEdit::editingFinished, this, [this, e] {
            if (e->isModified()) apply_numeric_entry(e);
        });
    }
    // The content entries and the text box follow every edit (keys, paste, cut, drop, their own
    // undo); leaving one ends its typing step.
    for (QLineEdit* e : {qr_content_entry_, barcode_content_entry_}) {
        connect(e, &QLineEdit::textEdited, this, [this, e] { run_edit_command(e); });
        connect(e, &QLineEdit::returnPressed, this, [this, e] { run_edit_command(e); });
        connect(e, &QLineEdit::editingFinished, this, [this] { core_.end_typing(); });
    }
    connect(free_text_widget_, &QPlainTextEdit::textChanged, this, [this] { run_edit_command(free_text_widget_); });

    for (QWidget* frame :
         {text_box_frame_, text_only_frame_, rect_only_frame_, image_only_frame_, qr_only_frame_, barcode_only_frame_})
        frame->hide();
    hide();
}

QSize PropertyPanels::sizeHint() const { return {AREA_W, AREA_H}; }

// --- building -----------------------------------------------------------------------------

QPushButton* PropertyPanels::place_button(QWidget* row, int x, int w, const char* name, const char* fallback,
                                          const char* icon, std::function<void()> command) {
    QPushButton* b = buttons_.make_icon_button(row, QString::fromUtf8(fallback), std::move(command), false, w, ROW_H);
    b->setObjectName(name);
    buttons_.apply_button_icon(b, QString::fromUtf8(icon), QString::fromUtf8(fallback));
    // The placed size governs the button's extent; an icon sits centred in it.
    b->setFixedSize(w, ROW_H);
    b->move(x, 0);
    return b;
}

QLineEdit* PropertyPanels::place_entry(QWidget* row, int x, int w, const char* name, const char* initial,
                                       bool centred) {
    auto* e = new QLineEdit(QString::fromUtf8(initial), row);
    e->setObjectName(name);
    e->setFont(field_font());
    e->setStyleSheet(ENTRY_STYLE);
    e->setAlignment(centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    e->setFocusPolicy(Qt::StrongFocus);
    e->setGeometry(x, 0, w, ROW_H);
    entries_.push_back(e);
    return e;
}

QPushButton* PropertyPanels::make_menu(QWidget* row, int x, int w, const char* name, const char* initial,
                                       const std::vector<const char*>& choices,
                                       std::function<void(const QString&)> chosen) {
    auto* b = new MenuButton(QString::fromUtf8(initial), row);
    b->setObjectName(name);
    b->setFont(field_font());
    b->setStyleSheet(MENU_BUTTON_STYLE);
    b->setCursor(Qt::PointingHandCursor);
    // Like the icon buttons, opening the list leaves the focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(x, 0, w, ROW_H);
    auto* menu = new QMenu(b);
    menu->setObjectName(QString::fromUtf8(name) + "_list");
    menu->setFont(field_font());
    menu->setStyleSheet(MENU_LIST_STYLE);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const char* choice : choices) {
        QAction* a = menu->addAction(QString::fromUtf8(choice));
        a->setCheckable(true);
        a->setFont(field_font());
        group->addAction(a);
        connect(a, &QAction::triggered, b, [b, a, chosen] {
            // The button shows the choice before the command runs, as its value.
            b->setText(a->text());
            chosen(a->text());
        });
    }
    connect(b, &QPushButton::clicked, b, [b, menu] {
        menu->setMinimumWidth(b->width());
        menu->popup(b->mapToGlobal(QPoint(0, b->height())));
    });
    return b;
}

namespace {

// Marks the list entry of the shown value; a value outside the list marks none.
void mark_menu_value(QPushButton* menu_button, const QString& value) {
    auto* list = menu_button->findChild<QMenu*>();
    if (!list) return;
    const auto actions = list->actions();
    QActionGroup* group = actions.isEmpty() ? nullptr : actions.front()->actionGroup();
    if (group) group->setExclusive(false);
    for (QAction* a : actions) a->setChecked(a->text() == value);
    if (group) group->setExclusive(true);
}

}  // namespace

// The panels' buttons and number rows, one table per row: where each control stands (x and width
// in its 340-pixel row) and the field or command it is bound to.
struct PropertyPanels::ButtonPlace {
    int x;
    int w;
    const char* name;
    const char* fallback;
    const char* icon;
    std::function<void()> command;
    const char* tooltip = nullptr;
};

// "-" at 188, the entry at 236, "+" at 296, as every row with a value.
struct PropertyPanels::NumberRowPlace {
    const NumberField& field;
    const char* minus;
    const char* entry;
    const char* plus;
    const char* minus_tip = nullptr;
    const char* entry_tip = nullptr;
    const char* plus_tip = nullptr;
    // The entry shows the value as the renderer draws it (the picture adjustments), not as stored.
    bool shows_drawn_value = false;
};

namespace {
constexpr int STEP_W = 44;
constexpr int NUMBER_ENTRY_X = 236;
constexpr int NUMBER_ENTRY_W = 56;
constexpr int PLUS_X = 296;
constexpr int CONTENT_ENTRY_W = 292;
constexpr int STYLE_BUTTON_W = 40;
constexpr int MENU_W = 136;
}  // namespace

void PropertyPanels::place_buttons(QWidget* row, const std::vector<ButtonPlace>& places) {
    for (const ButtonPlace& s : places) {
        QPushButton* b = place_button(row, s.x, s.w, s.name, s.fallback, s.icon, s.command);
        if (s.tooltip) b->setToolTip(QString::fromUtf8(s.tooltip));
    }
}

QLineEdit* PropertyPanels::place_number_row(QWidget* row, const NumberRowPlace& number_row) {
    const NumberField* field = &number_row.field;
    place_buttons(row, {{VALUE_X, STEP_W, number_row.minus, "-", "minus",
                         [this, field] { core_.step_field(*field, -1); }, number_row.minus_tip}});
    QLineEdit* entry = place_entry(row, NUMBER_ENTRY_X, NUMBER_ENTRY_W, number_row.entry,
                                   std::to_string(field->created).c_str(), true);
    if (number_row.entry_tip) entry->setToolTip(QString::fromUtf8(number_row.entry_tip));
    place_buttons(row, {{PLUS_X, STEP_W, number_row.plus, "+", "plus", [this, field] { core_.step_field(*field, 1); },
                         number_row.plus_tip}});
    number_rows_.push_back({entry, field, number_row.shows_drawn_value});
    return entry;
}

std::function<void()> PropertyPanels::toggles(const FlagField& field) {
    const FlagField* f = &field;
    return [this, f] { core_.toggle_flag(*f); };
}

std::function<void()> PropertyPanels::cycles(const ChoiceField& field) {
    const ChoiceField* f = &field;
    return [this, f] { core_.cycle_choice(*f); };
}

void PropertyPanels::build_text_panel() {
    // The text box, in a centred 340 x 84 area.
    text_box_frame_ = make_frame(this, "text_box_frame");
    text_box_frame_->setFixedHeight(TEXT_BOX_H);
    QWidget* box_area = centred_area(text_box_frame_, column_layout(text_box_frame_), ROW_W, TEXT_BOX_H);
    free_text_widget_ = new TextBox(box_area, [this] { core_.end_typing(); });
    free_text_widget_->setObjectName("free_text_widget");
    free_text_widget_->setGeometry(0, 0, ROW_W, TEXT_BOX_H);
    free_text_widget_->setFont(field_font());
    free_text_widget_->setStyleSheet(TEXT_BOX_STYLE);
    free_text_widget_->setTabChangesFocus(false);
    free_text_widget_->setToolTip("Text des Objekts; {Name} setzt die Spalte „Name“ der Tabelle ein");
    // Under the text box, shown only while the current row of a table has a hint for the text;
    // the rows move down by its height then.
    text_hint_label_ = new QLabel(text_box_frame_);
    text_hint_label_->setObjectName("text_hint_label");
    text_hint_label_->setFont(ui_font(10));
    text_hint_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text_hint_label_->hide();

    // Rows of 44 at y 0, 52, 104 and 156.
    text_only_frame_ = make_frame(this, "text_only_frame");
    text_only_frame_->setFixedHeight(TEXT_ROWS_H);
    const std::vector<QWidget*> rows =
        make_rows(centred_area(text_only_frame_, column_layout(text_only_frame_), ROW_W, TEXT_ROWS_H), 4);
    QWidget *row1 = rows[0], *row2 = rows[1], *row3 = rows[2], *row4 = rows[3];

    font_select_ = make_menu(row1, 0, MENU_W, "font_select", "Arial", {"Arial", "Segoe UI", "Courier New"},
                             [this](const QString& name) { core_.change_font_family(name.toStdString()); });
    mark_menu_value(font_select_, "Arial");
    place_number_row(row1, {fields::FONT_SIZE, "btn_font_minus", "free_font_value_label", "btn_font_plus", nullptr,
                            "Schriftgröße in Pixeln", nullptr});

    // The style buttons, 40 wide and 46 apart, each showing its flag pressed in while it is set.
    struct StylePlace {
        int x;
        const char* name;
        const char* fallback;
        const char* icon;
        const FlagField& field;
    };
    const StylePlace style_places[] = {
        {0, "bold_button", "F", "bold", fields::BOLD},
        {46, "underline_button", "U", "underline", fields::UNDERLINE},
        {92, "italic_button", "I", "italic", fields::ITALIC},
        {138, "strike_button", "S", "strikethrough", fields::STRIKE},
    };
    for (const StylePlace& s : style_places)
        style_buttons_.push_back(
            {place_button(row2, s.x, STYLE_BUTTON_W, s.name, s.fallback, s.icon, toggles(s.field)), &s.field});
    place_number_row(row2, {fields::LINE_GAP, "btn_gap_minus", "free_gap_value_label", "btn_gap_plus", nullptr,
                            "Zeilenabstand in Pixeln", nullptr});

    place_buttons(
        row3, {
                  {0, 44, "btn_text_color", "TC", "text_black", cycles(fields::TEXT_COLOUR)},
                  {48, 44, "btn_fill_color", "BG", "fill_black", cycles(fields::TEXT_BACKGROUND)},
                  {200, 44, "btn_align_left", "L", "align_left", [this] { core_.set_free_align(Align::left); }},
                  {248, 44, "btn_align_center", "M", "align_center", [this] { core_.set_free_align(Align::centre); }},
                  {296, 44, "btn_align_right", "R", "align_right", [this] { core_.set_free_align(Align::right); }},
              });

    // The width the text is made to fit, under the size and gap rows' column.
    place_row_label(row4, "fit_width_label", "Breite");
    place_number_row(row4, {fields::FIT_WIDTH, "btn_fit_minus", "fit_width_entry", "btn_fit_plus", "Schmaler",
                            "Breite in Pixeln, auf die der Text verkleinert wird (0 = aus)", "Breiter"});
}

void PropertyPanels::build_rect_panel() {
    rect_only_frame_ = make_frame(this, "rect_only_frame");
    rect_only_frame_->setFixedHeight(ROW_H);
    QWidget* row = centred_area(rect_only_frame_, column_layout(rect_only_frame_), ROW_W, ROW_H);
    place_buttons(row, {
                           {0, 44, "btn_rect_fill", "F", "fill_black", cycles(fields::RECT_FILL)},
                           {48, 44, "btn_rect_stroke", "R", "rectangle", cycles(fields::RECT_STROKE)},
                       });
    place_number_row(row, {fields::STROKE_WIDTH, "btn_rect_stroke_minus", "rect_stroke_entry", "btn_rect_stroke_plus",
                           nullptr, "Rahmenbreite in Pixeln", nullptr});
}

void PropertyPanels::build_image_panel() {
    image_only_frame_ = make_frame(this, "image_only_frame");
    image_only_frame_->setFixedHeight(IMAGE_ROWS_H);
    const std::vector<QWidget*> rows =
        make_rows(centred_area(image_only_frame_, column_layout(image_only_frame_), ROW_W, IMAGE_ROWS_H), 5);
    place_buttons(rows[0], {
                               {0, 44, "btn_invert", "INV", "image", toggles(fields::IMAGE_INVERT)},
                               {48, 44, "btn_bg", "BG", "fill_black", cycles(fields::IMAGE_BACKGROUND)},
                               {248, 44, "btn_flip_h", "FH", "flip_h", [this] { core_.flip_image(true); }},
                               {296, 44, "btn_flip_v", "FV", "flip_v", [this] { core_.flip_image(false); }},
                           });

    // Labelled rows: the name on the left, the control on the right.
    QWidget* dither_row = rows[1];
    place_row_label(dither_row, "dither_label", "Rasterung");
    const QString first_mode = dither_text(DitherMode::none);
    dither_button_ =
        buttons_.make_icon_button(dither_row, first_mode, cycles(fields::DITHER), false, ROW_W - DITHER_X, ROW_H);
    dither_button_->setObjectName("btn_dither");
    dither_button_->setFont(field_font());
    dither_button_->setStyleSheet(CYCLE_BUTTON_STYLE);
    // The button shows its mode by name, so the icon stands beside the text instead of it.
    // At 40 x 40 like every icon.
    if (const auto icon = buttons_.load_icon_pixmap("dither", QSize(40, 40))) {
        dither_button_->setIcon(QIcon(*icon));
        dither_button_->setIconSize(QSize(40, 40));
    }
    dither_button_->setToolTip("Rasterung wechseln: Schwelle, Floyd-Steinberg, Atkinson, Raster");
    dither_button_->setGeometry(DITHER_X, 0, ROW_W - DITHER_X, ROW_H);

    QWidget* brightness_row = rows[2];
    place_row_label(brightness_row, "brightness_label", "Helligkeit");
    place_number_row(brightness_row, {fields::BRIGHTNESS, "btn_brightness_minus", "brightness_entry",
                                      "btn_brightness_plus", "Dunkler", "-100 bis 100", "Heller", true});
    QWidget* contrast_row = rows[3];
    place_row_label(contrast_row, "contrast_label", "Kontrast");
    place_number_row(contrast_row, {fields::CONTRAST, "btn_contrast_minus", "contrast_entry", "btn_contrast_plus",
                                    "Weniger Kontrast", "-100 bis 100", "Mehr Kontrast", true});
    // The size in per cent of the picture's own pixels: a photo larger than the display is made
    // to fit here.
    QWidget* size_row = rows[4];
    place_row_label(size_row, "image_scale_label", "Größe");
    place_number_row(size_row,
                     {fields::IMAGE_SCALE, "btn_image_scale_minus", "image_scale_entry", "btn_image_scale_plus",
                      "Bild kleiner", "Größe in Prozent der Bildpixel (1 bis 1000)", "Bild größer"});
}

void PropertyPanels::build_qr_panel() {
    qr_only_frame_ = make_frame(this, "qr_only_frame");
    qr_only_frame_->setFixedHeight(ROW_H + CONTENT_GAP + ROW_H);
    QVBoxLayout* layout = column_layout(qr_only_frame_);

    QWidget* content_frame = make_frame(qr_only_frame_, "qr_text_box_frame");
    content_frame->setFixedHeight(ROW_H);
    layout->addWidget(content_frame);
    layout->addSpacing(CONTENT_GAP);
    QWidget* content = centred_area(content_frame, column_layout(content_frame), ROW_W, ROW_H);
    qr_content_entry_ = place_entry(content, 0, CONTENT_ENTRY_W, "qr_content_entry", "", false);
    qr_content_entry_->setToolTip("Inhalt des QR-Codes (Text oder Adresse)");
    place_buttons(content, {{PLUS_X, 44, "btn_qr_scan", "SCAN", "scan_qr", [this] {
                                 if (scan_qr) scan_qr();
                             }}});

    place_buttons(centred_area(qr_only_frame_, layout, ROW_W, ROW_H),
                  {
                      {0, 44, "btn_qr_bg", "BG", "fill_black", cycles(fields::QR_BACKGROUND)},
                      {48, 44, "btn_qr_invert", "INV", "image", toggles(fields::QR_INVERT)},
                  });
}

void PropertyPanels::build_barcode_panel() {
    barcode_only_frame_ = make_frame(this, "barcode_only_frame");
    QVBoxLayout* layout = column_layout(barcode_only_frame_);

    // The content area holds the content row and, 2 px under it, the right-aligned hint.
    QWidget* content_frame = make_frame(barcode_only_frame_, "barcode_text_box_frame");
    const QFont hint_font = ui_font(10);
    const int hint_h = QFontMetrics(hint_font).height();
    const int content_h = ROW_H + HINT_GAP + hint_h;
    content_frame->setFixedHeight(content_h);
    layout->addWidget(content_frame);
    layout->addSpacing(CONTENT_GAP);
    QWidget* content = centred_area(content_frame, column_layout(content_frame), ROW_W, content_h);
    barcode_content_entry_ = place_entry(content, 0, CONTENT_ENTRY_W, "barcode_content_entry", "", false);
    barcode_content_entry_->setToolTip("Inhalt des Barcodes");
    place_buttons(content, {{PLUS_X, 44, "btn_barcode_scan", "SCAN", "scan_barcode", [this] {
                                 if (scan_barcode) scan_barcode();
                             }}});
    barcode_missing_label_ = new QLabel(content);
    barcode_missing_label_->setObjectName("barcode_missing_label");
    barcode_missing_label_->setFont(hint_font);
    barcode_missing_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    barcode_missing_label_->setGeometry(0, ROW_H + HINT_GAP, ROW_W, hint_h);

    QWidget* row1 = centred_area(barcode_only_frame_, layout, ROW_W, ROW_H);
    layout->addSpacing(CONTENT_GAP);
    QWidget* row2 = centred_area(barcode_only_frame_, layout, ROW_W, ROW_H);
    barcode_only_frame_->setFixedHeight(content_h + CONTENT_GAP + ROW_H + CONTENT_GAP + ROW_H);

    const char* const first_type = barcode_type_name(BarcodeType::code128).data();
    barcode_type_select_ = make_menu(
        row1, 0, MENU_W, "barcode_type_select", first_type, barcode_menu_names(), [this](const QString& name) {
            core_.apply_barcode_type(barcode_type_from_name(name.toStdString(), NameCase::any),
                                     barcode_content_entry_->text().toStdString());
        });
    mark_menu_value(barcode_type_select_, first_type);
    place_buttons(row1, {{140, 44, "btn_barcode_text", "TXT", "text", toggles(fields::BARCODE_SHOW_TEXT)}});
    place_number_row(row1, {fields::BARCODE_TEXT_SIZE, "btn_barcode_font_minus", "barcode_font_entry",
                            "btn_barcode_font_plus", nullptr, "Größe des Klartexts in Pixeln", nullptr});

    place_buttons(row2, {
                            {0, 44, "btn_barcode_bg", "BG", "fill_black", cycles(fields::BARCODE_BACKGROUND)},
                            {48, 44, "btn_barcode_invert", "INV", "image", toggles(fields::BARCODE_INVERT)},
                        });
}

// --- switching ----------------------------------------------------------------------------

std::vector<QWidget*> PropertyPanels::frames_of(Panel panel) const {
    switch (panel) {
        case Panel::text: return {text_box_frame_, text_only_frame_};
        case Panel::rect: return {rect_only_frame_};
        case Panel::image: return {image_only_frame_};
        case Panel::qr: return {qr_only_frame_};
        case Panel::barcode: return {barcode_only_frame_};
        case Panel::none: break;
    }
    return {};
}

void PropertyPanels::hide_all_panels() { show_frames({}); }

void PropertyPanels::show_frames(const std::vector<QWidget*>& wanted) {
    const std::vector<QWidget*> all = {text_box_frame_,   text_only_frame_, rect_only_frame_,
                                       image_only_frame_, qr_only_frame_,   barcode_only_frame_};
    for (QWidget* frame : all) {
        if (std::find(wanted.begin(), wanted.end(), frame) != wanted.end() || frame->isHidden()) continue;
        // A hidden entry would hand the focus on to whatever comes next in the chain (the reader
        // list, say), which then swallows the shortcuts; the window takes it instead. The entry
        // still sees its focus loss first.
        QWidget* focus = QApplication::focusWidget();
        if (focus && frame->isAncestorOf(focus)) window()->setFocus(Qt::OtherFocusReason);
        frame->hide();
    }
    for (QWidget* frame : wanted) frame->show();
    place_panels();
}

void PropertyPanels::follow(const EditorChange& change) {
    switch (change.area) {
        case EditorChange::Area::clear: clear_editor(); break;
        case EditorChange::Area::show: show_panel(change.panel); break;
        case EditorChange::Area::keep: break;
    }
    if (change.fill) fill_panel(*change.fill);
    if (change.record) record_changed(*change.record);
}

void PropertyPanels::apply_pending_input() {
    for (const NumberRow& row : number_rows_) {
        if (!row.entry->isModified()) continue;
        row.entry->setModified(false);
        core_.apply_field_entry(*row.field, row.entry->text().toStdString());
    }
}

void PropertyPanels::show_panel(Panel panel) {
    if (isHidden()) show();
    shown_ = panel;
    // Only the frames of other panels are hidden: hiding the shown one would take the focus from
    // its text box or entry, whose focus-loss command would then write the old text into the
    // newly selected record before the fill.
    show_frames(frames_of(panel));
}

void PropertyPanels::clear_editor() {
    shown_ = Panel::none;
    hide_all_panels();
    {
        const auto blocked = block_inputs();
        free_text_widget_->clear();
    }
    hide();
}

void PropertyPanels::place_panels() {
    const int w = std::max(0, width() - 2 * PANEL_MARGIN_X);
    int y = PANEL_MARGIN_Y;
    if (shown_ == Panel::text) {
        int box_h = TEXT_BOX_H;
        if (!text_hint_label_->isHidden()) {
            const int hint_h = QFontMetrics(text_hint_label_->font()).height();
            text_hint_label_->setGeometry((w - ROW_W) / 2, TEXT_BOX_H + HINT_GAP, ROW_W, hint_h);
            box_h += HINT_GAP + hint_h;
        }
        text_box_frame_->setFixedHeight(box_h);
        text_box_frame_->setGeometry(PANEL_MARGIN_X, y, w, box_h);
        y += box_h + PANEL_MARGIN_Y + TEXT_ROWS_TOP;
        text_only_frame_->setGeometry(PANEL_MARGIN_X, y, w, TEXT_ROWS_H);
        return;
    }
    for (QWidget* frame : {rect_only_frame_, image_only_frame_, qr_only_frame_, barcode_only_frame_})
        if (!frame->isHidden()) frame->setGeometry(PANEL_MARGIN_X, y, w, frame->minimumHeight());
}

void PropertyPanels::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_panels();
}

// --- filling --------------------------------------------------------------------------------

std::vector<QSignalBlocker> PropertyPanels::block_inputs() {
    std::vector<QSignalBlocker> blockers;
    blockers.emplace_back(free_text_widget_);
    for (QLineEdit* e : entries_) blockers.emplace_back(e);
    return blockers;
}

void PropertyPanels::fill_panel(Panel panel) {
    // Filling runs none of the inputs' commands.
    const auto blocked = block_inputs();
    switch (panel) {
        case Panel::text: sync_text_editor_from_object(); break;
        case Panel::rect: sync_rect_editor_from_object(); break;
        case Panel::image: sync_image_editor_from_object(); break;
        case Panel::qr: sync_qr_editor_from_object(); break;
        case Panel::barcode: sync_barcode_editor_from_object(); break;
        case Panel::none: break;
    }
}

void PropertyPanels::sync_text_editor_from_object() {
    const Record* rec = core_.selected_record();
    if (kind_of(rec) != ObjectKind::text) return;
    free_text_widget_->setPlainText(shown_text(*rec, "text", ""));
    fill_number_entries(*rec, ObjectKind::text);
    const QString family = shown_text(*rec, "font_name", "Arial");
    font_select_->setText(family);
    mark_menu_value(font_select_, family);
    update_font_preview();
    update_style_buttons();
}

void PropertyPanels::fill_number_entries(const Record& rec, ObjectKind kind) {
    for (const NumberRow& row : number_rows_)
        if (row.field->kind == kind)
            row.entry->setText(row.shows_drawn_value ? shown_adjustment(rec, *row.field)
                                                     : shown_number(rec, *row.field));
}

void PropertyPanels::sync_rect_editor_from_object() {
    const Record* rec = core_.selected_record();
    if (kind_of(rec) != ObjectKind::rect) return;
    fill_number_entries(*rec, ObjectKind::rect);
}

void PropertyPanels::sync_image_editor_from_object() {
    const Record* rec = core_.selected_record();
    if (kind_of(rec) != ObjectKind::image) return;
    dither_button_->setText(dither_text(read_dither_mode(*rec)));
    fill_number_entries(*rec, ObjectKind::image);
}

void PropertyPanels::sync_qr_editor_from_object() {
    const Record* rec = core_.selected_record();
    if (kind_of(rec) != ObjectKind::qr) return;
    qr_content_entry_->setText(shown_text(*rec, "content", ""));
}

void PropertyPanels::sync_barcode_editor_from_object() {
    const Record* rec = core_.selected_record();
    if (kind_of(rec) != ObjectKind::barcode) return;
    barcode_content_entry_->setText(shown_text(*rec, "content", ""));
    // The stored name as it stands (a name outside the menu marks no entry).
    const QString type = shown_text(*rec, "barcode_type", barcode_type_name(BarcodeType::code128));
    barcode_type_select_->setText(type);
    mark_menu_value(barcode_type_select_, type);
    fill_number_entries(*rec, ObjectKind::barcode);
    update_barcode_missing_label();
}

void PropertyPanels::record_changed(Panel panel) {
    switch (panel) {
        case Panel::text:
            update_font_preview();
            update_style_buttons();
            break;
        case Panel::image:
            if (const Record* rec = core_.selected_record(); kind_of(rec) == ObjectKind::image)
                dither_button_->setText(dither_text(read_dither_mode(*rec)));
            break;
        case Panel::barcode:
            follow_barcode_filter();
            update_barcode_missing_label();
            break;
        case Panel::rect:
        case Panel::qr:
        case Panel::none: break;
    }
}

void PropertyPanels::follow_barcode_filter() {
    const Record* rec = core_.selected_record();
    if (kind_of(rec) != ObjectKind::barcode) return;
    const QString kept = shown_text(*rec, "content", "");
    QLineEdit* e = barcode_content_entry_;
    // What the entry shows is stored as it is: nothing to rewrite, the cursor stays.
    if (e->text() == kept) return;
    // The cursor stays behind what the user typed: the filter keeps a prefix of the text as a
    // prefix of its result, so the kept part before the cursor is where the cursor goes. The
    // filter takes the stored type in any letter case; one that cannot be read counts as the
    // default type.
    BarcodeType type = BarcodeType::code128;
    try {
        type = read_barcode_type(*rec, NameCase::any);
    } catch (const std::exception&) {
    }
    const QString before_cursor = e->text().left(e->cursorPosition());
    const auto kept_before = QString::fromStdString(barcode_content_filter(type, before_cursor.toStdString())).size();
    e->setText(kept);
    e->setCursorPosition(static_cast<int>(std::min(kept_before, e->text().size())));
}

void PropertyPanels::update_barcode_missing_label() {
    // With a table the template's own digits say nothing: the current row's value decides.
    const std::string hint =
        core_.table() ? core_.row_hint_for(core_.selected_id()) : barcode_missing_hint(core_.selected_record());
    barcode_missing_label_->setText(QString::fromStdString(hint));
}

void PropertyPanels::update_row_hints() {
    const bool text = kind_of(core_.selected_record()) == ObjectKind::text;
    const QString hint =
        text && core_.table() ? QString::fromStdString(core_.row_hint_for(core_.selected_id())) : QString();
    text_hint_label_->setText(hint);
    text_hint_label_->setToolTip(hint);
    if (text_hint_label_->isHidden() != hint.isEmpty()) {
        text_hint_label_->setVisible(!hint.isEmpty());
        place_panels();
    }
    if (kind_of(core_.selected_record()) == ObjectKind::barcode) update_barcode_missing_label();
}

void PropertyPanels::set_relief(QPushButton* button, bool sunken) {
    button->setProperty("relief", sunken ? "sunken" : "flat");
    if (sunken) button->setStyleSheet(button->styleSheet() + SUNKEN_STYLE);
}

void PropertyPanels::update_style_buttons() {
    const Record* rec = core_.selected_record();
    const bool text = kind_of(rec) == ObjectKind::text;
    for (const auto& [button, field] : style_buttons_) {
        const bool active = text && flag_of(*rec, field->key);
        // A resize drag refills the text panel on every motion; a style sheet set again costs a
        // re-polish of the button (about 30 us each), so a button already in its state keeps it.
        if (button->property("relief").toString() == (active ? "sunken" : "flat")) continue;
        ButtonFactory::style_button(button, active);
        set_relief(button, active);
    }
}

void PropertyPanels::update_font_preview() {
    if (kind_of(core_.selected_record()) != ObjectKind::text) return;
    // The family list never shows the families in their own faces.
    const QFont font = field_font();
    font_select_->setFont(font);
    if (auto* menu = font_select_->findChild<QMenu*>()) {
        menu->setFont(font);
        for (QAction* a : menu->actions()) a->setFont(font);
    }
}

// --- text input ------------------------------------------------------------------------------

bool PropertyPanels::is_text_input(const QWidget* w) const {
    if (!w) return false;
    if (w == free_text_widget_) return true;
    return std::find(entries_.begin(), entries_.end(), w) != entries_.end();
}

std::string PropertyPanels::text_box_content() const {
    // The document's raw text keeps no-break spaces (the plain-text export turns them into
    // blanks); paragraph and line separators are the line breaks the user typed.
    QString text = free_text_widget_->document()->toRawText();
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == QChar::ParagraphSeparator || u == QChar::LineSeparator || u == 0xFDD0 || u == 0xFDD1) c = u'\n';
    }
    // A text box of this kind always holds one final line break after the text.
    return text.toStdString() + "\n";
}

void PropertyPanels::run_edit_command(QObject* input) {
    if (input == free_text_widget_) core_.sync_free_text(text_box_content());
    else if (input == qr_content_entry_) core_.apply_qr_content(qr_content_entry_->text().toStdString());
    else if (input == barcode_content_entry_) core_.apply_barcode_content(barcode_content_entry_->text().toStdString());
}

void PropertyPanels::apply_numeric_entry(QObject* entry) {
    for (const NumberRow& row : number_rows_)
        if (row.entry == entry) return core_.apply_field_entry(*row.field, row.entry->text().toStdString());
}

}  // namespace vellora
