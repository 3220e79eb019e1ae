#pragma once
// The card "Serie" under the action card while a table is attached: the table's file name, the
// current row with the buttons to move and an entry to jump, "Alle exportieren…", "Serie senden"
// and "Tabelle schließen". Like the panels it holds no state: it shows the editor core's table
// and row and sends every control's command to the core.
#include <QWidget>

#include <functional>

#include "editor/editor.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vellora {

class ButtonFactory;

class SeriesCard : public QWidget {
public:
    SeriesCard(Editor& core, ButtonFactory& buttons, QWidget* parent = nullptr);

    // Shown while a table is attached, with its name and the current row; hidden without one.
    void update_from_core();
    // The jump entry (the window's shortcuts stay away from it while it has the focus).
    bool is_text_input(const QWidget* w) const;

    // "Serie senden"; set by the window.
    std::function<void()> send_series;
    // Runs an export job while it shows the progress (the window: a progress dialog with a
    // cancel button over a worker thread).
    Editor::SeriesRunner run_export;

    QLabel* file_label() const { return file_label_; }
    QLabel* row_label() const { return row_label_; }
    QLineEdit* row_entry() const { return row_entry_; }

private:
    void jump();

    Editor& core_;
    QLabel* file_label_ = nullptr;
    QLabel* row_label_ = nullptr;
    QLineEdit* row_entry_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
};

// Runs the job on a worker thread with a render context of its own, while a modal progress
// dialog over `parent` shows the rows done and offers "Abbrechen" (the rows written so far stay).
// An error that stops the job before it writes comes back as the job's own exception.
BatchResult run_export_with_progress(QWidget* parent, const SeriesExportJob& job);

// The series send ("Serie senden"): the dialog that sends the table's rows to the tags on the
// readers.
void open_series_dialog(QWidget* parent, Editor& core, Dialogs& dialogs);

}  // namespace vellora
