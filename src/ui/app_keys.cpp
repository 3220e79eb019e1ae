// The window's keys for working on several objects, the clipboard, the file keys, dropped files
// and the tag view.
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QUrl>

#include "common/display.h"
#include "editor/layout_files.h"
#include "ui/app.h"
#include "ui/clipboard_mime.h"
#include "ui/preview.h"

namespace vellora {

namespace {

const char* const SUNKEN_BUTTON_STYLE =
    "QPushButton, QPushButton:hover, QPushButton:pressed { background-color: #C9CCD6;"
    " border: 2px inset #8C96A3; }";
const char* const TAG_VIEW_SETTING = "preview/tag_view";

QSettings user_settings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellora", "Vellora"); }

std::vector<std::string> local_files(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

}  // namespace

void App::bind_design_keys() {
    LayoutFiles& f = *files_;
    // A value still being typed into an entry is what the user sees: the file keys take it first,
    // so it is saved, exported, or counts as a change before the layout goes.
    const auto typed_first = [this](std::function<void()> run) {
        return [this, run = std::move(run)] {
            apply_pending_input();
            run();
        };
    };
    // The clipboard keys stay an entry's own while it has the focus: the entry claims them
    // before the window (and the core's focus guard covers the reader list).
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_A), [this] { core_->on_select_all_key(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_C), [this] { copy_to_clipboard(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_X), [this] { cut_to_clipboard(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_V), [this] { paste_from_clipboard(); }},
        {QKeySequence(Qt::CTRL | Qt::Key_S), typed_first([&f] { f.save_in_place(); })},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), typed_first([&f] { f.save_as(); })},
        {QKeySequence(Qt::CTRL | Qt::Key_O), typed_first([&f] { f.open_with_key(); })},
        {QKeySequence(Qt::CTRL | Qt::Key_N), typed_first([&f] { f.new_with_key(); })},
        {QKeySequence(Qt::CTRL | Qt::Key_E), typed_first([&f] { f.export_image(); })},
        {QKeySequence(Qt::CTRL | Qt::Key_T), [this] { toggle_tag_view(); }},
    };
    for (const auto& [seq, handler] : keys) {
        auto* s = new QShortcut(seq, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, handler);
    }
    setAcceptDrops(true);
    btn_tag_view_ = findChild<QPushButton*>("btn_tag_view");
    // The view as the last run left it.
    core_->set_tag_view(user_settings().value(TAG_VIEW_SETTING, false).toBool());
    show_tag_view_state();
}

void App::toggle_tag_view() {
    core_->set_tag_view(!core_->tag_view());
    user_settings().setValue(TAG_VIEW_SETTING, core_->tag_view());
    show_tag_view_state();
}

void App::show_tag_view_state() {
    if (!btn_tag_view_) return;
    const bool on = core_->tag_view();
    // Pressed in while the preview shows the tag's pixels, as the text style buttons show theirs.
    ButtonFactory::style_button(btn_tag_view_, on);
    if (on) btn_tag_view_->setStyleSheet(btn_tag_view_->styleSheet() + SUNKEN_BUTTON_STYLE);
}

// --- clipboard -----------------------------------------------------------------------------------

void App::copy_to_clipboard() {
    if (const auto copied = core_->copy_selection())
        QApplication::clipboard()->setMimeData(mime_from_copied(*copied).release());
}

void App::cut_to_clipboard() {
    if (const auto copied = core_->cut_selection())
        QApplication::clipboard()->setMimeData(mime_from_copied(*copied).release());
}

void App::paste_from_clipboard() {
    // Not even read while the keys are an entry's.
    if (text_input_has_focus()) return;
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime) return;
    core_->on_paste_key(offer_from_mime(*mime));
}

// --- dropped files -------------------------------------------------------------------------------

void App::dragEnterEvent(QDragEnterEvent* event) {
    if (!local_files(event->mimeData()).empty()) event->acceptProposedAction();
}

void App::dragMoveEvent(QDragMoveEvent* event) {
    if (!local_files(event->mimeData()).empty()) event->acceptProposedAction();
}

void App::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = local_files(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    drop_files(paths, event->position().toPoint());
}

void App::drop_files(const std::vector<std::string>& paths, QPoint at) {
    // A picture lands where it was dropped on the preview; dropped elsewhere, in the middle.
    const QPoint on_preview = preview_canvas_->mapFrom(this, at) - QPoint(PreviewCanvas::BORDER, PreviewCanvas::BORDER);
    const bool inside =
        on_preview.x() >= 0 && on_preview.y() >= 0 && on_preview.x() < PREVIEW_W && on_preview.y() < PREVIEW_H;
    const double px = inside ? on_preview.x() : DISPLAY_W / 2.0 * SCALE_X;
    const double py = inside ? on_preview.y() : DISPLAY_H / 2.0 * SCALE_Y;
    bool layout_done = false, table_done = false;
    for (const std::string& path : paths) {
        switch (classify_dropped_file(path)) {
            case DroppedFile::layout:
                // One layout at a time: the first one dropped.
                if (!layout_done) files_->open_dropped(path);
                layout_done = true;
                break;
            case DroppedFile::table:
                if (!table_done) read_table_file(path);
                table_done = true;
                break;
            case DroppedFile::picture:
            case DroppedFile::other: core_->drop_picture_file(path, px, py); break;
        }
    }
}

}  // namespace vellora
