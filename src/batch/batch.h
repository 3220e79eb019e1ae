#pragma once
// A series without a window: one file per row of a table (the command line's --data and the
// window's "Alle exportieren…"), and the hints the window shows for the current row.
#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/data_fields.h"
#include "document/document.h"
#include "raster/image.h"
#include "render/context.h"
#include "table/table.h"

namespace vellora {

// ---- file names --------------------------------------------------------------------------------

// The file name of each row from a name pattern such as "out/{Zeile}.png" or
// "out/{Artikelnummer}.png": the fields are filled like a text, {Zeile} zero-padded to the digits
// of the row count, and in every filled value "/", "\" and control characters become "_", so a
// value never chooses the folder. Fields may stand only in the last part of the pattern (the
// file name). Per row: the path, or the reason why that row gets no file (see
// file_name_problem and link_refusal in output_names.h: a name that is empty, "." or "..",
// hidden, ends in a dot or space, or comes from empty fields; a symbolic link in the folder).
// Format characters in a filled name become "_".
struct RowName {
    std::optional<std::string> path;
    std::string error;
};
// Throws vellora::Error for a pattern that cannot work for any row (a field in the folder part,
// an unknown field, a syntax error) and when rows would get the same file name (also by case or
// Unicode normalisation), naming every such group; nothing has been written then.
// `when` is the moment {Datum:…} shows (now when 0).
std::vector<RowName> batch_file_names(const std::string& pattern, const Table& table, const std::string& date = {},
                                      std::time_t when = 0);

// ---- export ------------------------------------------------------------------------------------

// Encodes the composed 296 x 128 picture into the bytes of one file. Called on the export's
// threads, several at once.
using PictureEncoder = std::function<Bytes(const Image& picture)>;
// The PNG of the picture, as the single export writes it.
Bytes encode_png_picture(const Image& picture);

struct BatchOptions {
    std::string pattern;  // name pattern, see batch_file_names
    PictureEncoder encode = encode_png_picture;
    std::string date;  // what {Datum} gives; today when empty
    // The moment {Datum:hh:mm} shows; the start of the run when 0, so every row of one run shows
    // the same moment (and a run past midnight never joins one day's date to the next day's time).
    std::time_t when = 0;
    // The folder of the pattern is made when it does not exist.
    bool make_folder = true;
    // Files the export reads and must never overwrite (the layout file); the table's own file
    // (Table::source) is always among them.
    std::vector<std::string> inputs;
    // The rows to write, numbers from 1 in the order to write them; empty: every row.
    std::vector<std::size_t> rows;
    // Threads that draw and write rows, each with a render context of its own; 0: one per core.
    // The files and the result are the same for any number.
    unsigned threads = 0;
};

struct RowFailure {
    std::size_t row = 0;  // row number from 1, as {Zeile} counts
    std::string reason;   // German
};

struct BatchResult {
    std::size_t rows = 0;     // rows to write (the table's, or those chosen)
    std::size_t written = 0;  // files written
    std::vector<RowFailure> failures;
    bool cancelled = false;  // stopped by the cancel flag; the rows before it are written
};

// Called after each row with the rows done so far and the total, on the calling thread and in
// row order; the window moves its progress bar with it.
using BatchProgress = std::function<void(std::size_t done, std::size_t total)>;

// Writes one file per row (nothing of a row is kept once written), on several threads at once;
// `context` draws the rows of one of them.
// Before anything is written it throws vellora::Error when the layout uses a field the table
// does not provide, for the pattern errors of batch_file_names, and when a row would overwrite
// one of the options' inputs or the table's file. A row that cannot be
// rendered or written is reported in the result with its number and reason, and the other rows
// are still written. `cancel`, when set, stops the run before the next row.
BatchResult batch_export(const Document& doc, const Table& table, const BatchOptions& options, RenderContext& context,
                         const BatchProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

// The lines a command line prints for a result: one per failed row ("Zeile 3: ...").
std::vector<std::string> describe_failures(const BatchResult& result);

// ---- hints for one row -------------------------------------------------------------------------

// A field that does not fit in this row: a barcode its filled content makes invalid (or that
// draws nothing), or a text wider than the display.
struct RowHint {
    std::string object_id;
    std::string text;  // German, short enough to stand under a content row
};
// The hints of the objects that use fields, for row `row` (index into table.rows). Renders the
// filled objects through the context; never throws for a bad row (that is what it reports).
std::vector<RowHint> row_hints(const Document& doc, const Table& table, std::size_t row, RenderContext& context,
                               const std::string& date = {});
// The same from the row's findings (batch/row_check.h).
struct RowFinding;
std::vector<RowHint> row_hints(const std::vector<RowFinding>& findings);

}  // namespace vellora
