// XLSX and ODS: zipped XML. The first sheet, with the text each cell shows.
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "table/number_format.h"
#include "table/table.h"
#include "table/table_reading.h"
#include "table/xml_reader.h"

namespace vellora {

namespace {

using Cells = std::vector<std::vector<std::string>>;
using Token = XmlReader::Token;

const char* kNoTable = "Die Datei ist keine Tabelle (erwartet: CSV, XLSX oder ODS).";
const char* kEncrypted = "Die Datei ist mit einem Kennwort verschlüsselt; bitte ohne Kennwort speichern.";

class Zip {
public:
    explicit Zip(std::string_view bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source) archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (source && !archive_) zip_source_free(source);
        const int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (!archive_) {
            if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
            // It starts like a zip (that is how it got here), so it is one that was cut or damaged.
            throw Error("Die Datei ist beschädigt oder unvollständig (ein Zip-Archiv, das sich nicht öffnen lässt).");
        }
    }
    ~Zip() { zip_discard(archive_); }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    bool has(const std::string& name) const { return zip_name_locate(archive_, name.c_str(), 0) >= 0; }

    // A reader of the part as it is unpacked, or none when the archive has no such name. The
    // bound counts what is really unpacked of all parts, not the sizes the archive claims.
    std::unique_ptr<XmlReader> open(const std::string& name, const detail::TableBudget& budget) {
        const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
        if (index < 0) return nullptr;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            throw Error(kEncrypted);
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (!file) {
            const int code = zip_error_code_zip(zip_get_error(archive_));
            if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP)
                throw Error(kEncrypted);
            if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
            throw Error("Der Teil „" + name + "“ der Datei ist beschädigt oder unvollständig.");
        }
        std::shared_ptr<zip_file_t> hold(file, zip_fclose);
        budget.check_cancel();
        auto source = [this, hold, name, &budget](std::string& out) {
            budget.check_cancel();
            char buf[1 << 16];
            const zip_int64_t n = zip_fread(hold.get(), buf, sizeof buf);
            if (n < 0) throw Error("Der Teil „" + name + "“ der Datei ist beschädigt oder unvollständig.");
            unpacked_ += static_cast<std::uint64_t>(n);
            if (unpacked_ > MAX_TABLE_XML_BYTES)
                throw Error("Die Tabelle ist entpackt größer als " + std::to_string(MAX_TABLE_XML_BYTES >> 20) +
                            " MB.");
            out.append(buf, static_cast<std::size_t>(n));
            return n > 0;
        };
        return std::make_unique<XmlReader>(name, std::move(source), &elements_left_);
    }

    // A short plain-text part (the ODS mimetype): its first bytes, or none without it.
    std::optional<std::string> read_small(const std::string& name) {
        const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
        if (index < 0) return std::nullopt;
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (!file) return std::string();
        char buf[256];
        const zip_int64_t n = zip_fread(file, buf, sizeof buf);
        zip_fclose(file);
        return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }

private:
    zip_t* archive_ = nullptr;
    std::uint64_t unpacked_ = 0;
    // Elements are what reading costs; a table at the cell bound has about 20 million.
    std::size_t elements_left_ = MAX_TABLE_XML_ELEMENTS;
};

// Cells of one row as they come: a repeated or skipped column only costs something once a cell
// with text follows it, so the thousands of empty cells spreadsheets write cost nothing.
struct RowBuilder {
    const detail::TableBudget& budget;
    std::vector<std::string> cells = {};
    std::uint64_t text = 0;
    void put(std::size_t column, std::string text_of_cell) {
        if (text_of_cell.empty()) return;
        if (column >= MAX_TABLE_COLUMNS * 2)
            throw Error("Die Tabelle hat mehr als " + std::to_string(MAX_TABLE_COLUMNS) + " Spalten.");
        // Two thousand copies of one long text would be gigabytes before the row is done.
        budget.check_row_text(text + text_of_cell.size());
        if (cells.size() <= column) cells.resize(column + 1);
        text += text_of_cell.size() - cells[column].size();
        cells[column] = std::move(text_of_cell);
    }
};

struct Rows {
    Cells cells;
    std::vector<std::size_t> numbers;  // the sheet's own row numbers
};

void add_row(Rows& rows, detail::TableBudget& budget, RowBuilder row, std::size_t number, std::size_t times = 1) {
    if (row.cells.empty()) return;  // all empty: dropped anyway
    budget.add_row(row.cells.size(), row.text, times);
    for (std::size_t i = 1; i < times; ++i) {
        rows.cells.push_back(row.cells);
        rows.numbers.push_back(number + i - 1);
    }
    rows.cells.push_back(std::move(row.cells));
    rows.numbers.push_back(number + times - 1);
}

// Reads the text tokens up to the end of the current element into `out`, bounded like a cell.
void read_text_of(XmlReader& xml, std::string& out, const detail::CellPlace& where) {
    const std::size_t depth = xml.depth();
    for (Token t; (t = xml.next_within(depth)) != Token::finished;) {
        if (t == Token::text) {
            out += xml.text();
            detail::TableBudget::check_cell_bytes(out, where);
        }
    }
}

// ---- XLSX ------------------------------------------------------------------------------------

// What the reader keeps of the relationships and of the number format codes, together; each
// entry counts with what it costs beside its text, so that millions of empty ones do not slip by.
constexpr std::size_t kMaxKeptMarkup = 16u << 20;
constexpr std::size_t kEntryCost = 256;
// Cell styles: spreadsheet programs allow some 64 000.
constexpr std::size_t kMaxCellStyles = 1'000'000;

[[noreturn]] void too_big(const std::string& what) {
    throw Error(what + " zusammen größer als " + std::to_string(kMaxKeptMarkup >> 20) +
                " MB; so große Tabellen werden nicht gelesen.");
}

std::string join_part(const std::string& base_dir, const std::string& target) {
    if (!target.empty() && target[0] == '/') return target.substr(1);
    std::string path = base_dir + target;
    // "../" in a target steps out of the base folder of the zip, never out of the zip.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string p = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (p == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!p.empty() && p != ".") {
            parts.push_back(p);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Relationship id -> target (and type -> target) of a .rels part.
struct Rels {
    std::map<std::string, std::string> by_id;
    std::map<std::string, std::string> by_type_suffix;
};

Rels read_rels(Zip& zip, const detail::TableBudget& budget, const std::string& part, const std::string& base_dir) {
    Rels rels;
    const std::unique_ptr<XmlReader> xml = zip.open(part, budget);
    if (!xml) return rels;
    std::size_t kept = 0;
    for (Token t; (t = xml->next()) != Token::finished;) {
        if (t != Token::start || xml->name() != "Relationship") continue;
        const std::string target = join_part(base_dir, std::string(xml->attribute("Target").value_or("")));
        const std::string type(xml->attribute("Type").value_or(""));
        const std::string id(xml->attribute("Id").value_or(""));
        kept += kEntryCost + id.size() + type.size() + 2 * target.size();
        if (kept > kMaxKeptMarkup) too_big("Die Verweise zwischen den Teilen der Datei sind");
        rels.by_id[id] = target;
        const std::size_t slash = type.rfind('/');
        rels.by_type_suffix[slash == std::string::npos ? type : type.substr(slash + 1)] = target;
    }
    return rels;
}

// The text of an <si> or <is>: every <t> in it, phonetic runs (<rPh>) left out. `limit_exceeded`
// is set instead of growing the text beyond what a cell may hold.
std::string read_string_item(XmlReader& xml, bool& too_long) {
    std::string out;
    too_long = false;
    const std::size_t depth = xml.depth();
    std::size_t phonetic = 0, in_t = 0;
    for (Token t; (t = xml.next_within(depth)) != Token::finished;) {
        if (t == Token::start) {
            if (xml.name() == "rPh") ++phonetic;
            else if (xml.name() == "t") ++in_t;
        } else if (t == Token::end) {
            if (xml.name() == "rPh") --phonetic;
            else if (xml.name() == "t") --in_t;
        } else if (in_t > 0 && phonetic == 0 && !too_long) {
            out += xml.text();
            if (out.size() > MAX_CELL_CHARS && detail::utf8_length(out) > MAX_CELL_CHARS) {
                too_long = true;
                out.clear();
                out.shrink_to_fit();
            }
        }
    }
    return out;
}

struct SharedStrings {
    std::vector<std::string> texts;
    std::vector<bool> too_long;
};

SharedStrings read_shared_strings(Zip& zip, const detail::TableBudget& budget, const std::string& part) {
    SharedStrings strings;
    const std::unique_ptr<XmlReader> xml = zip.open(part, budget);
    if (!xml) return strings;
    std::uint64_t bytes = 0;
    for (Token t; (t = xml->next()) != Token::finished;) {
        if (t != Token::start || xml->name() != "si") continue;
        bool too_long = false;
        std::string text = read_string_item(*xml, too_long);
        // Counted with the string itself, and before the list grows: empty items cost too.
        bytes += text.size() + sizeof(std::string);
        if (bytes > MAX_TABLE_TEXT_BYTES) detail::TableBudget::too_much_text();
        strings.texts.push_back(std::move(text));
        strings.too_long.push_back(too_long);
        if (strings.texts.size() % 4096 == 0) budget.check_cancel();
    }
    return strings;
}

// The number format of each cell style (the s attribute indexes cellXfs), each code read once
// however many styles and cells use it.
struct Styles {
    std::vector<std::shared_ptr<const NumberFormat>> formats;
};

Styles read_cell_formats(Zip& zip, const detail::TableBudget& budget, const std::string& part) {
    Styles styles;
    const std::unique_ptr<XmlReader> xml = zip.open(part, budget);
    if (!xml) return styles;
    std::map<int, std::string> custom;
    std::map<int, std::shared_ptr<const NumberFormat>> by_id;
    std::shared_ptr<const NumberFormat> general;
    std::size_t kept = 0;
    bool in_cell_xfs = false;
    const auto to_int = [](std::optional<std::string_view> v) {
        int n = 0;
        for (char c : v.value_or("")) {
            if (c < '0' || c > '9' || n > 100'000'000) return -1;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    for (Token t; (t = xml->next()) != Token::finished;) {
        if (t == Token::start) {
            if (xml->name() == "numFmt") {
                const std::string_view code = xml->attribute("formatCode").value_or("");
                // Each code is kept and read once; a spreadsheet's codes are a few dozen characters.
                kept += kEntryCost + code.size();
                if (kept > kMaxKeptMarkup) too_big("Die Zahlenformate der Datei sind");
                custom[to_int(xml->attribute("numFmtId"))] = std::string(code);
            } else if (xml->name() == "cellXfs") {
                in_cell_xfs = true;
            } else if (xml->name() == "xf" && in_cell_xfs) {
                if (styles.formats.size() >= kMaxCellStyles)
                    throw Error("Die Datei hat mehr als " + std::to_string(kMaxCellStyles) +
                                " Zellformate; so große Tabellen werden nicht gelesen.");
                const int id = to_int(xml->attribute("numFmtId"));
                const auto it = custom.find(id);
                // Every id without a code of its own or of the built-in list is the general format.
                const std::string code = it != custom.end() ? it->second : builtin_number_format(id);
                std::shared_ptr<const NumberFormat>& format =
                    it != custom.end() || code != "General" ? by_id[id] : general;
                if (!format) {
                    format = std::make_shared<NumberFormat>(code);
                    kept += format->memory();
                    if (kept > kMaxKeptMarkup) too_big("Die Zahlenformate der Datei sind");
                }
                styles.formats.push_back(format);
            }
        } else if (t == Token::end && xml->name() == "cellXfs") {
            in_cell_xfs = false;
        }
    }
    return styles;
}

// "BC12" -> column 53 (0-based) and row 12; none when it is no cell reference.
struct CellRef {
    std::size_t column = 0, row = 0;  // row 0: not given
};
std::optional<CellRef> parse_ref(std::string_view ref) {
    CellRef out;
    std::size_t i = 0, col = 0;
    for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
        col = col * 26 + static_cast<std::size_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        if (col > 16384) return std::nullopt;  // past XFD, the last column of any spreadsheet
    }
    if (i == 0) return std::nullopt;
    out.column = col - 1;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9' || out.row > 10'000'000) return std::nullopt;
        out.row = out.row * 10 + static_cast<std::size_t>(ref[i] - '0');
    }
    return out;
}

std::string iso_date_to_german(std::string_view iso) {
    // "2024-03-01" or "2024-03-01T10:00:00"; anything else is shown as written, since cutting it
    // up could split a character in two.
    const auto digits = [&](std::size_t from, std::size_t n) {
        return std::all_of(iso.begin() + static_cast<std::ptrdiff_t>(from),
                           iso.begin() + static_cast<std::ptrdiff_t>(from + n),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    if (iso.size() >= 10 && iso[4] == '-' && iso[7] == '-' && digits(0, 4) && digits(5, 2) && digits(8, 2))
        return std::string(iso.substr(8, 2)) + "." + std::string(iso.substr(5, 2)) + "." +
               std::string(iso.substr(0, 4));
    return std::string(iso);
}

bool file_says_german(Zip& zip, const detail::TableBudget& budget) {
    const std::unique_ptr<XmlReader> xml = zip.open("docProps/core.xml", budget);
    if (!xml) return false;
    for (Token t; (t = xml->next()) != Token::finished;) {
        if (t == Token::start && xml->name() == "language") {
            std::string lang;
            read_text_of(*xml, lang, {1, 0, false});
            std::transform(lang.begin(), lang.end(), lang.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
            const std::size_t a = lang.find_first_not_of(" \t\n"), b = lang.find_last_not_of(" \t\n");
            lang = a == std::string::npos ? "" : lang.substr(a, b - a + 1);
            return lang == "de" || lang.rfind("de-de", 0) == 0 || lang.rfind("de-at", 0) == 0 ||
                   lang.rfind("de-lu", 0) == 0;
        }
    }
    return false;
}

constexpr std::size_t kMaxSheetRow = 1'048'576;  // the last row of any spreadsheet

Rows read_xlsx(Zip& zip, detail::TableBudget& budget) {
    const Rels workbook_rels = read_rels(zip, budget, "xl/_rels/workbook.xml.rels", "xl/");
    std::string sheet_part = "xl/worksheets/sheet1.xml";
    bool date1904 = false;
    if (const std::unique_ptr<XmlReader> xml = zip.open("xl/workbook.xml", budget)) {
        for (Token t; (t = xml->next()) != Token::finished;) {
            if (t != Token::start) continue;
            if (xml->name() == "workbookPr") {
                const std::string_view v = xml->attribute("date1904").value_or("");
                date1904 = v == "1" || v == "true";
            } else if (xml->name() == "sheet") {
                // r:id in whatever prefix the relationship namespace got.
                if (const auto id = xml->attribute("id")) {
                    const auto it = workbook_rels.by_id.find(std::string(*id));
                    if (it != workbook_rels.by_id.end()) sheet_part = it->second;
                }
                break;
            }
        }
    }
    const auto rel = [&](const char* type, const char* fallback) {
        const auto it = workbook_rels.by_type_suffix.find(type);
        return it != workbook_rels.by_type_suffix.end() ? it->second : std::string(fallback);
    };
    const SharedStrings strings = read_shared_strings(zip, budget, rel("sharedStrings", "xl/sharedStrings.xml"));
    const Styles styles = read_cell_formats(zip, budget, rel("styles", "xl/styles.xml"));
    const NumberFormat general("General");
    const bool german = file_says_german(zip, budget);

    const std::unique_ptr<XmlReader> xml = zip.open(sheet_part, budget);
    if (!xml) throw Error("Die Arbeitsmappe hat kein erstes Tabellenblatt.");
    Rows rows;
    std::vector<bool> row_seen(kMaxSheetRow + 1);
    // Which columns of the current row have a cell: the stamp of the row that set them.
    std::vector<std::size_t> column_stamp(16385, 0);
    std::size_t next_row = 1, stamp = 0;  // 1-based, as the r attribute counts
    bool in_order = true;
    for (Token t; (t = xml->next()) != Token::finished;) {
        if (t != Token::start || xml->name() != "row") continue;
        std::size_t r = next_row;
        if (const auto attr = xml->attribute("r")) {
            const std::optional<CellRef> ref = parse_ref("A" + std::string(*attr));
            if (!ref || ref->row == 0) xml->fail("die Zeilennummer „" + std::string(*attr) + "“ ist ungültig");
            r = ref->row;
        }
        if (r > kMaxSheetRow) xml->fail("die Zeilennummer " + std::to_string(r) + " liegt hinter der letzten Zeile");
        if (row_seen[r]) throw Error("Die Zeile " + std::to_string(r) + " steht zweimal im Tabellenblatt.");
        row_seen[r] = true;
        if (!rows.numbers.empty() && r < rows.numbers.back()) in_order = false;
        next_row = r + 1;
        ++stamp;
        RowBuilder row{budget};
        std::size_t next_col = 0;
        const std::size_t row_depth = xml->depth();
        for (Token ct; (ct = xml->next_within(row_depth)) != Token::finished;) {
            if (ct != Token::start || xml->name() != "c") continue;
            std::size_t col = next_col;
            if (const auto attr = xml->attribute("r")) {
                const std::optional<CellRef> ref = parse_ref(*attr);
                if (!ref) xml->fail("der Zellbezug „" + std::string(*attr) + "“ ist ungültig");
                if (ref->row != 0 && ref->row != r)
                    throw Error("Die Zelle " + std::string(*attr) + " steht in Zeile " + std::to_string(r) +
                                " des Tabellenblatts.");
                col = ref->column;
            }
            if (col >= 16384)
                throw Error("Die Zeile " + std::to_string(r) +
                            " des Tabellenblatts hat mehr Zellen, als ein Tabellenblatt Spalten hat.");
            const detail::CellPlace where{r, col, true};
            if (column_stamp[col] == stamp) throw Error(where.text() + " steht zweimal im Tabellenblatt.");
            column_stamp[col] = stamp;
            next_col = col + 1;
            if (xml->empty_element()) continue;  // "<c r="B2" s="3"/>": a formatted empty cell
            const std::string type(xml->attribute("t").value_or(""));
            std::size_t style = 0;
            for (char c : xml->attribute("s").value_or("")) {
                if (c < '0' || c > '9' || style > 100'000'000) {
                    style = SIZE_MAX;
                    break;
                }
                style = style * 10 + static_cast<std::size_t>(c - '0');
            }
            std::string value, inline_text;
            bool has_value = false, inline_too_long = false;
            const std::size_t cell_depth = xml->depth();
            for (Token vt; (vt = xml->next_within(cell_depth)) != Token::finished;) {
                if (vt != Token::start) continue;
                if (xml->name() == "v") {
                    value.clear();
                    read_text_of(*xml, value, where);
                    has_value = true;
                } else if (xml->name() == "is") {
                    inline_text = read_string_item(*xml, inline_too_long);
                } else {
                    xml->skip_element();  // formulas and what else a cell may hold
                }
            }
            std::string shown;
            if (type == "inlineStr") {
                if (inline_too_long) detail::TableBudget::cell_too_long(where);
                shown = std::move(inline_text);
            } else if (!has_value) {
                shown.clear();
            } else if (type == "s") {
                std::size_t i = 0;
                bool numeric = !value.empty() && value.size() <= 12;
                for (char c : value) {
                    if (c < '0' || c > '9') numeric = false;
                    else i = i * 10 + static_cast<std::size_t>(c - '0');
                }
                if (!numeric)
                    throw Error(where.text() + " verweist mit " + in_quotes(value.substr(0, 40)) +
                                " auf einen Text, aber das ist keine Textnummer.");
                if (i >= strings.texts.size())
                    throw Error(where.text() + " verweist auf einen Text, den die Datei nicht hat.");
                if (strings.too_long[i]) detail::TableBudget::cell_too_long(where);
                shown = strings.texts[i];
            } else if (type == "str" || type == "e") {
                shown = std::move(value);
            } else if (type == "b") {
                shown = value == "1" ? "WAHR" : "FALSCH";
            } else if (type == "d") {
                // A date written as text: shown under the cell's date or time format when it has one.
                const std::optional<double> serial = iso_to_serial(value);
                const NumberFormat* format = style < styles.formats.size() ? styles.formats[style].get() : nullptr;
                if (serial && format && format->shows_date_or_time())
                    shown = format->format(*serial - (date1904 ? 1462 : 0), german, date1904);
                else shown = iso_date_to_german(value);
            } else {
                char* end = nullptr;
                const double number = std::strtod(value.c_str(), &end);
                // "inf" and "nan" parse as numbers but are no values a spreadsheet writes.
                if (end == value.c_str() || !std::isfinite(number)) shown = std::move(value);
                else {
                    const NumberFormat& format = style < styles.formats.size() ? *styles.formats[style] : general;
                    shown = format.format(number, german, date1904);
                }
            }
            detail::TableBudget::check_cell(shown, where);
            row.put(col, std::move(shown));
        }
        add_row(rows, budget, std::move(row), r);
    }
    // Rows in the order of their numbers, as the sheet shows them, whatever order the file has.
    if (!in_order) {
        std::vector<std::size_t> order(rows.cells.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return rows.numbers[a] < rows.numbers[b]; });
        Rows sorted;
        sorted.cells.reserve(order.size());
        for (std::size_t i : order) {
            sorted.cells.push_back(std::move(rows.cells[i]));
            sorted.numbers.push_back(rows.numbers[i]);
        }
        rows = std::move(sorted);
    }
    return rows;
}

// ---- ODS -------------------------------------------------------------------------------------

const std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
const std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
const std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

std::size_t repeat_count(const XmlReader& xml, std::string_view attribute, std::size_t cap) {
    std::size_t n = 0;
    for (char c : xml.attribute(kTableNs, attribute).value_or("")) {
        if (c < '0' || c > '9') return 1;
        n = std::min(cap, n * 10 + static_cast<std::size_t>(c - '0'));
    }
    return std::max<std::size_t>(n, 1);
}

// The paragraph text of a cell, as shown: spaces, tabs and line breaks as the elements say.
// Spans, links and whatever else holds text are walked by depth, not by calling ourselves.
void read_ods_paragraph(XmlReader& xml, std::string& out, const detail::CellPlace& where) {
    const std::size_t depth = xml.depth();
    for (Token t; (t = xml.next_within(depth)) != Token::finished;) {
        if (t == Token::text) {
            out += xml.text();
        } else if (t == Token::start) {
            const std::string_view name = xml.name();
            if (name == "s") {
                std::size_t n = 0;
                for (char c : xml.attribute(kTextNs, "c").value_or("1"))
                    n = c >= '0' && c <= '9' ? std::min<std::size_t>(1000, n * 10 + static_cast<std::size_t>(c - '0'))
                                             : n;
                out.append(std::max<std::size_t>(n, 1), ' ');
            } else if (name == "tab") {
                out.push_back('\t');
            } else if (name == "line-break") {
                out.push_back('\n');
            } else if (name == "annotation" || name == "note") {
                xml.skip_element();  // a comment on the cell is not its text
            }
        }
        detail::TableBudget::check_cell_bytes(out, where);
    }
}

std::string number_text(std::string_view v) {
    char* end = nullptr;
    const std::string s(v);
    const double d = std::strtod(s.c_str(), &end);
    static const NumberFormat general("General");
    return general.format(end == s.c_str() ? 0.0 : d);
}

// An ODS saved with a password keeps its parts in the zip as they are, but encrypted; the
// manifest says so for each.
bool ods_encrypted(Zip& zip, const detail::TableBudget& budget) {
    const std::unique_ptr<XmlReader> xml = zip.open("META-INF/manifest.xml", budget);
    if (!xml) return false;
    for (Token t; (t = xml->next()) != Token::finished;)
        if (t == Token::start && xml->name() == "encryption-data") return true;
    return false;
}

// "PT13H45M00S" as 13:45:00, the way LibreOffice shows a time; the text itself when it is none.
std::string duration_text(const std::string& iso) {
    if (iso.rfind("PT", 0) != 0) return iso;
    double h = 0, m = 0, s = 0;
    std::size_t at = 2;
    while (at < iso.size()) {
        char* end = nullptr;
        const double v = std::strtod(iso.c_str() + at, &end);
        const std::size_t used = static_cast<std::size_t>(end - (iso.c_str() + at));
        if (used == 0 || at + used >= iso.size() || !(v >= 0 && v < 1e9)) return iso;
        const char unit = iso[at + used];
        if (unit == 'H') h = v;
        else if (unit == 'M') m = v;
        else if (unit == 'S') s = v;
        else return iso;
        at += used + 1;
    }
    const long long total = static_cast<long long>(std::nearbyint(h * 3600 + m * 60 + s));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    return buf;
}

Rows read_ods(Zip& zip, detail::TableBudget& budget) {
    const std::unique_ptr<XmlReader> xml = zip.open("content.xml", budget);
    if (!xml) throw Error(kNoTable);
    Rows rows;
    std::size_t table_depth = 0;  // of the first table, while inside it
    std::size_t row_number = 1;
    for (Token t; (t = xml->next()) != Token::finished;) {
        if (t == Token::start && table_depth == 0 && xml->name() == "table" && xml->namespace_uri() == kTableNs) {
            table_depth = xml->depth();
            continue;
        }
        if (t == Token::end && table_depth != 0 && xml->depth() == table_depth) break;  // the first sheet only
        if (table_depth == 0 || t != Token::start || xml->name() != "table-row") continue;
        const std::size_t row_times = repeat_count(*xml, "number-rows-repeated", kMaxSheetRow);
        RowBuilder row{budget};
        std::size_t col = 0;
        const std::size_t row_depth = xml->depth();
        for (Token ct; (ct = xml->next_within(row_depth)) != Token::finished;) {
            if (ct != Token::start || (xml->name() != "table-cell" && xml->name() != "covered-table-cell")) continue;
            const std::size_t times = repeat_count(*xml, "number-columns-repeated", MAX_TABLE_COLUMNS * 4);
            if (xml->empty_element() && !xml->attribute(kOfficeNs, "value-type")) {
                col += times;  // an empty cell, maybe repeated across the rest of the row
                continue;
            }
            const std::string type(xml->attribute(kOfficeNs, "value-type").value_or(""));
            const std::string value(xml->attribute(kOfficeNs, "value").value_or(""));
            const std::string date(xml->attribute(kOfficeNs, "date-value").value_or(""));
            const std::string string_value(xml->attribute(kOfficeNs, "string-value").value_or(""));
            const std::string time_value(xml->attribute(kOfficeNs, "time-value").value_or(""));
            const std::string boolean_value(xml->attribute(kOfficeNs, "boolean-value").value_or(""));
            const detail::CellPlace where{row_number, col, false};
            std::string shown;
            bool first_paragraph = true;
            const std::size_t cell_depth = xml->depth();
            for (Token vt; (vt = xml->next_within(cell_depth)) != Token::finished;) {
                if (vt != Token::start) continue;
                if (xml->name() == "p") {
                    if (!first_paragraph) shown.push_back('\n');
                    first_paragraph = false;
                    read_ods_paragraph(*xml, shown, where);
                } else {
                    xml->skip_element();  // comments, drawings
                }
            }
            // A cell written without its shown text (by some generators): its value as it is.
            if (first_paragraph) {
                if (type == "float" || type == "currency" || type == "percentage") shown = number_text(value);
                else if (type == "date") shown = iso_date_to_german(date);
                else if (type == "string") shown = string_value;
                else if (type == "time") shown = duration_text(time_value);
                else if (type == "boolean") shown = boolean_value == "true" ? "WAHR" : "FALSCH";
            }
            detail::TableBudget::check_cell(shown, where);
            if (!shown.empty())
                for (std::size_t k = 0; k < times; ++k) row.put(col + k, shown);
            col += times;
        }
        add_row(rows, budget, std::move(row), row_number, row_times);
        row_number += row_times;
    }
    return rows;
}

}  // namespace

Table parse_spreadsheet_table(std::string_view zip_bytes, const std::atomic<bool>* cancel) {
    Zip zip(zip_bytes);
    detail::TableBudget budget(cancel);
    if (zip.has("xl/workbook.xml") || zip.has("xl/worksheets/sheet1.xml")) {
        Rows rows = read_xlsx(zip, budget);
        return make_table(std::move(rows.cells), std::move(rows.numbers));
    }
    if (zip.has("content.xml")) {
        const std::optional<std::string> mime = zip.read_small("mimetype");
        if (mime && mime->find("opendocument.spreadsheet") == std::string::npos)
            throw Error("Die Datei ist ein OpenDocument, aber keine Tabelle.");
        if (ods_encrypted(zip, budget)) throw Error(kEncrypted);
        Rows rows = read_ods(zip, budget);
        return make_table(std::move(rows.cells), std::move(rows.numbers));
    }
    throw Error(kNoTable);
}

}  // namespace vellora
