// Where the program looks for its icon folder: beside it in the build folder, in the prefix's
// share/vellora once installed.
#include <QString>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/app.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Builds a small prefix tree on disk for each case, hands its bin path to icon_dir_for_program and
// compares the folder that comes back; no window is needed.
TEST(IconFolder, BesideTheProgramFirstThenThePrefixShareFolder) {
    enum Beside { NOTHING, FOLDER, FILE };
    struct Case {
        const char* name;
        Beside beside;   // what bin/Icons is
        bool installed;  // share/vellora/Icons exists
        // Relative to the case's root; in the last case nothing exists at this path, yet it is
        // still the answer.
        const char* expected;
    };
    const Case cases[] = {
        {"build folder", FOLDER, false, "bin/Icons"},
        {"both: the folder beside wins", FOLDER, true, "bin/Icons"},
        {"installed prefix", NOTHING, true, "share/vellora/Icons"},
        {"a file named Icons is no folder", FILE, true, "share/vellora/Icons"},
        {"neither: beside, buttons keep their texts", NOTHING, false, "bin/Icons"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that an Icons folder made for one case cannot decide the
        // next.
        test::TempDir root;
        const fs::path bin = root.path() / "bin";
        fs::create_directories(bin);
        if (c.beside == FOLDER) fs::create_directories(bin / "Icons");
        // A plain file at bin/Icons passes a mere existence test, so this case holds only if the
        // lookup asks for a directory.
        if (c.beside == FILE) test::write_bytes(bin / "Icons", {'x'});
        if (c.installed) fs::create_directories(root.path() / "share/vellora/Icons");
        const QString found = icon_dir_for_program(QString::fromStdString(bin.string()));
        // Normalised as text, without touching the disk, so bin/../share/vellora/Icons equals
        // share/vellora/Icons and a missing folder compares too.
        EXPECT_EQ(fs::path(found.toStdString()).lexically_normal(), (root.path() / c.expected).lexically_normal());
    }
}

}  // namespace
}  // namespace vellora
