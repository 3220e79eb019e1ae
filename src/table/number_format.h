#pragma once
// The text a spreadsheet shows for a number under an XLSX number format code.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// A format code read once, then applied to any number of cells.
// Covers: General; integers ("0", "#,##0"); fixed decimals ("0.00", "#,##0.000"); percent;
// currency and other literal text ("\"€\"", "\\ ", "[$€-407]"), padding ("_-") and fill ("*")
// marks; sections for positive, negative and zero values; colour marks; text "@"; dates and
// times in the order and form of the code: d/T, m/M, y/J (day, month, year with weekday and
// month names, German unless the code names another language; "/" is the German "."), h, m, s,
// elapsed [h], [m], [s], fractions of a second and AM/PM. Separators are German ("1.234,56") when the code names
// a German locale ([$-407], [$€-407], [$-C07], [$-1007]) or puts "€" after the number, as the
// German currency formats of Excel and LibreOffice do; otherwise "1,234.56".
class NumberFormat {
public:
    explicit NumberFormat(std::string_view code);
    ~NumberFormat();
    NumberFormat(NumberFormat&&) noexcept;
    NumberFormat& operator=(NumberFormat&&) noexcept;

    // `german_default`: the file as a whole says it is German (its document language), so numbers
    // under "General" and codes without a locale show the decimal comma too. `date1904`: the
    // workbook counts days from 1904, as old Mac workbooks do.
    std::string format(double value, bool german_default = false, bool date1904 = false) const;
    // The bytes the read code holds, for a reader that bounds what its formats keep: a code of
    // a million date and time parts holds far more than its text.
    std::size_t memory() const;
    // The code shows a date or a time (in its first section).
    bool shows_date_or_time() const;

    struct Section;

private:
    std::vector<Section> sections_;
};

std::string format_spreadsheet_number(double value, std::string_view format_code);
std::string format_spreadsheet_number(double value, std::string_view format_code, bool german_default);

// The format code of Excel's built-in number format ids (those it writes without a code).
std::string builtin_number_format(int id);

// A serial day number (1900 date system) as TT.MM.JJJJ; outside the calendar the number itself.
std::string serial_to_date(double serial);
// The serial day number (1900 date system) of "2024-03-01" or "2024-03-01T13:45:00"; none when
// the text is no such date or lies outside the calendar.
std::optional<double> iso_to_serial(std::string_view iso);

}  // namespace vellora
