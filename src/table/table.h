#pragma once
// A table of data for a series of labels: column names and rows of text cells, read from CSV,
// XLSX or ODS (the first sheet). Cells hold the text the spreadsheet shows, in UTF-8.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vellora {

struct Table {
    // The names of the first row, blanks at both ends removed; never empty, never repeated.
    std::vector<std::string> columns;
    // The rows under the names, each with exactly columns.size() cells (short rows are padded
    // with empty cells). Rows whose cells are all empty are left out.
    std::vector<std::vector<std::string>> rows;
    // The file the table came from (empty for a table built in memory).
    std::string source;

    std::size_t row_count() const { return rows.size(); }
    // The index of the column of that name (compared exactly after removing blanks at both ends).
    std::optional<std::size_t> column_index(std::string_view name) const;
};

// The bounds of a table. A real price list or guest list stays far below them; above them the
// table is refused with a German error instead of taking minutes and gigabytes. They are checked
// while the file is read, before the memory is spent, so that every file within the file bound
// loads in well under a gigabyte and a few seconds, or is refused.
inline constexpr std::size_t MAX_TABLE_ROWS = 100'000;  // rows under the names
inline constexpr std::size_t MAX_TABLE_COLUMNS = 1'000;
// Rows times columns, repeated cells counted as often as they are repeated. Every cell costs its
// string even when empty, so this bounds the table's memory for empty cells (about 160 MB).
inline constexpr std::size_t MAX_TABLE_CELLS = 5'000'000;
inline constexpr std::uint64_t MAX_TABLE_TEXT_BYTES = 256ULL << 20;  // the text of all cells
// The text of one cell, in characters: as much as the renderer draws at all.
inline constexpr std::size_t MAX_CELL_CHARS = 100'000;
inline constexpr std::uint64_t MAX_TABLE_FILE_BYTES = 64ULL << 20;  // the file itself
// The unpacked XML parts of a zip together; reading them is the work a spreadsheet file costs.
inline constexpr std::uint64_t MAX_TABLE_XML_BYTES = 256ULL << 20;
inline constexpr std::size_t MAX_TABLE_XML_ELEMENTS = 40'000'000;  // their elements together

// Thrown by the readers when their cancel flag is set; load_table passes it on unchanged.
class TableLoadCancelled : public Error {
public:
    TableLoadCancelled() : Error("Das Laden der Tabelle wurde abgebrochen.") {}
};

// Reads a table file. The kind is taken from the content, not the name: a zip is XLSX or ODS,
// anything else is read as CSV. Every failure throws vellora::Error with the heading
// "Tabelle konnte nicht geladen werden: " and a German reason; nothing is returned half-read.
// `cancel`, when set, is looked at while reading (another thread may set it): the reading then
// stops soon with TableLoadCancelled.
Table load_table(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// The readers behind load_table, for content already in memory. They throw vellora::Error with
// the reason alone (no heading).
// CSV: UTF-8 (a BOM is dropped), else Windows-1252; UTF-16 with a BOM as some programs save
// "Unicode text"; the delimiter (";", "," or tab) is chosen from the header line. Quotes as
// spreadsheets write them: a quoted field may hold delimiters, line breaks and doubled quotes; a
// quote inside an unquoted field is a plain character; a quote that never closes, and text
// right after a closing quote, are refused with the line where it happens.
Table parse_csv_table(std::string_view bytes, const std::atomic<bool>* cancel = nullptr);
// XLSX or ODS: the first sheet.
Table parse_spreadsheet_table(std::string_view zip_bytes, const std::atomic<bool>* cancel = nullptr);

// Turns the raw cells (first row: the names) into a Table with the checks every format shares:
// no names, empty or repeated names, rows with more cells than names, the row and cell bounds.
// `numbers`, when given, holds for each raw row the number the user sees in the file (the CSV
// line, the sheet row), used in messages; without it the rows count from 1.
Table make_table(std::vector<std::vector<std::string>> cells, std::vector<std::size_t> numbers = {});

}  // namespace vellora
