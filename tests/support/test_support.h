#pragma once
// Shared helpers of the test suites.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vellora::test {

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The German text of the vellora::Error that f throws, or "" when it throws none.
std::string error_of(const std::function<void()>& f);

// Runs a shell command line; stdout and stderr are captured separately. A sanitizer report in
// the child's stderr fails the running test, whatever the exit code.
struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};
RunResult run_command(const std::string& command_line);
bool has_sanitizer_report(const std::string& err);

// Quotes a path or argument for the shell.
std::string shell_quote(const std::string& s);

// A command line that runs vellora-cli with the given (already quoted) arguments.
inline std::string cli(const std::string& args) { return shell_quote(VELLORA_CLI) + " " + args; }
// The command line of a series export: vellora-cli `command` (render, bitmap) of `layout`, one
// file per row of `table` named by `pattern`; `extra` are further switches, already quoted.
inline std::string series_cli(const std::string& command, const std::filesystem::path& layout,
                              const std::filesystem::path& pattern, const std::filesystem::path& table,
                              const std::string& extra = "") {
    return cli(command + " " + shell_quote(layout.string()) + " " + shell_quote(pattern.string()) + " --data " +
               shell_quote(table.string()) + extra);
}

std::string read_text_file(const std::filesystem::path& p);
void write_text_file(const std::filesystem::path& p, const std::string& content);
void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);

// A shelf table "Artikel;EAN;Preis" of the first `count` (at most 10) articles, each with its own
// EAN; `changed` rows (from 1) get another price, `dropped` rows are left out.
std::string shelf_table(int count, const std::vector<int>& changed = {}, const std::vector<int>& dropped = {});

}  // namespace vellora::test
