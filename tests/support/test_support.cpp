/*
 * Gives the tests temporary folders, whole-file reading and writing, shell commands with captured
 * output, and a small sample table. Running a command ties most of it together: the output goes to
 * files in a temporary folder, is read back before that folder disappears, and is then searched
 * for sanitizer reports.
 */
#include "support/test_support.h"

#include "common/error.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace vellora::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellora-test-XXXXXX").string();
    // mkdtemp creates the folder and replaces the X characters in place, so it needs the string's
    // own writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // With the error code a failed removal is ignored instead of throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string error_of(const std::function<void()>& f) {
    // Only Error is caught; an exception of another type passes through to the caller.
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // A single quote cannot be escaped within single quotes, so the quoting is closed, an
        // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::string read_text_file(const std::filesystem::path& p) {
    // A file that cannot be opened reads as an empty string, without an error.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

RunResult run_command(const std::string& command_line) {
    TempDir tmp;
    const auto out_path = tmp / "out";
    const auto err_path = tmp / "err";
    // Input from /dev/null keeps a child that reads stdin from waiting for the terminal.
    const std::string full =
        command_line + " >" + shell_quote(out_path.string()) + " 2>" + shell_quote(err_path.string()) + " </dev/null";
    const int status = std::system(full.c_str());
    RunResult r;
    // The code is -1 when the shell could not be started or did not exit normally.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text_file(out_path);
    r.err = read_text_file(err_path);
    // A child of the sanitizer build may fail with just the exit code its test expects.
    if (has_sanitizer_report(r.err))
        ADD_FAILURE() << "sanitizer report in the stderr of the child " << command_line << ":\n" << r.err;
    return r;
}

bool has_sanitizer_report(const std::string& err) {
    // AddressSanitizer and LeakSanitizer ("==12==ERROR: AddressSanitizer: ..."), ThreadSanitizer
    // ("WARNING: ThreadSanitizer: ..."), every summary line, and UndefinedBehaviorSanitizer's
    // "file.cpp:12:5: runtime error: ...".
    static const std::regex report(
        R"((==[0-9]+==ERROR: [A-Za-z]+Sanitizer)|(WARNING: [A-Za-z]+Sanitizer:)|(SUMMARY: [A-Za-z]+Sanitizer:)|)"
        R"((:[0-9]+:[0-9]+: runtime error: ))");
    return std::regex_search(err, report);
}

std::string shelf_table(int count, const std::vector<int>& changed, const std::vector<int>& dropped) {
    static const char* const articles[] = {"Bio-Äpfel Elstar", "Birnen", "Käse",  "Brot", "Milch",
                                           "Butter",           "Eier",   "Honig", "Tee",  "Kaffee"};
    std::string csv = "Artikel;EAN;Preis\n";
    for (int i = 1; i <= count; ++i) {
        if (std::count(dropped.begin(), dropped.end(), i)) continue;
        const bool new_price = std::count(changed.begin(), changed.end(), i);
        // Row 3 gets the EAN 4000000000013 and the price 3,99 €, or 3,49 € when changed. Both come
        // from the row number, so dropping rows does not alter the remaining ones.
        csv += std::string(articles[i - 1]) + ";40000000000" + std::to_string(10 + i) + ";" + std::to_string(i) +
               (new_price ? ",49 €" : ",99 €") + "\n";
    }
    return csv;
}

}  // namespace vellora::test
