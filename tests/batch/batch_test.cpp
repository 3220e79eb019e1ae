// Series without a window: one file per row, the name rules, the hints of a row.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "batch/batch.h"
#include "file/layout_file.h"
#include "support/decode.h"
#include "support/font_env.h"
#include "support/test_support.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::cli;
using test::run_command;
using test::shell_quote;

// Appends the EAN-13 check digit to twelve digits, weighting them 1, 3, 1, 3 from the left. For
// 400638133393 the sum is 89, so the digit is 10 - 9 = 1 and the result 4006381333931. The outer %
// 10 turns the 10 of a sum such as 90 into 0. The argument must hold at least twelve characters.
std::string ean_with_check(std::string twelve) {
    int sum = 0;
    for (int i = 0; i < 12; ++i) sum += (twelve[static_cast<std::size_t>(i)] - '0') * (i % 2 ? 3 : 1);
    return twelve + std::to_string((10 - sum % 10) % 10);
}

// A price tag with a field in every kind, a built-in field and fit_width.
const std::string kLayout = R"({
  "format": "vellora-layout",
  "version": 1,
  "object_order": ["00000004", "00000003", "00000002", "00000001"],
  "objects": [
    {"id": "00000001", "type": "text", "text": "{Artikel} #{Zeile}", "x": 2, "y": 0, "font_size": 24, "fit_width": 290},
    {"id": "00000002", "type": "text", "text": "{Preis}", "x": 2, "y": 98, "font_size": 26, "align": "rechtsbuendig", "fit_width": 220},
    {"id": "00000003", "type": "barcode", "barcode_type": "ean13", "content": "{EAN}", "x": 2, "y": 28, "width_scale": 100, "height_scale": 40},
    {"id": "00000004", "type": "qr", "content": "https://shop.example/a/{EAN}", "x": 232, "y": 40, "scale": 25}
  ]
})";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. An empty search text would be found at every position and the loop would not
// end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Renders the same fifty rows twice, once as a series and once one by one from layouts filled in
// by hand, and wants equal files. Decoding the codes then checks the content itself, which two
// equally wrong files would not show.
TEST(Series, FiftyRowsEqualHandFilledLayoutsAndDecode) {
    test::FontEnv fonts;
    test::TempDir dir;
    const char* names[] = {"Äpfel", "Süßkartoffeln", "Weißbrot „Bäckerglück“", "Öl, nativ extra", "Käse vom Hof"};
    std::string csv = "Artikel;Preis;EAN\n";
    struct Row {
        std::string name, price, ean;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 50; ++i) {
        // Eight fixed digits, four from the counter and the terminator make 13 characters. The
        // largest counter value, 49 * 37 = 1813, still fits in four digits.
        char twelve[13];
        std::snprintf(twelve, sizeof twelve, "40063813%04d", i * 37);
        // From the sixth row on the name carries the index, as in „Äpfel 5“, so no two rows have
        // the same text.
        Row r{std::string(names[i % 5]) + (i >= 5 ? " " + std::to_string(i) : ""), std::to_string(i) + ",99 €",
              ean_with_check(twelve)};
        csv += r.name + ";" + r.price + ";" + r.ean + "\n";
        rows.push_back(r);
    }
    test::write_text_file(dir / "artikel.csv", csv);
    test::write_text_file(dir / "preis.vellora", kLayout);
    const test::RunResult run =
        run_command(test::series_cli("render", dir / "preis.vellora", dir / "out/{Zeile}.png", dir / "artikel.csv"));
    ASSERT_EQ(run.exit_code, 0) << run.err;

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i + 1);
        char file[32];
        std::snprintf(file, sizeof file, "%02zu.png", i + 1);  // padded to the digits of 50
        // By hand: each field written into the layout, the EAN as the panel would keep it.
        std::string filled = replace_all(kLayout, "{Artikel}", rows[i].name);
        filled = replace_all(filled, "{Zeile}", std::to_string(i + 1));
        filled = replace_all(filled, "{Preis}", rows[i].price);
        // The quotes pick out the barcode, whose content is the field alone, and give it twelve
        // digits without the check digit. The QR text has more around its field and gets all
        // thirteen in the next step; in the other order nothing would be left for this one to
        // find.
        filled = replace_all(filled, "\"{EAN}\"", "\"" + rows[i].ean.substr(0, 12) + "\"");
        filled = replace_all(filled, "{EAN}", rows[i].ean);
        test::write_text_file(dir / "hand.vellora", filled);
        const fs::path reference = dir / "hand.png";
        ASSERT_EQ(run_command(cli("render " + shell_quote((dir / "hand.vellora").string()) + " " +
                                  shell_quote(reference.string())))
                      .exit_code,
                  0);
        const std::string got = test::read_text_file(dir / "out" / file);
        // The whole files are compared byte for byte, so the PNG encoding has to match as well as
        // the pixels.
        ASSERT_EQ(got, test::read_text_file(reference));

        const Image picture = decode_image_file((dir / "out" / file).string());
        const auto found = [&](const std::vector<test::Decoded>& codes, const std::string& data) {
            return std::any_of(codes.begin(), codes.end(), [&](const test::Decoded& d) { return d.data == data; });
        };
        const std::vector<test::Decoded> by_zbar = test::zbar_decode(picture);
        EXPECT_TRUE(found(by_zbar, rows[i].ean));
        EXPECT_TRUE(found(by_zbar, "https://shop.example/a/" + rows[i].ean));
        // zxing-cpp finds one symbol per call: the barcode and the QR code on their own.
        const Image left = [&] {
            Image part(229, DISPLAY_H, PixelFormat::RGB, OPAQUE_WHITE);
            for (int y = 0; y < DISPLAY_H; ++y)
                for (int x = 0; x < 229; ++x) part.set(x, y, picture.get(x, y));
            return part;
        }();
        EXPECT_TRUE(found(test::zxing_decode(left), rows[i].ean));
    }
    EXPECT_TRUE(test::have_zbar());
    EXPECT_TRUE(test::have_zxing());
}

TEST(Series, LayoutWithoutFieldsOrTableStaysAsItWas) {
    test::FontEnv fonts;
    test::TempDir dir;
    // Braces as typed, a barcode content the panel filter would change: with a table they stay
    // (no field), and without a table the braces show.
    const std::string text = R"({
  "format": "vellora-layout",
  "version": 1,
  "object_order": ["00000002", "00000001"],
  "objects": [
    {"id": "00000001", "type": "text", "text": "{Preis} € {{x}}", "x": 2, "y": 2},
    {"id": "00000002", "type": "barcode", "barcode_type": "code128", "content": "ab ä", "x": 2, "y": 40}
  ]
})";
    test::write_text_file(dir / "l.vellora", text);
    Document doc = load_layout_file((dir / "l.vellora").string());
    RenderContext context;
    const Image plain = context.compose(doc);
    // Without a table: the filled copy is the document itself, picture bit for bit.
    EXPECT_EQ(context.compose(fill_document(doc, RowFill{})), plain);
    // A series of the layout writes that picture for each row and leaves the file as it was.
    const Table table = make_table({{"Preis"}, {"1,99"}});
    // The field goes, because the table would fill it. Only the doubled braces remain, so the
    // picture is the same for any row.
    doc.objects[0]["text"] = "Fest {{x}}";
    save_layout_file(doc, (dir / "fest.vellora").string());
    const std::string saved = test::read_text_file(dir / "fest.vellora");
    BatchOptions options;
    options.pattern = (dir / "out/{Zeile}.png").string();
    EXPECT_EQ(batch_export(doc, table, options, context).written, 1u);
    // Saving the document again after the export and comparing it with the first save shows that
    // batch_export() left it unchanged.
    save_layout_file(doc, (dir / "fest.vellora").string());
    EXPECT_EQ(test::read_text_file(dir / "fest.vellora"), saved);
    Document fixed = doc;
    // With a table {{x}} is drawn as {x}, so the expected picture comes from a document with
    // single braces, composed without a fill.
    fixed.objects[0]["text"] = "Fest {x}";
    EXPECT_EQ(decode_image_file((dir / "out/1.png").string()), context.compose(fixed));
}

// Each test gets a fresh folder and a document whose text is the field {Nr}. files() lists what an
// export left there as sorted relative paths, because directory iteration has no fixed order.
class SeriesNames : public ::testing::Test {
protected:
    test::TempDir dir;
    test::FontEnv fonts;
    Document doc = [] {
        Document d;
        d.add({{"id", "00000001"}, {"type", "text"}, {"text", "{Nr}"}});
        return d;
    }();
    std::vector<std::string> files() {
        std::vector<std::string> out;
        // Folders are left out: an output folder that was created but holds no file still counts
        // as nothing written.
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir.path()).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Separators inside a value become underscores, so /etc/x gives _etc_x and does not name another
// folder. Names that come out hidden, as .. or empty are refused for their row alone, and the
// other rows are still written. The pattern has no extension, which lets a value be the entire
// file name.
TEST_F(SeriesNames, FilledValuesStayInThePatternFolder) {
    const Table table = make_table({{"Nr"}, {"../../.bashrc"}, {"/etc/x"}, {".."}, {"a\\b"}, {" "}});
    BatchOptions options;
    options.pattern = (dir / "out/{Nr}").string();
    RenderContext context;
    const BatchResult result = batch_export(doc, table, options, context);
    EXPECT_EQ(files(), (std::vector<std::string>{"out/_etc_x", "out/a_b"}));
    const std::vector<std::string> failures = describe_failures(result);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], "Zeile 1: Der Dateiname „.._.._.bashrc“ beginnt mit einem Punkt; die Datei wäre versteckt.");
    EXPECT_EQ(failures[1], "Zeile 3: Der Dateiname „..“ ist nicht möglich.");
    EXPECT_EQ(failures[2].rfind("Zeile 5: Die Felder des Dateinamens sind in dieser Zeile leer", 0), 0u);
}

TEST_F(SeriesNames, PatternErrorsComeBeforeAnythingIsWritten) {
    const Table table = make_table({{"Nr", "Gruppe"}, {"1", "a"}, {"2", "b"}, {"1", "c"}});
    RenderContext context;
    // In the first case rows 1 and 3 both have Nr 1 and would both give 1.png; in the second the
    // name has no field, so all three rows collide. The third has a field in a folder name, the
    // fourth names a column the table lacks, and the fifth ends in a slash.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"out/{Nr}.png", "Zeile 1 und Zeile 3 ergäben dieselbe Datei"},
        {"out/fest.png", "Zeile 1, Zeile 2 und Zeile 3 ergäben dieselbe Datei"},
        {"{Gruppe}/{Zeile}.png", "nur im Dateinamen möglich"},
        {"out/{Gewicht}.png", "Das Feld {Gewicht} gibt es in der Tabelle nicht"},
        {"out/", "hat keinen Dateinamen"},
    };
    for (const auto& [pattern, message] : cases) {
        SCOPED_TRACE(pattern);
        BatchOptions options;
        options.pattern = (dir.path() / pattern).string();
        EXPECT_NE(test::error_of([&] { batch_export(doc, table, options, context); }).find(message), std::string::npos);
        EXPECT_TRUE(files().empty());
    }
    // A field of the layout that the table lacks: also before anything is written.
    doc.objects[0]["text"] = "{Preis}";
    BatchOptions options;
    options.pattern = (dir / "out/{Zeile}.png").string();
    EXPECT_NE(test::error_of([&] { batch_export(doc, table, options, context); }).find("„Nr“, „Gruppe“"),
              std::string::npos);
    EXPECT_TRUE(files().empty());
}

TEST_F(SeriesNames, BadRowIsReportedOthersWrittenAndCancelStops) {
    doc.add({{"id", "00000002"}, {"type", "qr"}, {"content", "{Nr}"}});
    // Row 2 fails in the QR code: 4000 lower-case letters need byte mode, which holds at most 2953
    // bytes. The other three values are short enough.
    const Table table = make_table({{"Nr"}, {"1"}, {std::string(4000, 'x')}, {"3"}, {"4"}});
    RenderContext context;
    BatchOptions options;
    options.pattern = (dir / "{Zeile}.png").string();
    std::vector<std::size_t> progress;
    // The callback fills a plain vector without a lock, so its calls must not overlap. Failed rows
    // count as done too, which is why progress reaches 4 while three files are written.
    const BatchResult all = batch_export(doc, table, options, context, [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, 4u);
        progress.push_back(done);
    });
    EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3, 4}));
    EXPECT_EQ(all.written, 3u);
    ASSERT_EQ(all.failures.size(), 1u);
    EXPECT_EQ(all.failures[0].row, 2u);
    EXPECT_NE(all.failures[0].reason.find("Der Text ist zu groß"), std::string::npos) << all.failures[0].reason;
    EXPECT_EQ(files(), (std::vector<std::string>{"1.png", "3.png", "4.png"}));

    fs::remove_all(dir / "second");
    options.pattern = (dir / "second/{Zeile}.png").string();
    // On one thread a cancel from the progress stops before the very next row.
    options.threads = 1;
    // The first report sets the flag, and it is read before row 2 starts: one file is written and
    // the result says cancelled.
    std::atomic<bool> cancel{false};
    const BatchResult part = batch_export(
        doc, table, options, context, [&](std::size_t done, std::size_t) { cancel = done == 1; }, &cancel);
    EXPECT_TRUE(part.cancelled);
    EXPECT_EQ(part.written, 1u);
    EXPECT_TRUE(fs::exists(dir / "second/1.png"));
    EXPECT_FALSE(fs::exists(dir / "second/2.png"));
}

// The exit code is 1 when a row fails, though the good rows are written, and 2 when the command
// line itself is wrong.
TEST(SeriesCli, BitmapsPerRowAndExitCodeOfBadRows) {
    test::FontEnv fonts;
    test::TempDir dir;
    test::write_text_file(dir / "l.vellora", R"({"format": "vellora-layout", "version": 1, "object_order": ["00000001"],
      "objects": [{"id": "00000001", "type": "text", "text": "{Nr}", "x": 10, "y": 10}]})");
    test::write_text_file(dir / "t.csv", "Nr\nA\n..\nC\n");
    const test::RunResult bits =
        run_command(test::series_cli("bitmap", dir / "l.vellora", dir / "bin/{Nr}", dir / "t.csv"));
    EXPECT_EQ(bits.exit_code, 1);
    EXPECT_EQ(bits.err, "Zeile 2: Der Dateiname „..“ ist nicht möglich.\n2 von 3 Dateien geschrieben.\n");
    test::write_text_file(dir / "a.vellora", R"({"format": "vellora-layout", "version": 1, "object_order": ["00000001"],
      "objects": [{"id": "00000001", "type": "text", "text": "A", "x": 10, "y": 10}]})");
    ASSERT_EQ(run_command(cli("bitmap " + shell_quote((dir / "a.vellora").string()) + " " +
                              shell_quote((dir / "a.bin").string())))
                  .exit_code,
              0);
    // The series bitmap for the value A must equal the bitmap of a layout with a literal A at the
    // same place.
    EXPECT_EQ(test::read_text_file(dir / "bin/A"), test::read_text_file(dir / "a.bin"));
    EXPECT_EQ(test::read_text_file(dir / "bin/C").size(), DISPLAY_BITMAP_BYTES);

    const test::RunResult missing =
        run_command(test::series_cli("render", dir / "l.vellora", "out.png", dir / "fehlt.csv"));
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("Export Fehler: Tabelle konnte nicht geladen werden: Die Datei"), std::string::npos);
    // --data without a value is an error of the command line, hence 2.
    EXPECT_EQ(run_command(cli("render " + shell_quote((dir / "l.vellora").string()) + " out.png --data")).exit_code, 2);
}

TEST(RowHints, WhatDoesNotFitInTheRow) {
    test::FontEnv fonts;
    Document doc;
    doc.add({{"id", "00000001"}, {"type", "text"}, {"text", "{Name}"}, {"x", 0}, {"font_size", 30}});
    doc.add({{"id", "00000002"}, {"type", "barcode"}, {"barcode_type", "ean13"}, {"content", "{EAN}"}});
    // A long text without a field: row_hints() stays silent about it, as the empty result for the
    // first row shows.
    doc.add(
        {{"id", "00000003"}, {"type", "text"}, {"text", "ohne Feld, aber viel zu lang für das Display, ganz sicher"}});
    const Table table = make_table(
        {{"Name", "EAN"}, {"Kurz", "4006381333931"}, {"Ein sehr, sehr langer Artikelname", "40063"}, {"Kurz", "ABC"}});
    RenderContext context;
    EXPECT_TRUE(row_hints(doc, table, 0, context).empty());
    const std::vector<RowHint> second = row_hints(doc, table, 1, context);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].object_id, "00000001");
    EXPECT_NE(second[0].text.find("breiter als das Display"), std::string::npos);
    EXPECT_EQ(second[1].object_id, "00000002");
    // The EAN needs twelve digits before its check digit; 40063 has five, so seven are missing.
    EXPECT_EQ(second[1].text, "Barcode in dieser Zeile leer: 7 fehlend");
    // ABC has no digit, so all twelve are missing. The name Kurz gives no hint, which puts the
    // barcode's first.
    EXPECT_EQ(row_hints(doc, table, 2, context)[0].text, "Barcode in dieser Zeile leer: 12 fehlend");
    // The table has no such column: row_hints() reports the field as a hint instead of throwing.
    // at() throws on an empty list, so a lacking hint fails the test.
    doc.objects[1]["content"] = "{Gewicht}";
    EXPECT_NE(row_hints(doc, table, 0, context).at(0).text.find("{Gewicht}"), std::string::npos);
}

}  // namespace
}  // namespace vellora
