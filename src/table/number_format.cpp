// Number format codes of XLSX files, as far as labels need them: the text a cell shows.
#include "table/number_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vellora {

namespace {

bool is_german_locale(std::string_view locale) {
    // Germany, Austria, Luxembourg write a decimal comma; Switzerland and Liechtenstein do not.
    std::string l;
    for (char c : locale) l.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    l.erase(0, std::min(l.find_first_not_of('0'), l.size() > 3 ? l.size() - 3 : 0));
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
            // Positive, negative, zero: a fourth section is for text, and text is never formatted.
            if (out.size() == 3) break;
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

std::string trim_blanks(std::string_view s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string_view::npos) return {};
    const std::size_t b = s.find_last_not_of(' ');
    return std::string(s.substr(a, b - a + 1));
}

std::string_view trim_front(std::string_view s) {
    const std::size_t a = s.find_first_not_of(' ');
    return a == std::string_view::npos ? std::string_view() : s.substr(a);
}

std::string_view trim_back(std::string_view s) {
    const std::size_t b = s.find_last_not_of(' ');
    return b == std::string_view::npos ? std::string_view() : s.substr(0, b + 1);
}

// Past this many decimals a double has only zeros left (15 significant digits, the smallest
// value near 1e-324), so more optional "#" decimals change nothing but the work per cell.
constexpr int kMaxOptionalDecimals = 340;

struct TimeToken {
    enum class Kind {
        literal,
        date,
        hour,
        minute,
        second,
        elapsed_hours,
        elapsed_minutes,
        elapsed_seconds,
        am_pm,
        fraction
    };
    Kind kind = Kind::literal;
    int width = 1;
    std::string text;  // a literal, or the two forms of AM/PM ("AM", "PM")
    std::string other;
    char letter = 0;  // the letter of a date token, or 'm' while month or minute is open
};

bool is_time_kind(TimeToken::Kind k) {
    using K = TimeToken::Kind;
    return k == K::hour || k == K::minute || k == K::second || k == K::elapsed_hours || k == K::elapsed_minutes ||
           k == K::elapsed_seconds || k == K::am_pm || k == K::fraction;
}

// The date and time tokens of a section; empty when the section shows no date or time.
std::vector<TimeToken> date_time_tokens(std::string_view section) {
    using K = TimeToken::Kind;
    std::vector<TimeToken> tokens;
    bool any = false;
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    const auto literal = [&](std::string_view text) {
        if (!tokens.empty() && tokens.back().kind == K::literal) tokens.back().text += text;
        else tokens.push_back({K::literal, 1, std::string(text), {}, 0});
    };
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        const char l = lower(c);
        if (c == '"') {
            const std::size_t end = section.find('"', i + 1);
            literal(section.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
            i = end == std::string_view::npos ? section.size() : end;
        } else if (c == '\\') {
            if (i + 1 < section.size()) literal(section.substr(++i, 1));
        } else if (c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const std::size_t end = section.find(']', i);
            const std::string_view inner =
                section.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1);
            if (!inner.empty() && inner.find_first_not_of(inner[0]) == std::string_view::npos &&
                (lower(inner[0]) == 'h' || lower(inner[0]) == 'm' || lower(inner[0]) == 's')) {
                const K kind = lower(inner[0]) == 'h'   ? K::elapsed_hours
                               : lower(inner[0]) == 'm' ? K::elapsed_minutes
                                                        : K::elapsed_seconds;
                tokens.push_back({kind, static_cast<int>(inner.size()), {}, {}, 0});
                any = true;
            }
            i = end == std::string_view::npos ? section.size() : end;
        } else if (l == 'a' && (section.substr(i, 5) == "AM/PM" || section.substr(i, 5) == "am/pm")) {
            const bool upper = c == 'A';
            tokens.push_back({K::am_pm, 5, upper ? "AM" : "am", upper ? "PM" : "pm", 0});
            i += 4;
            any = true;
        } else if (l == 'a' && i + 2 < section.size() && lower(section[i + 1]) == '/' && lower(section[i + 2]) == 'p') {
            tokens.push_back({K::am_pm, 3, std::string(1, c), std::string(1, section[i + 2]), 0});
            i += 2;
            any = true;
        } else if (l == 'd' || l == 't' || l == 'y' || l == 'j' || l == 'm' || l == 'h' || l == 's') {
            std::size_t n = 1;
            while (i + n < section.size() && lower(section[i + n]) == l) ++n;
            const K kind = l == 'h' ? K::hour : l == 's' ? K::second : K::date;
            tokens.push_back({kind, static_cast<int>(n), {}, {}, l});
            i += n - 1;
            any = true;
        } else if (c == '/') {
            // The date separator of the reader's locale, as Excel shows it: German ".".
            literal(".");
        } else if (c == '.' && i + 1 < section.size() && section[i + 1] == '0' && !tokens.empty()) {
            std::size_t n = 0;
            while (i + 1 + n < section.size() && section[i + 1 + n] == '0') ++n;
            tokens.push_back({K::fraction, static_cast<int>(std::min<std::size_t>(n, 3)), {}, {}, 0});
            i += n;
        } else {
            literal(section.substr(i, 1));
        }
    }
    if (!any) return {};
    // "m" and "mm" are the minute right after an hour or right before a second, else the month;
    // "mmm" and longer always name the month.
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].kind != K::date || tokens[k].letter != 'm' || tokens[k].width > 2) continue;
        std::size_t p = k;
        while (p > 0 && tokens[p - 1].kind == K::literal) --p;
        std::size_t q = k + 1;
        while (q < tokens.size() && tokens[q].kind == K::literal) ++q;
        const bool after_hour = p > 0 && (tokens[p - 1].kind == K::hour || tokens[p - 1].kind == K::elapsed_hours);
        const bool before_second =
            q < tokens.size() && (tokens[q].kind == K::second || tokens[q].kind == K::elapsed_seconds);
        if (after_hour || before_second) tokens[k].kind = K::minute;
    }
    // A fraction belongs to the seconds only.
    for (std::size_t k = 0; k < tokens.size(); ++k)
        if (tokens[k].kind == K::fraction &&
            (k == 0 || (tokens[k - 1].kind != K::second && tokens[k - 1].kind != K::elapsed_seconds)))
            tokens[k] = {K::literal, 1, "." + std::string(static_cast<std::size_t>(tokens[k].width), '0'), {}, 0};
    return tokens;
}

std::string padded(long long v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width - static_cast<int>(s.size())), '0');
    return s;
}

// The last day the 1900 date system counts (31.12.9999), plus one.
constexpr double kDaysEnd = 2958466;

struct CivilDate {
    long long year = 0, month = 0, day = 0;
    int weekday = 0;  // 0 Sunday
};

// A day of the 1900 date system: day 0 is the "00.01.1900" spreadsheets show, day 60 the
// 29 February 1900 they count although it never was; from day 61 on the days are real.
CivilDate civil_date(long long serial) {
    CivilDate out;
    // Day 1 is a Sunday in the 1900 system, and weekdays run on from it through the false day.
    out.weekday = static_cast<int>(((serial - 1) % 7 + 7) % 7);
    if (serial == 0) {
        out.year = 1900, out.month = 1, out.day = 0;
        return out;
    }
    if (serial == 60) {
        out.year = 1900, out.month = 2, out.day = 29;
        return out;
    }
    const long long day = serial < 60 ? serial + 1 : serial;
    // Days since 1899-12-30 to a civil date (proleptic Gregorian).
    const long long z = day - 25569 + 719468;  // 25569: 1970-01-01
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    out.day = doy - (153 * mp + 2) / 5 + 1;
    out.month = mp < 10 ? mp + 3 : mp - 9;
    out.year = yoe + era * 400 + (out.month <= 2);
    return out;
}

struct DateNames {
    std::array<const char*, 12> months, short_months;
    std::array<const char*, 7> weekdays, short_weekdays;
};
// The short forms are Excel's of each language.
const DateNames kGermanNames = {{"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September",
                                 "Oktober", "November", "Dezember"},
                                {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
                                {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
                                {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"}};
const DateNames kEnglishNames = {{"January", "February", "March", "April", "May", "June", "July", "August", "September",
                                  "October", "November", "December"},
                                 {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
                                 {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
                                 {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}};

// The locale a section names ("[$-409]", "[$€-407]"), upper case without leading zeros; empty
// when it names none.
std::string section_locale(std::string_view section) {
    // Brackets do not nest: each is looked at once, so that a code of a million "[$" stays cheap.
    for (std::size_t at = section.find("[$"); at != std::string_view::npos;) {
        const std::size_t end = section.find(']', at);
        if (end == std::string_view::npos) break;
        const std::size_t dash = section.substr(0, end).find('-', at);
        if (dash == std::string_view::npos) {
            at = section.find("[$", end);
            continue;
        }
        std::string l;
        for (char c : section.substr(dash + 1, end - dash - 1))
            l.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        l.erase(0, std::min(l.find_first_not_of('0'), l.size() - (l.empty() ? 0 : 1)));
        return l;
    }
    return {};
}

// Month and day names come in German unless the code names a locale of another language (the
// system formats F800 and F400 are the reader's own).
bool names_german(const std::string& locale) {
    return locale.empty() || locale == "F800" || locale == "F400" || locale == "407" || locale == "807" ||
           locale == "C07" || locale == "1007" || locale == "1407";
}

}  // namespace

struct NumberFormat::Section {
    enum class Kind { general, date_time, literal_only, text, number } kind = Kind::general;
    // number, text and literal_only
    std::string before, after;
    // The blanks at the ends of the shown text go; what stays of `before`, `after` and of the
    // two together is worked out once here, so that a code padded with a megabyte of blanks
    // costs nothing per cell.
    std::string before_trimmed, after_trimmed, literal_trimmed;
    bool code_german = false, percent = false, grouping = false;
    int min_int = 0, min_frac = 0, max_frac = 0;
    // date_time: every token in the order of the code
    bool has_date = false, has_time = false;
    std::vector<TimeToken> tokens;
    int second_decimals = 0;
    bool twelve_hours = false;
    const DateNames* names = &kGermanNames;

    explicit Section(const std::string& section);
    std::string format_number(double value, bool minus, bool german_default) const;
    std::string format_date_time(double value, bool german, bool date1904) const;
};

NumberFormat::Section::Section(const std::string& section) {
    std::string lower;
    for (char c : section) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower.find("general") != std::string::npos || lower.find("standard") != std::string::npos ||
        trim_blanks(section).empty()) {
        kind = Kind::general;
        return;
    }
    const std::string locale = section_locale(section);
    // Excel's "system" formats follow the reader's settings: German long date and time.
    tokens = date_time_tokens(locale == "F800"   ? std::string_view("dddd, d. mmmm yyyy")
                              : locale == "F400" ? std::string_view("hh:mm:ss")
                                                 : std::string_view(section));
    if (!tokens.empty()) {
        kind = Kind::date_time;
        for (const TimeToken& t : tokens) {
            has_date = has_date || t.kind == TimeToken::Kind::date;
            has_time = has_time || is_time_kind(t.kind);
            if (t.kind == TimeToken::Kind::fraction) second_decimals = t.width;
            if (t.kind == TimeToken::Kind::am_pm) twelve_hours = true;
            if (t.kind == TimeToken::Kind::literal && t.text.find("€") != std::string::npos) code_german = true;
        }
        if (!names_german(locale)) names = &kEnglishNames;
        // Only literals show blanks, and the shown text loses those at its ends: they go here
        // once, so that a code padded with a megabyte of blanks costs nothing per cell.
        if (tokens.front().kind == TimeToken::Kind::literal) {
            tokens.front().text = trim_front(tokens.front().text);
            if (tokens.front().text.empty()) tokens.erase(tokens.begin());
        }
        if (tokens.back().kind == TimeToken::Kind::literal) {
            tokens.back().text = trim_back(tokens.back().text);
            if (tokens.back().text.empty()) tokens.pop_back();
        }
        return;
    }

    // One pass: literal text before and after the one run of digit placeholders.
    bool in_number = false, number_done = false, text_slot = false, seen_point = false;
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
                if (dash != std::string::npos && is_german_locale(inner.substr(dash + 1))) code_german = true;
                if (symbol.find("€") != std::string::npos && number_done) currency_after_number = true;
                literal(symbol);
            }
            i = end == std::string::npos ? section.size() : end;
        } else if (c == '%') {
            percent = true;
            literal("%");
        } else if (c == '@') {
            text_slot = true;
        } else if (c == 'E' || c == 'e' ||
                   (c == '/' && number_done && i + 1 < section.size() &&
                    std::string_view("?#0123456789").find(section[i + 1]) != std::string_view::npos)) {
            // Scientific notation and fractions ("# ?/?"): the general form, with the code's separators.
            kind = Kind::general;
            before.clear();
            after.clear();
            return;
        } else {
            literal(std::string(1, c));
        }
    }
    // UTF-8 "€" typed straight into the code (not quoted) after the number.
    if (after.find("€") != std::string::npos) currency_after_number = true;
    if (currency_after_number) code_german = true;
    if (!number_done && !in_number) kind = text_slot ? Kind::text : Kind::literal_only;
    else kind = Kind::number;
    before_trimmed = trim_front(before);
    after_trimmed = trim_back(after);
    literal_trimmed = trim_blanks(before + after);
}

std::string NumberFormat::Section::format_number(double value, bool minus, bool german_default) const {
    const bool german = german_default || code_german;
    switch (kind) {
        case Kind::general: return (minus ? "-" : "") + general(value, german);
        // A code of a text section only ("@", "@\" kg\"") leaves numbers as General shows them.
        case Kind::text: return (minus ? "-" : "") + general(value, german);
        case Kind::literal_only: return literal_trimmed;
        default: break;
    }
    // inf and NaN have no digits; a percent of a huge number overflows to inf.
    if (percent && !std::isfinite(value * 100)) return (minus ? "-" : "") + general(value, german);
    if (percent) value *= 100;
    std::string int_part, frac_part;
    fixed_digits(value, std::max(min_frac, std::min(max_frac, kMaxOptionalDecimals)), int_part, frac_part);
    while (static_cast<int>(frac_part.size()) > min_frac && !frac_part.empty() && frac_part.back() == '0')
        frac_part.pop_back();
    if (static_cast<int>(int_part.size()) < min_int)
        int_part.insert(0, static_cast<std::size_t>(min_int - static_cast<int>(int_part.size())), '0');
    const bool is_zero =
        int_part.find_first_not_of('0') == std::string::npos && frac_part.find_first_not_of('0') == std::string::npos;
    std::string number = grouping ? group(int_part, german ? '.' : ',') : int_part;
    if (!frac_part.empty()) number += (german ? ',' : '.') + frac_part;
    // A leading minus keeps the blanks behind it; an empty number leaves the literals alone.
    if (minus && !is_zero) return "-" + before + number + after_trimmed;
    if (number.empty()) return literal_trimmed;
    return before_trimmed + number + after_trimmed;
}

std::string NumberFormat::Section::format_date_time(double value, bool german, bool date1904) const {
    const long long offset = date1904 ? 1462 : 0;
    // Before the calendar's first day and after its last (and for elapsed times beyond any real
    // duration) the number itself, sign and all: no spreadsheet shows a date there.
    if (!(value >= 0) || value >= 1e9 || (has_date && value + static_cast<double>(offset) >= kDaysEnd))
        return general(value, false);
    const long long scale = second_decimals == 3 ? 1000 : second_decimals == 2 ? 100 : second_decimals == 1 ? 10 : 1;
    const double day_floor = std::floor(value);
    long long days = static_cast<long long>(day_floor);
    // Rounded to the shown fraction of a second; 23:59:59.7 is the next day's 00:00:00. A date
    // alone shows the day the value lies in.
    long long units =
        has_time ? static_cast<long long>(std::floor((value - day_floor) * 86400.0 * static_cast<double>(scale) + 0.5))
                 : 0;
    if (units >= 86400 * scale) {
        ++days;
        units -= 86400 * scale;
    }
    if (has_date && days + offset >= static_cast<long long>(kDaysEnd)) return general(value, false);
    const CivilDate date = civil_date(days + offset);
    const long long total = days * 86400 + units / scale;  // whole seconds
    const long long sub = units % scale;
    const long long hour = (total / 3600) % 24;
    std::string shown;
    for (const TimeToken& t : tokens) {
        using K = TimeToken::Kind;
        switch (t.kind) {
            case K::literal: shown += t.text; break;
            case K::date:
                if (t.letter == 'd' || t.letter == 't') {
                    if (t.width <= 2) shown += padded(date.day, t.width);
                    else shown += (t.width == 3 ? names->short_weekdays : names->weekdays)[date.weekday];
                } else if (t.letter == 'm') {
                    const auto month = static_cast<std::size_t>(date.month - 1);
                    if (t.width <= 2) shown += padded(date.month, t.width);
                    else if (t.width == 3) shown += names->short_months[month];
                    else if (t.width == 4) shown += names->months[month];
                    else shown += names->months[month][0];  // every first letter is ASCII
                } else {
                    shown += t.width <= 2 ? padded(date.year % 100, 2) : padded(date.year, 4);
                }
                break;
            case K::hour: {
                const long long h = twelve_hours ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
                shown += padded(h, std::min(t.width, 2));
                break;
            }
            case K::minute: shown += padded((total / 60) % 60, std::min(t.width, 2)); break;
            case K::second: shown += padded(total % 60, std::min(t.width, 2)); break;
            case K::elapsed_hours: shown += padded(total / 3600, t.width); break;
            case K::elapsed_minutes: shown += padded(total / 60, t.width); break;
            case K::elapsed_seconds: shown += padded(total, t.width); break;
            case K::am_pm: shown += hour < 12 ? t.text : t.other; break;
            case K::fraction: shown += (german ? "," : ".") + padded(sub, t.width); break;
        }
    }
    return trim_blanks(shown);
}

std::string serial_to_date(double serial) {
    // Range first: a huge serial must not reach the integer conversion.
    if (!(serial >= 0 && serial < kDaysEnd)) return general(serial, false);
    const CivilDate d = civil_date(static_cast<long long>(std::floor(serial)));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld.%02lld.%04lld", d.day, d.month, d.year);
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
        case 17: return "dd.mm.yyyy";
        case 18: return "h:mm AM/PM";
        case 19: return "h:mm:ss AM/PM";
        case 20: return "h:mm";
        case 21: return "h:mm:ss";
        case 22: return "dd.mm.yyyy hh:mm";
        case 37: return "#,##0 ;(#,##0)";
        case 38: return "#,##0 ;[Red](#,##0)";
        case 39: return "#,##0.00;(#,##0.00)";
        case 40: return "#,##0.00;[Red](#,##0.00)";
        case 45: return "mm:ss";
        case 46: return "[h]:mm:ss";
        case 47: return "mm:ss.0";
        case 49: return "@";
        default: return "General";
    }
}

NumberFormat::NumberFormat(std::string_view code) {
    for (const std::string& s : split_sections(code)) sections_.emplace_back(s);
}
NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

std::size_t NumberFormat::memory() const {
    std::size_t bytes = sizeof(*this) + sections_.capacity() * sizeof(Section);
    for (const Section& s : sections_) {
        bytes += s.before.capacity() + s.after.capacity() + s.before_trimmed.capacity() + s.after_trimmed.capacity() +
                 s.literal_trimmed.capacity() + s.tokens.capacity() * sizeof(TimeToken);
        for (const TimeToken& t : s.tokens) bytes += t.text.capacity() + t.other.capacity();
    }
    return bytes;
}

std::string NumberFormat::format(double value, bool german_default, bool date1904) const {
    if (!std::isfinite(value)) return general(value, false);
    const Section* section = &sections_[0];
    bool minus = value < 0;
    if (value < 0 && sections_.size() >= 2) {
        section = &sections_[1];
        minus = false;  // a negative section writes its own sign
    } else if (value == 0 && sections_.size() >= 3) {
        section = &sections_[2];
    }
    value = std::fabs(value);
    if (section->kind == Section::Kind::date_time)
        return section->format_date_time(minus ? -value : value, german_default || section->code_german, date1904);
    return section->format_number(value, minus, german_default);
}

bool NumberFormat::shows_date_or_time() const { return sections_[0].kind == Section::Kind::date_time; }

std::optional<double> iso_to_serial(std::string_view iso) {
    const auto number = [&](std::size_t at, std::size_t digits) -> std::optional<long long> {
        if (at + digits > iso.size()) return std::nullopt;
        long long n = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (iso[i] < '0' || iso[i] > '9') return std::nullopt;
            n = n * 10 + (iso[i] - '0');
        }
        return n;
    };
    const auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
    if (!y || !m || !d || iso[4] != '-' || iso[7] != '-' || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
    // Days since 1970-01-01 of a civil date (proleptic Gregorian).
    const long long yy = *y - (*m <= 2);
    const long long era = (yy >= 0 ? yy : yy - 399) / 400;
    const long long yoe = yy - era * 400;
    const long long doy = (153 * (*m > 2 ? *m - 3 : *m + 9) + 2) / 5 + *d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long long serial = era * 146097 + doe - 719468 + 25569;
    if (serial < 61) --serial;  // before the 29 February 1900 that the 1900 system counts
    if (serial < 1 || serial >= static_cast<long long>(kDaysEnd)) return std::nullopt;
    double time = 0;
    if (iso.size() > 10) {
        const auto h = number(11, 2), min = number(14, 2);
        if (iso[10] != 'T' || !h || !min || iso[13] != ':' || *h > 23 || *min > 59) return std::nullopt;
        double seconds = 0;
        if (iso.size() > 16 && iso[16] == ':') {
            char* end = nullptr;
            const std::string rest(iso.substr(17));
            seconds = std::strtod(rest.c_str(), &end);
            if (end == rest.c_str() || !(seconds >= 0 && seconds < 60)) return std::nullopt;
        }
        time = (static_cast<double>(*h * 3600 + *min * 60) + seconds) / 86400.0;
    }
    return static_cast<double>(serial) + time;
}

std::string format_spreadsheet_number(double value, std::string_view format_code) {
    return NumberFormat(format_code).format(value);
}

std::string format_spreadsheet_number(double value, std::string_view format_code, bool german_default) {
    return NumberFormat(format_code).format(value, german_default);
}

}  // namespace vellora
