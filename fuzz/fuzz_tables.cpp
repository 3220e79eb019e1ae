// libFuzzer target: arbitrary bytes as a table, and what a series does with a loaded table (fill
// the fields of a layout, build the file names of an export). The first byte chooses the way in:
//   '0' the rest is a CSV file;
//   '1' the rest is a zip (XLSX or ODS as it is);
//   '2' the rest is the XML parts of an XLSX, separated by "#####" (sheet, shared strings,
//       styles, workbook, workbook relationships, document properties), packed into a valid zip
//       so that the XML readers are reached; a part the input does not reach is left out;
//   '3' the rest is the content.xml of an ODS, packed the same way.
// A vellora::Error is the expected answer to bad input; anything else is a finding, and so is a
// table that loads but breaks what the readers promise.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.h"
#include "common/error.h"
#include "common/utf8.h"
#include "document/data_fields.h"
#include "document/document.h"
#include "table/table.h"
#include "table/table_inputs.h"

namespace {

constexpr const char* kXlsxPartNames[] = {
    "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml",       "xl/styles.xml",
    "xl/workbook.xml",          "xl/_rels/workbook.xml.rels", "docProps/core.xml"};
constexpr std::size_t kXlsxParts = std::size(kXlsxPartNames);

std::vector<std::string> split_parts(std::string_view rest) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = rest.find("#####");
        parts.emplace_back(rest.substr(0, at));
        if (at == std::string_view::npos || parts.size() == kXlsxParts) break;
        rest.remove_prefix(at + 5);
    }
    return parts;
}

std::string pack(std::string_view rest, char mode) {
    using vellora::test::ZipPart;
    if (mode == '3')
        return vellora::test::zip_bytes({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", {}, true},
                                         {"content.xml", std::string(rest), {}, true}});
    const std::vector<std::string> p = split_parts(rest);
    std::vector<ZipPart> parts;
    for (std::size_t i = 0; i < p.size(); ++i) parts.push_back({kXlsxPartNames[i], p[i], {}, true});
    return vellora::test::zip_bytes(parts);
}

// Strict UTF-8: no stray continuation bytes, overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        char32_t c = 0;
        if (b < 0x80) n = 1, c = b;
        else if ((b & 0xE0) == 0xC0) n = 2, c = b & 0x1F;
        else if ((b & 0xF0) == 0xE0) n = 3, c = b & 0x0F;
        else if ((b & 0xF8) == 0xF0) n = 4, c = b & 0x07;
        else return false;
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// What the readers promise of every table they return (see table.h).
void check_table(const vellora::Table& table) {
    using namespace vellora;
    if (table.columns.empty() || table.rows.empty()) __builtin_trap();
    if (table.columns.size() > MAX_TABLE_COLUMNS || table.rows.size() > MAX_TABLE_ROWS) __builtin_trap();
    if (table.columns.size() * table.rows.size() > MAX_TABLE_CELLS) __builtin_trap();
    std::uint64_t text = 0;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const std::string& name = table.columns[i];
        if (name.empty() || strip_unicode(name) != name || !valid_utf8(name)) __builtin_trap();
        for (std::size_t j = 0; j < i; ++j)
            if (table.columns[j] == name) __builtin_trap();
    }
    for (const auto& row : table.rows) {
        if (row.size() != table.columns.size()) __builtin_trap();
        bool any = false;
        for (const std::string& cell : row) {
            // The first megabytes of text byte by byte: the rest comes from the same code
            // (repeats), and walking hundreds of megabytes with the fuzzer's checks takes minutes.
            if (cell.size() > 4 * MAX_CELL_CHARS) __builtin_trap();
            if (text < (4u << 20) && (!valid_utf8(cell) || characters(cell) > MAX_CELL_CHARS)) __builtin_trap();
            any = any || !cell.empty();
            text += cell.size();
        }
        if (!any) __builtin_trap();  // rows of empty cells are left out
    }
    if (text > MAX_TABLE_TEXT_BYTES) __builtin_trap();
}

// A value never chooses the folder: every name lies directly in the pattern's folder and holds
// no control character.
void check_names(const std::vector<vellora::RowName>& names, std::size_t rows) {
    constexpr std::string_view kFolder = "vellora-fuzz-out/";
    if (names.size() != rows) __builtin_trap();
    for (const vellora::RowName& n : names) {
        if (!n.path) {
            if (n.error.empty()) __builtin_trap();
            continue;
        }
        const std::string_view p = *n.path;
        if (p.substr(0, kFolder.size()) != kFolder) __builtin_trap();
        const std::string_view file = p.substr(kFolder.size());
        if (file.empty() || file.find('/') != std::string_view::npos || file.find('\\') != std::string_view::npos)
            __builtin_trap();
        for (char c : file)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
        if (file == "." || file == ".." || !valid_utf8(file)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    if (size == 0) return 0;
    const char mode = static_cast<char>(data[0]);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    Table table;
    try {
        if (mode == '0') table = parse_csv_table(rest);
        else if (mode == '1') table = parse_spreadsheet_table(rest);
        else if (mode == '2' || mode == '3') table = parse_spreadsheet_table(pack(rest, mode));
        else return 0;
    } catch (const Error&) {
        return 0;
    }
    check_table(table);

    // The fields of every column filled as a label text and as a file name, with the built-in
    // fields beside them. The first rows show what the cells give; more rows would only run the
    // same code again and slow the fuzzer down. A fixed moment keeps a finding reproducible.
    std::string text = "{Zeile} {Datum} {Datum:JJ-MM-TT hh:mm} ";
    // The first and last columns stand for all: each field is filled by the same code, and a
    // thousand of them in every run would only slow the fuzzer down.
    for (std::size_t i = 0; i < table.columns.size(); ++i)
        if (i < 8 || i + 8 >= table.columns.size()) text += "{" + table.columns[i] + "} ";
    RowFill fill;
    fill.table = &table;
    fill.date = "01.01.2025";
    fill.when = static_cast<std::time_t>(1735732800);
    for (std::size_t r = 0; r < table.row_count() && r < 5; ++r) {
        fill.row = r;
        for (bool for_file : {false, true}) {
            fill.for_file_name = for_file;
            fill.row_digits = for_file ? 6 : 0;
            try {
                if (!valid_utf8(fill_template(text, fill))) __builtin_trap();
            } catch (const Error&) {
            }
        }
    }
    // The first and the last column that can stand in a field (a brace in a name would turn the
    // template's own text into literal characters instead).
    std::vector<std::string> usable;
    for (const std::string& c : table.columns)
        if (c.find_first_of("{}") == std::string::npos) usable.push_back(c);
    if (usable.empty()) return 0;

    // A label as a series fills it: the checks before the first row, then each object's copy,
    // the barcodes through their content filter.
    Document doc;
    doc.add({{"id", "00000001"}, {"type", "text"}, {"text", "{" + usable.front() + "} {Zeile}"}});
    doc.add({{"id", "00000002"}, {"type", "qr"}, {"content", "{" + usable.back() + "}"}});
    for (const char* type : {"ean13", "code39", "code128"})
        doc.add({{"id", std::string("0000000") + type},
                 {"type", "barcode"},
                 {"barcode_type", type},
                 {"content", "{" + usable.back() + "}"}});
    try {
        check_fields(doc, table);
        RowFill row_fill;
        row_fill.table = &table;
        row_fill.date = "01.01.2025";
        for (std::size_t r = 0; r < table.row_count() && r < 5; ++r) {
            row_fill.row = r;
            const Document filled = fill_document(doc, row_fill);
            if (filled.objects.size() != doc.objects.size()) __builtin_trap();
            for (std::size_t k = 2; k < filled.objects.size(); ++k) {
                const std::string content = filled.objects[k]["content"].get<std::string>();
                for (char c : content)
                    if (c < 32 || c > 126) __builtin_trap();  // every barcode keeps printable ASCII only
                if (k == 2 && (content.size() > 12 || content.find_first_not_of("0123456789") != std::string::npos))
                    __builtin_trap();
            }
        }
    } catch (const Error&) {
    }

    for (const std::string& pattern :
         {"vellora-fuzz-out/{" + usable.front() + "}.png", "vellora-fuzz-out/{" + usable.back() + "}",
          "vellora-fuzz-out/{Zeile}-{" + usable.back() + "}.png"}) {
        try {
            check_names(batch_file_names(pattern, table, "01.01.2025"), table.row_count());
        } catch (const Error&) {
        }
    }
    return 0;
}
