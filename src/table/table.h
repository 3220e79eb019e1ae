#pragma once
// A table of data for a series of labels: column names and rows of text cells, read from CSV,
// XLSX or ODS (the first sheet). Cells hold the text the spreadsheet shows, in UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// table is refused with a German error instead of taking minutes and gigabytes.
inline constexpr std::size_t MAX_TABLE_ROWS = 100'000;  // rows under the names
inline constexpr std::size_t MAX_TABLE_COLUMNS = 1'000;
inline constexpr std::uint64_t MAX_TABLE_FILE_BYTES = 64ULL << 20;  // the file itself
inline constexpr std::uint64_t MAX_TABLE_XML_BYTES = 512ULL << 20;  // one unpacked part of a zip

// Reads a table file. The kind is taken from the content, not the name: a zip is XLSX or ODS,
// anything else is read as CSV. Every failure throws vellora::Error with the heading
// "Tabelle konnte nicht geladen werden: " and a German reason; nothing is returned half-read.
Table load_table(const std::string& path);

// The readers behind load_table, for content already in memory. They throw vellora::Error with
// the reason alone (no heading).
// CSV: UTF-8 (a BOM is dropped), else Windows-1252; UTF-16 with a BOM as some programs save
// "Unicode text"; the delimiter (";", "," or tab) is chosen from the header line.
Table parse_csv_table(std::string_view bytes);
// XLSX or ODS: the first sheet.
Table parse_spreadsheet_table(std::string_view zip_bytes);

// Turns the raw cells (first row: the names) into a Table with the checks every format shares:
// no names, empty or repeated names, rows with more cells than names, the row bound.
Table make_table(std::vector<std::vector<std::string>> cells);

}  // namespace vellora
