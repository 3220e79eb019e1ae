// libFuzzer target: arbitrary bytes as a table, and what a series does with a loaded table (fill
// the fields of a layout, build the file names of an export). The first byte chooses the way in:
//   '0' the rest is a CSV file;
//   '1' the rest is a zip (XLSX or ODS as it is);
//   '2' the rest is the XML parts of an XLSX, separated by "#####" (sheet, shared strings,
//       styles, workbook), packed into a valid zip so that the XML readers are reached;
//   '3' the rest is the content.xml of an ODS, packed the same way.
// A vellora::Error is the expected answer to bad input; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.h"
#include "common/error.h"
#include "document/data_fields.h"
#include "table/table.h"
#include "table/table_inputs.h"

namespace {

std::vector<std::string> split_parts(std::string_view rest) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = rest.find("#####");
        parts.emplace_back(rest.substr(0, at));
        if (at == std::string_view::npos || parts.size() == 4) break;
        rest.remove_prefix(at + 5);
    }
    parts.resize(4);
    return parts;
}

std::string pack(std::string_view rest, char mode) {
    using vellora::test::ZipPart;
    if (mode == '3')
        return vellora::test::zip_bytes({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", {}, true},
                                         {"content.xml", std::string(rest), {}, true}});
    const std::vector<std::string> p = split_parts(rest);
    return vellora::test::zip_bytes({{"xl/workbook.xml", p[3], {}, true},
                                     {"xl/worksheets/sheet1.xml", p[0], {}, true},
                                     {"xl/sharedStrings.xml", p[1], {}, true},
                                     {"xl/styles.xml", p[2], {}, true}});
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
    // What the readers promise: names present and unique, every row as wide as the names.
    if (table.columns.empty() || table.rows.empty()) __builtin_trap();
    for (const auto& row : table.rows)
        if (row.size() != table.columns.size()) __builtin_trap();

    // The fields of every column filled as a text and as a file name, for the first rows.
    std::string text;
    for (const std::string& c : table.columns) text += "{" + c + "} ";
    RowFill fill;
    fill.table = &table;
    fill.date = "01.01.2025";
    for (std::size_t r = 0; r < table.row_count() && r < 50; ++r) {
        fill.row = r;
        try {
            (void)fill_template(text, fill);
        } catch (const Error&) {
        }
    }
    try {
        (void)batch_file_names("vellora-fuzz-out/{" + table.columns.front() + "}.png", table, "01.01.2025");
    } catch (const Error&) {
    }
    try {
        (void)batch_file_names("vellora-fuzz-out/{" + table.columns.back() + "}", table, "01.01.2025");
    } catch (const Error&) {
    }
    return 0;
}
