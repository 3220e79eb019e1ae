// The rows a series uses: the entry "Zeilen", and the row check before export and send.
#include "batch/row_check.h"
#include "batch/row_selection.h"
#include "batch/tag_update.h"
#include "common/error.h"
#include "editor/editor.h"

namespace vellora {

// The text is kept as typed and parsed only in chosen_rows(), against the row count the table has
// at that moment.
void Editor::set_row_choice(std::string text) { row_choice_ = std::move(text); }

// Without a table the list is empty; an entry that cannot be parsed throws, which
// checked_chosen_rows() turns into an error box.
std::vector<std::size_t> Editor::chosen_rows() const {
    if (!table_) return {};
    return parse_row_selection(row_choice_, table_->row_count());
}

void Editor::set_key_choice(std::string column) { key_choice_ = std::move(column); }

// With no table or no columns the result is 0, which then names no existing column, so check for
// columns before indexing with it.
std::size_t Editor::key_col() const {
    if (!table_ || table_->columns.empty()) return 0;
    // A chosen column the table no longer has falls back to the default rule.
    if (!key_choice_.empty())
        if (const auto c = table_->column_index(key_choice_)) return *c;
    return key_column(*table_);
}

std::optional<std::vector<std::size_t>> Editor::checked_chosen_rows(const std::string& title,
                                                                    const std::vector<RowFinding>& more) {
    std::vector<std::size_t> rows;
    try {
        rows = chosen_rows();
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", "Zeilen: " + error_text(e));
        return std::nullopt;
    }
    return rows_after_check(title, rows, more);
}

// A returned list is never empty: empty input and an empty filtered result both end in none, after
// a message.
std::optional<std::vector<std::size_t>> Editor::rows_after_check(const std::string& title,
                                                                 const std::vector<std::size_t>& rows,
                                                                 const std::vector<RowFinding>& more) {
    // The one refusal here that shows no message.
    if (!table_) return std::nullopt;
    if (rows.empty()) {
        dialogs_.show_error("Fehler", "Die Tabelle hat keine Zeilen");
        return std::nullopt;
    }
    SeriesCheck check;
    try {
        check = check_series(doc_, *table_, rows);
        // Merged before clean() is asked, so the caller's findings can also bring up the question.
        add_findings(check, more);
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", error_text(e));
        return std::nullopt;
    }
    if (check.clean()) return rows;
    // A Dialogs class that does not override ask_row_check answers cancel, so any finding then
    // stops the series.
    switch (dialogs_.ask_row_check(title, check)) {
        case Dialogs::CheckChoice::all: return rows;
        case Dialogs::CheckChoice::cancel: return std::nullopt;
        case Dialogs::CheckChoice::error_free: break;
    }
    std::vector<std::size_t> good = check.rows_without_errors();
    if (good.empty()) {
        dialogs_.show_info(title, "Keine Zeile ist fehlerfrei; es wurde nichts begonnen.");
        return std::nullopt;
    }
    return good;
}

}  // namespace vellora
