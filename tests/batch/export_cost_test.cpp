// What a series export costs per row: it must not grow with the files already in its folder.
// The work is counted, not timed: the directory reads of vellora-cli, seen through strace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_support.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using test::run_command;
using test::shell_quote;

class ExportCost : public ::testing::Test {
protected:
    void SetUp() override {
        if (run_command("strace -qq -e trace=getdents64 -o /dev/null true").exit_code != 0)
            GTEST_SKIP() << "strace cannot trace here";
        test::write_text_file(dir / "l.vellora", R"({"format": "vellora-layout", "version": 1,
          "object_order": ["00000001"], "objects": [{"id": "00000001", "type": "text", "text": "Nr. {Nr}",
          "x": 4, "y": 20, "font_size": 30}]})");
        for (int rows : {kFewRows, kMostRows}) {
            std::string csv = "Nr\n";
            for (int i = 1; i <= rows; ++i) csv += std::to_string(i) + "\n";
            test::write_text_file(dir / ("t" + std::to_string(rows) + ".csv"), csv);
        }
    }

    // The directory reads (getdents64 calls) of one export of the first `rows` rows into `folder`.
    long directory_reads(const fs::path& folder, int rows) {
        const fs::path trace = dir / "trace";
        const auto r = run_command("strace -f -qq -e trace=getdents64 -o " + shell_quote(trace.string()) + " " +
                                   test::series_cli("render", dir / "l.vellora", folder / "{Nr}.png",
                                                    dir / ("t" + std::to_string(rows) + ".csv")));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::ifstream in(trace);
        long calls = 0;
        for (std::string line; std::getline(in, line);) calls += line.find("getdents64(") != std::string::npos;
        return calls;
    }
    // The reads one more row costs, from exports of two sizes (what every run reads once drops out).
    double reads_per_row(const fs::path& folder) {
        const long few = directory_reads(folder, kFewRows);
        const long most = directory_reads(folder, kMostRows);
        return static_cast<double>(most - few) / (kMostRows - kFewRows);
    }

    static constexpr int kFewRows = 20, kMostRows = 80;
    test::TempDir dir;
};

// Every PNG went through a save that read the whole folder for leftovers of killed saves, so
// 1000 rows took 3.9 s into an empty folder and 10 s into one of 20 000 files.
TEST_F(ExportCost, FullFolderCostsPerRowWhatAnEmptyOneCosts) {
    const fs::path empty = dir / "leer";
    const fs::path full = dir / "voll";
    fs::create_directories(empty);
    fs::create_directories(full);
    for (int i = 0; i < 20000; ++i) std::ofstream(full / ("alt-" + std::to_string(i) + ".png"));

    const double empty_cost = reads_per_row(empty);
    const double full_cost = reads_per_row(full);
    EXPECT_LE(full_cost, 1.3 * empty_cost + 0.05)
        << "per row: " << full_cost << " reads, " << empty_cost << " in an empty folder";
    EXPECT_TRUE(fs::exists(full / (std::to_string(kMostRows) + ".png")));
}

}  // namespace
}  // namespace vellora
