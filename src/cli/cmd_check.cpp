// The row check of a series on the command line: the same findings the window shows.
#include <iostream>

#include "batch/row_check.h"
#include "cli/commands.h"
#include "document/data_fields.h"

namespace vellora::cli {

CheckedRows check_rows_for_cli(const Document& doc, const Table& table, const std::vector<std::size_t>& rows,
                               bool anyway) {
    // A field no column provides stops the series as before, with its own message.
    check_fields(doc, table);
    const SeriesCheck check = check_series(doc, table, rows);
    CheckedRows out;
    if (check.clean()) {
        out.rows = rows;
        return out;
    }
    for (const RowFinding& f : check.findings) std::cerr << describe_finding(f) << "\n";
    std::cerr << check.summary() << ".\n";
    out.rows = anyway ? rows : check.rows_without_errors();
    out.held_back = rows.size() - out.rows.size();
    if (out.held_back > 0)
        std::cerr << (out.held_back == 1 ? std::string("1 Zeile") : std::to_string(out.held_back) + " Zeilen")
                  << " mit Fehlern ausgelassen (mit --trotzdem auch diese).\n";
    std::cerr.flush();
    return out;
}

}  // namespace vellora::cli
