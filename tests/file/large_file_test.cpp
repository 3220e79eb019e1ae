// Loading a layout file at the size bound: the memory it takes, measured as the peak resident
// size of a child process that does nothing but load it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/error.h"
#include "file/layout_file.h"
#include "support/big_layout.h"
#include "support/test_support.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Runs f in a child; its result line and the child's peak resident size in MB.
std::pair<std::string, long> in_child(const std::function<std::string()>& f) {
    int fds[2];
    if (::pipe(fds) != 0) return {"pipe", 0};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string line;
        try {
            line = f();
        } catch (const Error& e) {
            line = e.what();
        }
        (void)!::write(fds[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string line;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return {line, usage.ru_maxrss / 1024};
}

// A file at the bound used to take more than three times its size several times over (the
// whole text, the JSON tree, a copy of the objects, a copy of each record, the Base64 text
// again, the bytes), 3.5 GB for a file under the old bound. At the bound, valid or not, a
// load now stays under 1 GB.
TEST(LargeLayoutFile, LoadingAFileAtTheBoundStaysUnderOneGigabyte) {
    test::TempDir dir;
    const fs::path valid = dir / "gross.vellora", broken = dir / "kaputt.vellora";
    // Made in a child, so the memory of making it does not count for the loads.
    in_child([&] {
        std::string text = test::big_layout_text(MAX_LAYOUT_FILE_BYTES);
        test::write_text_file(valid, text);
        // The last picture's Base64 broken near the end of the file: the error comes last.
        text[text.rfind("\"image_name\"") - 200] = '=';
        test::write_text_file(broken, text);
        return std::string();
    });
    ASSERT_LE(fs::file_size(valid), MAX_LAYOUT_FILE_BYTES);
    ASSERT_GE(fs::file_size(valid), MAX_LAYOUT_FILE_BYTES / 100 * 98);

    const auto [loaded, valid_mb] = in_child([&] {
        const Document doc = load_layout_file(valid.string());
        return std::to_string(doc.objects.size()) + " " +
               std::to_string(read_bytes(doc.objects[2], "image_src")->size());
    });
    EXPECT_EQ(loaded.substr(0, 2), "3 ") << loaded;
    EXPECT_LE(valid_mb, 1024);

    const auto [error, broken_mb] = in_child([&] { return (void)load_layout_file(broken.string()), std::string(); });
    EXPECT_EQ(error, "Objekt 3 (id 00000002): Ungültige Base64-Daten: „=“ mitten im Text.");
    EXPECT_LE(broken_mb, 1024);
    std::cout << "peak " << valid_mb << " MB (valid), " << broken_mb << " MB (broken) for a file of "
              << (fs::file_size(valid) >> 20) << " MB\n";
}

}  // namespace
}  // namespace vellora
