#pragma once
// The summary of the row check before a series export, a series send or the send of a filled
// row: "198 Zeilen in Ordnung, 2 mit Fehlern, 1 Warnung", the list of row, field and what is
// wrong (errors red, warnings amber), and "Nur fehlerfreie Zeilen", "Alle trotzdem", "Abbrechen".
#include <QColor>
#include <QDialog>

#include <string>

#include "batch/row_check.h"
#include "editor/dialogs.h"
#include "ui/style.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace vellora {

// The colours of findings, in this summary and in the overview of every row.
inline QColor finding_colour(FindingLevel level) {
    return level == FindingLevel::error ? QColor(ERROR_RED_NAME) : QColor(0xB2, 0x6A, 0x00);
}

class RowCheckDialog : public QDialog {
public:
    RowCheckDialog(const std::string& title, const SeriesCheck& check, QWidget* parent = nullptr);

    // What the user chose; cancel until a button was pressed (closing the box cancels).
    Dialogs::CheckChoice choice() const { return choice_; }

    // A long list stops here; the rest is counted in its last line.
    static constexpr int MAX_LINES = 1000;

    QLabel* summary_label() const { return summary_; }
    QTreeWidget* list() const { return list_; }
    QPushButton* error_free_button() const { return error_free_; }
    QPushButton* all_button() const { return all_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    Dialogs::CheckChoice choice_ = Dialogs::CheckChoice::cancel;
    QLabel* summary_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* error_free_ = nullptr;
    QPushButton* all_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace vellora
