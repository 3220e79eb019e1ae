// Number format codes of XLSX files, as far as labels need them: the text a cell shows.
#include "table/number_format.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vellora {

namespace {

bool is_german_locale(std::string_view locale) {
    // Germany, Austria, Luxembourg write a decimal comma; Switzerland and Liechtenstein do not.
    std::string l;
    for (char c : locale) l.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    while (l.size() > 3 && l.front() == '0') l.erase(l.begin());
    return l == "407" || l == "C07" || l == "1007";
}

std::vector<std::string> split_sections(std::string_view code) {
    std::vector<std::string> out(1);
    bool quoted = false, bracket = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (bracket) {
            if (c == ']') bracket = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[') {
            bracket = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            out.back().push_back(c);
            if (i + 1 < code.size()) out.back().push_back(code[++i]);
            continue;
        } else if (c == ';') {
            out.emplace_back();
            continue;
        }
        out.back().push_back(c);
    }
    return out;
}

// value rounded half away from zero to `decimals` places, from its 15 significant digits (the
// precision a spreadsheet keeps), as integer digits and fraction digits.
void fixed_digits(double value, int decimals, std::string& int_part, std::string& frac_part) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    // buf: d.dddddddddddddde±XX
    std::string digits;
    digits.push_back(buf[0]);
    digits.append(buf + 2, 14);
    const int exponent = std::atoi(buf + 17);
    // digits[k] has weight 10^(exponent - k)
    int point = exponent + 1;  // digits before the decimal point
    if (point < 0) {
        digits.insert(0, static_cast<std::size_t>(-point), '0');
        point = 0;
    }
    if (static_cast<int>(digits.size()) < point + decimals + 1)
        digits.append(static_cast<std::size_t>(point + decimals + 1 - static_cast<int>(digits.size())), '0');
    const bool up = digits[static_cast<std::size_t>(point + decimals)] >= '5';
    digits.resize(static_cast<std::size_t>(point + decimals));
    if (up) {
        int k = static_cast<int>(digits.size()) - 1;
        for (; k >= 0; --k) {
            if (digits[static_cast<std::size_t>(k)] == '9') {
                digits[static_cast<std::size_t>(k)] = '0';
            } else {
                ++digits[static_cast<std::size_t>(k)];
                break;
            }
        }
        if (k < 0) {
            digits.insert(digits.begin(), '1');
            ++point;
        }
    }
    int_part = digits.substr(0, static_cast<std::size_t>(point));
    frac_part = digits.substr(static_cast<std::size_t>(point));
    const std::size_t nz = int_part.find_first_not_of('0');
    int_part = nz == std::string::npos ? "" : int_part.substr(nz);
}

std::string group(const std::string& digits, char sep) {
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out.push_back(sep);
        out.push_back(digits[i]);
    }
    return out;
}

std::string general(double value, bool german) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    std::string s = buf;
    if (s == "-0") s = "0";
    if (german)
        for (char& c : s)
            if (c == '.') c = ',';
    return s;
}

bool is_date_code(std::string_view section) {
    bool quoted = false;
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '\\' || c == '_' || c == '*') ++i;
        else if (c == '[') {
            const std::size_t end = section.find(']', i);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y' || c == 'j' || c == 'J' ||
                   c == 't' || c == 'T')
            return true;
    }
    return false;
}

std::string trim_blanks(std::string s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    const std::size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

}  // namespace

std::string serial_to_date(double serial) {
    // Day 60 is the 29 February 1900 that the 1900 system counts although it never was.
    long long day = static_cast<long long>(std::floor(serial));
    if (day < 1 || day > 2958465) return general(serial, false);
    if (day == 60) return "29.02.1900";  // shown by every spreadsheet, though no calendar has it
    if (day < 60) ++day;
    // Days since 1899-12-30 to a civil date (proleptic Gregorian).
    long long z = day - 25569 + 719468;  // 25569: 1970-01-01
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld.%02lld.%04lld", d, m, y);
    return buf;
}

std::string builtin_number_format(int id) {
    switch (id) {
        case 1: return "0";
        case 2: return "0.00";
        case 3: return "#,##0";
        case 4: return "#,##0.00";
        case 9: return "0%";
        case 10: return "0.00%";
        case 11: return "0.00E+00";
        case 14:
        case 15:
        case 16:
        case 17:
        case 22: return "dd.mm.yyyy";
        case 37: return "#,##0 ;(#,##0)";
        case 38: return "#,##0 ;[Red](#,##0)";
        case 39: return "#,##0.00;(#,##0.00)";
        case 40: return "#,##0.00;[Red](#,##0.00)";
        case 49: return "@";
        default: return "General";
    }
}

std::string format_spreadsheet_number(double value, std::string_view format_code) {
    return format_spreadsheet_number(value, format_code, false);
}

std::string format_spreadsheet_number(double value, std::string_view format_code, bool german_default) {
    if (!std::isfinite(value)) return general(value, false);
    const std::vector<std::string> sections = split_sections(format_code);
    std::string section = sections[0];
    bool minus = value < 0;
    if (value < 0 && sections.size() >= 2) {
        section = sections[1];
        minus = false;  // a negative section writes its own sign
    } else if (value == 0 && sections.size() >= 3) {
        section = sections[2];
    }
    value = std::fabs(value);

    std::string lower;
    for (char c : section) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower.find("general") != std::string::npos || lower.find("standard") != std::string::npos ||
        trim_blanks(section).empty())
        return (minus ? "-" : "") + general(value, german_default);
    if (is_date_code(section)) return serial_to_date(value);

    // One pass: literal text before and after the one run of digit placeholders.
    std::string before, after;
    bool german = german_default, in_number = false, number_done = false, percent = false, text_slot = false;
    bool grouping = false, seen_point = false;
    int min_int = 0, min_frac = 0, max_frac = 0;
    bool currency_after_number = false;
    auto literal = [&](std::string_view s) { (number_done || in_number ? after : before) += s; };
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        const bool placeholder = c == '0' || c == '#' || c == '?';
        if (placeholder || (in_number && (c == ',' || c == '.')) ||
            (!number_done && c == '.' && i + 1 < section.size() && (section[i + 1] == '0' || section[i + 1] == '#'))) {
            if (number_done) continue;  // a second run (fractions, exponents) is not shown
            in_number = true;
            if (c == '.') seen_point = true;
            else if (c == ',') grouping = grouping || !seen_point;
            else if (!seen_point) min_int += c == '0';
            else {
                ++max_frac;
                if (c == '0') min_frac = max_frac;
            }
            continue;
        }
        if (in_number) {
            in_number = false;
            number_done = true;
        }
        if (c == '"') {
            const std::size_t end = section.find('"', i + 1);
            const std::string_view text =
                std::string_view(section).substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            if (text.find("€") != std::string_view::npos && number_done) currency_after_number = true;
            literal(text);
            i = end == std::string::npos ? section.size() : end;
        } else if (c == '\\') {
            if (i + 1 < section.size()) literal(std::string_view(section).substr(++i, 1));
        } else if (c == '_' || c == '*') {
            ++i;  // padding and fill only line up columns
        } else if (c == '[') {
            const std::size_t end = section.find(']', i);
            const std::string inner = section.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            if (!inner.empty() && inner[0] == '$') {
                const std::size_t dash = inner.find('-');
                const std::string symbol = inner.substr(1, dash == std::string::npos ? std::string::npos : dash - 1);
                if (dash != std::string::npos && is_german_locale(inner.substr(dash + 1))) german = true;
                if (symbol.find("€") != std::string::npos && number_done) currency_after_number = true;
                literal(symbol);
            }
            i = end == std::string::npos ? section.size() : end;
        } else if (c == '%') {
            percent = true;
            literal("%");
        } else if (c == '@') {
            text_slot = true;
        } else if (c == 'E' || c == 'e') {
            return (minus ? "-" : "") + general(value, german);
        } else {
            literal(std::string(1, c));
        }
    }
    // UTF-8 "€" typed straight into the code (not quoted) after the number.
    if (after.find("€") != std::string::npos) currency_after_number = true;
    if (currency_after_number) german = true;
    if (!number_done && !in_number) {
        if (text_slot) return trim_blanks(before + general(value, german) + after);
        return trim_blanks(before + after);
    }
    if (percent) value *= 100;
    std::string int_part, frac_part;
    fixed_digits(value, max_frac, int_part, frac_part);
    while (static_cast<int>(frac_part.size()) > min_frac && !frac_part.empty() && frac_part.back() == '0')
        frac_part.pop_back();
    if (static_cast<int>(int_part.size()) < min_int)
        int_part.insert(0, static_cast<std::size_t>(min_int - static_cast<int>(int_part.size())), '0');
    const bool is_zero =
        int_part.find_first_not_of('0') == std::string::npos && frac_part.find_first_not_of('0') == std::string::npos;
    std::string number = grouping ? group(int_part, german ? '.' : ',') : int_part;
    if (!frac_part.empty()) number += (german ? ',' : '.') + frac_part;
    if (minus && !is_zero) before.insert(0, "-");
    return trim_blanks(before + number + after);
}

}  // namespace vellora
