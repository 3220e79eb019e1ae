#pragma once
// The checks of a series before anything is written or sent: every chosen row is filled and
// judged. An error is a label that would come out wrong (a barcode its value makes invalid or
// that silently encodes another number, a QR code too long, a text cut off or off the display,
// a code whose content makes it grow past the display's edge, a field no column provides; only
// ink counts, never a transparent margin); a warning is what may be meant (an empty field, a text shrunk
// below a legible size). The window's summary, the hint of the current row and the command line
// all read these findings, so they always say the same.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "render/context.h"
#include "table/table.h"

namespace vellora {

enum class FindingLevel { error, warning };

struct RowFinding {
    std::size_t row = 0;    // row number from 1; 0 for the whole table
    std::string object_id;  // the object it is about; empty for the whole table
    std::string field;      // what the user knows it by: "{EAN}", "{Marke} {Artikel}"
    FindingLevel level = FindingLevel::error;
    std::string text;  // German, short enough to stand under a content row
    friend bool operator==(const RowFinding&, const RowFinding&) = default;
};

// Below this size a text fitted into its width counts as hard to read.
inline constexpr int LEGIBLE_TEXT_SIZE = 8;

// The findings of one row (`row` an index into table.rows), objects in creation order. Renders
// the filled objects through the context; never throws for a bad row (that is what it reports).
std::vector<RowFinding> check_row(const Document& doc, const Table& table, std::size_t row, RenderContext& context,
                                  const std::string& date = {});

struct SeriesCheck {
    std::vector<std::size_t> rows;     // the rows checked, numbers from 1, in the order given
    std::vector<RowFinding> findings;  // by row in that order, within a row by object
    std::size_t rows_with_errors = 0;
    std::size_t warnings = 0;

    bool clean() const { return findings.empty(); }
    // The checked rows without an error, in their order (warnings do not keep a row back).
    std::vector<std::size_t> rows_without_errors() const;
    // "198 Zeilen in Ordnung, 2 mit Fehlern, 1 Warnung".
    std::string summary() const;
};

// Checks the rows (numbers from 1) on all cores, each thread with a render context of its own.
// A field that no column provides is one finding for the whole table (row 0) and makes every
// row one with an error, since no row can be filled. Running out of memory throws std::bad_alloc.
SeriesCheck check_series(const Document& doc, const Table& table, const std::vector<std::size_t>& rows,
                         const std::string& date = {}, unsigned threads = 0);

// One line for a finding as the command line prints it: "Zeile 3, {EAN}: Prüfziffer 2 falsch,
// richtig wäre 1" (warnings: "Zeile 4, {Name}: Warnung: Feld ist leer").
std::string describe_finding(const RowFinding& finding);

// The EAN check digit of the first digits (12 for EAN-13, 7 for EAN-8).
int ean_check_digit(std::string_view digits);

}  // namespace vellora
