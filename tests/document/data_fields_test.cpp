// Filling the data fields of a layout from one row of a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "document/data_fields.h"
#include "support/test_support.h"

namespace vellora {
namespace {

// Exercises filling {field} placeholders from one table row, in single texts and in whole
// documents. fill_template works on one string with the values of a RowFill, fill_document applies
// the same filling to a copy of a document, and check_fields reports bad fields without filling
// anything. Most tests share this table: its first row holds the headings, one padded with blanks,
// so data row 0 is the Äpfel line. The date test changes the process-wide time zone and puts it
// back at its end.
Table sample_table() {
    return make_table({{"Name", "Preis", "EAN", " Code "},
                       {"Äpfel", "1,99 €", "4006381333931", "ab-7ü"},
                       {"Birnen", "2,49 €", "40063813", "x"}});
}

TEST(DataFields, FillRules) {
    const Table table = sample_table();
    // The headings equal the built-in names, so the result shows which wins: built-ins would give
    // "1 24.12.2024" here instead of "Regal 4 morgen".
    const Table shadowing = make_table({{"Zeile", "Datum"}, {"Regal 4", "morgen"}});
    struct Case {
        const char* text;
        const Table* table;
        // Counts from 0, while {Zeile} counts from 1: row 1 is printed as "Nr. 2".
        std::size_t row;
        const char* filled;
    };
    const std::vector<Case> cases = {
        {"{Name}: {Preis}", &table, 0, "Äpfel: 1,99 €"},
        {"{ Name }/{Code}", &table, 1, "Birnen/x"},            // names trimmed, both sides
        {"{{Name}} {{{Name}}}", &table, 0, "{Name} {Äpfel}"},  // escapes
        {"a}b", &table, 0, "a}b"},                             // a lone closing brace stays
        {"Nr. {Zeile} am {Datum}", &table, 1, "Nr. 2 am 24.12.2024"},
        {"{Zeile} {Datum}", &shadowing, 0, "Regal 4 morgen"},  // a column wins over a built-in
        {"{Name} {{", nullptr, 0, "{Name} {{"},                // without a table nothing changes
        {"{Unbekannt", nullptr, 0, "{Unbekannt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // With a null table the text comes back as it is, without parsing. That is why the
        // unclosed {Unbekannt raises no error here, although an unclosed brace is an error once
        // there is a table.
        RowFill fill{c.table, c.row, "24.12.2024"};
        EXPECT_EQ(fill_template(c.text, fill), c.filled);
    }
}

TEST(DataFields, DateInTheFormAsked) {
    // The moment is fixed and read in UTC, so the test does not depend on the machine's zone.
    const char* zone = std::getenv("TZ");
    // Copied before setenv, because changing the environment may invalidate the text getenv points
    // to. Afterwards zone only tells whether TZ was set.
    const std::string old_zone = zone ? zone : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library take over the changed TZ; not every local time conversion does so by
    // itself.
    tzset();
    const Table table = sample_table();
    RowFill fill{&table, 0, ""};
    fill.when = 1735036200;  // 24.12.2024 10:30 UTC
    const struct {
        const char* text;
        const char* date;
        const char* filled;
    } cases[] = {
        {"{Datum}", "", "24.12.2024"},
        {"{Datum:JJJJ-MM-TT}", "", "2024-12-24"},
        {"{Datum:TT.MM.JJ hh:mm} Uhr", "", "24.12.24 10:30 Uhr"},
        {"{ Datum:JJJJMMTT-hhmm }", "", "20241224-1030"},
        {"{Datum:MM/JJJJ}", "", "12/2024"},
        {"{Datum}", "01.02.2025", "01.02.2025"},
        {"{Datum:JJJJ-MM-TT}", "01.02.2025", "2025-02-01"},  // a fixed day reads the same in every form
    };
    for (const auto& c : cases) {
        // A non-empty date wins over the moment in when. "01.02.2025" is read as day, month, year,
        // so JJJJ-MM-TT turns it into 2025-02-01.
        fill.date = c.date;
        EXPECT_EQ(fill_template(c.text, fill), c.filled) << c.text;
    }
    // The last case left 01.02.2025 here, which would give 01_02 below instead of the day in when.
    fill.date.clear();
    // For a file name the slash from the date form becomes an underscore too, not only one from a
    // table cell.
    fill.for_file_name = true;
    EXPECT_EQ(fill_template("{Datum:TT/MM}", fill), "24_12");
    // Zero means that no moment is given, so the current day is used and not 01.01.1970.
    fill.when = 0;
    EXPECT_EQ(fill_template("{Datum}", fill), today_date());

    // A form without any of the parts is a typo, named before anything is drawn.
    const std::string error =
        "Das Datumsformat „Tag“ enthält keines von TT, MM, JJJJ, JJ, hh, mm (zum Beispiel "
        "{Datum:JJJJ-MM-TT}).";
    EXPECT_EQ(test::error_of([&] { fill_template("{Datum:Tag}", fill); }), error);
    Document doc;
    doc.add({{"id", "00000001"}, {"type", "text"}, {"text", "{Datum:Tag}"}});
    EXPECT_EQ(test::error_of([&] { check_fields(doc, table); }), error);
    doc.objects[0]["text"] = "{Datum:JJ}";
    EXPECT_NO_THROW(check_fields(doc, table));
    // An unset TZ has to be removed again, because an empty one is a setting of its own.
    if (zone) setenv("TZ", old_zone.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(DataFields, SyntaxAndUnknownFieldErrors) {
    const Table table = sample_table();
    const RowFill fill{&table, 0, "01.01.2025"};
    EXPECT_NE(test::error_of([&] { fill_template("Preis {Preis", fill); }).find("fehlt die schließende Klammer"),
              std::string::npos);
    // A second opening brace before the closing one counts as a missing brace, not as a field
    // called "a{b".
    EXPECT_NE(test::error_of([&] { fill_template("{a{b}", fill); }).find("fehlt die schließende Klammer"),
              std::string::npos);
    EXPECT_NE(test::error_of([&] { fill_template("{ }", fill); }).find("keinen Namen"), std::string::npos);
    EXPECT_EQ(test::error_of([&] { fill_template("{Gewicht}", fill); }),
              "Das Feld {Gewicht} gibt es in der Tabelle nicht. Vorhandene Spalten: „Name“, „Preis“, „EAN“, „Code“; "
              "eingebaut: {Zeile}, {Datum}.");
}

TEST(DataFields, DocumentFieldsAreCheckedBeforeAnything) {
    Document doc;
    doc.add({{"id", "00000001"}, {"type", "text"}, {"text", "{Name} {Zeile}"}});
    doc.add({{"id", "00000002"}, {"type", "qr"}, {"content", "https://x.example/{EAN}?n={Name}"}});
    doc.add({{"id", "00000003"}, {"type", "barcode"}, {"content", "{Gewicht}"}});
    doc.add({{"id", "00000004"}, {"type", "rect"}, {"text", "{Nichts}"}});  // rects have no template
    doc.add({{"id", "00000005"}, {"type", "text"}, {"text", 42}});          // no text, no field
    // Names come in creation order, each once, though Name is used twice. Built-ins and unknown
    // columns are listed as well; comparing them with a table is left to check_fields.
    EXPECT_EQ(document_fields(doc), (std::vector<std::string>{"Name", "Zeile", "EAN", "Gewicht"}));
    const std::string error = test::error_of([&] { check_fields(doc, sample_table()); });
    EXPECT_NE(error.find("{Gewicht}"), std::string::npos);
    EXPECT_NE(error.find("„EAN“"), std::string::npos);
    doc.objects[2]["content"] = "{EAN}";
    EXPECT_EQ(test::error_of([&] { check_fields(doc, sample_table()); }), "");
    doc.objects[0]["text"] = "{Name";
    // A syntax error inside a document also names the kind and id of the object, so the user can
    // find it.
    EXPECT_NE(test::error_of([&] { check_fields(doc, sample_table()); }).find("Text 00000001"), std::string::npos);
}

TEST(DataFields, FilledCopiesLeaveTheTemplateAndFilterBarcodesAsTyped) {
    const Table table = sample_table();
    Document doc;
    doc.add({{"id", "00000001"}, {"type", "text"}, {"text", "{Name}"}, {"x", 3}});
    doc.add({{"id", "00000002"}, {"type", "barcode"}, {"barcode_type", "EAN13"}, {"content", "{EAN}"}});
    doc.add({{"id", "00000003"}, {"type", "barcode"}, {"barcode_type", "code39"}, {"content", "{Code}"}});
    doc.add({{"id", "00000004"}, {"type", "barcode"}, {"barcode_type", "code128"}, {"content", "Ä{Code}"}});
    doc.add({{"id", "00000005"}, {"type", "barcode"}, {"barcode_type", "code128"}, {"content", "Ä"}});
    const Document before = doc;
    const Document filled = fill_document(doc, RowFill{&table, 0, {}});
    EXPECT_EQ(doc.objects, before.objects);
    EXPECT_EQ(filled.object_order, doc.object_order);
    EXPECT_EQ(filled.selected_object_id, doc.selected_object_id);
    EXPECT_EQ(filled.objects[0]["text"], "Äpfel");
    EXPECT_EQ(filled.objects[0]["x"], 3);
    EXPECT_EQ(filled.objects[1]["content"], "400638133393");  // the EAN filter keeps 12 digits
    EXPECT_EQ(filled.objects[2]["content"], "AB-7");          // upper-cased, ü dropped
    EXPECT_EQ(filled.objects[3]["content"], "ab-7");          // printable ASCII only
    EXPECT_EQ(filled.objects[4]["content"], "Ä");             // no field: left as the file has it
    // Without a table the barcode filter does not run either: "Ä{Code}" keeps its Ä.
    EXPECT_EQ(fill_document(doc, RowFill{}).objects, doc.objects);
}

TEST(DataFields, FileNameValuesNeverChooseAFolder) {
    const Table table = make_table({{"Nr"}, {"../../.bashrc"}, {"/etc/x"}, {"a\\b\tc\x01\xC2\x85"}, {"7"}});
    // The 3 pads {Zeile} to three digits, so row 3 gives 004 below, and true asks for values that
    // fit a file name.
    RowFill fill{&table, 0, "", 3, true};
    // Only separators and control characters are replaced, each by one underscore; dots stay. In
    // the last value the bytes C2 85 are a single control character in UTF-8, so together with
    // \x01 they give two underscores, not three.
    const std::vector<std::string> expected = {".._.._.bashrc", "_etc_x", "a_b_c__"};
    for (std::size_t r = 0; r < expected.size(); ++r) {
        fill.row = r;
        EXPECT_EQ(fill_template("{Nr}", fill), expected[r]);
    }
    fill.row = 3;
    EXPECT_EQ(fill_template("{Zeile}-{Nr}", fill), "004-7");
    EXPECT_TRUE(std::regex_match(today_date(), std::regex(R"(\d\d\.\d\d\.\d{4})")));
}

}  // namespace
}  // namespace vellora
