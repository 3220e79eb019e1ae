#pragma once
// The safety of the file names a series export makes from table data: names that would hide,
// mislead or collide, and files that must never be written (links, the export's own inputs).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.h"

namespace vellora {

// The folder part of a name pattern (up to and with its last "/"), escapes resolved. The folder is
// the user's own choice, never the table's, so no field may stand in it (that throws).
std::string pattern_folder(const std::string& pattern);

// Unicode format characters (bidirectional marks and overrides such as U+202E, zero-width
// characters) and line or paragraph separators become "_": they could make a name show in an
// order other than its own, or look like another name.
std::string without_format_characters(std::string_view name);

// Why a filled file name cannot be used, or none: empty, "." or "..", a leading dot that hides
// the file (where the pattern itself has none), a trailing dot or space (dropped or refused by
// many file systems), or fields that are all empty or blank in this row. `name_pattern` is the
// file name part of the pattern, `literal` what it gives with every field empty.
std::optional<std::string> file_name_problem(const std::string& name, std::string_view name_pattern,
                                             std::string_view literal);

// Throws vellora::Error naming every group of rows that would write the same file, also where the
// names differ only in case or Unicode normalisation (as on NTFS, APFS and vfat); nothing has been
// written then.
void check_duplicate_names(const std::vector<RowName>& names);

// Throws vellora::Error when a row would write one of `inputs` (the layout, the table), before
// anything is written.
void check_inputs_kept(const std::vector<RowName>& names, const std::vector<std::string>& inputs);

// Why the file at `path` must not be written, or none: a symbolic link, whose target may lie
// anywhere (a series export never writes through one; the row is refused).
std::optional<std::string> link_refusal(const std::string& path);

// Writes one row's file: refuses a link as link_refusal says, writes atomically otherwise.
void write_row_file(const std::string& path, std::string_view bytes);

}  // namespace vellora
