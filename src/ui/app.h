#pragma once
// The main window: one scrolling column from the logo down to the property panels. A thin view
// over the editor core: widgets hold no layout state, every button runs an Editor command.
#include <QComboBox>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "editor/editor.h"
#include "editor/layout_files.h"
#include "editor/tag_sender.h"
#include "ui/buttons.h"
#include "ui/qt_dialogs.h"
#include "ui/worker.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QUrl;
class QWheelEvent;

namespace vellora {

class ColumnArea;
class PreviewCanvas;
class PropertyPanels;
class SeriesCard;

// What the window is built from; the program takes the defaults, tests replace parts.
struct AppOptions {
    QString icon_dir;                           // empty: "Icons" beside the executable
    bool svg = true;                            // the SVG rasterizer is present
    std::shared_ptr<PcscTransport> transport;   // empty: pcsc-lite
    SleepFn sleep;                              // empty: real waits (on the send's own thread)
    Dialogs* dialogs = nullptr;                 // empty: Qt message boxes and file dialogs
    std::function<void(const QUrl&)> open_url;  // empty: the default web browser
    std::function<Table(const std::string&, const std::atomic<bool>*)> read_table;  // empty: the table readers
    bool start_reader_poll = true;
};

// The reader drop-down: read-only, its values the reader names, its text the chosen reader.
class ReaderCombo : public QComboBox, public ReaderListView {
public:
    explicit ReaderCombo(QWidget* parent = nullptr);
    void set_values(const std::vector<std::string>& names) override;
    std::string current_text() const override;
    void set_current_text(const std::string& text) override;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

class App : public QWidget, public EditorView {
public:
    static constexpr int BASE_WINDOW_HEIGHT = 800;
    static constexpr int WINDOW_W = 430;

    explicit App(AppOptions options = {});
    ~App() override;

    Editor& core() { return *core_; }
    LayoutFiles& files() { return *files_; }
    TagSender& sender() { return *sender_; }
    ButtonFactory& buttons() { return buttons_; }
    PropertyPanels& panels() { return *panels_; }
    SeriesCard& series_card() { return *series_card_; }
    PreviewCanvas& preview() { return *preview_canvas_; }
    ReaderCombo& reader_combo() { return *reader_combo_; }
    QScrollArea* main_canvas() const;
    QWidget* main_content() const { return main_content_; }
    QScrollBar* main_scrollbar() const;
    QLabel* logo_label() const { return logo_label_; }
    QProgressBar* send_progress() const { return send_progress_; }
    // From the send button's click until the transfer has ended and its result is shown.
    bool sending() const { return send_work_.running(); }
    // "Tabelle laden" while its table is being read (none otherwise, and none once cancelled).
    LongWork* table_load() const { return table_load_ && !table_load_->cancel_requested() ? table_load_ : nullptr; }
    // Pixels one wheel notch moves the column.
    int scroll_unit() const;

    // The send button's command: the transfer runs on a thread of its own while the window stays
    // usable; the button is disabled and the progress bar shown until it has ended.
    void send_from_button();
    // "Tag lesen": the dialog that waits for a tag on the chosen reader (it closes itself).
    class TagReadDialog* read_tag();

    // The clipboard keys (Ctrl+C, Ctrl+X, Ctrl+V): the system clipboard and the core.
    void copy_to_clipboard();
    void cut_to_clipboard();
    void paste_from_clipboard();
    // Files dropped onto the window, `at` in window coordinates: pictures as picture objects (at
    // the drop point when it lies on the preview), a layout opened, a table attached.
    void drop_files(const std::vector<std::string>& paths, QPoint at);
    // "Tag-Ansicht" (Ctrl+T), kept between runs.
    void toggle_tag_view();
    QPushButton* tag_view_button() const { return btn_tag_view_; }

    // EditorView
    void changed(const EditorChange& change) override;
    void apply_pending_input() override;
    bool text_input_has_focus() const override;
    void set_title(const std::string& title) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void preview_changed();
    void series_changed();
    void create_ui();
    QWidget* build_header();
    QWidget* build_reader_row();
    QWidget* build_toolbar();
    QWidget* build_preview();
    QWidget* build_action_card();
    void load_logo();
    void bind_shortcuts();
    // The keys of several objects, the clipboard, the files and the tag view (app_keys.cpp).
    void bind_design_keys();
    void show_tag_view_state();
    void run_reader_poll();
    void follow_send();
    // "Tabelle laden", and a table file dropped onto the window: read beside the window.
    void load_table();
    void read_table_file(const std::string& path);

    AppOptions options_;
    ButtonFactory buttons_;
    QtDialogs qt_dialogs_;
    Dialogs* dialogs_;
    SettingsFolderMemory folders_;
    ReaderCombo* reader_combo_;
    std::unique_ptr<Editor> core_;
    std::unique_ptr<LayoutFiles> files_;
    std::unique_ptr<TagSender> sender_;
    // The single send; it goes before the sender whose transport it uses.
    LongWork send_work_;
    PropertyPanels* panels_ = nullptr;
    QPushButton* btn_tag_view_ = nullptr;
    SeriesCard* series_card_ = nullptr;

    ColumnArea* main_canvas_ = nullptr;
    QWidget* main_content_ = nullptr;
    QLabel* logo_label_ = nullptr;
    QPushButton* btn_send_top_ = nullptr;
    QProgressBar* send_progress_ = nullptr;
    PreviewCanvas* preview_canvas_ = nullptr;
    QTimer reader_poll_;
    bool shown_once_ = false;
    QPointer<LongWork> table_load_;
};

// While the window's column scrolls, the controls in it that would take the wheel themselves (a
// drop-down, the text box) pass it on to the column, so the wheel scrolls wherever it is turned.
bool column_scrolls_around(const QWidget* control);

// The icon folder of a program in `program_dir`: "Icons" beside it, else share/vellora/Icons of
// its prefix (an installed program), else "Icons" beside it all the same (each button then keeps
// its fallback text).
QString icon_dir_for_program(const QString& program_dir);
// The icon folder of this program.
QString default_icon_dir();

}  // namespace vellora
