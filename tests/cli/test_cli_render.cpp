// vellora-cli render / info / usage, run as a real process on real files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include <sys/stat.h>

#include "file/layout_file.h"
#include "raster/image.h"
#include "render/render.h"
#include "support/test_support.h"

namespace vellora {
namespace {

using test::run_command;
using test::shell_quote;

using test::cli;

// `object_order` runs from front to back and differs from the order of `objects`, so a listing
// that followed the array would be caught. The three objects cover a filled rect, a quarter turn
// and a text of blanks only.
const char* kLayout = R"({
  "format": "vellora-layout",
  "version": 1,
  "object_order": ["bbbbbbbb", "cccccccc", "aaaaaaaa"],
  "objects": [
    {"id": "aaaaaaaa", "type": "rect", "x": 10, "y": 12, "width": 50, "height": 30, "rotation": 0.0,
     "fill_mode": "black", "stroke_mode": "transparent", "stroke_width": 2},
    {"id": "bbbbbbbb", "type": "rect", "x": 100, "y": 40, "width": 40, "height": 20, "rotation": 90.0,
     "fill_mode": "transparent", "stroke_mode": "black", "stroke_width": 3},
    {"id": "cccccccc", "type": "text", "text": "  ", "x": 0, "y": 0}
  ]
})";

class Cli : public ::testing::Test {
protected:
    test::TempDir dir;
    // Writes the file at each call, always to the same path in the test's own directory.
    std::string layout() {
        const auto p = dir / "layout.vellora";
        test::write_text_file(p, kLayout);
        return p.string();
    }
};

TEST_F(Cli, RenderWritesExactlyWhatTheExportWrites) {
    const std::string in = layout();
    const auto out = dir / "cli.png";
    const auto r = run_command(cli("render " + shell_quote(in) + " " + shell_quote(out.string())));
    // ASSERT, because the lines below read the file that this run must have written.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto exported = dir / "export.png";
    export_png_file(load_layout_file(in), exported.string());
    // Compares the files byte for byte, so the encoding has to match as well as the pixels.
    EXPECT_EQ(test::read_text_file(out), test::read_text_file(exported));

    const Bytes png = [&] {
        const std::string s = test::read_text_file(out);
        return Bytes(s.begin(), s.end());
    }();
    const Image img = decode_image(png);
    EXPECT_EQ(img.width(), DISPLAY_W);
    EXPECT_EQ(img.height(), DISPLAY_H);
    // (10, 12) is the top left corner of the black rect "aaaaaaaa". Its stroke is transparent, so
    // the fill must reach the corner pixel.
    EXPECT_EQ(img.get(10, 12), OPAQUE_BLACK);
}

TEST_F(Cli, InfoListsFrontMostFirstWithBoxesAndBaseSizes) {
    const auto r = run_command(cli("info " + shell_quote(layout())));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    // Each output line must be a JSON document of its own; `parse` throws on anything else, and
    // that fails the test.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["id"], "bbbbbbbb");
    EXPECT_EQ(lines[0]["type"], "rect");
    // The 40 x 20 rect turned by 90 degrees is 20 wide and 40 high. Its top left corner stays at
    // (100, 40), so the box ends at (120, 80), while the base size keeps the unturned 40 x 20.
    EXPECT_EQ(lines[0]["bbox"], nlohmann::json::parse("[100, 40, 120, 80]"));  // turned a quarter
    EXPECT_EQ(lines[0]["base_size"], nlohmann::json::parse("[40, 20]"));
    EXPECT_EQ(lines[1]["id"], "cccccccc");
    EXPECT_TRUE(lines[1]["bbox"].is_null());  // blank text draws nothing
    EXPECT_EQ(lines[1]["base_size"], nlohmann::json::parse("[1, 1]"));
    // The box ends at position plus size: 10 + 50 = 60 and 12 + 30 = 42.
    EXPECT_EQ(lines[2]["bbox"], nlohmann::json::parse("[10, 12, 60, 42]"));
}

TEST_F(Cli, InfoMeasuresAnIdListedOftenOnce) {
    // 40 listings of a large rect: each is a line (measuring each took 40 renders and 40 base
    // sizes, over 20 s).
    nlohmann::ordered_json doc;
    doc["object_order"] = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) doc["object_order"].push_back("aaaaaaaa");
    // The object exists once and is listed 40 times, so the number of lines must follow
    // `object_order`.
    doc["objects"] = nlohmann::json::parse(
        R"([{"id": "aaaaaaaa", "type": "rect", "x": -10, "y": 0, "width": 16384, "height": 3906}])");
    const auto p = dir / "oft.vellora";
    test::write_text_file(p, doc.dump());
    const auto r = run_command(cli("info " + shell_quote(p.string())));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Compared as text, so the key order and the lack of spaces count too. The right edge is -10 +
    // 16384 = 16374.
    const std::string line = R"({"id":"aaaaaaaa","type":"rect","bbox":[-10,0,16374,3906],"base_size":[16384,3906]})";
    std::string want;
    for (int i = 0; i < 40; ++i) want += line + "\n";
    EXPECT_EQ(r.out, want);
}

TEST_F(Cli, ErrorsCarryTheEditorsTextsAndExitCodes) {
    struct Case {
        std::string args;
        // 2 for a call that is wrong in itself, 1 for a command that failed on its file.
        int code;
        // Only the start is compared, as the rest can hold paths and details.
        std::string err_start;
    };
    const auto bad_value = dir / "bad.vellora";
    // Valid JSON with a word where a number belongs. `render` reports it as an export error,
    // unlike the files that cannot be loaded.
    test::write_text_file(bad_value, R"({"objects": [{"id": "aaaaaaaa", "type": "rect", "width": "breit"}]})");
    const auto not_json = dir / "broken.vellora";
    // Cut off inside the array, so it is no JSON at all.
    test::write_text_file(not_json, "{\"objects\": [");
    const Case cases[] = {
        {"", 2, "Kein Befehl"},
        {"zaubern", 2, "Unbekannter Befehl"},
        {"render only-one-arg", 2, "Aufruf"},
        {"info", 2, "Aufruf"},
        {"info " + shell_quote((dir / "missing.vellora").string()), 1, "Layout konnte nicht geladen werden: "},
        {"info " + shell_quote(not_json.string()), 1, "Layout konnte nicht geladen werden: "},
        {"render " + shell_quote(bad_value.string()) + " " + shell_quote((dir / "x.png").string()), 1,
         "Export Fehler: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = run_command(cli(c.args));
        EXPECT_EQ(r.exit_code, c.code);
        // `rfind` with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
        // Errors go to stderr alone; a script that reads stdout must not take one for a result.
        EXPECT_TRUE(r.out.empty());
    }
    // The failed render names the key and leaves no file behind.
    const auto r =
        run_command(cli("render " + shell_quote(bad_value.string()) + " " + shell_quote((dir / "x.png").string())));
    // The bad key has to be in the message, or the user could not find the value in the file.
    EXPECT_NE(r.err.find("width"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
}

// Hostile inputs end with one German line on stderr: no wait on a FIFO, no "std::bad_alloc",
// no decoder's own complaint ("libpng error: Read Error") before our message, and no English
// text of Qt's readers in it.
TEST_F(Cli, FilesThatAreNotLayoutsEndWithOneGermanLine) {
    const std::string fifo = (dir / "pipe.vellora").string();
    // Nobody writes to this pipe, and a plain open for reading would wait for a writer, so the
    // program has to look at the kind of file first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A PNG cut in half, embedded.
    const std::vector<std::uint8_t> png = encode_png(Image(40, 40, PixelFormat::RGB, Rgba{10, 200, 30, 255}));
    // The first half still has the PNG signature, so the format is recognised and only the data
    // turns out broken. The text in the next file has no signature and has to end in the other
    // message, unknown format.
    const Bytes cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    const auto cut_png = dir / "kaputt.vellora";
    test::write_text_file(
        cut_png, R"({"objects": [{"id": "aaaaaaaa", "type": "image", "image_src": ")" + base64_encode(cut) + R"("}]})");
    // Text that is no picture at all.
    const auto not_png = dir / "text.vellora";
    test::write_text_file(not_png, R"({"objects": [{"id": "aaaaaaaa", "type": "image", "image_src": ")" +
                                       base64_encode(std::string_view("kein Bild")) + R"("}]})");
    struct Case {
        std::string path;
        std::string err;
    };
    // `/dev/zero` never ends, so reading it to the end would not return. The object number in the
    // messages counts from 1.
    const Case cases[] = {
        {fifo, "Layout konnte nicht geladen werden: Die Datei „" + fifo +
                   "“ kann nicht gelesen werden: sie ist keine gewöhnliche Datei, sondern ein Gerät, eine Pipe "
                   "oder ein Socket.\n"},
        {"/dev/zero",
         "Layout konnte nicht geladen werden: Die Datei „/dev/zero“ kann nicht gelesen werden: sie ist "
         "keine gewöhnliche Datei, sondern ein Gerät, eine Pipe oder ein Socket.\n"},
        {cut_png.string(),
         "Layout konnte nicht geladen werden: Objekt 1 (id aaaaaaaa): Bild kann nicht gelesen "
         "werden: die Bilddaten sind fehlerhaft (Die Bilddaten konnten nicht gelesen werden).\n"},
        {not_png.string(),
         "Layout konnte nicht geladen werden: Objekt 1 (id aaaaaaaa): Bild kann nicht gelesen "
         "werden: unbekanntes oder nicht unterstütztes Bildformat (Dieser Typ von Bilddaten wird "
         "nicht unterstützt).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // `timeout` only turns a hang into a failure (exit code 124) instead of a stuck suite.
        const auto r = run_command(
            "timeout 60 " + cli("render " + shell_quote(c.path) + " " + shell_quote((dir / "out.png").string())));
        EXPECT_EQ(r.exit_code, 1);
        // The whole of stderr is compared, including the line break, so an extra line from a
        // library fails the test.
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }
}

// Memory that runs out is reported in German. The address space is capped below what one
// 16384 x 3906 layer needs (256 MB); sanitizer builds reserve far more than any cap at start-up.
TEST_F(Cli, MemoryThatRunsOutIsReportedInGerman) {
#if defined(__SANITIZE_ADDRESS__)
    // GTEST_SKIP returns from the test, so nothing below it runs in such a build.
    GTEST_SKIP() << "an address-space cap does not work under AddressSanitizer";
#endif
    const auto big = dir / "gross.vellora";
    test::write_text_file(big, R"({"objects": [{"id": "aaaaaaaa", "type": "rect", "width": 16384, "height": 3906}]})");
    // `ulimit -v` counts in KiB: 200000 are about 205 MB, while 16384 x 3906 pixels of 4 bytes
    // need about 256 MB. The limit holds for the shell of this command and its child, not for the
    // test program.
    const auto r = run_command("ulimit -v 200000; " + cli("render " + shell_quote(big.string()) + " " +
                                                          shell_quote((dir / "out.png").string())));
    EXPECT_EQ(r.exit_code, 1);
    // With memory short, the message must still come out whole and name the output file.
    EXPECT_EQ(r.err, "Export Fehler: Zu wenig Arbeitsspeicher, um das Bild „" + (dir / "out.png").string() +
                         "“ zu exportieren.\n");
}

TEST(CliHelp, HelpListsTheCommands) {
    const auto r = run_command(cli("--help"));
    EXPECT_EQ(r.exit_code, 0);
    // The words may stand anywhere in the help, so its wording is free to change. It must be on
    // stdout, since asking for help is no error.
    for (const char* word : {"render", "info", "readers", "bitmap", "send"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace vellora
