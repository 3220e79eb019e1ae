#pragma once
// The editor area under the action card and its five property panels (text, rectangle, image,
// QR code, barcode). The panels hold no state: every control shows a value of the selected
// record, and every control's command goes straight to the editor core.
#include <QSignalBlocker>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "document/field_table.h"
#include "editor/editor.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace vellora {

class ButtonFactory;

class PropertyPanels : public QWidget {
public:
    PropertyPanels(Editor& core, ButtonFactory& buttons, QWidget* parent = nullptr);

    // What a command changed in the editor area: the panel shown or cleared, filled, updated.
    void follow(const EditorChange& change);
    // A number entry's text typed and not yet applied goes to the selected record.
    void apply_pending_input();
    // Shows the area if it is hidden and exactly this panel at its top.
    void show_panel(Panel panel);
    // Hides every panel, empties the text box and hides the area.
    void clear_editor();
    // Copies the selected record's values into the panel, running none of its commands.
    void fill_panel(Panel panel);
    // What shows the selected record besides the inputs (see EditorView::record_changed).
    void record_changed(Panel panel);
    // Also run once at start-up.
    void update_style_buttons();
    void update_font_preview();
    void update_barcode_missing_label();
    // With a table attached: the current row's hint of the selected object under its content
    // row (text box or barcode content), in the style of the barcode's "n fehlend".
    void update_row_hints();
    // The entries of the panels and the text box.
    bool is_text_input(const QWidget* w) const;

    // Set by the window; an empty function does nothing.
    std::function<void()> scan_qr, scan_barcode;

    // The text box's content in the form the core expects: the whole text plus the one final
    // line break such a box always holds.
    std::string text_box_content() const;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_text_panel();
    void build_rect_panel();
    void build_image_panel();
    void build_qr_panel();
    void build_barcode_panel();
    void place_panels();
    std::vector<QWidget*> frames_of(Panel panel) const;
    void hide_all_panels();
    void show_frames(const std::vector<QWidget*>& wanted);

    struct ButtonPlace;
    struct NumberRowPlace;
    void place_buttons(QWidget* row, const std::vector<ButtonPlace>& places);
    // "-", the entry and "+" of a number field, bound to it.
    QLineEdit* place_number_row(QWidget* row, const NumberRowPlace& number_row);
    std::function<void()> toggles(const FlagField& field);
    std::function<void()> cycles(const ChoiceField& field);
    void fill_number_entries(const Record& rec, ObjectKind kind);
    std::vector<QSignalBlocker> block_inputs();
    QPushButton* place_button(QWidget* row, int x, int w, const char* name, const char* fallback, const char* icon,
                              std::function<void()> command);
    QLineEdit* place_entry(QWidget* row, int x, int w, const char* name, const char* initial, bool centred);
    QPushButton* make_menu(QWidget* row, int x, int w, const char* name, const char* initial,
                           const std::vector<const char*>& choices, std::function<void(const QString&)> chosen);
    void set_relief(QPushButton* button, bool sunken);
    // The commands of the text box and the content entries (per edit), and of the numeric
    // entries (on Return and focus loss).
    void run_edit_command(QObject* input);
    void apply_numeric_entry(QObject* entry);

    void sync_text_editor_from_object();
    void sync_rect_editor_from_object();
    void sync_image_editor_from_object();
    void sync_qr_editor_from_object();
    void sync_barcode_editor_from_object();
    // The barcode entry after the filter: rewritten only where it kept less than was typed.
    void follow_barcode_filter();

    Editor& core_;
    ButtonFactory& buttons_;
    Panel shown_ = Panel::none;

    // Panel frames, created once.
    QWidget* text_box_frame_ = nullptr;
    QWidget* text_only_frame_ = nullptr;
    QWidget* rect_only_frame_ = nullptr;
    QWidget* image_only_frame_ = nullptr;
    QWidget* qr_only_frame_ = nullptr;
    QWidget* barcode_only_frame_ = nullptr;

    QPlainTextEdit* free_text_widget_ = nullptr;
    QPushButton* font_select_ = nullptr;
    QPushButton* dither_button_ = nullptr;
    QLineEdit* qr_content_entry_ = nullptr;
    QLineEdit* barcode_content_entry_ = nullptr;
    QPushButton* barcode_type_select_ = nullptr;

    // The number entries and the fields they show and apply.
    struct NumberRow {
        QLineEdit* entry;
        const NumberField* field;
        bool shows_drawn_value;
    };
    std::vector<NumberRow> number_rows_;
    // The text panel's style buttons and their flags.
    std::vector<std::pair<QPushButton*, const FlagField*>> style_buttons_;
    QLabel* barcode_missing_label_ = nullptr;
    QLabel* text_hint_label_ = nullptr;

    std::vector<QLineEdit*> entries_;
};

}  // namespace vellora
