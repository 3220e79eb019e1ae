// CSV as German users have it: ";" from Excel, "," from elsewhere, tab from "Unicode text";
// UTF-8 or Windows-1252. The quoting is libcsv's (RFC 4180).
#include <csv.h>

#include <array>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/utf8.h"
#include "table/table.h"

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
// German spreadsheets write it, then tab, then ",".
unsigned char detect_delimiter(std::string_view text) {
    std::size_t semicolons = 0, tabs = 0, commas = 0;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r')) break;
        else if (!quoted && c == ';') ++semicolons;
        else if (!quoted && c == '\t') ++tabs;
        else if (!quoted && c == ',') ++commas;
    }
    if (semicolons >= tabs && semicolons >= commas) return ';';
    if (tabs >= commas) return '\t';
    return ',';
}

struct Collector {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    bool row_has_text = false;
    std::string error;

    static void on_field(void* data, std::size_t len, void* self) {
        auto* c = static_cast<Collector*>(self);
        if (!c->error.empty()) return;
        if (c->row.size() >= MAX_TABLE_COLUMNS * 2) {
            c->error = "Eine Zeile hat mehr als " + std::to_string(MAX_TABLE_COLUMNS) + " Zellen.";
            return;
        }
        c->row.emplace_back(data ? static_cast<const char*>(data) : "", data ? len : 0);
        c->row_has_text = c->row_has_text || len > 0;
    }
    static void on_row(int, void* self) {
        auto* c = static_cast<Collector*>(self);
        if (!c->error.empty()) return;
        // Rows of empty cells are dropped at once, so that a file of ";;;" lines costs nothing.
        if (c->row_has_text) {
            if (c->rows.size() > MAX_TABLE_ROWS) {
                c->error = "Die Tabelle hat mehr als " + std::to_string(MAX_TABLE_ROWS) + " Zeilen.";
                return;
            }
            c->rows.push_back(std::move(c->row));
        }
        c->row.clear();
        c->row_has_text = false;
    }
};

int no_space(unsigned char) { return 0; }

}  // namespace

Table parse_csv_table(std::string_view bytes) {
    const std::string text = to_utf8(bytes);
    // A NUL never stands in a text table; it is a picture, a program or another binary file.
    if (text.find('\0') != std::string::npos)
        throw Error("Die Datei ist keine Tabelle (erwartet: CSV, XLSX oder ODS).");
    csv_parser parser;
    if (csv_init(&parser, CSV_APPEND_NULL) != 0) throw std::bad_alloc();
    struct Freer {
        csv_parser* p;
        ~Freer() { csv_free(p); }
    } freer{&parser};
    csv_set_delim(&parser, detect_delimiter(text));
    // Cells keep their blanks: a spreadsheet shows them, and names are trimmed on their own.
    csv_set_space_func(&parser, no_space);
    Collector collector;
    if (csv_parse(&parser, text.data(), text.size(), Collector::on_field, Collector::on_row, &collector) !=
            text.size() &&
        collector.error.empty()) {
        if (csv_error(&parser) == CSV_ENOMEM) throw std::bad_alloc();
        throw Error("Die CSV-Datei kann nicht gelesen werden: " + std::string(csv_strerror(csv_error(&parser))) + ".");
    }
    if (collector.error.empty()) csv_fini(&parser, Collector::on_field, Collector::on_row, &collector);
    if (!collector.error.empty()) throw Error(collector.error);
    return make_table(std::move(collector.rows));
}

}  // namespace vellora
