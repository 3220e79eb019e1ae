// Tables made to hurt: every input runs in a child process with 1 GB of address space and a CPU
// limit, so that a regression fails here instead of taking the machine. Each has its outcome:
// loaded with the right values, or refused with its German reason.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "document/data_fields.h"
#include "document/document.h"
#include "support/test_support.h"
#include "table/number_format.h"
#include "table/table.h"
#include "table/table_inputs.h"

namespace vellora {
namespace {

using Rows = std::vector<std::vector<std::string>>;
constexpr std::uint64_t kGigabyte = 1ULL << 30;
constexpr int kCpuSeconds = 30;

struct Expected {
    std::string name_part;  // of the hostile input
    std::string error;      // part of the German message; empty: loads
    std::size_t rows = 0;
    std::vector<std::string> first_row = {};
};

test::ChildLoad load_limited(const test::TempDir& dir, const std::string& extension, const std::string& bytes) {
    const auto path = dir / ("eingabe." + extension);
    test::write_text_file(path, bytes);
    return test::load_in_child(path.string(), kGigabyte, kCpuSeconds);
}

void expect_outcome(const test::ChildLoad& got, const Expected& want) {
    ASSERT_TRUE(got.finished) << got.how_it_ended;
    if (want.error.empty()) {
        ASSERT_TRUE(got.loaded) << got.error;
        EXPECT_EQ(got.rows, want.rows);
        EXPECT_EQ(got.first_row, want.first_row);
    } else {
        ASSERT_FALSE(got.loaded) << got.rows << " Zeilen";
        EXPECT_NE(got.error.find("Tabelle konnte nicht geladen werden: "), std::string::npos) << got.error;
        EXPECT_NE(got.error.find(want.error), std::string::npos) << got.error;
    }
}

TEST(HostileTables, LoadWithinAGigabyteOrAreRefusedInGerman) {
    const std::vector<Expected> expected = {
        {"1000 × wiederholte Spalten", "mehr als 5000000 Zellen"},
        {"999 leere Zellen", "mehr als 5000000 Zellen"},
        {"Spalte ALL", "mehr als 5000000 Zellen"},
        {"Text von 1 MB", "Die Zelle A2 hat mehr als 100000 Zeichen."},
        {"Entität", "enthält Entitäten, die sich zu stark vervielfachen können"},
        {"500 MB in einer Zeile", "Die Zeile 2 des Tabellenblatts hat mehr Zellen, als ein Tabellenblatt Spalten hat."},
        {"500 MB in 12 500 Zeilen", "Die Tabelle hat zu viele XML-Elemente"},
        {"999 leeren Feldern", "", 60'000, {"x"}},
        {"40 000 geschachtelten", "", 1, {"tief"}},
        {"Zahlenformat von 1 MB", "", 10'000, {"1.50"}},
    };
    const std::vector<test::HostileTable> inputs = test::hostile_tables();
    ASSERT_EQ(inputs.size(), expected.size());
    test::TempDir dir;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].name);
        ASSERT_NE(inputs[i].name.find(expected[i].name_part), std::string::npos);
        expect_outcome(load_limited(dir, inputs[i].extension, inputs[i].bytes()), expected[i]);
    }
}

// The 14 KB file that took half an hour: a format code of 1 MB under 100 000 cells.
TEST(HostileTables, HugeNumberFormatIsReadOnceForAllCells) {
    std::string code = "#,##0.00";
    while (code.size() < (1u << 20)) code += "_-";
    std::string rows = "<row><c t=\"inlineStr\"><is><t>Preis</t></is></c></row>";
    for (int r = 0; r < 100'000; ++r) rows += "<row><c s=\"1\"><v>1234.5</v></c></row>";
    test::TempDir dir;
    expect_outcome(
        load_limited(dir, "xlsx",
                     test::zip_bytes(test::xlsx_parts(
                         rows, "",
                         "<numFmts><numFmt numFmtId=\"170\" formatCode=\"" + code +
                             "\"/></numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"170\"/></cellXfs>"))),
        {"", "", 100'000, {"1,234.50"}});
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '"' ? "&quot;" : c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
    return out;
}

// Codes that make a cell costly without showing more: a megabyte of optional decimals, of date
// parts between two times, of blanks that are trimmed away. A cell costs what it shows.
TEST(HostileTables, NumberFormatsCostWhatTheCellShows) {
    struct Case {
        const char* what;
        std::string code;
        const char* value;
        const char* shown;
    };
    const std::string blanks(1u << 20, ' ');
    std::string brackets;
    // Read in quadratic time, these two took minutes at four megabytes.
    while (brackets.size() < (4u << 20)) brackets += "[$";
    const std::vector<Case> cases = {
        {"optional decimals", "0." + std::string(1u << 20, '#'), "1.5", "1.5"},
        {"blanks around a time", "\"" + blanks + "\"hh:mm\"" + blanks + "\"", "0.5", "12:00"},
        {"two million brackets", brackets + "]hh", "0.5", "12"},
        {"a locale of four million zeros", "[$-" + std::string(4u << 20, '0') + "407]0.00", "1.5", "1,50"},
        {"blanks around a number", blanks + "\"\"0\"" + blanks + "\"", "1.5", "2"},
        {"blanks around text", blanks + "@" + blanks, "1.5", "1.5"},
        {"blanks and an empty number", "#\"" + blanks + "\"", "0", ""},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string rows =
            R"(<row><c t="inlineStr"><is><t>Name</t></is></c><c t="inlineStr"><is><t>Wert</t></is></c></row>)";
        for (int r = 0; r < 100'000; ++r)
            rows +=
                std::string(R"(<row><c t="inlineStr"><is><t>x</t></is></c><c s="1"><v>)") + c.value + "</v></c></row>";
        const std::string styles = "<numFmts><numFmt numFmtId=\"170\" formatCode=\"" + xml_escaped(c.code) +
                                   "\"/></numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"170\"/></cellXfs>";
        expect_outcome(load_limited(dir, "xlsx", test::zip_bytes(test::xlsx_parts(rows, "", styles))),
                       {"", "", 100'000, {"x", c.shown}});
    }
}

// An XLSX whose part `index` (of test::xlsx_parts) is `head`, `count` units and `tail`, made piece
// by piece.
std::string xlsx_with_streamed_part(std::size_t index, const std::string& head, std::function<std::string(int)> unit,
                                    int count, const std::string& tail) {
    std::vector<test::ZipPart> parts =
        test::xlsx_parts(R"(<row><c t="inlineStr"><is><t>A</t></is></c></row><row><c><v>1</v></c></row>)");
    parts[index].text = head;
    auto done = std::make_shared<int>(0);
    parts[index].more = [=](std::string& piece) {
        for (int i = 0; i < 100'000 && *done < count; ++i, ++*done) piece += unit(*done);
        if (*done < count) return true;
        piece += tail;
        return false;
    };
    return test::zip_bytes(parts);
}

// Millions of empty relationships, number formats and cell styles: each costs its entry even
// without text, so each counts.
TEST(HostileTables, WhatTheStylesAndRelationshipsKeepIsCounted) {
    constexpr std::size_t rels = 1, styles = 4;
    std::string codes, xfs;
    for (int i = 0; i < 15; ++i) {
        codes +=
            "<numFmt numFmtId=\"" + std::to_string(200 + i) + "\" formatCode=\"" + std::string(1'000'000, ';') + "\"/>";
        xfs += "<xf numFmtId=\"" + std::to_string(200 + i) + "\"/>";
    }
    const std::vector<std::pair<Expected, std::string>> cases = {
        {{"relationships", "Die Verweise zwischen den Teilen der Datei sind zusammen größer als 16 MB"},
         xlsx_with_streamed_part(
             rels, "<Relationships>", [](int i) { return "<Relationship Id=\"" + std::to_string(i) + "\"/>"; },
             10'000'000, "</Relationships>")},
        {{"number formats", "Die Zahlenformate der Datei sind zusammen größer als 16 MB"},
         xlsx_with_streamed_part(
             styles, "<styleSheet><numFmts>", [](int i) { return "<numFmt numFmtId=\"" + std::to_string(i) + "\"/>"; },
             10'000'000, "</numFmts></styleSheet>")},
        {{"cell styles", "Die Datei hat mehr als 1000000 Zellformate"},
         xlsx_with_streamed_part(
             styles, "<styleSheet><cellXfs>", [](int) { return std::string("<xf/>"); }, 30'000'000,
             "</cellXfs></styleSheet>")},
        // What a code holds once read counts, not only its text: a million times and minutes.
        {{"parts of a time", "Die Zahlenformate der Datei sind zusammen größer als 16 MB"},
         xlsx_with_streamed_part(
             styles, "<styleSheet><numFmts>",
             [](int i) {
                 std::string code;
                 while (code.size() < 1'000'000) code += "hm";
                 return "<numFmt numFmtId=\"" + std::to_string(200 + i) + "\" formatCode=\"" + code + "\"/>";
             },
             15, "</numFmts><cellXfs>" + xfs + "</cellXfs></styleSheet>")},
        // Only the sections for positive, negative and zero are kept of a code.
        {{"sections", "", 1, {"1"}},
         xlsx_with_streamed_part(
             styles, "<styleSheet><numFmts>" + codes, [](int) { return std::string(); }, 0,
             "</numFmts><cellXfs>" + xfs + "</cellXfs></styleSheet>")},
    };
    test::TempDir dir;
    for (const auto& [want, bytes] : cases) {
        SCOPED_TRACE(want.name_part);
        expect_outcome(load_limited(dir, "xlsx", bytes), want);
    }
}

// One long text in every cell of a row: the row is refused before its copies outgrow the text
// bound, not once it is complete (2000 × 400 KB would be 800 MB). Run under half a gigabyte.
TEST(HostileTables, ARowCannotOutgrowTheTextBound) {
    std::string emoji;
    for (std::size_t i = 0; i < MAX_CELL_CHARS; ++i) emoji += "\xF0\x9F\x98\x80";
    std::string shared_row = R"(<row><c t="inlineStr"><is><t>Name</t></is></c></row><row>)";
    for (int c = 0; c < 1999; ++c) shared_row += R"(<c t="s"><v>0</v></c>)";
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"xlsx", test::zip_bytes(test::xlsx_parts(shared_row + "</row>", "<si><t>" + emoji + "</t></si>"))},
        {"ods",
         test::zip_bytes(test::ods_parts(
             R"(<table:table-row><table:table-cell office:value-type="string"><text:p>Name</text:p></table:table-cell></table:table-row>)"
             R"(<table:table-row><table:table-cell table:number-columns-repeated="1999" office:value-type="string"><text:p>)" +
             emoji + "</text:p></table:table-cell></table:table-row>"))},
    };
    test::TempDir dir;
    for (const auto& [extension, bytes] : inputs) {
        SCOPED_TRACE(extension);
        const auto path = dir / ("eingabe." + extension);
        test::write_text_file(path, bytes);
        expect_outcome(test::load_in_child(path.string(), kGigabyte / 2, kCpuSeconds), {"", "mehr als 256 MB Text"});
    }
}

// Thousands of namespaces in scope and hundreds of cells with ten thousand prefixed attributes
// of the name the reader asks for: each is resolved without a walk over every declaration.
TEST(HostileTables, PrefixedAttributesAreResolvedCheaply) {
    std::string declarations, attributes;
    for (int i = 0; i < 9000; ++i) declarations += " xmlns:p" + std::to_string(i) + "='u" + std::to_string(i) + "'";
    for (int i = 0; i < 9999; ++i) attributes += " p" + std::to_string(i % 9000) + ":value-type=''";
    std::string rows =
        R"(<table:table-row><table:table-cell office:value-type="string"><text:p>Name</text:p></table:table-cell></table:table-row>)";
    for (int r = 0; r < 300; ++r)
        rows += "<table:table-row><table:table-cell" + attributes +
                R"(><text:p>x</text:p></table:table-cell></table:table-row>)";
    std::vector<test::ZipPart> parts = test::ods_parts(rows);
    const std::string root = "<office:document-content";
    parts[1].text.insert(parts[1].text.find(root) + root.size(), declarations);
    test::TempDir dir;
    expect_outcome(load_limited(dir, "ods", test::zip_bytes(parts)), {"", "", 300, {"x"}});
}

// Ten million empty shared strings: each costs its string even when nobody uses it.
TEST(HostileTables, EmptySharedStringsCountAgainstTheTextBound) {
    std::vector<test::ZipPart> parts = test::xlsx_parts("<row><c t=\"inlineStr\"><is><t>A</t></is></c></row>");
    parts[3].text = R"(<?xml version="1.0" encoding="UTF-8"?><sst>)";
    auto left = std::make_shared<int>(10'000);
    parts[3].more = [left](std::string& piece) {
        for (int i = 0; i < 1000; ++i) piece += "<si/>";
        if (--*left > 0) return true;
        piece += "</sst>";
        return false;
    };
    test::TempDir dir;
    expect_outcome(load_limited(dir, "xlsx", test::zip_bytes(parts)), {"", "mehr als 256 MB Text"});
}

// 300 MB of blanks between the rows: few elements, but more XML than is read.
TEST(HostileTables, UnpackedXmlIsBoundedAsItIsRead) {
    std::vector<test::ZipPart> parts = test::xlsx_parts("");
    parts[2].text = std::string(test::kXlsxSheetHead) + "<row><c t=\"inlineStr\"><is><t>A</t></is></c></row>";
    auto left = std::make_shared<int>(300);
    parts[2].more = [left](std::string& piece) {
        piece.append(1u << 20, ' ');
        if (--*left > 0) return true;
        piece += test::kXlsxSheetTail;
        return false;
    };
    test::TempDir dir;
    expect_outcome(load_limited(dir, "xlsx", test::zip_bytes(parts)), {"", "entpackt größer als 256 MB"});
}

// A big table that a real shop may have, right at the cell bound: it loads.
TEST(HostileTables, TableAtTheCellBoundLoads) {
    std::string text;
    for (int c = 1; c <= 50; ++c) text += "S" + std::to_string(c) + (c < 50 ? ";" : "\n");
    std::string line;
    for (int c = 1; c <= 50; ++c) line += std::to_string(c) + (c < 50 ? ";" : "\n");
    for (std::size_t r = 0; r < MAX_TABLE_CELLS / 50; ++r) text += line;
    test::TempDir dir;
    const test::ChildLoad got = load_limited(dir, "csv", text);
    ASSERT_TRUE(got.loaded) << got.error << got.how_it_ended;
    EXPECT_EQ(got.rows, MAX_TABLE_ROWS);
    EXPECT_EQ(got.columns, 50u);
    // One row more is over the row bound and the cell bound.
    const test::ChildLoad over = load_limited(dir, "csv", text + line);
    EXPECT_NE(over.error.find("100000"), std::string::npos) << over.error;
}

// ---- right values --------------------------------------------------------------------------

Table xlsx(const std::string& rows, const std::string& styles = "", const std::string& workbook_head = "",
           const std::string& shared = "") {
    return parse_spreadsheet_table(test::zip_bytes(test::xlsx_parts(rows, shared, styles, workbook_head)));
}

std::string xlsx_error(const std::string& rows, const std::string& shared = "") {
    return test::error_of([&] { xlsx(rows, "", "", shared); });
}

const std::string kHeader = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Wert</t></is></c></row>)";

TEST(SpreadsheetValues, TimesAndDateTimesShowAsTheSpreadsheetShowsThem) {
    struct Case {
        const char* code;  // a custom code, or a built-in id as "#20"
        double value;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"[$-407]hh:mm", 0.572916666666667, "13:45"},
        {"hh:mm:ss", 0.572928240740741, "13:45:01"},
        {"[h]:mm", 1.5625, "37:30"},
        {"TT.MM.JJJJ hh:mm", 45352.5729166667, "01.03.2024 13:45"},
        {"dd/mm/yyyy hh:mm", 45352.999999, "02.03.2024 00:00"},  // rounded to the second, carried
        {"h:mm AM/PM", 0.572916666666667, "1:45 PM"},
        {"h:mm AM/PM", 0.0, "12:00 AM"},
        {"mm:ss.0", 0.00070023148, "01:00.5"},
        {"#20", 0.375, "9:00"},
        {"#22", 45352.5729166667, "01.03.2024 13:45"},
        {"#46", 2.0001157407, "48:00:10"},
        {"hh:mm dd.mm.yyyy", 45352.5729166667, "13:45 01.03.2024"},   // in the order of the code
        {"TT.MM.JJJJ hh:mm", 0.572916666666667, "00.01.1900 13:45"},  // a time alone: day zero
        {"[$-F400]h:mm:ss AM/PM", 0.572916666666667, "13:45:00"},     // the reader's time format
        // Dates in the order and form of the code; "/" is the German date separator.
        {"JJJJ-MM-TT", 45352, "2024-03-01"},
        {"dd.mm.yy", 45352, "01.03.24"},
        {"d.m.yy", 1, "1.1.00"},
        {"mm/dd/yyyy", 45352, "03.01.2024"},
        {"dd\\/mm", 45352, "01/03"},
        {"[$-407]TT. MMMM JJJJ", 45352, "01. März 2024"},
        {"dddd, d. mmm yyyy", 45352, "Freitag, 1. Mrz 2024"},
        {"[$-409]ddd, mmmm d, yyyy", 45352, "Fri, March 1, 2024"},
        {"[$-F800]dddd, mmmm dd, yyyy", 45352, "Freitag, 1. März 2024"},
        {"mmmmm yy", 45352, "M 24"},
        {"dddd", 1, "Sonntag"},  // as the 1900 system counts its first days
        {"&quot;Stand: &quot;dd.mm.yyyy", 45352.99999, "Stand: 01.03.2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string xf =
            c.code[0] == '#' ? "<xf numFmtId=\"" + std::string(c.code + 1) + "\"/>" : "<xf numFmtId=\"200\"/>";
        const std::string styles = std::string("<numFmts><numFmt numFmtId=\"200\" formatCode=\"") + c.code +
                                   "\"/></numFmts><cellXfs><xf numFmtId=\"0\"/>" + xf + "</cellXfs>";
        char value[64];
        std::snprintf(value, sizeof value, "%.15g", c.value);
        const Table t = xlsx(kHeader + "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>" + value + "</v></c></row>", styles);
        EXPECT_EQ(t.rows, (Rows{{c.shown}}));
    }
}

TEST(SpreadsheetValues, DateSystemsAndDatesOutsideTheCalendar) {
    const std::string styles = R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs>)";
    const std::string rows = kHeader + R"(<row r="2"><c r="A2" s="1"><v>43891</v></c></row>)";
    EXPECT_EQ(xlsx(rows, styles).rows, (Rows{{"01.03.2020"}}));
    // Old Mac workbooks count from 1904: the same serial is four years and a day later.
    EXPECT_EQ(xlsx(rows, styles, R"(<workbookPr date1904="1"/>)").rows, (Rows{{"02.03.2024"}}));
    EXPECT_EQ(xlsx(rows, styles, R"(<workbookPr date1904="false"/>)").rows, (Rows{{"01.03.2020"}}));
    // Day zero of 1904 is its first day, with a time as well.
    const std::string times = R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="22"/></cellXfs>)";
    EXPECT_EQ(
        xlsx(kHeader + R"(<row r="2"><c r="A2" s="1"><v>0.5</v></c></row>)", times, R"(<workbookPr date1904="1"/>)")
            .rows,
        (Rows{{"01.01.1904 12:00"}}));
    // No date before the calendar's first day, none after its last: the number, sign and all.
    EXPECT_EQ(format_spreadsheet_number(-1, "dd.mm.yyyy"), "-1");
    EXPECT_EQ(format_spreadsheet_number(1e33, "dd.mm.yyyy"), "1e+33");
    EXPECT_EQ(format_spreadsheet_number(1e33, "hh:mm"), "1e+33");
    EXPECT_EQ(serial_to_date(-1e300), "-1e+300");
}

// Dates written as text (t="d") show under the cell's format like a serial; ODS cells written
// without their shown text show their time and truth value.
TEST(SpreadsheetValues, DatesWrittenAsTextAndOdsValuesWithoutText) {
    const std::string styles =
        R"(<numFmts><numFmt numFmtId="200" formatCode="JJJJ-MM-TT"/></numFmts>)"
        R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="22"/><xf numFmtId="200"/><xf numFmtId="20"/></cellXfs>)";
    const std::string header =
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>A</t></is></c><c r="B1" t="inlineStr"><is><t>B</t></is></c>)"
        R"(<c r="C1" t="inlineStr"><is><t>C</t></is></c><c r="D1" t="inlineStr"><is><t>D</t></is></c>)"
        R"(<c r="E1" t="inlineStr"><is><t>E</t></is></c><c r="F1" t="inlineStr"><is><t>F</t></is></c></row>)";
    const std::string rows =
        header +
        R"(<row r="2"><c r="A2" t="d" s="1"><v>2024-03-01T13:45:00</v></c><c r="B2" t="d" s="2"><v>2024-03-01</v></c>)"
        R"(<c r="C2" t="d" s="3"><v>2024-03-01T09:05:30</v></c><c r="D2" t="d"><v>2024-03-01</v></c>)"
        R"(<c r="E2" t="d" s="1"><v>1900-02-28T00:00:00</v></c><c r="F2" t="d" s="1"><v>kein Datum</v></c></row>)";
    const Rows want = {{"01.03.2024 13:45", "2024-03-01", "9:05", "01.03.2024", "28.02.1900 00:00", "kein Datum"}};
    EXPECT_EQ(xlsx(rows, styles).rows, want);
    // The same day in either date system.
    EXPECT_EQ(xlsx(rows, styles, R"(<workbookPr date1904="1"/>)").rows[0][0], want[0][0]);
    // A date that is not one, with a character where the day stands, stays whole text.
    const std::string odd =
        "2024-02-\xEF\xBB\xBF"
        "29T08:30:00";
    EXPECT_EQ(xlsx(header + R"(<row r="2"><c r="A2" t="d"><v>)" + odd + "</v></c></row>", styles).rows[0][0], odd);

    const Table ods = parse_spreadsheet_table(test::zip_bytes(test::ods_parts(
        R"(<table:table-row><table:table-cell><text:p>Zeit</text:p></table:table-cell><table:table-cell><text:p>Dauer</text:p></table:table-cell><table:table-cell><text:p>Aktiv</text:p></table:table-cell></table:table-row>)"
        R"(<table:table-row><table:table-cell office:value-type="time" office:time-value="PT13H45M00S"/><table:table-cell office:value-type="time" office:time-value="PT37H30M"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>)")));
    EXPECT_EQ(ods.rows, (Rows{{"13:45:00", "37:30:00", "WAHR"}}));
}

TEST(SpreadsheetValues, InfinityAndNanNeverReachTheDigits) {
    // 1e308 * 100 overflows; the digits code would read past "inf".
    EXPECT_EQ(format_spreadsheet_number(1e308, "0%"), "1e+308");
    EXPECT_EQ(format_spreadsheet_number(-1e308, "0.00%"), "-1e+308");
    EXPECT_EQ(format_spreadsheet_number(1e308, "0"), "1" + std::string(308, '0'));
    // A cell value "inf" or "nan" is text, not a number.
    const Table t =
        xlsx(kHeader + R"(<row r="2"><c r="A2"><v>inf</v></c></row><row r="3"><c r="A3"><v>nan</v></c></row>)");
    EXPECT_EQ(t.rows, (Rows{{"inf"}, {"nan"}}));
}

TEST(SpreadsheetValues, CellsArePlacedByTheirReference) {
    // Rows in the file out of order: the header stays the header.
    const Table t = xlsx(
        R"(<row r="3"><c r="B3" t="inlineStr"><is><t>b3</t></is></c><c r="A3" t="inlineStr"><is><t>a3</t></is></c></row>)"
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>A</t></is></c><c r="B1" t="inlineStr"><is><t>B</t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>a2</t></is></c></row>)");
    EXPECT_EQ(t.columns, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(t.rows, (Rows{{"a2", ""}, {"a3", "b3"}}));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {kHeader + R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>)",
         "Die Zeile 2 steht zweimal im Tabellenblatt."},
        {kHeader + R"(<row r="2"><c r="A2"><v>1</v></c><c r="A2"><v>2</v></c></row>)",
         "Die Zelle A2 steht zweimal im Tabellenblatt."},
        {kHeader + R"(<row r="2"><c r="A5"><v>1</v></c></row>)", "Die Zelle A5 steht in Zeile 2"},
        {kHeader + R"(<row r="2"><c r="A2" t="s"><v>x1</v></c></row>)",
         "Die Zelle A2 verweist mit „x1“ auf einen Text"},
        {kHeader + R"(<row r="2"><c r="A2" t="s"><v>7</v></c></row>)",
         "Die Zelle A2 verweist auf einen Text, den die Datei nicht hat."},
        // The sheet's row number, not the count of rows with data.
        {kHeader + R"(<row r="7"><c r="A7"><v>1</v></c><c r="C7"><v>1</v></c></row>)",
         "Zeile 7 hat 3 Zellen, es gibt aber nur 1 Spalte."},
    };
    for (const auto& [rows, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_NE(xlsx_error(rows, "<si><t>x</t></si>").find(message), std::string::npos) << xlsx_error(rows);
    }
}

TEST(SpreadsheetValues, XmlAsSpreadsheetProgramsWriteIt) {
    // CDATA, comments, character references, CRLF in text, another prefix for the main namespace.
    const std::string rows =
        R"(<!-- eine Anmerkung --><row r="1"><c r="A1" t="inlineStr"><is><t><![CDATA[<Name>]]></t></is></c></row>)"
        "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>K&#228;se &amp; &#x20AC;\r\nzwei</t></is></c></row>";
    EXPECT_EQ(xlsx(rows).columns, (std::vector<std::string>{"<Name>"}));
    EXPECT_EQ(xlsx(rows).rows, (Rows{{"Käse & €\nzwei"}}));
    // ODS with its own prefixes: what counts is the namespace, not the prefix.
    const std::string content =
        R"(<?xml version="1.0" encoding="UTF-8"?><o:document-content xmlns:o="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:tb="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:tx="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><o:body><o:spreadsheet><tb:table>)"
        R"(<tb:table-row><tb:table-cell><tx:p>Name</tx:p></tb:table-cell></tb:table-row>)"
        R"(<tb:table-row tb:number-rows-repeated="2"><tb:table-cell><tx:p>a<tx:s tx:c="3"/>b</tx:p></tb:table-cell></tb:table-row>)"
        R"(</tb:table></o:spreadsheet></o:body></o:document-content>)";
    const Table ods = parse_spreadsheet_table(test::zip_bytes(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", {}, true}, {"content.xml", content}}));
    EXPECT_EQ(ods.rows, (Rows{{"a   b"}, {"a   b"}}));
}

TEST(SpreadsheetValues, BrokenFilesAreNamedInGerman) {
    const auto sheet_error = [](const std::string& sheet) {
        std::vector<test::ZipPart> parts = test::xlsx_parts("");
        parts[2].text = sheet;
        return test::error_of([&] { parse_spreadsheet_table(test::zip_bytes(parts)); });
    };
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {head + R"(<!DOCTYPE w [<!ENTITY a SYSTEM "file:///etc/passwd">]><worksheet><sheetData/></worksheet>)",
         "„xl/worksheets/sheet1.xml“ der Datei verweist auf externe Entitäten, die nicht gelesen werden."},
        {head + "<worksheet>\n<sheetData><row></rows></sheetData></worksheet>",
         "ist kein gültiges XML (Zeile 2): das Element „row“ wird mit „rows“ geschlossen."},
        {head + "<worksheet><sheetData><row><c><v>&nbsp;</v></c></row></sheetData></worksheet>",
         "verweist auf die unbekannte Entität „&nbsp;“"},
        {head + "<worksheet><sheetData>", "ist unvollständig."},
        {head + "<worksheet><sheetData/></worksheet>\xC3(", "ungültige UTF-8-Zeichen"},
        {R"(<?xml version="1.0" encoding="UTF-16"?><worksheet/>)", "nicht in UTF-8"},
    };
    for (const auto& [sheet, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_NE(sheet_error(sheet).find(message), std::string::npos) << sheet_error(sheet);
    }
    const std::string good = test::zip_bytes(test::xlsx_parts(kHeader + R"(<row r="2"><c r="A2"><v>1</v></c></row>)"));
    const std::string cut = good.substr(0, good.size() / 2);
    EXPECT_NE(test::error_of([&] { parse_spreadsheet_table(cut); }).find("beschädigt oder unvollständig"),
              std::string::npos);
    std::vector<test::ZipPart> locked = test::xlsx_parts(kHeader);
    for (test::ZipPart& p : locked) p.encrypted = true;
    EXPECT_NE(test::error_of([&] { parse_spreadsheet_table(test::zip_bytes(locked)); }).find("verschlüsselt"),
              std::string::npos);
    // An ODS saved with a password: a plain zip whose manifest says its parts are encrypted.
    const std::vector<test::ZipPart> locked_ods = {
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet", {}, true},
        {"META-INF/manifest.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"><manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"><manifest:encryption-data manifest:checksum-type="SHA1/1K"/></manifest:file-entry></manifest:manifest>)"},
        {"content.xml", std::string("\x8F\x02\xC7\x00\xFF<\x13", 7), {}, true}};
    EXPECT_EQ(test::error_of([&] { parse_spreadsheet_table(test::zip_bytes(locked_ods)); }),
              "Die Datei ist mit einem Kennwort verschlüsselt; bitte ohne Kennwort speichern.");
    // Damage inside a packed part: the part is named.
    std::string damaged = good;
    const std::size_t at = damaged.find("xl/worksheets/sheet1.xml") + 30;
    for (std::size_t i = at; i < at + 40 && i < damaged.size(); ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    EXPECT_NE(test::error_of([&] { parse_spreadsheet_table(damaged); }).find("beschädigt"), std::string::npos)
        << test::error_of([&] { parse_spreadsheet_table(damaged); });
}

// ---- CSV quotes ----------------------------------------------------------------------------

TEST(CsvQuotes, StrayQuotesAreLiteralOrRefusedWithTheirLine) {
    EXPECT_EQ(parse_csv_table("Name;Maß\nMonitor;12\" Zoll\n").rows, (Rows{{"Monitor", "12\" Zoll"}}));
    EXPECT_EQ(parse_csv_table("Name;Nr\n\"a \"\"b\"\"\" ;1\n").rows, (Rows{{"a \"b\"", "1"}}));
    // In the header too: the quote in a name opens nothing, so the commas after it still count.
    EXPECT_EQ(parse_csv_table("Maß 12\",Name,Preis\n1,2,3\n").columns,
              (std::vector<std::string>{"Maß 12\"", "Name", "Preis"}));
    EXPECT_EQ(parse_csv_table("\"a,\"\"b\";c;d\n1;2;3\n").columns, (std::vector<std::string>{"a,\"b", "c", "d"}));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Name;Nr\n\"12\" Zoll Monitor;1\nB;2\n",
         "Zeile 2: Nach dem schließenden Anführungszeichen folgt noch Text („Zoll Monitor“)"},
        {"Name;Nr\nA;1\n\"offen;2\nB;3\nC;4\n",
         "Zeile 3: Ein Anführungszeichen wird bis zum Ende der Datei nicht geschlossen."},
        // Lines counted in the file, line breaks inside quotes included.
        {"A;B\n\"x\ny\";1\nz;\"q\"r\n", "Zeile 4: Nach dem schließenden Anführungszeichen folgt noch Text („r“)"},
    };
    for (const auto& [csv, message] : cases) {
        SCOPED_TRACE(csv);
        EXPECT_NE(test::error_of([&] { parse_csv_table(csv); }).find(message), std::string::npos)
            << test::error_of([&] { parse_csv_table(csv); });
    }
    const std::string long_cell = "A\n" + std::string(MAX_CELL_CHARS + 1, 'x') + "\n";
    EXPECT_EQ(test::error_of([&] { parse_csv_table(long_cell); }),
              "Die Zelle in Zeile 2, Spalte 1 hat mehr als 100000 Zeichen.");
    // Characters, not bytes: 100000 umlauts are allowed.
    std::string umlauts = "A\n";
    for (std::size_t i = 0; i < MAX_CELL_CHARS; ++i) umlauts += "ä";
    EXPECT_EQ(parse_csv_table(umlauts).rows[0][0].size(), 2 * MAX_CELL_CHARS);
}

// ---- cancel --------------------------------------------------------------------------------

TEST(LoadTable, CancelFlagStopsEveryReader) {
    test::TempDir dir;
    test::write_text_file(dir / "t.csv", "A\n1\n");
    test::write_text_file(dir / "t.xlsx", test::zip_bytes(test::xlsx_parts(kHeader + "<row><c><v>1</v></c></row>")));
    std::atomic<bool> cancel{true};
    for (const char* name : {"t.csv", "t.xlsx"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(load_table((dir / name).string(), &cancel), TableLoadCancelled);
    }
    cancel = false;
    EXPECT_EQ(load_table((dir / "t.xlsx").string(), &cancel).rows, (Rows{{"1"}}));
}

// A read of seconds (half a gigabyte of empty cells) stops at the flag set while it runs.
TEST(LoadTable, CancelStopsAReadUnderWay) {
    test::TempDir dir;
    for (const test::HostileTable& input : test::hostile_tables()) {
        if (input.name.find("500 MB in 12 500 Zeilen") == std::string::npos) continue;
        test::write_text_file(dir / "lang.xlsx", input.bytes());
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "lang.xlsx"));
    std::atomic<bool> cancel{false};
    std::string outcome;
    std::thread reader([&] {
        try {
            load_table((dir / "lang.xlsx").string(), &cancel);
            outcome = "geladen";
        } catch (const TableLoadCancelled&) {
            outcome = "abgebrochen";
        } catch (const Error& e) {
            outcome = e.what();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
    reader.join();
    EXPECT_EQ(outcome, "abgebrochen");
}

// Nesting beyond any spreadsheet's, in the cell text of ODS and in what an XLSX cell holds
// beside its value: refused with the reason, without a recursion that could overflow. So are
// the attributes of one element beyond any spreadsheet's: each costs memory while it is read.
TEST(HostileTables, MarkupBeyondItsBoundsIsRefused) {
    const auto nested = [](const std::string& open, const std::string& close) {
        std::string s;
        for (int i = 0; i < 150'000; ++i) s += open;
        for (int i = 0; i < 150'000; ++i) s += close;
        return s;
    };
    const auto cell_with_attributes = [](int count) {
        std::string attributes;
        for (int i = 0; i < count; ++i) attributes += " a" + std::to_string(i) + "=''";
        return test::zip_bytes(test::xlsx_parts(kHeader + "<row r=\"2\"><c" + attributes + "><v>1</v></c></row>"));
    };
    const std::string too_deep =
        "ist kein gültiges XML (Zeile 1): die Elemente sind tiefer als 100000 Ebenen geschachtelt.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {test::zip_bytes(test::ods_parts(R"(<table:table-row><table:table-cell office:value-type="string"><text:p>)" +
                                         nested("<text:span>", "</text:span>") +
                                         "</text:p></table:table-cell></table:table-row>")),
         too_deep},
        {test::zip_bytes(
             test::xlsx_parts(kHeader + "<row r=\"2\"><c r=\"A2\"><f>" + nested("<x>", "</x>") + "</f></c></row>")),
         too_deep},
        {cell_with_attributes(10'001), "ist kein gültiges XML (Zeile 1): ein Element hat mehr als 10000 Attribute."},
    };
    for (const auto& [file, message] : cases)
        EXPECT_NE(test::error_of([&] { parse_spreadsheet_table(file); }).find(message), std::string::npos)
            << test::error_of([&] { parse_spreadsheet_table(file); });
    EXPECT_EQ(parse_spreadsheet_table(cell_with_attributes(10'000)).rows, (Rows{{"1"}}));
}

// ---- messages about columns ----------------------------------------------------------------

TEST(TableMessages, MissingFieldNamesAFewColumnsOnly) {
    std::vector<std::string> names, values;
    for (int c = 1; c <= 1000; ++c) {
        names.push_back("Spalte" + std::to_string(c));
        values.push_back("x");
    }
    const Table table = make_table({names, values});
    Document doc;
    doc.add({{"id", "00000001"}, {"type", "text"}, {"text", "{Fehlt}"}});
    const std::string message = test::error_of([&] { check_fields(doc, table); });
    EXPECT_NE(message.find("„Spalte10“ … und 990 weitere;"), std::string::npos) << message;
    EXPECT_EQ(message.find("Spalte11"), std::string::npos);
    EXPECT_LT(message.size(), 400u);
}

}  // namespace
}  // namespace vellora
