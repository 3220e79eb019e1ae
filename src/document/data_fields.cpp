// Filling the data fields of a layout from one row of a table.
#include "document/data_fields.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/error.h"
#include "common/local_time.h"
#include "common/utf8.h"
#include "document/barcode_filter.h"

namespace vellora {

namespace {

// Working byte by byte is sound for this first pass, because in UTF-8 a byte below 0x80 is always
// a character of its own.
std::string file_name_safe(std::string value) {
    for (char& c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    // C1 controls (U+0080..U+009F, two bytes in UTF-8) are control characters too.
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The second byte decides: C2 85 is a control character and becomes one "_", while C2 A0
        // (a no-break space) is kept. The length test comes first so that a C2 at the very end is
        // just copied.
        if (static_cast<unsigned char>(value[i]) == 0xC2 && i + 1 < value.size() &&
            static_cast<unsigned char>(value[i + 1]) >= 0x80 && static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
            out.push_back('_');
            ++i;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

// The first few names; a table of a thousand columns must not make a message of many kilobytes.
std::string columns_list(const Table& table) {
    constexpr std::size_t kShown = 10;
    std::string out;
    for (std::size_t i = 0; i < table.columns.size() && i < kShown; ++i)
        out += (out.empty() ? "" : ", ") + in_quotes(table.columns[i]);
    // With 13 columns the message shows ten names and then "und 3 weitere".
    if (table.columns.size() > kShown) out += " … und " + std::to_string(table.columns.size() - kShown) + " weitere";
    return out;
}

[[noreturn]] void throw_unknown(const std::string& name, const Table& table) {
    throw Error("Das Feld {" + name + "} gibt es in der Tabelle nicht. Vorhandene Spalten: " + columns_list(table) +
                "; eingebaut: {" + FIELD_ROW + "}, {" + FIELD_DATE + "}.");
}

// "{Datum:JJJJ-MM-TT}": the date in a form of the user's choice.
constexpr std::string_view DATE_FORMAT_PREFIX = "Datum:";

// rfind with position 0 can match only at the start, which makes this a prefix test. Plain "Datum"
// has no colon and does not match.
bool is_formatted_date(std::string_view name) { return name.rfind(DATE_FORMAT_PREFIX, 0) == 0; }

bool is_builtin(std::string_view name) { return name == FIELD_ROW || name == FIELD_DATE || is_formatted_date(name); }

// The pieces a date format is made of; the longest match first, so JJJJ is not read as JJ JJ.
constexpr std::string_view DATE_TOKENS[] = {"JJJJ", "JJ", "TT", "MM", "hh", "mm"};

// Runs both from check_fields, before any row is filled, and from formatted_date, so a format of
// literals only, such as "Tag", is refused on either path.
void check_date_format(std::string_view format) {
    bool any = false;
    for (std::string_view token : DATE_TOKENS) any |= format.find(token) != std::string_view::npos;
    if (!any)
        throw Error("Das Datumsformat " + in_quotes(std::string(format)) +
                    " enthält keines von TT, MM, JJJJ, JJ, hh, mm (zum Beispiel {Datum:JJJJ-MM-TT}).");
}

// Expects 0 to 99 and pads with a zero: 7 gives "07".
std::string two_digits(int v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// The moment a run fills in: its `when` (now when 0), with the day of `date` where that is given
// as TT.MM.JJJJ, so a run with a fixed {Datum} gives the same day in every form.
std::tm fill_moment(const RowFill& fill) {
    std::tm t = local_time(fill.when != 0 ? fill.when : std::time(nullptr));
    int day = 0, month = 0, year = 0;
    // `rest` has to stay unread: "05.03.2024" fills five values, while any character after the
    // year makes it six and the date is then ignored.
    char dot1 = 0, dot2 = 0, rest = 0;
    if (!fill.date.empty() &&
        std::sscanf(fill.date.c_str(), "%2d%c%2d%c%4d%c", &day, &dot1, &month, &dot2, &year, &rest) == 5 &&
        dot1 == '.' && dot2 == '.') {
        // tm counts months from 0 and years from 1900, so 05.03.2024 is stored as 5, 2 and 124.
        // Hour and minute stay those of the moment.
        t.tm_mday = day;
        t.tm_mon = month - 1;
        t.tm_year = year - 1900;
    }
    return t;
}

std::string formatted_date(std::string_view format, const RowFill& fill) {
    check_date_format(format);
    const std::tm t = fill_moment(fill);
    std::string out;
    // Walks the format from left to right, taking a token where one starts and a single byte
    // otherwise. "TT.MM.JJ" on 5 March 2024 gives "05.03.24".
    for (std::size_t i = 0; i < format.size();) {
        std::string_view token;
        for (std::string_view candidate : DATE_TOKENS)
            if (format.substr(i, candidate.size()) == candidate) {
                token = candidate;
                break;
            }
        if (token.empty()) {
            // Copying byte by byte keeps multi-byte characters whole, since the tokens are pure
            // ASCII and cannot match inside one.
            out.push_back(format[i++]);
            continue;
        }
        i += token.size();
        if (token == "JJJJ") out += std::to_string(t.tm_year + 1900);
        else if (token == "JJ") out += two_digits((t.tm_year + 1900) % 100);
        else if (token == "TT") out += two_digits(t.tm_mday);
        else if (token == "MM") out += two_digits(t.tm_mon + 1);
        else if (token == "hh") out += two_digits(t.tm_hour);
        else out += two_digits(t.tm_min);
    }
    return out;
}

// Names the object in a template's syntax error. Everything but text and QR code reads as
// "Barcode", which holds because template_keys gives keys to these three kinds only.
std::string object_label(const Record& rec) {
    return (read_kind(rec) == ObjectKind::text ? "Text"
            : read_kind(rec) == ObjectKind::qr ? "QR-Code"
                                               : "Barcode") +
           std::string(" ") + read_text(rec, "id", "");
}

}  // namespace

// A single pass gathers literal characters in `literal` and moves them into a part whenever a
// field begins or the text ends. "a{{b{Name}" gives the literal "a{b" and the field "Name".
std::vector<TemplatePart> parse_template(std::string_view text) {
    std::vector<TemplatePart> parts;
    std::string literal;
    auto flush = [&] {
        // Empty literals are dropped, so two adjacent fields "{A}{B}" give exactly two parts.
        if (!literal.empty()) parts.push_back({false, std::move(literal)});
        // A moved-from string has unspecified contents, so it is cleared before it is used again.
        literal.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Doubled braces must be tested before a single "{", or "{{" would be read as the start of
        // a field.
        if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
            literal.push_back('{');
            ++i;
        } else if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
            literal.push_back('}');
            ++i;
        } else if (c == '{') {
            // Looks for either brace: meeting another "{" before the "}" means the field was never
            // closed, as in "{A{B}".
            const std::size_t end = text.find_first_of("{}", i + 1);
            if (end == std::string_view::npos || text[end] == '{')
                throw Error("Nach „" + std::string(text.substr(i, std::min<std::size_t>(20, text.size() - i))) +
                            "“ fehlt die schließende Klammer „}“ (eine Klammer selbst schreibt man „{{“).");
            // Trimming makes "{ Name }" and "{Name}" the same field, also for the lookup of the
            // column.
            const std::string name = strip_unicode(text.substr(i + 1, end - i - 1));
            if (name.empty()) throw Error("Ein Feld „{}“ hat keinen Namen.");
            flush();
            parts.push_back({true, name});
            // Lands on the closing brace; the loop's own increment then steps past it.
            i = end;
        } else {
            literal.push_back(c);
        }
    }
    flush();
    return parts;
}

std::string today_date() {
    const std::time_t now = std::time(nullptr);
    const std::tm local = local_time(now);
    // TT.MM.JJJJ needs ten characters and the terminator.
    char buf[16];
    std::strftime(buf, sizeof buf, "%d.%m.%Y", &local);
    return buf;
}

namespace {

// The parts of a parsed template with their values; needs a table.
std::string fill_parts(const std::vector<TemplatePart>& parts, const RowFill& fill) {
    // Both callers return early when there is no table, so the pointer is set here.
    const Table& table = *fill.table;
    std::string out;
    for (const TemplatePart& part : parts) {
        if (!part.is_field) {
            out += part.text;
            continue;
        }
        std::string value;
        // The order of these branches is what lets a column named like a built-in field win, so
        // the column lookup has to stay first.
        if (const auto column = table.column_index(part.text)) {
            // A row index past the end of the table gives an empty value instead of an error.
            value = fill.row < table.rows.size() ? table.rows[fill.row][*column] : std::string();
        } else if (part.text == FIELD_ROW) {
            // Row index 6 with row_digits 3 gives "007". Padding only ever lengthens: index 1233
            // stays "1234".
            value = std::to_string(fill.row + 1);
            if (static_cast<int>(value.size()) < fill.row_digits)
                value.insert(0, static_cast<std::size_t>(fill.row_digits) - value.size(), '0');
        } else if (part.text == FIELD_DATE) {
            // A given date is used exactly as it was passed, whatever its form; only without one
            // is the day taken from `when` or the clock.
            value = fill.date.empty() ? formatted_date("TT.MM.JJJJ", fill) : fill.date;
        } else if (is_formatted_date(part.text)) {
            // Only the part after "Datum:" is the format.
            value = formatted_date(std::string_view(part.text).substr(DATE_FORMAT_PREFIX.size()), fill);
        } else {
            // Reached when check_fields was not run first, or ran against a table with other
            // columns.
            throw_unknown(part.text, table);
        }
        // Only field values are cleaned. Literal parts were appended above as they are, so a "/"
        // typed in the template itself remains.
        out += fill.for_file_name ? file_name_safe(std::move(value)) : value;
    }
    return out;
}

}  // namespace

std::string fill_template(std::string_view text, const RowFill& fill) {
    // Returns before parsing, so without a table "{{" stays doubled and a syntax error is not
    // reported.
    if (!fill.table) return std::string(text);
    return fill_parts(parse_template(text), fill);
}

// The views point at string literals and stay valid after the call. record_fields and fill_record
// both go through this list, so a key added here is checked and filled alike.
std::vector<std::string_view> template_keys(const Record& rec) {
    switch (read_kind(rec)) {
        case ObjectKind::text: return {"text"};
        case ObjectKind::qr:
        case ObjectKind::barcode: return {"content"};
        default: return {};
    }
}

std::vector<std::string> record_fields(const Record& rec) {
    std::vector<std::string> names;
    for (std::string_view key : template_keys(rec)) {
        // A value that is no text (a number in a hand-written file) holds no fields.
        const auto it = rec.find(key);
        if (it == rec.end() || !it->is_string()) continue;
        std::vector<TemplatePart> parts;
        try {
            parts = parse_template(it->get_ref<const std::string&>());
        } catch (const Error& e) {
            // The parser does not know which object the text belongs to, so its message gets the
            // label in front here.
            throw Error(object_label(rec) + ": " + e.what());
        }
        for (const TemplatePart& p : parts)
            if (p.is_field && std::find(names.begin(), names.end(), p.text) == names.end()) names.push_back(p.text);
    }
    return names;
}

// Merges the lists of the records with a linear search, which keeps the order of first appearance
// that a set would lose.
std::vector<std::string> document_fields(const Document& doc) {
    std::vector<std::string> names;
    for (const Record& rec : doc.objects)
        for (std::string& n : record_fields(rec))
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
    return names;
}

void check_fields(const Document& doc, const Table& table) {
    for (const std::string& name : document_fields(doc)) {
        // Columns are asked first, as in fill_parts, so a column literally named "Datum:x" passes
        // without a check of its format.
        if (table.column_index(name)) continue;
        if (!is_builtin(name)) throw_unknown(name, table);
        // is_builtin looks only at the prefix, so "{Datum:xyz}" gets this far and is refused here
        // for having no token.
        if (is_formatted_date(name)) check_date_format(std::string_view(name).substr(DATE_FORMAT_PREFIX.size()));
    }
}

Record fill_record(const Record& rec, const RowFill& fill) {
    Record out = rec;
    if (!fill.table) return out;
    for (std::string_view key : template_keys(rec)) {
        const auto it = out.find(key);
        if (it == out.end() || !it->is_string()) continue;
        // Refers into `out`, not into a copy. The parts own their strings, so the assignment at
        // the end of the loop may overwrite it.
        const std::string& text = it->get_ref<const std::string&>();
        const std::vector<TemplatePart> parts = parse_template(text);
        const bool has_field =
            std::any_of(parts.begin(), parts.end(), [](const TemplatePart& p) { return p.is_field; });
        // Escapes are resolved even where no field is, as the braces then read the same everywhere.
        std::string filled = fill_parts(parts, fill);
        // Content that came from the table is treated as typed; what was typed already passed.
        if (has_field && read_kind(rec) == ObjectKind::barcode)
            filled = barcode_content_filter(read_barcode_type(rec, NameCase::any), filled);
        *it = std::move(filled);
    }
    return out;
}

// Filling changes only the template keys of a record, so the copied order and selection still fit
// the new objects.
Document fill_document(const Document& doc, const RowFill& fill) {
    Document out;
    out.object_order = doc.object_order;
    out.selected_object_id = doc.selected_object_id;
    out.objects.reserve(doc.objects.size());
    for (const Record& rec : doc.objects) out.objects.push_back(fill_record(rec, fill));
    return out;
}

}  // namespace vellora
