// A child that the tests start (vellora-cli, vellora) may end with the exit code a test expects
// and still have reported a fault of the sanitizer build: that report fails the test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vellora {
namespace {

using test::run_command;
using test::shell_quote;

// A child that writes `err` and exits with `code`.
std::string child(const std::string& err, int code) {
    return "sh -c " + shell_quote("printf '%s\\n' " + shell_quote(err) + " >&2; exit " + std::to_string(code));
}

TEST(ChildProcess, SanitizerReportFailsTheTestWhateverTheExitCode) {
    const struct {
        const char* name;
        std::string err;
        int code;
    } reports[] = {
        {"address", "==4711==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010", 1},
        {"leak", "==4711==ERROR: LeakSanitizer: detected memory leaks", 1},
        {"undefined, recovered", "src/render/text.cpp:120:17: runtime error: signed integer overflow", 0},
        {"thread", "WARNING: ThreadSanitizer: data race (pid=4711)", 2},
    };
    for (const auto& r : reports) {
        SCOPED_TRACE(r.name);
        EXPECT_NONFATAL_FAILURE(
            {
                const auto result = run_command(child(r.err, r.code));
                EXPECT_EQ(result.exit_code, r.code);
            },
            "sanitizer report");
    }
    // The program's own failures pass as the test expects them.
    const auto plain = run_command(child("Export Fehler: Die Datei „x.png“ kann nicht geschrieben werden.", 1));
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_FALSE(test::has_sanitizer_report(plain.err));
}

}  // namespace
}  // namespace vellora
