// XLSX and ODS: zipped XML. The first sheet, with the text each cell shows.
#include <zip.h>

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "table/number_format.h"
#include "table/table.h"

namespace vellora {

namespace {

using Cells = std::vector<std::vector<std::string>>;

const char* kNoTable = "Die Datei ist keine Tabelle (erwartet: CSV, XLSX oder ODS).";

class Zip {
public:
    explicit Zip(std::string_view bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source) archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (source && !archive_) zip_source_free(source);
        zip_error_fini(&error);
        if (!archive_) throw Error(kNoTable);
    }
    ~Zip() { zip_discard(archive_); }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    bool has(const std::string& name) const { return zip_name_locate(archive_, name.c_str(), 0) >= 0; }

    // The unpacked part, or none when the archive has no such name. The bound is checked on
    // what is really unpacked, not on the size the archive claims.
    std::optional<std::string> read(const std::string& name) const {
        const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
        if (index < 0) return std::nullopt;
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (!file) throw Error("Der Teil „" + name + "“ der Datei kann nicht entpackt werden.");
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> hold(file, zip_fclose);
        std::string out;
        char buf[1 << 16];
        for (;;) {
            const zip_int64_t n = zip_fread(file, buf, sizeof buf);
            if (n < 0) throw Error("Der Teil „" + name + "“ der Datei ist beschädigt.");
            if (n == 0) break;
            if (out.size() + static_cast<std::uint64_t>(n) > MAX_TABLE_XML_BYTES)
                throw Error("Die Tabelle ist entpackt größer als " + std::to_string(MAX_TABLE_XML_BYTES >> 20) +
                            " MB.");
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    zip_t* archive_ = nullptr;
};

std::string to_std(QStringView s) { return s.toString().toStdString(); }

void check_xml(const QXmlStreamReader& xml, const std::string& part) {
    if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        throw Error("Der Teil „" + part + "“ der Datei ist kein gültiges XML: " + xml.errorString().toStdString() +
                    ".");
    if (xml.hasError()) throw Error("Der Teil „" + part + "“ der Datei ist unvollständig.");
}

// Cells of one row as they come: a repeated or skipped column only costs something once a cell
// with text follows it, so the thousands of empty cells spreadsheets write cost nothing.
struct RowBuilder {
    std::vector<std::string> cells;
    void put(std::size_t column, std::string text) {
        if (text.empty()) return;
        if (column >= MAX_TABLE_COLUMNS * 2)
            throw Error("Die Tabelle hat mehr als " + std::to_string(MAX_TABLE_COLUMNS) + " Spalten.");
        if (cells.size() <= column) cells.resize(column + 1);
        cells[column] = std::move(text);
    }
};

void add_row(Cells& rows, std::vector<std::string> row, std::size_t times = 1) {
    if (row.empty()) return;  // all empty: dropped anyway
    for (std::size_t i = 0; i < times; ++i) {
        if (rows.size() > MAX_TABLE_ROWS)
            throw Error("Die Tabelle hat mehr als " + std::to_string(MAX_TABLE_ROWS) + " Zeilen.");
        rows.push_back(row);
    }
}

// ---- XLSX ------------------------------------------------------------------------------------

std::string join_part(const std::string& base_dir, const std::string& target) {
    if (!target.empty() && target[0] == '/') return target.substr(1);
    std::string path = base_dir + target;
    // "../" in a target steps out of the base folder of the zip, never out of the zip.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string p = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (p == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!p.empty() && p != ".") {
            parts.push_back(p);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Relationship id -> target (and type -> target) of a .rels part.
struct Rels {
    std::map<std::string, std::string> by_id;
    std::map<std::string, std::string> by_type_suffix;
};

Rels read_rels(const Zip& zip, const std::string& part, const std::string& base_dir) {
    Rels rels;
    const std::optional<std::string> text = zip.read(part);
    if (!text) return rels;
    QXmlStreamReader xml(QByteArray::fromRawData(text->data(), static_cast<qsizetype>(text->size())));
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != u"Relationship") continue;
        const std::string target = join_part(base_dir, to_std(xml.attributes().value("Target")));
        const std::string type = to_std(xml.attributes().value("Type"));
        rels.by_id[to_std(xml.attributes().value("Id"))] = target;
        const std::size_t slash = type.rfind('/');
        rels.by_type_suffix[slash == std::string::npos ? type : type.substr(slash + 1)] = target;
    }
    check_xml(xml, part);
    return rels;
}

// The text of an <si> or <is>: every <t> in it, phonetic runs (<rPh>) left out.
std::string read_string_item(QXmlStreamReader& xml) {
    std::string out;
    int phonetic = 0;
    const QString end_name = xml.name().toString();
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"rPh") ++phonetic;
            else if (xml.name() == u"t" && phonetic == 0) out += xml.readElementText().toStdString();
        } else if (xml.isEndElement()) {
            if (xml.name() == u"rPh") --phonetic;
            else if (xml.name() == end_name) break;
        }
    }
    return out;
}

std::vector<std::string> read_shared_strings(const Zip& zip, const std::string& part) {
    std::vector<std::string> strings;
    const std::optional<std::string> text = zip.read(part);
    if (!text) return strings;
    QXmlStreamReader xml(QByteArray::fromRawData(text->data(), static_cast<qsizetype>(text->size())));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"si") strings.push_back(read_string_item(xml));
    }
    check_xml(xml, part);
    return strings;
}

// The format code of each cell style (the s attribute indexes cellXfs).
std::vector<std::string> read_cell_formats(const Zip& zip, const std::string& part) {
    std::vector<std::string> formats;
    const std::optional<std::string> text = zip.read(part);
    if (!text) return formats;
    std::map<int, std::string> custom;
    QXmlStreamReader xml(QByteArray::fromRawData(text->data(), static_cast<qsizetype>(text->size())));
    bool in_cell_xfs = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"numFmt")
                custom[xml.attributes().value("numFmtId").toInt()] = to_std(xml.attributes().value("formatCode"));
            else if (xml.name() == u"cellXfs") in_cell_xfs = true;
            else if (xml.name() == u"xf" && in_cell_xfs) {
                const int id = xml.attributes().value("numFmtId").toInt();
                const auto it = custom.find(id);
                formats.push_back(it != custom.end() ? it->second : builtin_number_format(id));
            }
        } else if (xml.isEndElement() && xml.name() == u"cellXfs") {
            in_cell_xfs = false;
        }
    }
    check_xml(xml, part);
    return formats;
}

// "BC12" -> column 54 (0-based); none without letters.
std::optional<std::size_t> column_of(QStringView ref) {
    std::size_t col = 0;
    qsizetype i = 0;
    for (; i < ref.size() && ref[i].isLetter(); ++i) {
        const char16_t c = ref[i].toUpper().unicode();
        if (c < u'A' || c > u'Z') return std::nullopt;
        col = col * 26 + (c - u'A' + 1);
        if (col > MAX_TABLE_COLUMNS * 4) return MAX_TABLE_COLUMNS * 4;
    }
    if (i == 0) return std::nullopt;
    return col - 1;
}

std::string iso_date_to_german(const std::string& iso) {
    // "2024-03-01" or "2024-03-01T10:00:00"
    if (iso.size() >= 10 && iso[4] == '-' && iso[7] == '-')
        return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
    return iso;
}

bool file_says_german(const Zip& zip) {
    const std::optional<std::string> core = zip.read("docProps/core.xml");
    if (!core) return false;
    QXmlStreamReader xml(QByteArray::fromRawData(core->data(), static_cast<qsizetype>(core->size())));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"language") {
            const QString lang = xml.readElementText().trimmed().toLower();
            return lang == u"de" || lang.startsWith(u"de-de") || lang.startsWith(u"de-at") || lang.startsWith(u"de-lu");
        }
    }
    return false;
}

Cells read_xlsx(const Zip& zip) {
    const Rels workbook_rels = read_rels(zip, "xl/_rels/workbook.xml.rels", "xl/");
    std::string sheet_part = "xl/worksheets/sheet1.xml";
    if (const std::optional<std::string> workbook = zip.read("xl/workbook.xml")) {
        QXmlStreamReader xml(QByteArray::fromRawData(workbook->data(), static_cast<qsizetype>(workbook->size())));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"sheet") {
                // r:id in whatever prefix the relationship namespace got.
                for (const QXmlStreamAttribute& a : xml.attributes())
                    if (a.name() == u"id") {
                        const auto it = workbook_rels.by_id.find(to_std(a.value()));
                        if (it != workbook_rels.by_id.end()) sheet_part = it->second;
                    }
                break;
            }
        }
        check_xml(xml, "xl/workbook.xml");
    }
    const auto rel = [&](const char* type, const char* fallback) {
        const auto it = workbook_rels.by_type_suffix.find(type);
        return it != workbook_rels.by_type_suffix.end() ? it->second : std::string(fallback);
    };
    const std::vector<std::string> strings = read_shared_strings(zip, rel("sharedStrings", "xl/sharedStrings.xml"));
    const std::vector<std::string> formats = read_cell_formats(zip, rel("styles", "xl/styles.xml"));
    const bool german = file_says_german(zip);

    const std::optional<std::string> sheet = zip.read(sheet_part);
    if (!sheet) throw Error("Die Arbeitsmappe hat kein erstes Tabellenblatt.");
    QXmlStreamReader xml(QByteArray::fromRawData(sheet->data(), static_cast<qsizetype>(sheet->size())));
    Cells rows;
    std::size_t next_row = 1;  // 1-based, as the r attribute counts
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != u"row") continue;
        std::size_t r = xml.attributes().value("r").toULongLong();
        if (r == 0) r = next_row;
        // Rows left out of the file are empty rows: they are dropped like empty rows anyway.
        next_row = r + 1;
        RowBuilder row;
        std::size_t next_col = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == u"row") break;
            if (!xml.isStartElement() || xml.name() != u"c") continue;
            const QXmlStreamAttributes attrs = xml.attributes();
            const std::size_t col = column_of(attrs.value("r")).value_or(next_col);
            next_col = col + 1;
            const QString type = attrs.value("t").toString();
            const std::size_t style = attrs.value("s").toULongLong();
            std::string value;
            bool has_value = false;
            std::string inline_text;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isEndElement() && xml.name() == u"c") break;
                if (!xml.isStartElement()) continue;
                if (xml.name() == u"v") {
                    value = xml.readElementText().toStdString();
                    has_value = true;
                } else if (xml.name() == u"is") {
                    inline_text = read_string_item(xml);
                } else if (xml.name() == u"f") {
                    xml.skipCurrentElement();
                }
            }
            std::string shown;
            if (type == u"inlineStr") {
                shown = inline_text;
            } else if (!has_value) {
                shown.clear();
            } else if (type == u"s") {
                const std::size_t i = std::strtoull(value.c_str(), nullptr, 10);
                if (i >= strings.size()) throw Error("Eine Zelle verweist auf einen Text, den die Datei nicht hat.");
                shown = strings[i];
            } else if (type == u"str" || type == u"e") {
                shown = value;
            } else if (type == u"b") {
                shown = value == "1" ? "WAHR" : "FALSCH";
            } else if (type == u"d") {
                shown = iso_date_to_german(value);
            } else {
                char* end = nullptr;
                const double number = std::strtod(value.c_str(), &end);
                if (end == value.c_str()) shown = value;
                else
                    shown =
                        format_spreadsheet_number(number, style < formats.size() ? formats[style] : "General", german);
            }
            row.put(col, std::move(shown));
        }
        // Keep the sheet's row numbers: a gap is empty rows, dropped with the others.
        add_row(rows, std::move(row.cells));
    }
    check_xml(xml, sheet_part);
    return rows;
}

// ---- ODS -------------------------------------------------------------------------------------

// The paragraph text of a cell, as shown: spaces, tabs and line breaks as the elements say.
void read_ods_text(QXmlStreamReader& xml, std::string& out) {
    const QString end_name = xml.name().toString();
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters()) {
            out += xml.text().toString().toStdString();
        } else if (xml.isStartElement()) {
            if (xml.name() == u"s") {
                const int n =
                    std::max(1, xml.attributes().value("urn:oasis:names:tc:opendocument:xmlns:text:1.0", "c").toInt());
                out.append(static_cast<std::size_t>(std::min(n, 1000)), ' ');
            } else if (xml.name() == u"tab") {
                out.push_back('\t');
            } else if (xml.name() == u"line-break") {
                out.push_back('\n');
            } else if (xml.name() == u"annotation") {
                xml.skipCurrentElement();  // a comment on the cell is not its text
                continue;
            } else {
                read_ods_text(xml, out);  // span, a, ... hold text
                continue;
            }
        } else if (xml.isEndElement() && xml.name() == end_name) {
            return;
        }
    }
}

Cells read_ods(const Zip& zip) {
    const std::optional<std::string> content = zip.read("content.xml");
    if (!content) throw Error(kNoTable);
    static const QString table_ns = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
    static const QString office_ns = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
    QXmlStreamReader xml(QByteArray::fromRawData(content->data(), static_cast<qsizetype>(content->size())));
    Cells rows;
    bool in_first_table = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"table" && xml.namespaceUri() == table_ns) {
            in_first_table = true;
            continue;
        }
        if (xml.isEndElement() && xml.name() == u"table" && in_first_table) break;  // the first sheet only
        if (!in_first_table || !xml.isStartElement() || xml.name() != u"table-row") continue;
        const std::size_t row_times =
            std::max<qulonglong>(1, xml.attributes().value(table_ns, "number-rows-repeated").toULongLong());
        RowBuilder row;
        std::size_t col = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == u"table-row") break;
            if (!xml.isStartElement() || (xml.name() != u"table-cell" && xml.name() != u"covered-table-cell")) continue;
            const QXmlStreamAttributes attrs = xml.attributes();
            const std::size_t times =
                std::max<qulonglong>(1, attrs.value(table_ns, "number-columns-repeated").toULongLong());
            std::string shown;
            bool first_paragraph = true;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isEndElement() && (xml.name() == u"table-cell" || xml.name() == u"covered-table-cell")) break;
                if (!xml.isStartElement()) continue;
                if (xml.name() == u"p") {
                    if (!first_paragraph) shown.push_back('\n');
                    first_paragraph = false;
                    read_ods_text(xml, shown);
                } else if (xml.name() == u"annotation") {
                    xml.skipCurrentElement();
                }
            }
            // A cell written without its shown text (by some generators): its value as it is.
            if (first_paragraph) {
                const QStringView type = attrs.value(office_ns, "value-type");
                if (type == u"float" || type == u"currency" || type == u"percentage")
                    shown = format_spreadsheet_number(attrs.value(office_ns, "value").toDouble(), "General");
                else if (type == u"date") shown = iso_date_to_german(to_std(attrs.value(office_ns, "date-value")));
                else if (type == u"string") shown = to_std(attrs.value(office_ns, "string-value"));
            }
            if (!shown.empty())
                for (std::size_t t = 0; t < times; ++t) row.put(col + t, shown);
            col += std::min<std::size_t>(times, MAX_TABLE_COLUMNS * 4);
        }
        add_row(rows, std::move(row.cells), std::min<std::size_t>(row_times, MAX_TABLE_ROWS + 2));
    }
    check_xml(xml, "content.xml");
    return rows;
}

}  // namespace

Table parse_spreadsheet_table(std::string_view zip_bytes) {
    const Zip zip(zip_bytes);
    if (zip.has("xl/workbook.xml") || zip.has("xl/worksheets/sheet1.xml")) return make_table(read_xlsx(zip));
    if (zip.has("content.xml")) {
        const std::optional<std::string> mime = zip.read("mimetype");
        if (mime && mime->find("opendocument.spreadsheet") == std::string::npos)
            throw Error("Die Datei ist ein OpenDocument, aber keine Tabelle.");
        return make_table(read_ods(zip));
    }
    throw Error(kNoTable);
}

}  // namespace vellora
