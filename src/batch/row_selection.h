#pragma once
// Which rows of a table a series uses: "1-20, 25, 30-" on the command line (--rows) and in the
// window's entry "Zeilen".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// Parts separated by commas: a row "7", a range "5-20" (both ends included), an open end "30-"
// (to the last row) or start "-10" (from the first). Row numbers from 1, each once, ascending.
// Empty or blank text means every row. Throws vellora::Error with a German text for a part that
// is no row number or range, or names a row past the end of the table.
std::vector<std::size_t> parse_row_selection(std::string_view text, std::size_t row_count);

// The shortest text that parse_row_selection reads back as exactly these rows (ascending):
// "1-20, 25, 30-34".
std::string format_row_selection(const std::vector<std::size_t>& rows);

// 1 to row_count.
std::vector<std::size_t> every_row(std::size_t row_count);

}  // namespace vellora
