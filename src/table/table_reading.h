#pragma once
// What the table readers share while reading: the bounds on cells and text, checked as the cells
// come, and the cancel flag.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "table/table.h"

namespace vellora::detail {

// The characters (code points) of UTF-8 text.
std::size_t utf8_length(std::string_view s);

// Where a cell stands, for messages: "Die Zelle B7" in a sheet that names its cells so, "Die Zelle
// in Zeile 7, Spalte 2" otherwise. Made into text only when a message needs it.
struct CellPlace {
    std::size_t row = 0, column = 0;  // row from 1 as the file counts, column from 0
    bool letters = false;
    std::string text() const;
};

class TableBudget {
public:
    explicit TableBudget(const std::atomic<bool>* cancel) : cancel_(cancel) {}
    // A row of `cells` cells (empty ones included) stored `times` times, `text_bytes` of text in it.
    void add_row(std::size_t cells, std::uint64_t text_bytes, std::size_t times = 1);
    // While a row grows (a cell repeated across it, one long text in every cell): its text so far
    // must fit beside the rows before it, before more of it is made.
    void check_row_text(std::uint64_t text_bytes) const {
        if (text_ + text_bytes > MAX_TABLE_TEXT_BYTES) too_much_text();
    }
    [[noreturn]] static void too_much_text();
    // Throws the German error when one cell's text is longer than a cell may be; `where` names
    // the cell for the user.
    static void check_cell(std::string_view text, const CellPlace& where) {
        // Bytes first: no count is needed while the text is short enough in any encoding.
        if (text.size() > MAX_CELL_CHARS && utf8_length(text) > MAX_CELL_CHARS) cell_too_long(where);
    }
    // The cheap check while a cell's text grows: only its bytes (four per character at most).
    static void check_cell_bytes(std::string_view text, const CellPlace& where) {
        if (text.size() > 4 * MAX_CELL_CHARS) cell_too_long(where);
    }
    [[noreturn]] static void cell_too_long(const CellPlace& where);
    // Throws TableLoadCancelled once the flag is set; cheap enough for every row.
    void check_cancel() const {
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) throw TableLoadCancelled();
    }

private:
    const std::atomic<bool>* cancel_;
    std::uint64_t cells_ = 0, text_ = 0, rows_ = 0;
};

}  // namespace vellora::detail
