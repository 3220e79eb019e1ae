// The shared checks of every table format, and the file reading with its bounds.
#include "table/table.h"

#include <algorithm>

#include "common/error.h"
#include "common/utf8.h"
#include "table/table_file.h"

namespace vellora {

namespace {

constexpr std::string_view kHeading = "Tabelle konnte nicht geladen werden: ";

bool all_empty(const std::vector<std::string>& row) {
    return std::all_of(row.begin(), row.end(), [](const std::string& c) { return c.empty(); });
}

}  // namespace

std::optional<std::size_t> Table::column_index(std::string_view name) const {
    const std::string key = strip_unicode(name);
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == key) return i;
    return std::nullopt;
}

Table make_table(std::vector<std::vector<std::string>> cells) {
    // Rows of empty cells are what spreadsheets leave below the data (a formatted but empty
    // line, a trailing ";;;" line); they are no labels.
    cells.erase(std::remove_if(cells.begin(), cells.end(), all_empty), cells.end());
    if (cells.empty()) throw Error("Die Tabelle ist leer.");
    Table table;
    table.columns = std::move(cells.front());
    for (std::string& name : table.columns) name = strip_unicode(name);
    // Empty cells at the end of the name row belong to no column as long as nothing is written
    // under them (spreadsheets export a formatted empty cell as one more delimiter).
    std::size_t used = 0;
    for (std::size_t r = 1; r < cells.size(); ++r)
        for (std::size_t c = cells[r].size(); c > used; --c)
            if (!cells[r][c - 1].empty()) {
                used = c;
                break;
            }
    while (table.columns.size() > used && table.columns.back().empty()) table.columns.pop_back();
    if (table.columns.size() > MAX_TABLE_COLUMNS)
        throw Error("Die Tabelle hat mehr als " + std::to_string(MAX_TABLE_COLUMNS) + " Spalten.");
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].empty())
            throw Error("Spalte " + std::to_string(i + 1) + " hat keinen Namen in der ersten Zeile.");
        for (std::size_t j = 0; j < i; ++j)
            if (table.columns[j] == table.columns[i])
                throw Error("Der Spaltenname " + in_quotes(table.columns[i]) + " kommt mehrmals vor (Spalte " +
                            std::to_string(j + 1) + " und " + std::to_string(i + 1) + ").");
    }
    const std::size_t n = cells.size() - 1;
    if (n == 0) throw Error("Die Tabelle hat nur die Zeile mit den Spaltennamen, aber keine Daten.");
    if (n > MAX_TABLE_ROWS)
        throw Error("Die Tabelle hat " + std::to_string(n) + " Zeilen; höchstens " + std::to_string(MAX_TABLE_ROWS) +
                    " sind möglich.");
    const std::size_t width = table.columns.size();
    table.rows.reserve(n);
    for (std::size_t r = 1; r < cells.size(); ++r) {
        std::vector<std::string>& row = cells[r];
        // Empty cells past the last column are a delimiter too many, not data.
        while (row.size() > width && row.back().empty()) row.pop_back();
        if (row.size() > width)
            throw Error("Zeile " + std::to_string(r) + " hat " + std::to_string(row.size()) +
                        " Zellen, es gibt aber nur " + std::to_string(width) + " Spalten.");
        row.resize(width);
        table.rows.push_back(std::move(row));
    }
    return table;
}

Table load_table(const std::string& path) {
    try {
        const std::string bytes = detail::read_table_file(path);
        Table table;
        if (bytes.size() >= 4 && bytes.compare(0, 4, "PK\x03\x04") == 0) table = parse_spreadsheet_table(bytes);
        else if (bytes.size() >= 4 && bytes.compare(0, 4, "\xD0\xCF\x11\xE0") == 0)
            throw Error("Das alte Excel-Format (.xls) wird nicht gelesen; bitte als XLSX, ODS oder CSV speichern.");
        else table = parse_csv_table(bytes);
        table.source = path;
        return table;
    } catch (const Error& e) {
        throw Error(kHeading, e.what());
    } catch (const std::bad_alloc&) {
        throw Error(kHeading, "Zu wenig Arbeitsspeicher für diese Tabelle.");
    }
}

}  // namespace vellora
