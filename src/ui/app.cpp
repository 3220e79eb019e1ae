#include "ui/app.h"

#include "common/error.h"
#include "common/settings.h"
#include "raster/image.h"
#include "ui/panels.h"
#include "ui/preview.h"
#include "ui/series_card.h"
#include "ui/style.h"
#include "ui/tag_read_dialog.h"
#ifdef VELLORA_UI_WITH_CAMERA
#include "camera/camera_scanner.h"
#endif

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace vellora {

namespace {

const QColor PLACEHOLDER_GREY("#8C8C8C");
const QString NO_READER_TEXT = QStringLiteral("Kein Reader angeschlossen");
constexpr int READER_ROW_W = 280;
constexpr int READER_ROW_H = 40;
constexpr int LOGO_H = 40;
constexpr int PILL_W = 170;
constexpr int PILL_H = 38;
constexpr int SEND_PROGRESS_H = 6;

// The blocks of the column from the top, each with the space above and below its content; the
// series card and the editor area follow with COLUMN_BLOCK_BOTTOM below.
struct BlockPlace {
    int top;
    int bottom;
};
constexpr BlockPlace HEADER_PLACE{6, 6};
constexpr BlockPlace READER_ROW_PLACE{0, 4};
constexpr BlockPlace TOOLBAR_PLACE{0, 10};
constexpr BlockPlace PREVIEW_PLACE{0, 8};
constexpr BlockPlace ACTION_CARD_PLACE{0, 6};
// Inside the header: the logo, 10 pixels, the title pill, 4 pixels.
constexpr int LOGO_GAP = 10;
constexpr int PILL_GAP = 4;
// Inside the action card: its margins and the gap between its two rows.
constexpr int CARD_MARGIN_X = 8;
constexpr int CARD_MARGIN_Y = 6;
constexpr int CARD_ROW_GAP = 4;

// A block of the column: fills the width, with the column's margins around its content.
QVBoxLayout* block_layout(QWidget* block, BlockPlace place) {
    auto* l = new QVBoxLayout(block);
    l->setContentsMargins(COLUMN_MARGIN, place.top, COLUMN_MARGIN, place.bottom);
    l->setSpacing(0);
    return l;
}

// A closed polygon whose corners are rounded the way a quadratic B-spline rounds them: the curve
// runs through the middle of every edge, and each point of the polygon pulls it as a control point.
QPainterPath smoothed_polygon(const std::vector<QPointF>& pts) {
    QPainterPath path;
    const std::size_t n = pts.size();
    if (n < 3) return path;
    auto mid = [](QPointF a, QPointF b) { return (a + b) / 2.0; };
    path.moveTo(mid(pts[n - 1], pts[0]));
    for (std::size_t i = 0; i < n; ++i) path.quadTo(pts[i], mid(pts[i], pts[(i + 1) % n]));
    path.closeSubpath();
    return path;
}

// The rounded rectangle of the title pill: twelve points, two at each corner and the corner
// itself, smoothed, so with r half the height both ends come out round.
QPainterPath round_rect(double x1, double y1, double x2, double y2, double r) {
    return smoothed_polygon({{x1 + r, y1},
                             {x2 - r, y1},
                             {x2, y1},
                             {x2, y1 + r},
                             {x2, y2 - r},
                             {x2, y2},
                             {x2 - r, y2},
                             {x1 + r, y2},
                             {x1, y2},
                             {x1, y2 - r},
                             {x1, y1 + r},
                             {x1, y1}});
}

class TitlePill : public QWidget {
public:
    explicit TitlePill(QWidget* parent) : QWidget(parent) {
        setObjectName("title_pill");
        setFixedSize(PILL_W, PILL_H);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Qt::white);
        p.setPen(QPen(BRAND_BLUE, 1));
        p.setBrush(BRAND_BLUE);
        p.drawPath(round_rect(0, 0, PILL_W, PILL_H, PILL_H / 2.0));
        p.setFont(ui_font(18, true));
        p.setPen(Qt::white);
        // Centred on (85, 19).
        p.drawText(QRectF(0, 0, 2 * 85.0, 2 * 19.0), Qt::AlignCenter, PRODUCT_NAME);
    }
};

class LogoLabel : public QLabel {
public:
    LogoLabel(QWidget* parent, std::function<void()> on_click) : QLabel(parent), on_click_(std::move(on_click)) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && on_click_) on_click_();
    }

private:
    std::function<void()> on_click_;
};

// The logo at a height of 40: the SVG drawing at its own proportions, or, without the SVG
// rasterizer, the file as a raster picture scaled with Lanczos filtering.
std::optional<QImage> load_logo_image(const QString& path, bool svg) {
    try {
        if (svg) {
            const QByteArray bytes = read_svg_bytes(path);
            const QSize natural = svg_default_size(bytes);
            if (!natural.isValid() || natural.height() <= 0) return std::nullopt;
            const int w = std::max(1, static_cast<int>(natural.width() * (double(LOGO_H) / natural.height())));
            // Drawn at the screen's own pixels on a scaled screen, so it stays sharp.
            const qreal ratio = device_ratio();
            QImage img = rasterize_svg(bytes, device_size(QSize(w, LOGO_H), ratio));
            if (img.isNull()) return std::nullopt;
            img.setDevicePixelRatio(ratio);
            return img;
        }
        const Image img = to_rgba(decode_image_file(path.toStdString()));
        const double ratio = double(LOGO_H) / std::max(1, img.height());
        const int w = std::max(1, static_cast<int>(img.width() * ratio));
        return image_to_qimage(resize(img, w, LOGO_H, Resample::Lanczos));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct ButtonPlace {
    const char* name;
    const char* fallback;
    const char* icon;
    std::function<void()> command;
};

// The column's scroll bar lies over the column's right edge, so the column keeps the window's
// full width and its blocks stay where they are whether it scrolls or not.
class OverlayBarStyle : public QProxyStyle {
public:
    OverlayBarStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ScrollView_ScrollBarOverlap)
            return QProxyStyle::pixelMetric(PM_ScrollBarExtent, option, widget);
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

// The window's column: as wide as the window and as tall as its blocks ask; taller than the
// window, it scrolls (every control stays within reach), otherwise it is shown from the top.
class ColumnArea : public QScrollArea {
public:
    explicit ColumnArea(QWidget* parent) : QScrollArea(parent) {
        setObjectName("main_canvas");
        setFrameShape(QFrame::NoFrame);
        // A click on a control that takes no focus leaves the focus where it was.
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(false);
        make_white(this);
        viewport()->setBackgroundRole(QPalette::Window);
        make_white(viewport());
        QScrollBar* bar = verticalScrollBar();
        bar->setObjectName("main_scrollbar");
        bar->setSingleStep(20);
        // The bar owns its style, so the style outlives the bar's own end.
        auto* bar_style = new OverlayBarStyle;
        bar_style->setParent(bar);
        bar->setStyle(bar_style);
        // A wheel turn on the bar itself moves the column by the same whole steps.
        bar->installEventFilter(this);
    }

    bool scrolls() const { return verticalScrollBar()->maximum() > verticalScrollBar()->minimum(); }

    // What one wheel notch moves a Qt scroll area by default.
    int scroll_unit() const {
        return verticalScrollBar()->singleStep() * std::max(1, QApplication::wheelScrollLines());
    }

    // The column's blocks asked for another height (a panel shown or hidden): follow it.
    void fit_column() {
        QWidget* column = widget();
        if (!column) return;
        column->layout()->activate();
        const QSize size(viewport()->width(), std::max(1, column->layout()->sizeHint().height()));
        if (column->size() != size) column->resize(size);
        // Shows or hides the bar at once (Qt would do it on the next turn of the event loop).
        if (verticalScrollBar()->isVisibleTo(this) != scrolls()) setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }

    // Every control of the window passes the wheel on to here while the column scrolls: whole
    // notches only (a small turn does nothing), a turn away from the user moves the view up.
    void wheelEvent(QWheelEvent* event) override {
        if (!scrolls()) return event->ignore();
        QScrollBar* bar = verticalScrollBar();
        const int step = -(event->angleDelta().y() / 120);  // truncated toward zero
        if (step != 0) bar->setValue(bar->value() + step * scroll_unit());
        event->accept();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) fit_column();
        if (watched == verticalScrollBar() && event->type() == QEvent::Wheel) {
            wheelEvent(static_cast<QWheelEvent*>(event));
            return true;
        }
        return QScrollArea::eventFilter(watched, event);
    }

    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fit_column();
    }
};

bool column_scrolls_around(const QWidget* control) {
    for (const QWidget* w = control->parentWidget(); w; w = w->parentWidget())
        if (const auto* area = dynamic_cast<const ColumnArea*>(w)) return area->scrolls();
    return false;
}

// Beside the program in the build folder; share/vellora/Icons of the prefix once installed.
QString icon_dir_for_program(const QString& program_dir) {
    const QString beside = program_dir + "/Icons";
    if (QFileInfo(beside).isDir()) return beside;
    const QString installed = QDir::cleanPath(program_dir + "/../share/vellora/Icons");
    return QFileInfo(installed).isDir() ? installed : beside;
}

QString default_icon_dir() { return icon_dir_for_program(QCoreApplication::applicationDirPath()); }

// ---- reader list ---------------------------------------------------------------------------

ReaderCombo::ReaderCombo(QWidget* parent) : QComboBox(parent) {
    setObjectName("reader_combo");
    setEditable(false);
    setToolTip("Reader, über den gesendet wird");
    setAccessibleName(toolTip());
    setMinimumContentsLength(34);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    QPalette pal = palette();
    for (auto role : {QPalette::Base, QPalette::Button, QPalette::Window}) pal.setColor(role, Qt::white);
    pal.setColor(QPalette::PlaceholderText, PLACEHOLDER_GREY);
    setPalette(pal);
    setFont(ui_font(12));
    setPlaceholderText(NO_READER_TEXT);
}

void ReaderCombo::set_values(const std::vector<std::string>& names) {
    const QSignalBlocker block(this);
    const QString keep = currentText();
    clear();
    for (const auto& n : names) addItem(QString::fromStdString(n));
    const int index = findText(keep, Qt::MatchExactly);
    // The grey hint shows only while no reader is listed, never over a list without a choice; it
    // is no entry of the list, so the chosen reader (and the title) stay empty. (Taking the hint
    // away selects the first entry, so the index is set after it.)
    setPlaceholderText(names.empty() ? NO_READER_TEXT : QString());
    setCurrentIndex(index);
}

void ReaderCombo::wheelEvent(QWheelEvent* event) {
    if (column_scrolls_around(this)) return event->ignore();
    QComboBox::wheelEvent(event);
}

std::string ReaderCombo::current_text() const { return currentText().toStdString(); }

void ReaderCombo::set_current_text(const std::string& text) {
    const QSignalBlocker block(this);
    if (text.empty()) return setCurrentIndex(-1);
    int index = findText(QString::fromStdString(text), Qt::MatchExactly);
    // The chosen reader is compared without the blanks around it.
    for (int i = 0; index < 0 && i < count(); ++i)
        if (strip_text(itemText(i).toStdString()) == text) index = i;
    setCurrentIndex(index);
}

// ---- the window ----------------------------------------------------------------------------

App::App(AppOptions options)
    : options_(std::move(options)),
      buttons_(options_.icon_dir.isEmpty() ? default_icon_dir() : options_.icon_dir, options_.svg),
      qt_dialogs_(this),
      dialogs_(options_.dialogs ? options_.dialogs : &qt_dialogs_),
      reader_combo_(new ReaderCombo(this)) {
    // The file dialogs open where the user last was for each kind of file.
    dialogs_->set_folder_memory(&folders_);
    // Start-up 1 and 3: white look, title, size. The window keeps its own light colours, so a
    // dark desktop theme (a dark palette from the platform) leaves the white look and the
    // readable texts as they are; dialogs and tooltips still follow the desktop.
    setPalette(light_palette(*style()));
    make_white(this);
    setObjectName("main_window");
    setWindowTitle(QString::fromStdString(window_title("")));
    resize(WINDOW_W, BASE_WINDOW_HEIGHT);
    setMinimumSize(WINDOW_W, 1);

    // 2 and 4: the core with its document, preview state and reader connection.
    // The waits of a send are real ones on its own thread.
    SleepFn sleep = options_.sleep ? options_.sleep : SleepFn(real_sleep);
    auto transport = options_.transport ? options_.transport : make_pcsc_lite_transport();
    core_ = std::make_unique<Editor>(*this, *dialogs_);
    files_ = std::make_unique<LayoutFiles>(*core_, *dialogs_);
    sender_ = std::make_unique<TagSender>(*core_, *this, *dialogs_, *reader_combo_, transport, sleep);
    sender_->layout_file = [this] { return files_->file_path(); };

    // 5: the controls.
    create_ui();
    follow_send();
    // 6: the reader list once (a failed listing leaves it empty; the poll tries again).
    sender_->refresh_readers_at_start();
    // 7-9: style buttons, an empty preview, no editor area.
    panels_->update_style_buttons();
    panels_->update_font_preview();
    try {
        core_->update_preview();  // hands the picture to the preview itself
    } catch (const std::exception&) {
        // An empty layout renders nothing that can fail; show the white picture regardless.
        preview_changed();
    }
    panels_->clear_editor();
    // 10: the reader poll, 500 ms after start, then 1000 ms after each run.
    reader_poll_.setSingleShot(true);
    connect(&reader_poll_, &QTimer::timeout, this, [this] { run_reader_poll(); });
    if (options_.start_reader_poll) reader_poll_.start(500);
    // 11: the shortcuts (the wheel is the column's own).
    bind_shortcuts();
    bind_design_keys();
    main_canvas_->fit_column();
}

App::~App() {
    // Dialogs handed in by the caller outlive the window and its memory.
    dialogs_->set_folder_memory(nullptr);
    reader_poll_.stop();
    // The controls go while the core they call is still there (an entry losing the focus as it
    // goes may still write its text back).
    delete main_canvas_;
    main_canvas_ = nullptr;
    main_content_ = nullptr;
    panels_ = nullptr;
    preview_canvas_ = nullptr;
    reader_combo_ = nullptr;
}

void App::create_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    main_canvas_ = new ColumnArea(this);
    outer->addWidget(main_canvas_);

    main_content_ = new QWidget(main_canvas_);
    main_content_->setObjectName("main_content");
    make_white(main_content_);
    auto* column = new QVBoxLayout(main_content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetNoConstraint);

    column->addWidget(build_header());
    column->addWidget(build_reader_row());
    column->addWidget(build_toolbar());
    column->addWidget(build_preview());
    column->addWidget(build_action_card());
    // While a table is attached, its card stands between the action card and the editor area.
    series_card_ = new SeriesCard(*core_, buttons_, main_content_);
    series_card_->send_series = [this] { open_series_dialog(this, *core_, *dialogs_, buttons_.icon_dir()); };
    column->addWidget(series_card_);

    // The editor area, placed with 14 pixels left and right and 6 below; while hidden the
    // margins go with it.
    panels_ = new PropertyPanels(*core_, buttons_, main_content_);
    panels_->setObjectName("editor_area");
#ifdef VELLORA_UI_WITH_CAMERA
    // The scan buttons; the scanner lives as long as the panels that call it.
    auto scanner = std::make_shared<CameraScanner>(*core_, *dialogs_, this);
    panels_->scan_qr = [scanner] { scanner->scan_qr_with_camera(); };
    panels_->scan_barcode = [scanner] { scanner->scan_barcode_with_camera(); };
#endif
    auto* area = new QHBoxLayout;
    area->setContentsMargins(COLUMN_MARGIN, 0, COLUMN_MARGIN, COLUMN_BLOCK_BOTTOM);
    area->addWidget(panels_);
    column->addLayout(area);

    main_canvas_->setWidget(main_content_);
    // Every button says what it does (tooltip and accessible name).
    name_buttons(this);
}

QWidget* App::build_header() {
    auto* header = new QWidget(main_content_);
    header->setObjectName("header");
    auto* l = block_layout(header, HEADER_PLACE);
    load_logo();
    if (logo_label_) {
        l->addWidget(logo_label_, 0, Qt::AlignHCenter);
        l->addSpacing(LOGO_GAP);
    }
    l->addWidget(new TitlePill(header), 0, Qt::AlignHCenter);
    l->addSpacing(PILL_GAP);
    return header;
}

void App::load_logo() {
    const auto img = load_logo_image(buttons_.icon_dir() + "/korvel_brand.svg", buttons_.svg_available());
    if (!img) return;  // no logo, no gap: the title pill follows directly
    auto open = options_.open_url ? options_.open_url : [](const QUrl& url) { QDesktopServices::openUrl(url); };
    logo_label_ = new LogoLabel(main_content_, [open] { open(QUrl(QString::fromUtf8(SHOP_URL))); });
    logo_label_->setObjectName("logo_label");
    logo_label_->setPixmap(QPixmap::fromImage(*img));
    logo_label_->setFixedSize(img->deviceIndependentSize().toSize());
    logo_label_->setCursor(Qt::PointingHandCursor);
}

QWidget* App::build_reader_row() {
    auto* outer = new QWidget(main_content_);
    outer->setObjectName("reader_row");
    auto* l = block_layout(outer, READER_ROW_PLACE);
    auto* row = new QWidget(outer);
    row->setObjectName("reader_row_frame");
    row->setFixedSize(READER_ROW_W, READER_ROW_H);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);

    btn_send_top_ = buttons_.make_icon_button(row, "SEND", [this] { send_from_button(); });
    btn_send_top_->setObjectName("btn_send_top");
    buttons_.apply_button_icon(btn_send_top_, "send", QString("SEND"));
    // The row keeps its fixed 280 pixels and the list its width, so "Kein Reader angeschlossen"
    // stays whole: "Tag lesen" stands in the toolbar.
    reader_combo_->setParent(row);
    reader_combo_->setFixedSize(READER_ROW_W - 4 - btn_send_top_->width(), READER_ROW_H);
    h->addWidget(reader_combo_);
    h->addWidget(btn_send_top_);
    l->addWidget(row, 0, Qt::AlignHCenter);

    // Shown only while a send runs, under the row.
    send_progress_ = new QProgressBar(outer);
    send_progress_->setObjectName("send_progress");
    send_progress_->setTextVisible(false);
    send_progress_->setFixedSize(READER_ROW_W, SEND_PROGRESS_H);
    send_progress_->setRange(0, 74);
    send_progress_->hide();
    l->addWidget(send_progress_, 0, Qt::AlignHCenter);
    return outer;
}

namespace {

// One row of buttons with the given margins left of each button (right margin 4 each).
QWidget* button_row(QWidget* parent, ButtonFactory& buttons, std::vector<ButtonPlace> places,
                    const std::vector<int>& left_margins, int vertical_margin) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, vertical_margin, 0, vertical_margin);
    h->setSpacing(0);
    h->addStretch(1);
    for (std::size_t i = 0; i < places.size(); ++i) {
        h->addSpacing(left_margins[i]);
        QPushButton* b = buttons.make_icon_button(row, places[i].fallback, places[i].command);
        b->setObjectName(places[i].name);
        buttons.apply_button_icon(b, places[i].icon, QString::fromUtf8(places[i].fallback));
        h->addWidget(b);
        h->addSpacing(4);
    }
    h->addStretch(1);
    return row;
}

}  // namespace

QWidget* App::build_toolbar() {
    Editor& e = *core_;
    LayoutFiles& f = *files_;
    auto* bar = new QWidget(main_content_);
    bar->setObjectName("toolbar");
    auto* l = block_layout(bar, TOOLBAR_PLACE);
    l->addWidget(button_row(bar, buttons_,
                            {{"btn_new_layout", "N", "new", [&f] { f.new_layout(); }},
                             {"btn_load_layout", "L", "load", [&f] { f.load_layout(); }},
                             {"btn_save_layout", "S", "save", [&f] { f.save_layout(); }},
                             {"btn_export_layout", "E", "export", [&f] { f.export_image(); }},
                             {"btn_delete_object", "X", "delete", [&e] { e.delete_selected_object(); }},
                             {"btn_duplicate_object", "D", "duplicate", [&e] { e.on_duplicate_key(); }},
                             {"btn_tag_view", "TAG", "tag_view", [this] { toggle_tag_view(); }},
                             {"btn_tag_read", "LESEN", "tag_read", [this] { read_tag(); }}},
                            {4, 4, 4, 4, 4, 4, 16, 4}, 4));
    l->addWidget(button_row(bar, buttons_,
                            {{"btn_add_text", "T", "text", [&e] { e.add_textfield(); }},
                             {"btn_add_image", "B", "image", [&f] { f.load_image(); }},
                             {"btn_add_rect", "R", "rectangle", [&e] { e.add_rectangle_object(); }},
                             {"btn_add_qr", "QR", "qr", [&e] { e.add_qr_object(); }},
                             {"btn_add_barcode", "BC", "barcode", [&e] { e.add_barcode_object(); }},
                             {"btn_load_table", "TAB", "table", [this] { load_table(); }},
                             {"btn_undo", "↶", "undo", [&e] { e.undo(); }},
                             {"btn_redo", "↷", "redo", [&e] { e.redo(); }}},
                            // A wider gap keeps the two history buttons apart from the add buttons.
                            {4, 4, 4, 4, 4, 4, 16, 4}, 4));
    return bar;
}

QWidget* App::build_preview() {
    auto* block = new QWidget(main_content_);
    block->setObjectName("preview_block");
    auto* l = block_layout(block, PREVIEW_PLACE);
    preview_canvas_ = new PreviewCanvas(*core_, block);
    l->addWidget(preview_canvas_, 0, Qt::AlignHCenter);
    return block;
}

QWidget* App::build_action_card() {
    Editor& e = *core_;
    auto* card = new QWidget(main_content_);
    card->setObjectName("action_card");
    auto* l = block_layout(card, ACTION_CARD_PLACE);
    auto* inner = new QWidget(card);
    inner->setObjectName("action_card_block");
    auto* il = new QVBoxLayout(inner);
    il->setContentsMargins(CARD_MARGIN_X, CARD_MARGIN_Y, CARD_MARGIN_X, CARD_MARGIN_Y);
    il->setSpacing(CARD_ROW_GAP);
    // The fourth button's wider margin splits each row into three and four.
    const std::vector<int> margins{4, 4, 4, 16, 4, 4, 4};
    il->addWidget(button_row(inner, buttons_,
                             {{"btn_align_left_main", "L", "align_left", [&e] { e.align_selected_left(); }},
                              {"btn_align_center_main", "M", "align_center", [&e] { e.common_center_horizontal(); }},
                              {"btn_align_right_main", "R", "align_right", [&e] { e.align_selected_right(); }},
                              {"btn_nudge_left_main", "←", "nudge_left", [&e] { e.common_nudge(-1, 0); }},
                              {"btn_nudge_right_main", "→", "nudge_right", [&e] { e.common_nudge(1, 0); }},
                              {"btn_nudge_up_main", "↑", "nudge_up", [&e] { e.common_nudge(0, -1); }},
                              {"btn_nudge_down_main", "↓", "nudge_down", [&e] { e.common_nudge(0, 1); }}},
                             margins, 0));
    il->addWidget(button_row(inner, buttons_,
                             {{"btn_valign_top_main", "O", "valign_top", [&e] { e.align_selected_top(); }},
                              {"btn_valign_middle_main", "M", "valign_middle", [&e] { e.common_center_vertical(); }},
                              {"btn_valign_bottom_main", "U", "valign_bottom", [&e] { e.align_selected_bottom(); }},
                              {"btn_layer_front_main", "VF", "layer_front", [&e] { e.bring_selected_to_front(); }},
                              {"btn_layer_up_main", "+1", "layer_forward", [&e] { e.move_selected_forward(); }},
                              {"btn_layer_down_main", "-1", "layer_back", [&e] { e.move_selected_backward(); }},
                              {"btn_layer_back_main", "HG", "layer_backward", [&e] { e.send_selected_to_back(); }}},
                             margins, 0));
    l->addWidget(inner);
    return card;
}

void App::bind_shortcuts() {
    // Window shortcuts: an entry or the text box that wants Delete or Backspace itself claims
    // the key first, so it still edits its text; everywhere else the core's focus guard decides.
    const std::array<std::pair<QKeySequence, std::function<void()>>, 8> keys{{
        {QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { core_->on_undo_key(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_Y), [this] { core_->on_redo_key(); }},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { core_->on_redo_key(); }},
        {QKeySequence(Qt::Key_Delete), [this] { core_->on_delete_key(); }},
        {QKeySequence(Qt::Key_Backspace), [this] { core_->on_delete_key(); }},
        {QKeySequence(Qt::Key_Escape), [this] { core_->on_escape_key(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_D), [this] { core_->on_duplicate_key(); }},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), [this] { core_->on_duplicate_key(); }},
    }};
    for (const auto& [seq, handler] : keys) {
        auto* s = new QShortcut(seq, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, handler);
    }
}

// ---- scrolling -----------------------------------------------------------------------------

QScrollArea* App::main_canvas() const { return main_canvas_; }

QScrollBar* App::main_scrollbar() const { return main_canvas_->verticalScrollBar(); }

int App::scroll_unit() const { return main_canvas_->scroll_unit(); }

void App::keyPressEvent(QKeyEvent* event) {
    // The arrow keys reach the window only when the focused control leaves them (an entry keeps
    // Left and Right for its cursor); the core's focus guard covers the rest.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    int dx = 0, dy = 0;
    switch (event->key()) {
        case Qt::Key_Left: dx = -1; break;
        case Qt::Key_Right: dx = 1; break;
        case Qt::Key_Up: dy = -1; break;
        case Qt::Key_Down: dy = 1; break;
        default: return QWidget::keyPressEvent(event);
    }
    if (mods != Qt::NoModifier) return QWidget::keyPressEvent(event);
    core_->on_arrow_key(dx, dy, event->modifiers().testFlag(Qt::ShiftModifier));
    event->accept();
}

void App::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window starts with the keyboard focus itself, not on the reader list that Qt would
    // pick, so the shortcuts act on the first object added.
    if (!shown_once_) {
        shown_once_ = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void App::closeEvent(QCloseEvent* event) {
    // Closing in the middle of a transfer would pull the window from under the running send:
    // the close waits for its end and then goes on (once, however often it was asked for).
    if (send_work_.running()) {
        connect(&send_work_, &LongWork::finished, this, &QWidget::close,
                Qt::ConnectionType(Qt::SingleShotConnection | Qt::UniqueConnection));
        return event->ignore();
    }
    if (core_->has_unsaved_changes()) {
        switch (dialogs_->ask_save_discard_cancel("Schließen", "Änderungen speichern?")) {
            case Dialogs::SaveChoice::save:
                // A cancelled or failed save keeps the window open.
                if (!files_->save_layout()) return event->ignore();
                break;
            case Dialogs::SaveChoice::discard: break;
            case Dialogs::SaveChoice::cancel: return event->ignore();
        }
    }
    reader_poll_.stop();
    QWidget::closeEvent(event);
}

// ---- tables --------------------------------------------------------------------------------

void App::load_table() {
    if (table_load()) return;
    if (const auto path = core_->choose_table_file()) read_table_file(*path);
}

void App::read_table_file(const std::string& path) {
    // One table at a time; a cancelled read that is still ending does not count.
    if (table_load()) return;
    table_load_ = start_table_read(this, *core_, path, options_.read_table);
}

// ---- readers and send ----------------------------------------------------------------------

void App::run_reader_poll() {
    // A poll inside a send would list readers between the frames of the transfer (and use the
    // transport the send's thread is using).
    if (!send_work_.running()) sender_->refresh_readers_periodic();
    reader_poll_.start(1000);
}

TagReadDialog* App::read_tag() {
    std::string reader = strip_text(reader_combo_->current_text());
    if (reader.empty()) {
        dialogs_->show_error("Fehler", "Kein Reader gefunden");
        return nullptr;
    }
    StoreLocation where;
    try {
        where = configured_store_location();
    } catch (const std::exception& e) {
        dialogs_->show_error("Fehler", error_text(e));
        return nullptr;
    }
    // A series the user makes current from here moves the editor to that row.
    const Table* table = core_->table();
    auto* dialog = new TagReadDialog(
        reader, where, table, [this](std::size_t row) { core_->set_current_row(row); }, options_.transport, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

void App::send_from_button() {
    if (send_work_.running()) return;
    // The picture and the reader are fixed here; the frames go out on the send's own thread.
    const std::optional<SendJob> job = sender_->prepare_send();
    if (!job) return;
    btn_send_top_->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    send_progress_->setValue(0);
    send_progress_->show();
    const TagSender* sender = sender_.get();
    send_work_.start([sender, job = *job](LongWork& work) {
        sender->transfer(job, [&work](int sent, int total) { work.report(sent, total); });
    });
}

void App::follow_send() {
    connect(&send_work_, &LongWork::progressed, this, [this](qint64 sent, qint64 total) {
        send_progress_->setMaximum(static_cast<int>(std::max<qint64>(1, total)));
        send_progress_->setValue(static_cast<int>(sent));
    });
    connect(&send_work_, &LongWork::finished, this, [this] {
        send_progress_->hide();
        QApplication::restoreOverrideCursor();
        btn_send_top_->setEnabled(true);
        // The refresh after the transfer, or its error.
        sender_->finish_send(send_work_.failure());
    });
}

// ---- EditorView ----------------------------------------------------------------------------

void App::changed(const EditorChange& change) {
    if (panels_) panels_->follow(change);
    if (change.focus) setFocus(Qt::OtherFocusReason);
    if (change.preview) preview_changed();
    if (change.series) series_changed();
}

void App::apply_pending_input() {
    if (panels_) panels_->apply_pending_input();
}

bool App::text_input_has_focus() const {
    const QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    return (panels_ && panels_->is_text_input(focus)) || (reader_combo_ && focus == reader_combo_) ||
           (series_card_ && series_card_->is_text_input(focus));
}

void App::preview_changed() {
    if (preview_canvas_) preview_canvas_->refresh_from_core();
    // The hints of the current row follow every refresh.
    if (panels_ && core_->table()) panels_->update_row_hints();
    if (series_card_ && core_->table()) series_card_->show_row_findings();
}

void App::series_changed() {
    if (series_card_) series_card_->update_from_core();
    // Closing the table takes the row's hints away.
    if (panels_) panels_->update_row_hints();
}

void App::set_title(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

}  // namespace vellora
