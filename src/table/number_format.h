#pragma once
// The text a spreadsheet shows for a number under an XLSX number format code.
#include <string>
#include <string_view>

namespace vellora {

// Covers: General; integers ("0", "#,##0"); fixed decimals ("0.00", "#,##0.000"); percent;
// currency and other literal text ("\"€\"", "\\ ", "[$€-407]"), padding ("_-") and fill ("*")
// marks; sections for positive, negative and zero values; colour marks; text "@"; dates with
// d, m and y (shown as TT.MM.JJJJ). Separators are German ("1.234,56") when the code names a
// German locale ([$-407], [$€-407], [$-C07], [$-1007]) or puts "€" after the number, as the
// German currency formats of Excel and LibreOffice do; otherwise "1,234.56".
std::string format_spreadsheet_number(double value, std::string_view format_code);
// The same where the file as a whole says it is German (its document language): numbers under
// "General" and codes without a locale then show the decimal comma too.
std::string format_spreadsheet_number(double value, std::string_view format_code, bool german_default);

// The format code of Excel's built-in number format ids (those it writes without a code).
std::string builtin_number_format(int id);

// A serial day number (1900 date system) as TT.MM.JJJJ.
std::string serial_to_date(double serial);

}  // namespace vellora
