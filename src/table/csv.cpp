// CSV as German users have it: ";" from Excel, "," from elsewhere, tab from "Unicode text";
// UTF-8 or Windows-1252. The quoting is RFC 4180's, read by our own loop so that every refusal
// can name its line and a stray quote never swallows the rest of the file.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/utf8.h"
#include "table/table.h"
#include "table/table_reading.h"

namespace vellora {

namespace {

// Windows-1252 at 0x80..0x9F; the five unassigned bytes keep their C1 code point.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One code point as UTF-8, with the encoder the rest of the program uses.
void append_utf8(std::string& out, char32_t c) { out += u32_to_utf8(std::u32string_view(&c, 1)); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int n = 0;
        char32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07, min = 0x10000;
        else return false;
        if (i + n >= s.size()) return false;
        for (int k = 1; k <= n; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::string from_cp1252(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) out.push_back(ch);
        else if (c < 0xA0) append_utf8(out, kCp1252High[c - 0x80]);
        else append_utf8(out, c);
    }
    return out;
}

std::string from_utf16(std::string_view s, bool little_endian) {
    std::string out;
    out.reserve(s.size());
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        return little_endian ? (b << 8 | a) : (a << 8 | b);
    };
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < s.size()) {
            const char32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

// The text as UTF-8, whatever of the usual encodings it came in.
std::string to_utf8(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return from_utf16(bytes.substr(2), true);
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return from_utf16(bytes.substr(2), false);
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return from_cp1252(bytes);
}

// The delimiter that occurs most often in the header line (outside quotes); ";" wins a tie, as
// German spreadsheets write it, then tab, then ",". As in the reading, only a quote at the start
// of a field opens a quoted field; one inside a name ("Maß 12\"") is a plain character.
unsigned char detect_delimiter(std::string_view text) {
    std::size_t semicolons = 0, tabs = 0, commas = 0;
    bool quoted = false, field_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"' && field_start) {
            quoted = true;
            field_start = false;
            continue;
        }
        if (c == '\n' || c == '\r') break;
        semicolons += c == ';';
        tabs += c == '\t';
        commas += c == ',';
        field_start = c == ';' || c == '\t' || c == ',';
    }
    if (semicolons >= tabs && semicolons >= commas) return ';';
    if (tabs >= commas) return '\t';
    return ',';
}

std::string line_error(std::size_t line, const std::string& what) {
    return "Zeile " + std::to_string(line) + ": " + what;
}

}  // namespace

Table parse_csv_table(std::string_view bytes, const std::atomic<bool>* cancel) {
    const std::string text = to_utf8(bytes);
    // A NUL never stands in a text table; it is a picture, a program or another binary file.
    if (text.find('\0') != std::string::npos)
        throw Error("Die Datei ist keine Tabelle (erwartet: CSV, XLSX oder ODS).");
    const char delim = static_cast<char>(detect_delimiter(text));
    detail::TableBudget budget(cancel);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> numbers;
    std::vector<std::string> row;
    std::string field;
    std::size_t line = 1, row_line = 1;
    std::size_t fields = 0, empty_run = 0;  // fields of this row; empty ones not yet stored
    std::uint64_t row_text = 0;
    const std::size_t n = text.size();
    // Empty fields are stored only once a field with text follows them: the trailing ";;;" of
    // a spreadsheet export costs nothing.
    const auto end_field = [&] {
        if (++fields > MAX_TABLE_COLUMNS * 2)
            throw Error(
                line_error(row_line, "Die Zeile hat mehr als " + std::to_string(MAX_TABLE_COLUMNS) + " Zellen."));
        if (field.empty()) {
            ++empty_run;
            return;
        }
        detail::TableBudget::check_cell(field, {row_line, fields - 1, false});
        row.resize(row.size() + empty_run);
        empty_run = 0;
        row_text += field.size();
        row.push_back(std::move(field));
        field.clear();
    };
    const auto end_row = [&] {
        // Rows of empty cells are dropped at once, so that a file of ";;;" lines costs nothing.
        if (!row.empty()) {
            budget.add_row(row.size(), row_text);
            rows.push_back(std::move(row));
            numbers.push_back(row_line);
        }
        row.clear();
        fields = empty_run = 0;
        row_text = 0;
    };
    std::size_t i = 0;
    while (i < n) {
        if (text[i] == '"') {
            const std::size_t open_line = line;
            ++i;
            for (;;) {
                const std::size_t close = text.find('"', i);
                if (close == std::string::npos)
                    throw Error(
                        line_error(open_line, "Ein Anführungszeichen wird bis zum Ende der Datei nicht geschlossen."));
                line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i),
                                                            text.begin() + static_cast<std::ptrdiff_t>(close), '\n'));
                field.append(text, i, close - i);
                i = close + 1;
                if (i < n && text[i] == '"') {  // a doubled quote stands for one
                    field.push_back('"');
                    ++i;
                    continue;
                }
                break;
            }
            // After the closing quote only blanks may come before the delimiter or the line end.
            std::size_t k = i;
            while (k < n && (text[k] == ' ' || (text[k] == '\t' && delim != '\t'))) ++k;
            if (k < n && text[k] != delim && text[k] != '\n' && text[k] != '\r') {
                const std::size_t stop = text.find_first_of(std::string{delim, '\n', '\r'}, k);
                const std::string rest =
                    text.substr(k, std::min<std::size_t>(stop == std::string::npos ? n - k : stop - k, 40));
                throw Error(line_error(line, "Nach dem schließenden Anführungszeichen folgt noch Text (" +
                                                 in_quotes(rest) +
                                                 "). Steht ein Anführungszeichen im Text, muss das ganze Feld in "
                                                 "Anführungszeichen stehen und das Zeichen verdoppelt sein."));
            }
            i = k;
        } else {
            // Unquoted: a quote in it is a plain character.
            std::size_t j = i;
            while (j < n && text[j] != delim && text[j] != '\n' && text[j] != '\r') ++j;
            field.append(text, i, j - i);
            i = j;
        }
        end_field();
        if (i >= n) break;
        if (text[i] == delim) {
            ++i;
            if (i >= n) end_field();  // "a;" ends in an empty field
            continue;
        }
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        ++i;
        end_row();
        row_line = ++line;
    }
    end_row();
    return make_table(std::move(rows), std::move(numbers));
}

}  // namespace vellora
