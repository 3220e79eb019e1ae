// The row check of a series: what each bad row is told, the row grammar, and the command line
// holding back rows with errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/row_check.h"
#include "batch/row_selection.h"
#include "common/error.h"
#include "file/layout_file.h"
#include "support/font_env.h"
#include "support/test_support.h"
#include "table/table.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::cli;
using test::run_command;
using test::shell_quote;

const fs::path kFixtures = fs::path(VELLORA_TEST_FIXTURES) / "series";

// Only the start of a finding's text is fixed here, so details further on, such as the rest of a
// message about sizes, can change without touching the table.
struct Expected {
    std::size_t row;
    std::string field;
    FindingLevel level;
    std::string text_start;
};

// Row by row, what the fixture's bad rows get (row 1 is in order).
const std::vector<Expected> kBadRows = {
    {2, "{EAN}", FindingLevel::error, "Barcode in dieser Zeile leer: 9 fehlend"},
    {3, "{EAN}", FindingLevel::error, "Zeichen, die EAN-13 nicht kodiert: „A“"},
    {4, "{EAN}", FindingLevel::error, "Prüfziffer 2 falsch, richtig wäre 1"},
    {5, "{EAN8}", FindingLevel::error, "Prüfziffer 5 falsch, richtig wäre 4"},
    {6, "{Link}", FindingLevel::error, "QR-Inhalt ist zu lang für einen QR-Code"},
    {7, "{Name}", FindingLevel::error, "Text in dieser Zeile abgeschnitten: auch in 6 px "},
    {8, "{Name}", FindingLevel::warning, "Feld {Name} ist in dieser Zeile leer"},
    {9, "{Name}", FindingLevel::warning, "Text in dieser Zeile auf 7 px verkleinert"},
};

void expect_bad_rows(const std::vector<RowFinding>& findings) {
    // The sizes have to match before the loop indexes into findings. A failed ASSERT leaves only
    // this helper, so the calling test carries on with its own checks.
    ASSERT_EQ(findings.size(), kBadRows.size());
    for (std::size_t i = 0; i < kBadRows.size(); ++i) {
        const Expected& e = kBadRows[i];
        const RowFinding& f = findings[i];
        EXPECT_EQ(f.row, e.row) << i;
        EXPECT_EQ(f.field, e.field) << e.row;
        EXPECT_EQ(f.level, e.level) << e.row;
        // A match at position 0 means the text starts with the expected words; the full text is
        // printed if it does not.
        EXPECT_EQ(f.text.rfind(e.text_start, 0), 0u) << e.row << ": " << f.text;
    }
}

TEST(RowCheck, EveryBadRowGetsItsFinding) {
    test::FontEnv fonts;
    const Document doc = load_layout_file((kFixtures / "bad_rows.vellora").string());
    const Table table = load_table((kFixtures / "bad_rows.csv").string());
    // One thread and many give the same findings in the same order.
    for (unsigned threads : {1u, 4u}) {
        // The findings are compared by position, so with four threads they still have to arrive in
        // row order.
        const SeriesCheck check = check_series(doc, table, every_row(table.row_count()), "24.12.2024", threads);
        expect_bad_rows(check.findings);
        // Rows 2 to 7 have errors, while rows 8 and 9 have only warnings. A warning does not make
        // a row bad, so of nine rows 9 - 6 = 3 are in order: 1, 8 and 9.
        EXPECT_EQ(check.rows_with_errors, 6u);
        EXPECT_EQ(check.warnings, 2u);
        EXPECT_EQ(check.summary(), "3 Zeilen in Ordnung, 6 mit Fehlern, 2 Warnungen");
        EXPECT_EQ(check.rows_without_errors(), (std::vector<std::size_t>{1, 8, 9}));
    }
    // An error is printed without a level word, whereas the warning below gets "Warnung:" after
    // the field. Using at(0) turns an empty result into an exception instead of undefined
    // behaviour.
    EXPECT_EQ(describe_finding(check_series(doc, table, {4}).findings.at(0)),
              "Zeile 4, {EAN}: Prüfziffer 2 falsch, richtig wäre 1");
    EXPECT_EQ(describe_finding(check_series(doc, table, {8}).findings.at(0)),
              "Zeile 8, {Name}: Warnung: Feld {Name} ist in dieser Zeile leer");
    // Only the rows asked for are checked.
    const SeriesCheck some = check_series(doc, table, {1, 4});
    // Row 1 has nothing to report, so the one finding belongs to row 4, and the summary counts two
    // rows instead of nine.
    EXPECT_EQ(some.findings.size(), 1u);
    EXPECT_EQ(some.summary(), "1 Zeile in Ordnung, 1 mit Fehlern, 0 Warnungen");
}

TEST(RowCheck, ValuesTheDrawingWouldChangeAreErrorsButGroupedDigitsAreNot) {
    test::FontEnv fonts;
    Document doc;
    doc.add({{"id", "00000001"}, {"type", "barcode"}, {"barcode_type", "ean13"}, {"content", "{EAN}"}});
    // The first value is a complete EAN-13 once its spaces are dropped. The third has 12 digits
    // and passes without a check digit. For 400638133393 the weights 1 and 3 in turn give the sum
    // 89, so the digit is 1: the fourth value is right and the last, ending in 8, is wrong.
    const Table table = make_table(
        {{"EAN"}, {"400 6381 33393 1"}, {"40063813339310"}, {"400638133393"}, {"4006381333931"}, {"4006381333938"}});
    const std::vector<std::string> want = {"", "14 Ziffern, EAN-13 hat 13", "", "",
                                           "Prüfziffer 8 falsch, richtig wäre 1"};
    RenderContext context;
    for (std::size_t r = 0; r < want.size(); ++r) {
        // check_row takes a row index from 0, unlike check_series and the findings, which count
        // from 1; hence the r + 1 in the message below.
        const std::vector<RowFinding> found = check_row(doc, table, r, context);
        // An empty string stands for no finding. Where there is one, its whole text has to match,
        // not just the start.
        EXPECT_EQ(found.empty() ? std::string() : found[0].text, want[r]) << "row " << r + 1;
    }
    // What a user types into the layout itself is not judged: a single layout keeps its look.
    doc.objects[0]["content"] = "4006381333938";
    // The content is now fixed text with the same wrong check digit 8 that was an error as a table
    // value; without a field there is nothing of the row to judge.
    EXPECT_TRUE(check_row(doc, table, 0, context).empty());
    // EAN-8 weights its digits 3 and 1 in turn: 27 + 6 + 9 + 8 + 15 + 0 + 21 = 86, and 4 more
    // reach the next multiple of ten.
    EXPECT_EQ(ean_check_digit("9638507"), 4);
}

// What reaches the display's edge is judged by its ink: a layer's transparent margin or a code's
// light background may be cut, a letter or a bar may not.
TEST(RowCheck, OnlyInkPastTheDisplayEdgeIsAnError) {
    test::FontEnv fonts;
    // The two Code 128 cases at x 150 share one layout, as do the two QR cases, so only the length
    // of the value decides whether there is a finding. A black box reaching to -2 counts as
    // background, not as ink. In the last case no character can be encoded, and that has to give
    // one finding, not a second one for an empty barcode.
    const struct {
        const char* what;
        Record rec;
        std::string value;
        std::string finding;  // the start of the only finding, empty for none
    } cases[] = {
        {"margin left of x 0",
         {{"type", "text"}, {"text", "{V}"}, {"x", -1}, {"y", 40}, {"font_size", 22}},
         "Kurz",
         ""},
        {"fit width to the edge",
         {{"type", "text"}, {"text", "{V}"}, {"x", 4}, {"y", 2}, {"font_size", 22}, {"fit_width", 290}},
         "Kurz",
         ""},
        {"letters past the right edge",
         {{"type", "text"}, {"text", "{V}"}, {"x", 240}, {"y", 2}, {"font_size", 22}},
         "Kürbiskerne",
         "Text ragt in dieser Zeile über den Rand des Displays"},
        {"lines past the bottom",
         {{"type", "text"}, {"text", "{V}"}, {"x", 200}, {"y", 80}, {"font_size", 20}},
         "eins\nzwei\ndrei",
         "Text ragt in dieser Zeile über den Rand des Displays"},
        {"taller than the display",
         {{"type", "text"}, {"text", "{V}"}, {"x", 4}, {"y", 0}, {"font_size", 20}},
         "Äg\nÄg\nÄg\nÄg\nÄg\nÄg",
         "Text in dieser Zeile höher als das Display ("},
        {"white letters on a black box at the edge",
         {{"type", "text"},
          {"text", "{V}"},
          {"x", -2},
          {"y", -2},
          {"font_size", 20},
          {"background_mode", "black"},
          {"text_color_mode", "white"}},
         "Kurz",
         ""},
        {"barcode growing past the edge",
         {{"type", "barcode"},
          {"barcode_type", "code128"},
          {"content", "{V}"},
          {"x", 150},
          {"y", 30},
          {"width_scale", 50}},
         "ARTIKEL-000123456789",
         "Barcode ragt in dieser Zeile über den Rand des Displays"},
        {"barcode in its room, bars past the bottom",
         {{"type", "barcode"},
          {"barcode_type", "code128"},
          {"content", "{V}"},
          {"x", 150},
          {"y", 30},
          {"width_scale", 50}},
         "A1",
         ""},
        {"QR code growing past the edge",
         {{"type", "qr"}, {"content", "{V}"}, {"x", 230}, {"y", 60}, {"scale", 30}},
         "https://shop.example/artikel/0001234567890/mit/einem/langen/pfad",
         "QR-Code ragt in dieser Zeile über den Rand des Displays"},
        {"QR code in its room", {{"type", "qr"}, {"content", "{V}"}, {"x", 230}, {"y", 60}, {"scale", 30}}, "A1", ""},
        {"nothing of the value encodable",
         {{"type", "barcode"}, {"barcode_type", "code39"}, {"content", "{V}"}, {"x", 4}, {"y", 30}},
         "Äö€",
         "Zeichen, die Code 39 nicht kodiert: „Äö€“"},
    };
    RenderContext context;
    for (const auto& c : cases) {
        // A new document for each case keeps the objects of earlier cases out of the check.
        Document doc;
        // The cases are const and carry no id, so each record is copied before one is added.
        Record rec = c.rec;
        rec["id"] = "00000001";
        doc.add(rec);
        const Table table = make_table({{"V"}, {c.value}});
        const std::vector<RowFinding> found = check_row(doc, table, 0, context);
        if (c.finding.empty()) {
            // The text after << is evaluated only when the expectation fails, and then found has
            // at least one entry, so found[0] is valid.
            EXPECT_TRUE(found.empty()) << c.what << ": " << found[0].text;
        } else {
            // Exactly one finding is allowed: a second complaint about the same object would fail
            // here, and the lines below need the first to exist.
            ASSERT_EQ(found.size(), 1u) << c.what;
            EXPECT_EQ(found[0].level, FindingLevel::error) << c.what;
            EXPECT_EQ(found[0].text.rfind(c.finding, 0), 0u) << c.what << ": " << found[0].text;
        }
    }
}

// The layouts that come with the program pass their own check with their tables.
TEST(RowCheck, ExamplesAreInOrder) {
    test::FontEnv fonts;
    const fs::path examples = fs::path(VELLORA_SOURCE_DIR) / "examples";
    // Each name stands for a pair, a .vellora layout and a .csv table, so both have to be present
    // in the examples folder.
    for (const char* name : {"preisschild", "regaletikett", "namensschild"}) {
        const Document doc = load_layout_file((examples / (std::string(name) + ".vellora")).string());
        const Table table = load_table((examples / (std::string(name) + ".csv")).string());
        // every_row selects the whole table, so a row added to an example is checked here too.
        const SeriesCheck check = check_series(doc, table, every_row(table.row_count()));
        // The finding is read only when the check is not clean, so an empty list is never indexed.
        EXPECT_TRUE(check.clean()) << name << ": " << (check.clean() ? "" : describe_finding(check.findings[0]));
    }
}

TEST(RowCheck, MissingColumnIsOneFindingForTheWholeTable) {
    Document doc;
    doc.add({{"id", "00000001"}, {"type", "text"}, {"text", "{Farbe}"}});
    const Table table = make_table({{"Name"}, {"a"}, {"b"}});
    // Neither row can be filled without the column, but the same complaint is not repeated for
    // each of them.
    const SeriesCheck check = check_series(doc, table, {1, 2});
    ASSERT_EQ(check.findings.size(), 1u);
    // Row 0 is no table row; it marks a finding about the whole table, which is printed with
    // "Tabelle:" instead of a row number.
    EXPECT_EQ(check.findings[0].row, 0u);
    EXPECT_EQ(describe_finding(check.findings[0]).rfind("Tabelle: Das Feld {Farbe} gibt es in der Tabelle nicht.", 0),
              0u);
    // Both rows count as faulty although there is only one finding, so the number of findings must
    // not be taken for the number of bad rows.
    EXPECT_TRUE(check.rows_without_errors().empty());
    EXPECT_EQ(check.summary(), "0 Zeilen in Ordnung, 2 mit Fehlern, 0 Warnungen");
}

TEST(RowSelection, ListsRangesAndOpenEnds) {
    // With 10 rows, "8-" runs to row 10 and "-3" starts at row 1, while empty text selects
    // everything. The result is sorted and free of duplicates whatever the order typed: "4-6, 5,
    // 1-2," gives 1, 2, 4, 5, 6.
    const struct {
        std::string text;
        std::vector<std::size_t> rows;
    } cases[] = {
        {"", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"7", {7}},
        {"2-4", {2, 3, 4}},
        {"1-2, 5, 8-", {1, 2, 5, 8, 9, 10}},
        {" -3 ,9", {1, 2, 3, 9}},
        {"4-6, 5, 1-2,", {1, 2, 4, 5, 6}},  // overlaps once each, a trailing comma while typing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_row_selection(c.text, 10), c.rows) << c.text;
        if (!c.text.empty()) {
            // The formatted text may differ from what was typed, so the round trip compares the
            // rows and not the strings.
            EXPECT_EQ(parse_row_selection(format_row_selection(c.rows), 10), c.rows) << c.text;
        }
    }
    // Neighbouring rows join into a range even when there are just two, as in 7-8, while a lone 5
    // stays a single number.
    EXPECT_EQ(format_row_selection({1, 2, 3, 5, 7, 8}), "1-3, 5, 7-8");
    // The message quotes only the faulty part, "x" out of "1, x". Since rows start at 1, "0" is
    // reported as malformed, not as beyond the table, and "-" has no number on either side.
    const struct {
        std::string text, error;
    } bad[] = {
        {"5-2", "Ungültige Zeilenangabe \"5-2\": erwartet wird VON-BIS, zum Beispiel 5-20"},
        {"1, x", "Ungültige Zeilenangabe \"x\": erwartet wird VON-BIS, zum Beispiel 5-20"},
        {"0", "Ungültige Zeilenangabe \"0\": erwartet wird VON-BIS, zum Beispiel 5-20"},
        {"-", "Ungültige Zeilenangabe \"-\": erwartet wird VON-BIS, zum Beispiel 5-20"},
        {"3, 9-11", "Die Tabelle hat nur 10 Zeilen, angegeben ist \"9-11\""},
    };
    for (const auto& b : bad) {
        try {
            parse_row_selection(b.text, 10);
            // Reached only when the bad text was accepted without an exception.
            ADD_FAILURE() << b.text;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), b.error);
        }
    }
    // A table with one row needs the singular "1 Zeile".
    EXPECT_EQ(test::error_of([] { parse_row_selection("2", 1); }), "Die Tabelle hat nur 1 Zeile, angegeben ist \"2\"");
}

// The command line prints every finding, writes only the rows without errors and ends with 1;
// --trotzdem writes the others too.
TEST(RowCheckCli, ExportHoldsBackRowsWithErrors) {
    test::TempDir dir;
    const fs::path layout = kFixtures / "bad_rows.vellora";
    const fs::path table = kFixtures / "bad_rows.csv";
    // Every run gets its own folder, so files of one cannot pass for those of another. The extra
    // switches bring their own leading space because they are appended to the command.
    const auto run = [&](const std::string& folder, const std::string& extra) {
        return run_command(test::series_cli("render", layout, dir.path() / folder / "{Zeile}.png", table, extra));
    };
    const auto written = [&](const std::string& folder) {
        std::vector<std::string> names;
        // A run that writes nothing may not create its folder, and iterating over a missing one
        // would throw; such a folder counts as empty.
        if (fs::exists(dir.path() / folder))
            for (const auto& e : fs::directory_iterator(dir.path() / folder))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };

    const test::RunResult held = run("a", "");
    // Rows held back for errors make the exit code 1, even though the other files were written.
    EXPECT_EQ(held.exit_code, 1) << held.err;
    EXPECT_NE(held.err.find("Zeile 4, {EAN}: Prüfziffer 2 falsch, richtig wäre 1\n"), std::string::npos) << held.err;
    EXPECT_NE(held.err.find("Zeile 8, {Name}: Warnung: Feld {Name} ist in dieser Zeile leer\n"), std::string::npos);
    EXPECT_NE(held.err.find("3 Zeilen in Ordnung, 6 mit Fehlern, 2 Warnungen.\n"), std::string::npos) << held.err;
    EXPECT_NE(held.err.find("6 Zeilen mit Fehlern ausgelassen (mit --trotzdem auch diese).\n"), std::string::npos);
    // The total is all nine rows of the table, including the six held back.
    EXPECT_NE(held.err.find("3 von 9 Dateien geschrieben.\n"), std::string::npos) << held.err;
    // {Zeile} keeps the row number of the table when rows are left out, so the second file is
    // 8.png and not 2.png.
    EXPECT_EQ(written("a"), (std::vector<std::string>{"1.png", "8.png", "9.png"}));

    // Anyway: every row that can be drawn is written; the QR code too long cannot.
    const test::RunResult anyway = run("b", " --trotzdem");
    // Row 6 still fails while drawing, so the exit code stays 1 even with the switch.
    EXPECT_EQ(anyway.exit_code, 1);
    EXPECT_NE(anyway.err.find("Zeile 6: QR-Inhalt ist zu lang"), std::string::npos) << anyway.err;
    // Nine rows less row 6 leave eight; those with wrong check digits or cut text are now among
    // them.
    EXPECT_EQ(written("b").size(), 8u);

    // Chosen rows: only those are checked and written; in order, exit code 0.
    const test::RunResult chosen = run("c", " --rows 1,8-9");
    // Rows 8 and 9 have warnings, which are no reason for a failing exit code.
    EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
    EXPECT_EQ(written("c"), (std::vector<std::string>{"1.png", "8.png", "9.png"}));
    // The bitmap command takes the same row selection as render.
    EXPECT_EQ(
        run_command(test::series_cli("bitmap", layout, dir.path() / "d/{Zeile}.bin", table, " --rows 1")).exit_code, 0);
    EXPECT_EQ(written("d"), (std::vector<std::string>{"1.bin"}));
    // The switches belong to a series only.
    EXPECT_EQ(run_command(cli("render " + shell_quote(layout.string()) + " x.png --trotzdem")).exit_code, 2);

    // A field no column provides stops everything, with its own message, as before.
    test::write_text_file(dir.path() / "fremd.csv", "Name\nx\n");
    // The table provides only Name, while the layout also asks for {EAN}.
    const test::RunResult missing =
        run_command(test::series_cli("render", layout, dir.path() / "e/{Zeile}.png", dir.path() / "fremd.csv"));
    EXPECT_EQ(missing.exit_code, 1);
    // The run ends with the export's own error at the very start of the output, not with a finding
    // that begins with "Tabelle:".
    EXPECT_EQ(missing.err.rfind("Export Fehler: Das Feld {EAN} gibt es in der Tabelle nicht.", 0), 0u) << missing.err;
    EXPECT_TRUE(written("e").empty());
}

}  // namespace
}  // namespace vellora
