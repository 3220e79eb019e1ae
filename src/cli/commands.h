#pragma once
// Sub-commands of vellora-cli. Each returns the process exit code: 0 ok, 1 failure, 2 wrong usage.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/document.h"
#include "raster/image.h"
#include "render/context.h"
#include "table/table.h"

namespace vellora::cli {

using Args = std::vector<std::string>;  // the arguments after the command name

int cmd_render(const Args& args);
int cmd_info(const Args& args);
int cmd_readers(const Args& args);
int cmd_bitmap(const Args& args);
int cmd_send(const Args& args);
// send LAYOUT --data TABELLE …: a series, one table row per tag (cmd_series.cpp).
int cmd_send_series(const Args& args);

// vellora-cli tags: what the tag memory knows, and the outdated tags (cmd_tags.cpp).
int cmd_tags(const Args& args);

// Prints the German error text to stderr (and returns 1).
int fail(const std::string& text);
// Loads a layout file; errors carry the editor's prefix "Layout konnte nicht geladen werden: ".
Document load_for_cli(const std::string& path);
// The same for the context that draws it next, which then decodes none of its pictures again.
Document load_for_cli(const std::string& path, RenderContext& context);
int usage_error(const std::string& text);
// "Kein Reader „X“ gefunden. Angeschlossen: „A“, „B“." for readers asked for by name, so a typo shows.
std::string unknown_readers_text(const std::vector<std::string>& missing, const std::vector<std::string>& listed);

// The rows of a series that go ahead after the row check (cmd_check.cpp): every finding and the
// summary are printed to stderr (nothing when every row is in order); without `anyway` the rows
// with errors are held back. A field no column provides throws, as before.
struct CheckedRows {
    std::vector<std::size_t> rows;
    std::size_t held_back = 0;
};
CheckedRows check_rows_for_cli(const Document& doc, const Table& table, const std::vector<std::size_t>& rows,
                               bool anyway);

// LAYOUT AUSGABE [--data TABELLE [--rows ZEILEN] [--trotzdem]] of render and bitmap.
struct OutputArgs {
    std::string layout, output;
    std::optional<std::string> data, rows;
    bool anyway = false;  // --trotzdem: rows with errors are written too
};
std::optional<OutputArgs> parse_output_args(const Args& args);
// One file per table row through the name pattern; prints each failed row, exit code 1 then.
int export_series(const OutputArgs& args, const std::function<Bytes(const Image&)>& encode);

}  // namespace vellora::cli
