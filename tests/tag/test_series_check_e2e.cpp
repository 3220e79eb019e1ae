// A series send through the real pcscd and the virtual tag is checked before the first tag:
// rows with errors never reach a tag.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"
#include "support/virtual_tag_harness.h"

#ifdef VELLORA_HAVE_TABLES
namespace vellora {
namespace {

using test::cli;
using test::run_command;
using test::shell_quote;

const std::filesystem::path kFixtures = std::filesystem::path(VELLORA_TEST_FIXTURES) / "series";

class SeriesCheckOverPcsc : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string problem = test::ensure_pcscd();
        ASSERT_TRUE(problem.empty()) << problem;
    }
    std::string send(const std::string& extra) const {
        return cli("send " + shell_quote((kFixtures / "bad_rows.vellora").string()) + " --data " +
                   shell_quote((kFixtures / "bad_rows.csv").string()) + " --reader " +
                   shell_quote(test::VIRTUAL_READER) + " " + extra);
    }
    test::VirtualReaderLock lock;
    test::TempDir dir;
};

TEST_F(SeriesCheckOverPcsc, RowsWithErrorsAreRefusedBeforeTheFirstTag) {
    test::VirtualTag stack({"--tags", "2"});
    ASSERT_TRUE(stack.ready()) << stack.problem();

    // Only rows with errors: nothing is sent, no tag is asked for.
    const test::RunResult refused = run_command(send("--rows 2-5"));
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find("Zeile 4, {EAN}: Prüfziffer 2 falsch, richtig wäre 1\n"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("0 Zeilen in Ordnung, 4 mit Fehlern, 0 Warnungen.\n"), std::string::npos);
    EXPECT_EQ(refused.err.find("Tag auflegen"), std::string::npos) << refused.err;

    // A row in order among them: that one row goes to the first tag, the others to none.
    const test::RunResult some = run_command(send("--rows 1-4"));
    stack.stop();
    EXPECT_EQ(some.exit_code, 1) << some.err;
    EXPECT_NE(some.err.find("3 Zeilen mit Fehlern ausgelassen (mit --trotzdem auch diese).\n"), std::string::npos);
    EXPECT_NE(some.err.find("Fertig: 1 gesendet, 0 fehlgeschlagen, 0 offen\n"), std::string::npos) << some.err;
    const auto expected = dir.path() / "1.bin";
    ASSERT_EQ(run_command(cli("bitmap " + shell_quote((kFixtures / "bad_rows.vellora").string()) + " " +
                              shell_quote((dir.path() / "{Zeile}.bin").string()) + " --data " +
                              shell_quote((kFixtures / "bad_rows.csv").string()) + " --rows 1"))
                  .exit_code,
              0);
    const Bytes first = stack.stack_tag(1).bitmap;
    EXPECT_EQ(std::string(first.begin(), first.end()), test::read_text_file(expected));
    EXPECT_TRUE(stack.stack_tag(2).bitmap.empty());
}

}  // namespace
}  // namespace vellora
#endif
