// Font resolution and the FreeType line box.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <latch>
#include <map>
#include <optional>
#include <thread>

#include "common/error.h"
#include "common/utf8.h"
#include "raster/font.h"
#include "render/kit.h"
#include "render/text.h"
#include "support/font_env.h"

namespace fs = std::filesystem;

namespace vellora {
namespace {

using test::FontEnv;

std::vector<std::string> without_repeats(const std::vector<std::string>& v) {
    std::vector<std::string> out;
    for (const std::string& s : v)
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    return out;
}

std::string file_name(const std::shared_ptr<Font>& f) { return fs::path(f->file()).filename().string(); }

TEST(FontCandidates, EffectiveOrderForEveryFamilyAndStyle) {
    struct Row {
        const char* family;
        bool bold, italic;
        std::vector<std::string> files;
    };
    const Row rows[] = {
        {"Arial", false, false, {"arial.ttf", "segoeui.ttf", "cour.ttf"}},
        {"Arial", true, false, {"arialbd.ttf", "arial.ttf", "segoeuib.ttf", "courbd.ttf", "segoeui.ttf", "cour.ttf"}},
        {"Arial", false, true, {"ariali.ttf", "arial.ttf", "segoeuii.ttf", "couri.ttf", "segoeui.ttf", "cour.ttf"}},
        {"Arial",
         true,
         true,
         {"arialbi.ttf", "ariali.ttf", "arialbd.ttf", "arial.ttf", "segoeuiz.ttf", "courbi.ttf", "segoeuii.ttf",
          "couri.ttf", "segoeuib.ttf", "courbd.ttf", "segoeui.ttf", "cour.ttf"}},
        {"Segoe UI", false, false, {"segoeui.ttf", "arial.ttf", "cour.ttf"}},
        {"Segoe UI",
         true,
         false,
         {"segoeuib.ttf", "segoeui.ttf", "arialbd.ttf", "courbd.ttf", "arial.ttf", "cour.ttf"}},
        {"Segoe UI", false, true, {"segoeuii.ttf", "segoeui.ttf", "ariali.ttf", "couri.ttf", "arial.ttf", "cour.ttf"}},
        {"Segoe UI",
         true,
         true,
         {"segoeuiz.ttf", "segoeuii.ttf", "segoeuib.ttf", "segoeui.ttf", "arialbi.ttf", "courbi.ttf", "ariali.ttf",
          "couri.ttf", "arialbd.ttf", "courbd.ttf", "arial.ttf", "cour.ttf"}},
        {"Courier New", false, false, {"cour.ttf", "Courier New.ttf", "arial.ttf", "segoeui.ttf"}},
        {"Courier New",
         true,
         false,
         {"courbd.ttf", "Courier New Bold.ttf", "cour.ttf", "Courier New.ttf", "arialbd.ttf", "segoeuib.ttf",
          "arial.ttf", "segoeui.ttf"}},
        {"Courier New",
         false,
         true,
         {"couri.ttf", "Courier New Italic.ttf", "cour.ttf", "Courier New.ttf", "ariali.ttf", "segoeuii.ttf",
          "arial.ttf", "segoeui.ttf"}},
        {"Courier New",
         true,
         true,
         {"courbi.ttf", "Courier New Bold Italic.ttf", "couri.ttf", "Courier New Italic.ttf", "courbd.ttf",
          "Courier New Bold.ttf", "cour.ttf", "Courier New.ttf", "arialbi.ttf", "segoeuiz.ttf", "ariali.ttf",
          "segoeuii.ttf", "arialbd.ttf", "segoeuib.ttf", "arial.ttf", "segoeui.ttf"}},
        {"Helvetica", false, false, {"arial.ttf", "segoeui.ttf", "cour.ttf"}},
        {"Helvetica",
         true,
         false,
         {"arialbd.ttf", "segoeuib.ttf", "courbd.ttf", "arial.ttf", "segoeui.ttf", "cour.ttf"}},
        {"Helvetica", false, true, {"ariali.ttf", "segoeuii.ttf", "couri.ttf", "arial.ttf", "segoeui.ttf", "cour.ttf"}},
        {"Helvetica",
         true,
         true,
         {"arialbi.ttf", "segoeuiz.ttf", "courbi.ttf", "ariali.ttf", "segoeuii.ttf", "couri.ttf", "arialbd.ttf",
          "segoeuib.ttf", "courbd.ttf", "arial.ttf", "segoeui.ttf", "cour.ttf"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.family) + (r.bold ? " bold" : "") + (r.italic ? " italic" : ""));
        EXPECT_EQ(without_repeats(font_candidates(r.family, r.bold, r.italic)), r.files);
    }
}

TEST(FontCandidates, FamilyMatchIsCaseInsensitiveSubstringAndRepeatsAreKept) {
    EXPECT_EQ(font_candidates("ARIAL BLACK", false, false), font_candidates("Arial", false, false));
    EXPECT_EQ(font_candidates("My Segoe Print", true, false), font_candidates("Segoe UI", true, false));
    EXPECT_EQ(font_candidates("courier", false, true), font_candidates("Courier New", false, true));
    // Family block then generic block: a regular Arial request lists arial.ttf twice.
    EXPECT_EQ(font_candidates("Arial", false, false),
              (std::vector<std::string>{"arial.ttf", "arial.ttf", "segoeui.ttf", "cour.ttf"}));
    EXPECT_EQ(font_candidates("", false, false), (std::vector<std::string>{"arial.ttf", "segoeui.ttf", "cour.ttf"}));
}

TEST(GetFont, FixtureFontsResolveByFamilyAndStyle) {
    FontEnv env;
    EXPECT_EQ(file_name(get_font(22)), "arial.ttf");
    EXPECT_EQ(file_name(get_font(22, "Arial", true, true)), "arialbi.ttf");
    EXPECT_EQ(file_name(get_font(22, "Courier New", true, false)), "courbd.ttf");
    // No Segoe files: a Segoe request falls to the generic Arial of the same style.
    EXPECT_EQ(file_name(get_font(22, "Segoe UI", false, true)), "ariali.ttf");
    auto f = get_font(31, "Arial");
    EXPECT_FALSE(f->is_builtin());
    EXPECT_EQ(f->pixel_size(), 31);
}

TEST(GetFont, FamilyTakesPrecedenceOverStyle) {
    FontEnv env;
    fs::remove(env.dir() / "ariali.ttf");
    env.link("segoeuii.ttf", FontEnv::liberation_file("LiberationSerif-Italic.ttf"));
    // Italic Arial is missing: regular Arial comes before the italic Segoe file.
    EXPECT_EQ(file_name(get_font(22, "Arial", false, true)), "arial.ttf");
    // Asked for Segoe, the italic Segoe file is first.
    EXPECT_EQ(file_name(get_font(22, "Segoe UI", false, true)), "segoeuii.ttf");
}

TEST(GetFont, NoFontsGivesTheBuiltInFontAtItsOwnSize) {
    FontEnv env(FontEnv::Set::none);
    for (int size : {1, 10, 22, 200}) {
        auto f = get_font(size, "Arial", true, true);
        EXPECT_TRUE(f->is_builtin());
        EXPECT_EQ(f->pixel_size(), 10);
        EXPECT_EQ(f->file(), "");
    }
    // The built-in font really is a 10 px face: a capital is about 7 px tall.
    const TextBox b = get_font(200)->measure(U"H");
    EXPECT_GE(b.bottom - b.top, 6);
    EXPECT_LE(b.bottom - b.top, 9);
}

TEST(GetFont, FilesThatAreNotFontsAreSkipped) {
    FontEnv env;
    fs::remove(env.dir() / "arial.ttf");
    { std::ofstream(env.dir() / "arial.ttf") << "not a font at all"; }
    EXPECT_EQ(file_name(get_font(22)), "cour.ttf");  // next candidate after segoeui.ttf
    fs::remove(env.dir() / "arial.ttf");
    fs::create_directory(env.dir() / "arial.ttf");  // a folder of that name
    EXPECT_EQ(file_name(get_font(22)), "cour.ttf");
    fs::remove(env.dir() / "arial.ttf");
    env.link("arial.ttf", env.dir() / "gone.ttf");  // a broken link
    EXPECT_EQ(file_name(get_font(22)), "cour.ttf");
    fs::remove(env.dir() / "arial.ttf");
    ASSERT_EQ(::mkfifo((env.dir() / "arial.ttf").c_str(), 0600), 0);  // opening it would block
    EXPECT_EQ(file_name(get_font(22)), "cour.ttf");
}

TEST(FontLoad, MissingUnreadableOrBrokenFilesGiveNothing) {
    test::TempDir dir;
    EXPECT_EQ(Font::load_file((dir / "none.ttf").string(), 22), nullptr);
    EXPECT_EQ(Font::load_file("", 22), nullptr);
    { std::ofstream(dir / "empty.ttf"); }
    EXPECT_EQ(Font::load_file((dir / "empty.ttf").string(), 22), nullptr);
    // A truncated copy of a real font.
    {
        std::ifstream in(FontEnv::liberation_file("LiberationSans-Regular.ttf"), std::ios::binary);
        std::string head(200, '\0');
        in.read(head.data(), 200);
        std::ofstream(dir / "cut.ttf", std::ios::binary) << head;
    }
    EXPECT_EQ(Font::load_file((dir / "cut.ttf").string(), 22), nullptr);
    EXPECT_NE(Font::load_file(FontEnv::liberation_file("LiberationSans-Regular.ttf").string(), 22), nullptr);
}

TEST(FontLoad, AbsurdSizesAreRefusedWithAGermanError) {
    const std::string path = FontEnv::liberation_file("LiberationSans-Regular.ttf").string();
    try {
        Font::load_file(path, 1'000'000'000);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Schriftgröße 1000000000 ist zu groß.");
    }
    EXPECT_THROW(Font::load_file(path, 0), Error);
    EXPECT_NE(Font::load_file(path, MAX_FONT_PIXEL_SIZE), nullptr);
}

TEST(FontSearch, LiberationTwinFoundInAFontFolder) {
    FontEnv env(FontEnv::Set::none);
    test::TempDir folder;
    fs::create_directories(folder / "truetype/liberation");
    fs::create_symlink(FontEnv::liberation_file("LiberationSans-Bold.ttf"),
                       folder / "truetype/liberation/LiberationSans-Bold.ttf");
    fs::create_symlink(FontEnv::liberation_file("LiberationMono-Italic.ttf"),
                       folder / "truetype/liberation/LiberationMono-Italic.ttf");
    set_font_search_dirs({folder.path()});
    auto bold = get_font(22, "Arial", true, false);
    EXPECT_EQ(file_name(bold), "LiberationSans-Bold.ttf");
    // Courier italic: couri.ttf's twin is the first file that exists anywhere.
    EXPECT_EQ(file_name(get_font(22, "Courier New", false, true)), "LiberationMono-Italic.ttf");
    // Regular Arial has no file and no twin here; the generic block finds nothing regular either.
    EXPECT_TRUE(get_font(22, "Arial", false, false)->is_builtin());
}

TEST(FontSearch, RealNameBeatsTwinInTheSameFolderAndFoldersKeepTheirOrder) {
    FontEnv env(FontEnv::Set::none);
    test::TempDir first, second;
    fs::create_symlink(FontEnv::liberation_file("LiberationSans-Regular.ttf"), first / "LiberationSans-Regular.ttf");
    fs::create_directories(first / "deep/er");
    fs::create_symlink(FontEnv::liberation_file("LiberationSerif-Regular.ttf"), first / "deep/er/ARIAL.TTF");
    fs::create_symlink(FontEnv::liberation_file("LiberationMono-Regular.ttf"), second / "arial.ttf");

    set_font_search_dirs({first.path(), second.path()});
    // Case-insensitive, found two folders down, and preferred to the twin beside it.
    EXPECT_EQ(get_font(22)->file(), (first / "deep/er/ARIAL.TTF").string());
    fs::remove(first / "deep/er/ARIAL.TTF");
    set_font_search_dirs({first.path(), second.path()});  // the folder listing is taken per setting
    // Now the twin in the first folder wins over the real name in the second.
    EXPECT_EQ(file_name(get_font(22)), "LiberationSans-Regular.ttf");
    set_font_search_dirs({second.path(), first.path()});
    EXPECT_EQ(get_font(22)->file(), (second / "arial.ttf").string());
}

TEST(FontSearch, BadFoldersNeverThrow) {
    FontEnv env(FontEnv::Set::none);
    test::TempDir folder;
    fs::create_directories(folder / "locked");
    fs::create_symlink(FontEnv::liberation_file("LiberationSans-Regular.ttf"), folder / "locked/arial.ttf");
    fs::permissions(folder / "locked", fs::perms::none);
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    fs::create_symlink(folder.path(), folder / "loop");  // a cycle
    { std::ofstream(folder / "plain file"); }
    fs::create_symlink(FontEnv::liberation_file("LiberationMono-Regular.ttf"), folder / "cour.ttf");
    set_font_search_dirs({folder / "missing", folder / "plain file", folder.path()});
    std::shared_ptr<Font> f;
    ASSERT_NO_THROW(f = get_font(22));
    // The locked folder is passed over, except for root, who may read it anyway.
    EXPECT_EQ(file_name(f), ::geteuid() == 0 ? "arial.ttf" : "cour.ttf");
    fs::permissions(folder / "locked", fs::perms::owner_all);
}

// The threads of a series start together and each asks for the listing: one of them scans, the
// others wait for it. Each made its own before, so the work of a series depended on timing.
TEST(FontSearch, ThreadsStartingTogetherShareOneScan) {
    FontEnv env(FontEnv::Set::none);
    test::TempDir folder;
    for (int i = 0; i < 3000; ++i) std::ofstream(folder / ("f" + std::to_string(i) + ".ttf"));
    set_font_search_dirs({folder.path()});

    constexpr int kThreads = 12;
    std::vector<std::shared_ptr<const detail::FontIndex>> seen(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = detail::current_font_index();
        });
    for (std::thread& t : threads) t.join();
    for (const auto& index : seen) {
        ASSERT_TRUE(index);
        EXPECT_EQ(index, seen.front());
        EXPECT_EQ(index->folders.at(0).size(), 3000u);
    }
}

TEST(FontSearch, DefaultFoldersFollowTheEnvironment) {
    struct SavedEnv {
        std::string name;
        std::optional<std::string> value;
        explicit SavedEnv(const char* n) : name(n) {
            if (const char* v = std::getenv(n)) value = v;
        }
        ~SavedEnv() {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    } home("HOME"), xdg("XDG_DATA_HOME");
    FontEnv env;  // restores the folder setting afterwards
    use_default_font_search_dirs();
    setenv("HOME", "/home/anna", 1);
    setenv("XDG_DATA_HOME", "/data/anna", 1);
    EXPECT_EQ(font_search_dirs(),
              (std::vector<fs::path>{"/data/anna/fonts", "/home/anna/.local/share/fonts", "/home/anna/.fonts",
                                     "/usr/local/share/fonts", "/usr/share/fonts"}));
    // Unset (or pointing at the usual place) it adds no folder twice.
    setenv("XDG_DATA_HOME", "/home/anna/.local/share", 1);
    EXPECT_EQ(font_search_dirs().size(), 4u);
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(font_search_dirs(), (std::vector<fs::path>{"/home/anna/.local/share/fonts", "/home/anna/.fonts",
                                                         "/usr/local/share/fonts", "/usr/share/fonts"}));
}

// ---- the line box ------------------------------------------------------------------------------

// Boxes checked by a separate FreeType computation (outline control box, floor/ceil to the pixel
// grid, kerning rounded to whole pixels) for Liberation Sans Regular at 22 px, ascender 20.
TEST(FontMetrics, LineBoxOfKnownStrings) {
    auto f = Font::load_file(FontEnv::liberation_file("LiberationSans-Regular.ttf").string(), 22);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ascender(), 20);
    struct Case {
        std::u32string text;
        TextBox box;
        int advance;
    };
    const Case cases[] = {
        // A then V kerned by one whole pixel: 15 + 15 - 1 = 29 wide, caps 15 px tall.
        {U"AV", {0, 5, 29, 20}, 29},
        // j reaches above the caps and below the baseline; g below.
        {U"AVjog", {0, 4, 58, 25}, 58},
        // Ink left of the pen start gives a negative left.
        {U"jAV.", {-1, 4, 38, 25}, 38},
        // Trailing spaces count through the pen line; a space alone has no height.
        {U"x  ", {0, 8, 23, 20}, 23},
        {U" ", {0, 20, 6, 20}, 6},
        {U"", {0, 20, 0, 20}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u32_to_utf8(c.text));
        EXPECT_EQ(f->measure(c.text), c.box);
        EXPECT_EQ(f->advance_width(c.text), c.advance);
    }
    auto big = Font::load_file(FontEnv::liberation_file("LiberationSans-Regular.ttf").string(), 40);
    EXPECT_EQ(big->measure(U"Tag 7"), (TextBox{0, 9, 97, 45}));
}

TEST(FontDraw, InkSitsInsideTheBoxAndBlendsByBackground) {
    auto f = Font::load_file(FontEnv::liberation_file("LiberationSans-Regular.ttf").string(), 22);
    const TextBox box = f->measure(U"AVjog");
    Image clear(80, 40, PixelFormat::RGBA, TRANSPARENT_WHITE);
    f->draw(clear, 10, 5, U"AVjog", OPAQUE_BLACK);
    int minx = 1000, miny = 1000, maxx = -1, maxy = -1, partial = 0, full = 0;
    for (int y = 0; y < clear.height(); ++y)
        for (int x = 0; x < clear.width(); ++x) {
            const Rgba p = clear.get(x, y);
            if (p.a == 0) {
                EXPECT_EQ(p, TRANSPARENT_WHITE);
                continue;
            }
            EXPECT_EQ(p.r, 0);  // ink colour, coverage in alpha
            partial += p.a < 255;
            full += p.a == 255;
            minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
        }
    EXPECT_GT(partial, 0);
    EXPECT_GT(full, 0);
    // The ink touches the top and bottom of the box exactly (j's dot and the g's descender).
    EXPECT_EQ(miny, 5 + box.top);
    EXPECT_EQ(maxy, 5 + box.bottom - 1);
    EXPECT_GE(minx, 10 + box.left);
    EXPECT_LT(maxx, 10 + box.right);

    // Over opaque white the same pixels stay opaque and turn grey.
    Image white(80, 40, PixelFormat::RGBA, OPAQUE_WHITE);
    f->draw(white, 10, 5, U"AVjog", OPAQUE_BLACK);
    for (int y = 0; y < white.height(); ++y)
        for (int x = 0; x < white.width(); ++x) {
            const Rgba p = white.get(x, y);
            const int a = clear.get(x, y).a;
            ASSERT_EQ(p.a, 255);
            EXPECT_EQ(p.r, 255 - a) << x << "," << y;
            EXPECT_EQ(p.g, p.r);
        }

    // Clipping at the image edges is silent.
    Image small(5, 5, PixelFormat::RGBA, TRANSPARENT_WHITE);
    EXPECT_NO_THROW(f->draw(small, -8, -10, U"AVjog", OPAQUE_BLACK));
}

TEST(FontDraw, MissingGlyphsDrawTheNotdefBox) {
    auto f = Font::load_file(FontEnv::liberation_file("LiberationSans-Regular.ttf").string(), 22);
    const std::u32string missing = U"\U0001F600";  // not in Liberation Sans
    const TextBox box = f->measure(missing);
    EXPECT_GT(box.right - box.left, 5);
    EXPECT_GT(box.bottom - box.top, 5);
    EXPECT_GT(f->advance_width(missing), 0);
}

}  // namespace
}  // namespace vellora
