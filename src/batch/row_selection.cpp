// Row selections such as "1-20, 25, 30-".
#include "batch/row_selection.h"

#include <charconv>
#include <optional>

#include "common/error.h"

namespace vellora {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Accepts digits with blanks around them and nothing else: " 12 " gives 12, while "12a", "-3", an
// empty text or a number too large for size_t gives none.
std::optional<std::size_t> parse_count(std::string_view s) {
    s = trimmed(s);
    std::size_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::vector<std::size_t> parse_row_selection(std::string_view text, std::size_t row_count) {
    if (trimmed(text).empty()) return every_row(row_count);
    // Index 0 stays unused so that row numbers index directly. Marking rows instead of collecting
    // them makes the result ascending and free of repeats: "3, 1-3" gives 1, 2, 3.
    std::vector<bool> chosen(row_count + 1, false);
    std::size_t start = 0;
    // A missing comma counts as one at the end of the text, so after the last part start is
    // text.size() + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view part = trimmed(text.substr(start, comma - start));
        start = comma + 1;
        if (part.empty()) continue;  // "1-5, " while typing
        const std::size_t dash = part.find('-');
        std::optional<std::size_t> first, last;
        if (dash == std::string_view::npos) {
            first = last = parse_count(part);
        } else {
            // Only the first dash splits: "1-2-3" leaves "2-3" as the end, which is no number and
            // is refused below.
            const std::string_view a = trimmed(part.substr(0, dash)), b = trimmed(part.substr(dash + 1));
            first = a.empty() ? std::optional<std::size_t>(1) : parse_count(a);
            last = b.empty() ? std::optional<std::size_t>(row_count) : parse_count(b);
            // Both defaults together would make a lone "-" mean the whole table; it is refused
            // instead.
            if (a.empty() && b.empty()) first.reset();
        }
        if (!first || !last || *first < 1 || *last < *first)
            throw Error("Ungültige Zeilenangabe \"" + std::string(part) +
                        "\": erwartet wird VON-BIS, zum Beispiel 5-20");
        // Must come before the marking loop, which writes to chosen without a bounds check.
        if (*last > row_count)
            throw Error("Die Tabelle hat nur " + std::to_string(row_count) + (row_count == 1 ? " Zeile" : " Zeilen") +
                        ", angegeben ist \"" + std::string(part) + "\"");
        for (std::size_t r = *first; r <= *last; ++r) chosen[r] = true;
    }
    std::vector<std::size_t> rows;
    for (std::size_t r = 1; r <= row_count; ++r)
        if (chosen[r]) rows.push_back(r);
    return rows;
}

// Each run of consecutive numbers becomes one part: 1, 2, 3, 7 gives "1-3, 7", and 4, 5 gives
// "4-5".
std::string format_row_selection(const std::vector<std::size_t>& rows) {
    std::string out;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(rows[i]);
        if (j > i) out += "-" + std::to_string(rows[j]);
        i = j + 1;
    }
    return out;
}

std::vector<std::size_t> every_row(std::size_t row_count) {
    std::vector<std::size_t> rows(row_count);
    for (std::size_t r = 0; r < row_count; ++r) rows[r] = r + 1;
    return rows;
}

}  // namespace vellora
