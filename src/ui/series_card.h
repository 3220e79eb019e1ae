#pragma once
// The card "Serie" under the action card while a table is attached: the table's file name, the
// current row with the buttons to move and an entry to jump, "Alle exportieren…", "Serie senden"
// and "Tabelle schließen". Like the panels it holds no state: it shows the editor core's table
// and row and sends every control's command to the core.
#include <QWidget>

#include <QPointer>

#include <atomic>
#include <functional>
#include <string>

#include "editor/editor.h"
#include "ui/worker.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vellora {

class ButtonFactory;
class OverviewDialog;

class SeriesCard : public QWidget {
public:
    SeriesCard(Editor& core, ButtonFactory& buttons, QWidget* parent = nullptr);

    // Shown while a table is attached, with its name and the current row; hidden without one.
    void update_from_core();
    // The jump entry (the window's shortcuts stay away from it while it has the focus).
    bool is_text_input(const QWidget* w) const;

    // "Serie senden"; set by the window.
    std::function<void()> send_series;
    // The export of "Alle exportieren…" while it runs (none otherwise).
    LongWork* export_work() const { return export_work_; }

    QLabel* file_label() const { return file_label_; }
    QLabel* row_label() const { return row_label_; }
    QLineEdit* row_entry() const { return row_entry_; }

    // The entry "Zeilen" (the rows export and send use), what it names, and the message of the
    // jump entry.
    QLineEdit* choice_entry() const { return choice_entry_; }
    QLabel* choice_label() const { return choice_label_; }
    QLabel* jump_message() const { return jump_message_; }
    // What the row check finds in the current row, whatever is selected: the first finding with
    // its field (red for an error, amber for a warning), all of them in the tooltip; hidden for a
    // row in order. It follows every refresh of the preview.
    QLabel* row_findings_label() const { return row_findings_; }
    void show_row_findings();
    // "Schlüssel": the key column of a series (the default rule's column until one is chosen),
    // and what it says of empty or repeated keys.
    QComboBox* key_combo() const { return key_combo_; }
    QLabel* key_label() const { return key_label_; }
    // "Übersicht" (series_card_choice.cpp); the dialog while it is open.
    void open_overview();
    OverviewDialog* overview() const;

private:
    void jump();
    void export_all();
    QWidget* build_choice_row(QWidget* parent, const std::function<QPushButton*(QWidget*)>& overview_button);
    void show_choice();
    QWidget* build_key_row(QWidget* parent);
    void show_key();

    Editor& core_;
    QLabel* file_label_ = nullptr;
    QLabel* row_label_ = nullptr;
    QLineEdit* row_entry_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPointer<LongWork> export_work_;
    QLabel* jump_message_ = nullptr;
    QLabel* row_findings_ = nullptr;
    QLineEdit* choice_entry_ = nullptr;
    QLabel* choice_label_ = nullptr;
    QComboBox* key_combo_ = nullptr;
    QLabel* key_label_ = nullptr;
    std::uint64_t key_generation_ = 0;  // the table whose columns the combo lists
    std::string key_shown_;             // the column its findings were counted for
    QPointer<OverviewDialog> overview_;
    std::uint64_t table_generation_ = 0;
};

// Starts the job on a worker with a render context of its own and returns at once, while a
// window-modal progress dialog over `parent` shows the rows done and offers "Abbrechen" (the rows
// written so far stay). When the job has ended, `done` hears on the window's thread how: its
// argument returns the job's result, or rethrows the error that stopped the job before it wrote.
// The work belongs to the dialog, and both go once `done` has run.
using ExportDone = std::function<void(const std::function<BatchResult()>& result)>;
LongWork* start_export_with_progress(QWidget* parent, SeriesExportJob job, ExportDone done);

// Reads the table file at `path`, and stops soon once `cancel` is set; the window takes the table
// readers, tests a reader of their own.
using TableReader = std::function<Table(const std::string& path, const std::atomic<bool>* cancel)>;
// "Tabelle laden" without holding up the window: the table file is read on a worker while a
// window-modal dialog over `parent` says so and offers "Abbrechen" (Esc as well). The cancel stops
// the reader where it can. Only a table read to its end is attached (with the errors of
// Editor::attach_read_table, an out-of-memory failure among them); a cancelled read attaches
// nothing. Returns at once with the read under way.
LongWork* start_table_read(QWidget* parent, Editor& core, const std::string& path, TableReader read = {});

// The series send ("Serie senden"): the dialog that sends the table's rows to the tags on the
// readers. Its buttons take their icons from `icon_dir` (empty: the program's icon folder).
void open_series_dialog(QWidget* parent, Editor& core, Dialogs& dialogs, const QString& icon_dir = {});

}  // namespace vellora
