// File names from table data: names that would hide, mislead or collide, and the files a series
// export must never write (links in its folder, its own layout and table).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "batch/batch.h"
#include "batch/output_names.h"
#include "support/font_env.h"
#include "support/test_support.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::run_command;

// The layout's one text object prints the same {N} column that the file name patterns use, so a
// table made for it needs a column N.
const std::string kLayout = R"({"format": "vellora-layout", "version": 1, "object_order": ["00000001"],
  "objects": [{"id": "00000001", "type": "text", "text": "{N}", "x": 10, "y": 10}]})";

// The iterator visits entries in no fixed order, so the names are sorted before a test compares
// them with a literal list. Folders would be listed as well as files, and a dir that does not
// exist throws.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(OutputNames, NamesThatHideMisleadOrVanishAreRowErrors) {
    test::FontEnv fonts;
    test::TempDir dir;
    // An empty error means the name has to be accepted and equal file; otherwise no path may come
    // back and file goes unread. The error is only a fragment, looked for anywhere in the message.
    struct Case {
        std::string value, pattern, file, error;
    };
    // What counts is whether all fields of the pattern are blank, not whether the name is:
    // "Etikett-{N}-{N}.png" fails with N blank, while "{Zeile}-{N}.png" gives "1-.png" because the
    // row number still fills one field. Trailing dots and spaces are judged on the finished name,
    // so "Käse " fails alone but passes as "Käse .png".
    const std::vector<Case> cases = {
        {"", "{N}.png", "", "Die Felder des Dateinamens sind in dieser Zeile leer; der Name wäre „.png“."},
        {"   ", "{N}", "", "Die Felder des Dateinamens sind in dieser Zeile leer"},
        {" ", "Etikett-{N}-{N}.png", "", "Die Felder des Dateinamens sind in dieser Zeile leer"},
        {".profile", "{N}", "", "beginnt mit einem Punkt; die Datei wäre versteckt."},
        {"Käse.", "{N}", "", "endet mit einem Punkt oder Leerzeichen"},
        {"Käse ", "{N}", "", "endet mit einem Punkt oder Leerzeichen"},
        {"Käse ", "{N}.png", "Käse .png", ""},
        // Shown right to left from U+202E on, "abc\u202Egnp.exe" would look like "abcexe.png".
        {"abc\u202Egnp.exe", "{N}.png", "abc_gnp.exe.png", ""},
        {"a\u200Bb\u2028c\u00ADd", "{N}.png", "a_b_c_d.png", ""},
        {"", "{Zeile}-{N}.png", "1-.png", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + " in " + c.pattern);
        // Column M is filled even where N is blank, so the error has to come from the fields the
        // pattern uses and not from an empty row.
        const Table table = make_table({{"N", "M"}, {c.value, "m"}});
        // A bad name does not throw here: each row gets its own entry, holding either a path or an
        // error text.
        const std::vector<RowName> names = batch_file_names((dir / c.pattern).string(), table);
        ASSERT_EQ(names.size(), 1u);
        if (c.error.empty()) {
            // The path is dereferenced on the next line, so a missing one has to end the test
            // here.
            ASSERT_TRUE(names[0].path) << names[0].error;
            EXPECT_EQ(fs::path(*names[0].path).filename().string(), c.file);
        } else {
            EXPECT_FALSE(names[0].path);
            EXPECT_NE(names[0].error.find(c.error), std::string::npos) << names[0].error;
        }
    }
}

TEST(OutputNames, EveryGroupOfEqualNamesIsReportedAlsoByCaseAndNormalisation) {
    const Table table = make_table({{"N"},
                                    {"Abc"},
                                    {"x"},
                                    {"abc"},
                                    {"K\u00E4se"},   // composed ä
                                    {"Ka\u0308se"},  // a and combining diaeresis
                                    {"y"},
                                    {"x"},
                                    {"ABC"}});
    // Unlike a single bad name, a collision throws for the whole table, and one message reports
    // all groups.
    const std::string message = test::error_of([&] { batch_file_names("out/{N}.png", table); });
    // Rows are listed in table order, but the spellings are sorted: rows 1, 3 and 8 hold Abc, abc
    // and ABC, and the message shows ABC, Abc, abc.
    EXPECT_NE(message.find("Zeile 1, Zeile 3 und Zeile 8 ergäben dieselbe Datei „out/ABC.png“ / „out/Abc.png“ / "
                           "„out/abc.png“ (Groß- und Kleinschreibung oder Unicode-Form gelten als gleich);"),
              std::string::npos)
        << message;
    // Both rows spell the name alike, so the path is shown once.
    EXPECT_NE(message.find("Zeile 2 und Zeile 7 ergäben dieselbe Datei „out/x.png“;"), std::string::npos) << message;
    EXPECT_NE(message.find("Zeile 4 und Zeile 5 ergäben dieselbe Datei"), std::string::npos) << message;
    EXPECT_NE(message.find("es wurde nichts geschrieben."), std::string::npos);
    // Row 6 holds "y", which no other row shares, so it must not be mentioned.
    EXPECT_EQ(message.find("Zeile 6"), std::string::npos);

    // Eleven rows of one name: ten of them named, the one left counted as one.
    std::vector<std::vector<std::string>> eleven{{"N"}};
    // Rows 1 to 10 are named and row 11 is left over, which also checks the singular "1 weitere
    // Zeile".
    for (int i = 0; i < 11; ++i) eleven.push_back({"gleich"});
    EXPECT_NE(test::error_of([&] {
                  batch_file_names("out/{N}.png", make_table(eleven));
              }).find("Zeile 10 und 1 weitere Zeile ergäben"),
              std::string::npos);
    // Eleven groups: ten shown, one counted.
    std::vector<std::vector<std::string>> groups{{"N"}};
    // Each pass appends two equal rows, g0 twice, then g1 twice, up to g10: 22 rows in 11 groups.
    for (int g = 0; g < 11; ++g) groups.insert(groups.end(), 2, {"g" + std::to_string(g)});
    EXPECT_NE(
        test::error_of([&] { batch_file_names("out/{N}.png", make_table(groups)); }).find("… und 1 weitere Gruppe;"),
        std::string::npos);

    // A thousand rows of one name: ten of them named, the rest counted.
    std::vector<std::vector<std::string>> cells{{"N"}};
    for (int i = 0; i < 1000; ++i) cells.push_back({"gleich"});
    const std::string many = test::error_of([&] { batch_file_names("out/{N}.png", make_table(cells)); });
    // A search with rfind from position 0 can match only at the start, so the message has to begin
    // with this text. Of 1000 rows ten are named, which leaves 990 and the plural form.
    EXPECT_EQ(many.rfind("Zeile 1, Zeile 2, Zeile 3, Zeile 4, Zeile 5, Zeile 6, Zeile 7, Zeile 8, Zeile 9, Zeile 10 "
                         "und 990 weitere Zeilen ergäben dieselbe Datei „out/gleich.png“;",
                         0),
              0u)
        << many;
}

class OutputNamesCli : public ::testing::Test {
protected:
    test::FontEnv fonts;
    test::TempDir dir;
    // Runs the command line itself, with pattern and table taken relative to the temporary folder.
    // A test has to write its table before calling this.
    test::RunResult render(const std::string& pattern, const std::string& table = "t.csv") {
        return run_command(test::series_cli("render", dir / "layout.vellora", dir / pattern, dir / table));
    }
    // Each test gets a fresh fixture object with its own folder, so the layout is written again
    // before every one.
    void SetUp() override { test::write_text_file(dir / "layout.vellora", kLayout); }
};

TEST_F(OutputNamesCli, LinksInTheFolderAreNeverWrittenThrough) {
    // The folder is made by hand because the links have to be in place before the export starts.
    fs::create_directories(dir / "out");
    test::write_text_file(dir / "outside.png", "bleibt");
    // A relative link target is resolved from the link's own folder, so from out/ this leads to
    // outside.png beside the layout.
    fs::create_symlink("../outside.png", dir / "out/x.png");
    fs::create_symlink("../neu.png", dir / "out/y.png");  // dangling: it would create a file outside
    // Only z has no link waiting under its name; it shows that the rows after a refused one are
    // still exported.
    test::write_text_file(dir / "t.csv", "N\nx\ny\nz\n");
    const test::RunResult run = render("out/{N}.png");
    // One file is written, yet the two refused rows are enough for exit code 1.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("Zeile 1: Die Datei „" + (dir / "out/x.png").string() + "“ ist ein symbolischer Verweis"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Zeile 2: Die Datei"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 von 3 Dateien geschrieben."), std::string::npos) << run.err;
    EXPECT_EQ(test::read_text_file(dir / "outside.png"), "bleibt");
    EXPECT_FALSE(fs::exists(dir / "neu.png"));
    // symlink_status looks at the link itself instead of its target, so this also fails if the
    // export had replaced the link with a regular file.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "out/x.png")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out/z.png")));
}

TEST_F(OutputNamesCli, AFolderThatCannotBeMadeIsNamedInGerman) {
    test::write_text_file(dir / "t.csv", "N\nx\n");
    // A regular file takes the place of the parent folder, so datei/neu cannot be created beneath
    // it.
    test::write_text_file(dir / "datei", "");
    const test::RunResult run = render("datei/neu/{N}.png");
    EXPECT_EQ(run.exit_code, 1);
    // The folder is named with its trailing slash, which is why the expected path is built with
    // one.
    EXPECT_NE(run.err.find("Der Ordner „" + (dir / "datei/neu/").string() +
                           "“ kann nicht angelegt werden: ein Teil des Pfades ist kein Ordner."),
              std::string::npos)
        << run.err;
}

TEST_F(OutputNamesCli, TheLayoutAndTheTableAreNeverOverwritten) {
    // With the pattern "{N}" these two rows resolve to the very files the run reads, in the same
    // folder.
    test::write_text_file(dir / "t.csv", "N\nlayout.vellora\nt.csv\n");
    const std::string layout_before = test::read_text_file(dir / "layout.vellora");
    const std::string table_before = test::read_text_file(dir / "t.csv");
    const test::RunResult run = render("{N}");
    EXPECT_EQ(run.exit_code, 1);
    // Unlike a link in the output folder, which costs only its own row, hitting an input file
    // stops the whole export before the first write.
    EXPECT_NE(run.err.find("Export Fehler: Zeile 1 ergäbe die Datei „" + (dir / "layout.vellora").string() +
                           "“, aus der gelesen wird"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("es wurde nichts geschrieben."), std::string::npos);
    EXPECT_EQ(test::read_text_file(dir / "layout.vellora"), layout_before);
    EXPECT_EQ(test::read_text_file(dir / "t.csv"), table_before);
    // The exact listing also rules out partial or temporary files left behind by the stopped run.
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"layout.vellora", "t.csv"}));

    // The table by another name: a hard link in the output folder is the same file.
    fs::create_directories(dir / "out");
    test::write_text_file(dir / "u.csv", "N\nkopie.csv\n");
    // The two paths differ as text, so only a comparison of the files themselves can tell that the
    // output is the table.
    fs::create_hard_link(dir / "u.csv", dir / "out/kopie.csv");
    const test::RunResult linked = render("out/{N}", "u.csv");
    EXPECT_EQ(linked.exit_code, 1);
    EXPECT_NE(linked.err.find("aus der gelesen wird"), std::string::npos) << linked.err;
    // Both names share one content, so writing into out/kopie.csv in place would show up here.
    EXPECT_EQ(test::read_text_file(dir / "u.csv"), "N\nkopie.csv\n");
}

}  // namespace
}  // namespace vellora
