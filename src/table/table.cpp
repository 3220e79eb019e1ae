// The shared checks of every table format, and the file reading with its bounds.
#include "table/table.h"

#include <algorithm>

#include "common/error.h"
#include "common/utf8.h"
#include "table/table_file.h"
#include "table/table_reading.h"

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

namespace detail {

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

void TableBudget::add_row(std::size_t cells, std::uint64_t text_bytes, std::size_t times) {
    check_cancel();
    // Counted before the copies are made: repeats are where a few bytes become gigabytes.
    if (times > MAX_TABLE_ROWS + 1 || rows_ + times > MAX_TABLE_ROWS + 1)
        throw Error("Die Tabelle hat mehr als " + std::to_string(MAX_TABLE_ROWS) + " Zeilen.");
    // The row of names comes on top of the cells of the data.
    if (cells_ + static_cast<std::uint64_t>(cells) * times > MAX_TABLE_CELLS + 2 * MAX_TABLE_COLUMNS)
        throw Error("Die Tabelle hat mehr als " + std::to_string(MAX_TABLE_CELLS) +
                    " Zellen (Zeilen mal Spalten); so große Tabellen werden nicht gelesen.");
    if (text_ + text_bytes * times > MAX_TABLE_TEXT_BYTES) too_much_text();
    rows_ += times;
    cells_ += static_cast<std::uint64_t>(cells) * times;
    text_ += text_bytes * times;
}

void TableBudget::too_much_text() {
    throw Error("Die Tabelle enthält mehr als " + std::to_string(MAX_TABLE_TEXT_BYTES >> 20) +
                " MB Text; so große Tabellen werden nicht gelesen.");
}

std::string CellPlace::text() const {
    if (!letters) return "Die Zelle in Zeile " + std::to_string(row) + ", Spalte " + std::to_string(column + 1);
    std::string name;
    for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
    return "Die Zelle " + name + std::to_string(row);
}

void TableBudget::cell_too_long(const CellPlace& where) {
    throw Error(where.text() + " hat mehr als " + std::to_string(MAX_CELL_CHARS) + " Zeichen.");
}

}  // namespace detail

Table make_table(std::vector<std::vector<std::string>> cells, std::vector<std::size_t> numbers) {
    if (numbers.size() != cells.size()) {
        numbers.resize(cells.size());
        for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = i + 1;
    }
    // Rows of empty cells are what spreadsheets leave below the data (a formatted but empty
    // line, a trailing ";;;" line); they are no labels.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (all_empty(cells[i])) continue;
        if (kept != i) {
            cells[kept] = std::move(cells[i]);
            numbers[kept] = numbers[i];
        }
        ++kept;
    }
    cells.resize(kept);
    numbers.resize(kept);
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
    // Short rows are padded with empty cells, each of which costs its string.
    if (static_cast<std::uint64_t>(n) * width > MAX_TABLE_CELLS)
        throw Error("Die Tabelle hat " + std::to_string(n) + " Zeilen und " + std::to_string(width) +
                    " Spalten, zusammen mehr als " + std::to_string(MAX_TABLE_CELLS) +
                    " Zellen; so große Tabellen werden nicht gelesen.");
    table.rows.reserve(n);
    for (std::size_t r = 1; r < cells.size(); ++r) {
        std::vector<std::string>& row = cells[r];
        // Empty cells past the last column are a delimiter too many, not data.
        while (row.size() > width && row.back().empty()) row.pop_back();
        if (row.size() > width)
            throw Error("Zeile " + std::to_string(numbers[r]) + " hat " + std::to_string(row.size()) +
                        " Zellen, es gibt aber nur " + std::to_string(width) + (width == 1 ? " Spalte." : " Spalten."));
        row.resize(width);
        table.rows.push_back(std::move(row));
    }
    return table;
}

Table load_table(const std::string& path, const std::atomic<bool>* cancel) {
    try {
        const std::string bytes = detail::read_table_file(path);
        Table table;
        if (bytes.size() >= 4 && bytes.compare(0, 4, "PK\x03\x04") == 0) table = parse_spreadsheet_table(bytes, cancel);
        else if (bytes.size() >= 4 && bytes.compare(0, 4, "\xD0\xCF\x11\xE0") == 0)
            // An XLSX saved with a password comes in the same container as an old .xls, its zip
            // encrypted inside as the stream "EncryptedPackage" (named in UTF-16).
            throw Error(
                bytes.find(std::string_view("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32)) !=
                        std::string::npos
                    ? "Die Datei ist mit einem Kennwort verschlüsselt; bitte ohne Kennwort speichern."
                    : "Das alte Excel-Format (.xls) wird nicht gelesen; bitte als XLSX, ODS oder CSV speichern.");
        else {
            const std::string name = ascii_lower(path);
            const auto ends_with = [&](std::string_view tail) {
                return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
            };
            const std::string_view kind = ends_with(".xlsx") ? ".xlsx" : ends_with(".ods") ? ".ods" : "";
            try {
                table = parse_csv_table(bytes, cancel);
            } catch (const Error&) {
                // Some exports write CSV under a spreadsheet's name, so the content decides; but a
                // spreadsheet that reads as no CSV either was cut off or damaged, not a bad CSV.
                if (kind.empty()) throw;
                throw Error("Die Datei ist beschädigt oder unvollständig: eine " + std::string(kind) +
                            "-Datei ist ein Zip-Archiv, diese ist keines.");
            }
        }
        table.source = path;
        return table;
    } catch (const TableLoadCancelled&) {
        throw;
    } catch (const Error& e) {
        throw Error(kHeading, e.what());
    } catch (const std::bad_alloc&) {
        throw Error(kHeading, "Zu wenig Arbeitsspeicher für diese Tabelle.");
    }
}

}  // namespace vellora
