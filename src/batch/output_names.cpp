// File names from table data: what makes them unsafe, and how a series export keeps its files in
// the folder the user chose.
#include "batch/output_names.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "common/error.h"
#include "common/utf8.h"
#include "file/layout_file.h"

namespace vellora {

namespace {

// Turns a name pattern into a folder, judges the filled names of a series, and writes the bytes of
// one row. Trouble with a single row's name comes back as a text, so the other rows can go on,
// while trouble with the pattern or between rows throws Error. The two checks over the list of
// names need it complete and must run before the first write, because their messages promise that
// nothing was written.
bool is_misleading(char32_t c) {
    if (c > 0xFFFF) {
        // Outside the BMP the format characters are a few tag and shorthand blocks.
        return (c >= 0xE0000 && c <= 0xE007F) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
               c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F);
    }
    const QChar::Category cat = QChar(static_cast<char16_t>(c)).category();
    return cat == QChar::Other_Format || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

// The name as those file systems compare it: composed (NFC) and case-folded.
std::string comparison_key(const std::string& path) {
    // Case folding can leave text that is no longer composed, hence the second NFC pass. "Ä" as
    // one character and as "A" plus a combining diaeresis both end as "ä".
    return QString::fromStdString(path)
        .normalized(QString::NormalizationForm_C)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_C)
        .toStdString();
}

// "Zeile 1 und Zeile 3", "Zeile 1, Zeile 2 und Zeile 5"; past ten rows the rest is counted.
std::string rows_text(const std::vector<std::size_t>& rows) {
    constexpr std::size_t kShown = 10;
    const std::size_t shown = rows.size() > kShown ? kShown : rows.size();
    std::string out;
    for (std::size_t i = 0; i < shown; ++i) {
        // "und" joins the last row only when the list is complete. With 12 rows, ten are parted by
        // commas and " und 2 weitere Zeilen" follows.
        if (i > 0) out += i + 1 == shown && shown == rows.size() ? " und " : ", ";
        out += "Zeile " + std::to_string(rows[i] + 1);
    }
    if (shown < rows.size())
        out += " und " + std::to_string(rows.size() - shown) +
               (rows.size() - shown == 1 ? " weitere Zeile" : " weitere Zeilen");
    return out;
}

std::string without_blanks(std::string_view s) {
    std::string out;
    for (char32_t c : utf8_to_u32(s))
        if (!is_unicode_space(c)) out += u32_to_utf8(std::u32string_view(&c, 1));
    return out;
}

}  // namespace

// The result keeps its last slash, so a file name can be appended directly: "out/{Zeile}.png"
// gives "out/". Without a slash it is empty.
std::string pattern_folder(const std::string& pattern) {
    const std::size_t slash = pattern.rfind('/');
    std::string folder;
    if (slash == std::string::npos) return folder;
    for (const TemplatePart& part : parse_template(std::string_view(pattern).substr(0, slash + 1))) {
        if (part.is_field)
            throw Error("Felder sind nur im Dateinamen möglich, nicht im Ordner: " + in_quotes(pattern) + ".");
        folder += part.text;
    }
    return folder;
}

std::string without_format_characters(std::string_view name) {
    std::u32string text = utf8_to_u32(name);
    bool changed = false;
    for (char32_t& c : text)
        if (c >= 0x80 && is_misleading(c)) {
            c = U'_';
            changed = true;
        }
    return changed ? u32_to_utf8(text) : std::string(name);
}

// `literal` is the name with its fields left empty. For "Etikett {Name}.png" it is "Etikett .png",
// and a row whose Name is empty or only blanks matches it once blanks are removed. Patterns
// without fields skip this test, since their name would always match.
std::optional<std::string> file_name_problem(const std::string& name, std::string_view name_pattern,
                                             std::string_view literal) {
    // Must come first: front() and back() below need a name that is not empty.
    if (name.empty()) return "Der Dateiname ist leer.";
    if (name == "." || name == "..") return "Der Dateiname " + in_quotes(name) + " ist nicht möglich.";
    const std::vector<TemplatePart> parts = parse_template(name_pattern);
    const bool has_field = std::any_of(parts.begin(), parts.end(), [](const TemplatePart& p) { return p.is_field; });
    if (has_field && without_blanks(name) == without_blanks(literal))
        return "Die Felder des Dateinamens sind in dieser Zeile leer; der Name wäre " + in_quotes(name) + ".";
    // A leading dot passes only when the pattern itself starts with one, so a row's value cannot
    // hide the file.
    if (name.front() == '.' && (name_pattern.empty() || name_pattern.front() != '.'))
        return "Der Dateiname " + in_quotes(name) + " beginnt mit einem Punkt; die Datei wäre versteckt.";
    if (name.back() == '.' || name.back() == ' ')
        return "Der Dateiname " + in_quotes(name) +
               " endet mit einem Punkt oder Leerzeichen; viele Dateisysteme lassen das nicht zu.";
    return std::nullopt;
}

void check_duplicate_names(const std::vector<RowName>& names) {
    std::map<std::string, std::vector<std::size_t>> by_key;
    // Rows already refused have no path and cannot collide.
    for (std::size_t r = 0; r < names.size(); ++r)
        if (names[r].path) by_key[comparison_key(*names[r].path)].push_back(r);
    std::vector<std::vector<std::size_t>> groups;
    for (auto& [key, rows] : by_key)
        if (rows.size() > 1) groups.push_back(std::move(rows));
    if (groups.empty()) return;
    // The map orders groups by key. Sorting puts them by their first row, as each group holds
    // ascending indices and no row is in two groups.
    std::sort(groups.begin(), groups.end());
    // A few groups in full; a table of thousands of equal names must not make a huge message.
    constexpr std::size_t kShown = 10;
    std::string text;
    for (std::size_t g = 0; g < groups.size() && g < kShown; ++g) {
        const std::vector<std::size_t>& rows = groups[g];
        // A set, so equal paths are shown once. More than one spelling means the names differ only
        // in case or Unicode form, which the message then explains.
        std::set<std::string> spellings;
        for (std::size_t r : rows) spellings.insert(*names[r].path);
        std::string files;
        for (const std::string& s : spellings) files += (files.empty() ? "" : " / ") + in_quotes(s);
        text += (text.empty() ? "" : "\n") + rows_text(rows) + " ergäben dieselbe Datei " + files +
                (spellings.size() > 1 ? " (Groß- und Kleinschreibung oder Unicode-Form gelten als gleich)" : "") + ";";
    }
    if (groups.size() > kShown)
        text += "\n… und " + std::to_string(groups.size() - kShown) +
                (groups.size() - kShown == 1 ? " weitere Gruppe;" : " weitere Gruppen;");
    throw Error(text + " es wurde nichts geschrieben.");
}

void check_inputs_kept(const std::vector<RowName>& names, const std::vector<std::string>& inputs) {
    for (std::size_t r = 0; r < names.size(); ++r) {
        if (!names[r].path) continue;
        for (const std::string& input : inputs) {
            // The same file by another name too: a link, a second hard link, another case on vfat.
            std::error_code ec;
            // With `ec`, a path that does not exist yet gives false instead of an exception, which
            // is the normal case for a new file. Empty inputs are skipped.
            if (!input.empty() && std::filesystem::equivalent(*names[r].path, input, ec))
                throw Error("Zeile " + std::to_string(r + 1) + " ergäbe die Datei " + in_quotes(*names[r].path) +
                            ", aus der gelesen wird (" + in_quotes(input) + "); es wurde nichts geschrieben.");
        }
    }
}

std::optional<std::string> link_refusal(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing is refused too. A
    // path that does not exist passes.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
        return "Die Datei " + in_quotes(path) +
               " ist ein symbolischer Verweis; er wird nicht überschrieben, weil sein Ziel außerhalb des Ordners "
               "liegen kann.";
    return std::nullopt;
}

void write_row_file(const std::string& path, std::string_view bytes) {
    // Checked again because a link may have appeared since the names were built. In export_rows
    // the Error becomes this row's failure.
    if (const auto refusal = link_refusal(path)) throw Error(*refusal);
    // The sync is left to batch_export, which does it once after the last row.
    write_file_atomically(path, bytes, Durability::caller_syncs);
}

}  // namespace vellora
