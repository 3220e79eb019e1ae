// Tables from CSV, XLSX and ODS files as spreadsheet programs write them.
#include <gtest/gtest.h>

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "support/test_support.h"
#include "table/number_format.h"
#include "table/table.h"

namespace vellora {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// ---- CSV ---------------------------------------------------------------------------------------

struct CsvCase {
    // Passed to SCOPED_TRACE, so a failed comparison in the shared loop names its case.
    const char* name;
    // Raw file bytes, not text: the cases mix UTF-8, Windows-1252 and UTF-16, and the parser has
    // to tell them apart from the content alone.
    std::string bytes;
    std::vector<std::string> columns;
    // Data rows after the header line, each padded or cut to the number of columns, with blank
    // lines already gone.
    Rows rows;
};

TEST(CsvTable, ReadsWhatSpreadsheetsSave) {
    // Literals are split where an escape would swallow the next character: "\xFE" followed
    // directly by A would read on as hex, and "\0" followed by 1 would become the octal escape
    // "\01". The UTF-16 text contains zero bytes, so its length of 16 is passed explicitly: 2 for
    // the BOM and 2 for each of its 7 characters. A plain literal would end at the first zero.
    const std::vector<CsvCase> cases = {
        {"semicolon, UTF-8", "Name;Preis\nÄpfel;1,99 €\n", {"Name", "Preis"}, {{"Äpfel", "1,99 €"}}},
        {"comma with quoted comma",
         "Name,Preis\n\"Birne, grün\",\"2,49\"\n",
         {"Name", "Preis"},
         {{"Birne, grün", "2,49"}}},
        {"tab keeps inner blanks", "Name\tNr\n  Öl \t7\n", {"Name", "Nr"}, {{"  Öl ", "7"}}},
        {"BOM dropped from the first name", "\xEF\xBB\xBFName;Nr\nA;1\n", {"Name", "Nr"}, {{"A", "1"}}},
        {"Windows-1252: umlauts, euro, sharp s",
         "Name;Preis\n\xC4pfel;1,99 \x80\nSt\xFC\xDF;\x84x\x93\n",
         {"Name", "Preis"},
         {{"Äpfel", "1,99 €"}, {"Stüß", "„x“"}}},
        {"CRLF line ends", "Name;Nr\r\nA;1\r\nB;2\r\n", {"Name", "Nr"}, {{"A", "1"}, {"B", "2"}}},
        {"line break and doubled quotes inside quotes",
         "Name;Text\nA;\"Zeile 1\r\nZeile \"\"2\"\"\"\n",
         {"Name", "Text"},
         {{"A", "Zeile 1\r\nZeile \"2\""}}},
        {"short rows padded, trailing empty cells dropped",
         "A;B;C\n1\n2;3;4;;\n",
         {"A", "B", "C"},
         {{"1", "", ""}, {"2", "3", "4"}}},
        {"empty lines and ;;; lines skipped", "A;B\n\n1;2\n;;\n\n", {"A", "B"}, {{"1", "2"}}},
        {"names trimmed, unused empty last name dropped", " A ; B ;\n1;2\n", {"A", "B"}, {{"1", "2"}}},
        {"delimiter from the header only", "A;B\n1,5;2,5\n", {"A", "B"}, {{"1,5", "2,5"}}},
        {"no final line break", "A\nx", {"A"}, {{"x"}}},
        {"UTF-16 LE with BOM (Unicode text)",
         std::string("\xFF\xFE"
                     "A\0\t\0B\0\n\0\xC4\0\t\0"
                     "1\0",
                     16),
         {"A", "B"},
         {{"Ä", "1"}}},
    };
    for (const CsvCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Columns and rows are checked separately because the header has rules of its own: names
        // lose their outer blanks, while a cell such as "  Öl " keeps them.
        const Table t = parse_csv_table(c.bytes);
        EXPECT_EQ(t.columns, c.columns);
        EXPECT_EQ(t.rows, c.rows);
    }
}

TEST(CsvTable, BadTablesGiveGermanErrors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Die Tabelle ist leer."},
        {"\n;;\n", "Die Tabelle ist leer."},
        {"A;B\n", "nur die Zeile mit den Spaltennamen"},
        {"A;A\n1;2\n", "Der Spaltenname „A“ kommt mehrmals vor (Spalte 1 und 2)"},
        {"A; A \n1;2\n", "kommt mehrmals vor"},
        {"A;;C\n1;2;3\n", "Spalte 2 hat keinen Namen"},
        // The line of the file, as an editor shows it.
        {"A;B\n1;2\n1;2;3\n", "Zeile 3 hat 3 Zellen, es gibt aber nur 2 Spalten."},
        {"A\n\n\n1;2\n", "Zeile 4 hat 2 Zellen, es gibt aber nur 1 Spalte."},
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "keine Tabelle"},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(bytes);
        // The second call, after <<, runs only when the check fails; it prints the message that
        // was actually produced.
        EXPECT_NE(test::error_of([&] { parse_csv_table(bytes); }).find(message), std::string::npos)
            << test::error_of([&] { parse_csv_table(bytes); });
    }
}

TEST(CsvTable, RowBoundHolds) {
    std::string text = "Nr\n";
    // The header does not count towards the bound: the text has MAX_TABLE_ROWS + 1 lines at this
    // point and must still load.
    for (std::size_t i = 0; i < MAX_TABLE_ROWS; ++i) text += "1\n";
    EXPECT_EQ(parse_csv_table(text).row_count(), MAX_TABLE_ROWS);
    text += "1\n";
    // One row more is refused outright rather than cut off, and the message states the limit.
    EXPECT_NE(test::error_of([&] { parse_csv_table(text); }).find("100000"), std::string::npos);
}

TEST(LoadTable, FileErrorsCarryTheHeadingAndKeepNothing) {
    test::TempDir dir;
    const std::string missing = (dir / "fehlt.csv").string();
    // Compared in full, unlike most checks here, to pin the heading that load_table puts before
    // the reason.
    EXPECT_EQ(test::error_of([&] { load_table(missing); }),
              "Tabelle konnte nicht geladen werden: Die Datei „" + missing + "“ gibt es nicht.");
    EXPECT_NE(test::error_of([&] { load_table(dir.path().string()); }).find("ist keine Datei"), std::string::npos);
    // The system's reason in German, not its English words.
    test::write_text_file(dir / "datei", "");
    // "datei" is a regular file used as if it were a folder, so the system reports a different
    // reason than for a missing file.
    const std::string below_file = (dir / "datei" / "t.csv").string();
    EXPECT_EQ(test::error_of([&] { load_table(below_file); }),
              "Tabelle konnte nicht geladen werden: Die Datei „" + below_file +
                  "“ kann nicht gelesen werden: ein Teil des Pfades ist kein Ordner.");
    // These eight bytes are enough for the .xls answer; no workbook has to follow them.
    test::write_bytes(dir / "alt.xls", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    EXPECT_NE(test::error_of([&] { load_table((dir / "alt.xls").string()); }).find("(.xls)"), std::string::npos);
    // A password-protected XLSX comes in that container too, with its encrypted package named in it.
    std::vector<unsigned char> locked = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // Fills up with zeros to 1024 bytes, so the name looked for lies well behind the signature.
    locked.resize(1024);
    // Each character is followed by a zero byte, as UTF-16 LE stores it. The 16 characters add 32
    // bytes, and a search for the plain ASCII name would not find them.
    for (char c : std::string("EncryptedPackage")) locked.insert(locked.end(), {static_cast<unsigned char>(c), 0});
    test::write_bytes(dir / "geschuetzt.xlsx", locked);
    EXPECT_NE(test::error_of([&] {
                  load_table((dir / "geschuetzt.xlsx").string());
              }).find("mit einem Kennwort verschlüsselt"),
              std::string::npos);
    // Begins like a zip entry and breaks off after seven bytes, so the file is recognised as a zip
    // but cannot be opened as one.
    test::write_bytes(dir / "kaputt.xlsx", {'P', 'K', 3, 4, 0, 0, 0});
    EXPECT_NE(test::error_of([&] { load_table((dir / "kaputt.xlsx").string()); }).find("beschädigt oder unvollständig"),
              std::string::npos);
    // A spreadsheet whose zip is gone (zeroed, cut to nothing) is damaged, not a CSV without data;
    // CSV saved under a spreadsheet's name still reads as CSV.
    for (const char* name : {"leer.xlsx", "leer.ODS"}) {
        // The file is empty, so only the extension can tell a damaged spreadsheet from an empty
        // CSV. ".ODS" checks that upper case counts too.
        test::write_text_file(dir / name, "");
        EXPECT_NE(test::error_of([&] { load_table((dir / name).string()); }).find("beschädigt oder unvollständig"),
                  std::string::npos)
            << name;
    }
    // Not empty this time, but without a zip signature: the message then explains what a
    // spreadsheet file should be instead of calling the table empty.
    test::write_bytes(dir / "nullen.xlsx", std::vector<unsigned char>(4096, 0));
    EXPECT_NE(test::error_of([&] { load_table((dir / "nullen.xlsx").string()); }).find("ist ein Zip-Archiv"),
              std::string::npos);
    test::write_text_file(dir / "export.xlsx", "A;B\n1;2\n");
    EXPECT_EQ(load_table((dir / "export.xlsx").string()).rows, (Rows{{"1", "2"}}));
    test::write_text_file(dir / "ok.txt", "A;B\n1;2\n");
    const Table t = load_table((dir / "ok.txt").string());
    // The source is the path exactly as it was passed in.
    EXPECT_EQ(t.source, (dir / "ok.txt").string());
    // The index counts from 0, and the name asked for is trimmed like the header names, so " B "
    // finds the second column.
    EXPECT_EQ(t.column_index(" B "), 1u);
}

// ---- XLSX and ODS, written here as the spreadsheet programs lay them out --------------------

void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& parts) {
    // Receives libzip's error code when zip_open returns null.
    int error = 0;
    // ZIP_TRUNCATE discards the content of an existing archive, so a path can be written again
    // without old parts surviving in it.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // ASSERT_ macros return from the enclosing function, which is why this helper returns void.
    // They leave only the helper: the calling test carries on and then fails at loading.
    ASSERT_NE(z, nullptr);
    // Callers may pass a temporary for `parts`: it lives until the whole call has ended, and
    // zip_close runs before that.
    for (const auto& [name, content] : parts) {
        // libzip copies nothing before zip_close, so the buffers stay alive in `parts`.
        zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
        // Returns the index of the new entry, so 0 is a success and -1 the failure. On success the
        // archive takes over the source; the text buffer remains with `parts`, because the source
        // was created with a free flag of 0.
        ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
    }
    // The file is written here, so errors in reading the buffers or writing to disk show up at
    // this call and not at the adds.
    ASSERT_EQ(zip_close(z), 0);
}

// An XML declaration may stand only at the very start of a document, so this has to be the first
// piece of a part, with nothing before it.
const std::string kXmlHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Builds a workbook in which shortcuts to the first sheet go wrong. "Artikel" comes first in
// <sheets> and leads through rId3 to artikel.xml, while sheet1.xml belongs to the second sheet and
// its relationship is listed first. A loader that goes by file name or by relationship order
// returns "Falsch".
std::vector<std::pair<std::string, std::string>> xlsx_parts(const std::string& sheet_data, const std::string& shared,
                                                            const std::string& styles, const std::string& core = "") {
    // Relationship targets come in both forms: "/xl/worksheets/artikel.xml" starts at the package
    // root, the others are relative to the folder xl.
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml",
         kXmlHead + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"xl/workbook.xml",
         kXmlHead +
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Artikel" sheetId="1" r:id="rId3"/><sheet name="Zweites" sheetId="2" r:id="rId4"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         kXmlHead +
             R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/artikel.xml"/><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)"},
        // The second sheet, which must not be read.
        {"xl/worksheets/sheet1.xml",
         kXmlHead +
             R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Falsch</t></is></c></row><row r="2"><c r="A2"><v>1</v></c></row></sheetData></worksheet>)"},
        {"xl/worksheets/artikel.xml",
         kXmlHead + R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
             sheet_data + "</sheetData></worksheet>"},
        {"xl/sharedStrings.xml",
         kXmlHead + R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + shared + "</sst>"},
        {"xl/styles.xml", kXmlHead +
                              R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                              styles + "</styleSheet>"},
    };
    // Without `core` the part is left out altogether, which gives a workbook that states no
    // language.
    if (!core.empty()) parts.push_back({"docProps/core.xml", core});
    return parts;
}

TEST(SpreadsheetTable, XlsxFirstSheetWithSharedInlineStringsAndNumberFormats) {
    // Styles 0 General, 1 "0.00", 2 German currency as Excel writes it, 3 "#,##0", 4 a date,
    // 5 percent, 6 LibreOffice's euro with the German locale tag, 7 text.
    const std::string styles =
        R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="#,##0.00\ &quot;€&quot;"/><numFmt numFmtId="165" formatCode="#,##0.00\ [$€-407];[RED]\-#,##0.00\ [$€-407]"/></numFmts>)"
        R"(<cellXfs count="8"><xf numFmtId="0"/><xf numFmtId="2"/><xf numFmtId="164"/><xf numFmtId="3"/><xf numFmtId="14"/><xf numFmtId="9"/><xf numFmtId="165"/><xf numFmtId="49"/></cellXfs>)";
    // Cells with t="s" refer to these items by position from 0. Item 2 is split into formatted
    // runs that must be joined to "Äpfel " with its last blank kept, while the phonetic text "x"
    // in <rPh> must stay out.
    const std::string shared =
        R"(<si><t>Name</t></si><si><t>Preis</t></si><si><r><t>Ä</t></r><r><rPr><b/></rPr><t xml:space="preserve">pfel </t></r><rPh><t>x</t></rPh></si><si><t>EAN</t></si>)";
    // A cell's s attribute is a position in <cellXfs>, not a format id: s="2" picks the third xf,
    // whose numFmtId 164 leads to the euro format. Row 3 is absent, row 4 jumps from C4 to H4, and
    // row 5 has styled cells without values. The loader therefore has to place cells by their
    // reference and drop rows that show nothing. E1 holds a formula, of which the stored result
    // counts.
    const std::string sheet =
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>3</v></c><c r="D1" t="inlineStr"><is><t>Menge</t></is></c><c r="E1" t="str"><f>"Da"&amp;"tum"</f><v>Datum</v></c><c r="F1" t="inlineStr"><is><t>Anteil</t></is></c><c r="G1" t="inlineStr"><is><t>Euro</t></is></c><c r="H1" t="inlineStr"><is><t>Aktiv</t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2" s="2"><v>1234.5</v></c><c r="C2"><v>4006381333931</v></c><c r="D2" s="3"><v>12345</v></c><c r="E2" s="4"><v>45352</v></c><c r="F2" s="5"><v>0.125</v></c><c r="G2" s="6"><v>-3.999</v></c><c r="H2" t="b"><v>1</v></c></row>)"
        R"(<row r="4"><c r="A4" t="inlineStr"><is><t>Birne</t></is></c><c r="B4" s="1"><v>2.675</v></c><c r="C4" s="7" t="s"><v>3</v></c><c r="H4" t="b"><v>0</v></c></row>)"
        R"(<row r="5" spans="1:8"><c r="A5" s="1"/><c r="B5" s="1"/></row>)";
    test::TempDir dir;
    write_zip(dir / "artikel.xlsx", xlsx_parts(sheet, shared, styles));
    const Table t = load_table((dir / "artikel.xlsx").string());
    EXPECT_EQ(t.columns,
              (std::vector<std::string>{"Name", "Preis", "EAN", "Menge", "Datum", "Anteil", "Euro", "Aktiv"}));
    // Expected is the shown text. 0.125 as a percentage is 12.5 and rounds to 13%; -3.999 rounds
    // to -4,00 and takes its minus from the second section of the format. The euro formats use
    // German separators, even 164 without a locale tag, while 12,345 and 2.68 keep the English
    // ones because no document language is set. D4 to G4 come out as empty cells.
    EXPECT_EQ(t.rows, (Rows{{"Äpfel ", "1.234,50 €", "4006381333931", "12,345", "01.03.2024", "13%", "-4,00 €", "WAHR"},
                            {"Birne", "2.68", "EAN", "", "", "", "", "FALSCH"}}));

    // The document language German: numbers without a locale in their format show a comma.
    const std::string core =
        kXmlHead +
        R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:language>de-DE</dc:language></cp:coreProperties>)";
    // Rows and cells carry no r attribute here, so their position follows from their order alone.
    write_zip(
        dir / "de.xlsx",
        xlsx_parts(
            R"(<row><c t="inlineStr"><is><t>Preis</t></is></c><c t="inlineStr"><is><t>Nr</t></is></c></row><row><c><v>3.5</v></c><c s="1"><v>7</v></c></row>)",
            "", R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="4"/></cellXfs>)", core));
    const Table de = load_table((dir / "de.xlsx").string());
    // 3.5 has no style and is shown as General; 7 uses style 1, the built-in format 4 with two
    // decimals. Both get a comma from the document language.
    EXPECT_EQ(de.rows, (Rows{{"3,5", "7,00"}}));
}

TEST(SpreadsheetTable, OdsFirstSheetTakesTheShownText) {
    // Repeat counts fill the sheet up to 1024 columns and add 1048570 blank rows. Expanding them
    // would exceed the row bound, so blank repeats at the end must be dropped before rows are
    // counted. The repeated row with content, in contrast, has to appear twice.
    const std::string content =
        kXmlHead +
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>)"
        R"(<table:table table:name="Gäste"><table:table-column table:number-columns-repeated="3"/>)"
        R"(<table:table-row><table:table-cell office:value-type="string"><text:p>Name</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Betrag</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Firma</text:p></table:table-cell><table:table-cell table:number-columns-repeated="1021"/></table:table-row>)"
        R"(<table:table-row><table:table-cell office:value-type="string"><text:p>Jörg<text:s text:c="2"/>Maß</text:p><office:annotation><text:p>Notiz</text:p></office:annotation></table:table-cell><table:table-cell office:value-type="currency" office:currency="EUR" office:value="1234.5"><text:p>1.234,50 €</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>A &amp; <text:span>B</text:span></text:p><text:p>GmbH</text:p></table:table-cell><table:table-cell table:number-columns-repeated="1021"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2" office:value-type="string"><text:p>x</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="0.5"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)"
        R"(</table:table><table:table table:name="Zwei"><table:table-row><table:table-cell><text:p>Falsch</text:p></table:table-cell></table:table-row></table:table>)"
        R"(</office:spreadsheet></office:body></office:document-content>)";
    test::TempDir dir;
    write_zip(dir / "gaeste.ods",
              {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
    const Table t = load_table((dir / "gaeste.ods").string());
    EXPECT_EQ(t.columns, (std::vector<std::string>{"Name", "Betrag", "Firma"}));
    // <text:s text:c="2"/> becomes two blanks, a second paragraph starts a new line within the
    // cell, and the annotation's "Notiz" is left out. The last cell of the repeated row has no
    // <text:p>, so its office:value 0.5 is used.
    EXPECT_EQ(t.rows, (Rows{{"Jörg  Maß", "1.234,50 €", "A & B\nGmbH"}, {"x", "x", "0.5"}, {"x", "x", "0.5"}}));

    // The content is the same valid table as before; the mimetype alone makes the loader refuse
    // it.
    write_zip(dir / "text.odt", {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", content}});
    EXPECT_NE(test::error_of([&] { load_table((dir / "text.odt").string()); }).find("keine Tabelle"),
              std::string::npos);
    // The zip itself is intact and only the XML stops halfway, so the damage has to be noticed
    // while parsing. The rows read up to there must not pass as a whole table.
    write_zip(dir / "kaputt.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                   {"content.xml", content.substr(0, content.size() / 2)}});
    EXPECT_NE(test::error_of([&] { load_table((dir / "kaputt.ods").string()); }).find("unvollständig"),
              std::string::npos);
}

TEST(NumberFormat, ShownTextOfCommonCodes) {
    // One number, the format code applied to it and the text a spreadsheet would show.
    struct Case {
        double value;
        const char* code;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {42, "General", "42"},
        {0.1 + 0.2, "General", "0.3"},
        {-7, "0", "-7"},
        {2.5, "0", "3"},  // half away from zero, as spreadsheets round
        {-2.5, "0", "-3"},
        {1.005, "0.00", "1.01"},  // from the 15 digits a spreadsheet keeps, not the binary value
        {1234567.891, "#,##0.00", "1,234,567.89"},
        {0.5, "#.00", ".50"},
        {3.1, "0.0#", "3.1"},
        {3.14159, "0.0#", "3.14"},
        {0.256, "0.0%", "25.6%"},
        {9.99, "#,##0.00 \"€\"", "9,99 €"},
        {1234.5, "[$€-407] #,##0.00", "€ 1.234,50"},
        {1234.5, "[$$-409]#,##0.00", "$1,234.50"},
        {-5, "#,##0.00;(#,##0.00)", "(5.00)"},
        {0, "0.00;-0.00;\"gratis\"", "gratis"},
        {-0.001, "0.00", "0.00"},  // no "-0.00"
        {7, "\"Nr. \"0", "Nr. 7"},
        {45352, "dd/mm/yyyy", "01.03.2024"},
        {60, "d.m.yyyy", "29.2.1900"},
        {61, "d.m.yyyy", "1.3.1900"},
        {12, "@", "12"},
        {-12, "@", "-12"},
        {-5.25, "@\" Stück\"", "-5.25"},  // a text section leaves numbers as they are
        {-1234.5678, "# ?/?", "-1234.5678"},
        {0.5, "?\?/100", "0.5"},
        {2.5, "0.00 \"€\"/kg", "2,50 €/kg"},  // a unit after the number is no fraction
        {5, "_-* #,##0 \\€_-", "5 €"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The value is printed as well because a code can occur with several values: "0" is tested
        // with -7, 2.5 and -2.5, which the trace alone would not tell apart.
        EXPECT_EQ(format_spreadsheet_number(c.value, c.code), c.shown) << c.value;
    }
}

}  // namespace
}  // namespace vellora
