// Saving under faults: saves killed at any moment, links whose target does not exist yet, and
// files of other users saved by root.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/error.h"
#include "file/layout_file.h"
#include "file/platform_save.h"
#include "support/test_support.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using file_platform::TempFile;
using test::read_text_file;
using test::TempDir;
using test::write_text_file;

// A layout of about 20 MB: one picture of random bytes (saving does not decode it).
std::string big_layout_text() {
    Bytes bytes(15 << 20);
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    Record image = Record::object();
    image["id"] = "aaaaaaaa";
    image["type"] = "image";
    image["image_src"] = make_binary(std::move(bytes));
    Document doc;
    doc.objects.push_back(std::move(image));
    doc.object_order.push_back("aaaaaaaa");
    return layout_to_text(doc);
}

std::vector<std::string> temp_files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".vellora-save-", 0) == 0) names.push_back(e.path().filename());
    return names;
}

// Saves in a child process that the system kills (SIGXFSZ) the moment its file would grow past
// `kill_at` bytes, so the kill lands at a chosen point of the write whatever the machine's load;
// none: no limit. False if it was killed.
bool save_in_child(const fs::path& target, const std::string& text, TempFile temp, std::optional<std::size_t> kill_at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (kill_at) {
            const rlimit size{static_cast<rlim_t>(*kill_at), static_cast<rlim_t>(*kill_at)};
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        try {
            file_platform::replace_file(target.string(), text, temp);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return !WIFSIGNALED(status);
}

// A save killed at any point leaves either the old file or the complete new one, and the next
// save in the folder leaves no temporary file of ours: before, every kill during the write left
// one, and they piled up.
TEST(KilledSave, LeavesTheOldOrNewFileAndNoTemporaryFile) {
    const std::string big = big_layout_text();
    for (const TempFile temp : {TempFile::unnamed_where_possible, TempFile::named}) {
        SCOPED_TRACE(temp == TempFile::named ? "named" : "unnamed");
        TempDir dir;
        const fs::path target = dir / "layout.vellora";
        write_text_file(target, "old");

        ASSERT_TRUE(save_in_child(target, big, temp, std::nullopt));
        ASSERT_EQ(read_text_file(target), big);
        write_text_file(target, "old");

        // Kill points spread over the whole write, from its first byte to its last.
        constexpr int kKills = 40;
        int killed = 0, left_one = 0;
        for (int i = 0; i < kKills; ++i) {
            killed += !save_in_child(target, big, temp, big.size() * i / kKills);
            left_one += !temp_files(dir.path()).empty();
            const std::string now = read_text_file(target);
            ASSERT_TRUE(now == "old" || now == big) << "kill " << i << ": " << now.size() << " bytes";
        }
        ASSERT_EQ(killed, kKills);
        // A kill during the write leaves a file on the named way (each save removes the one of the
        // save before); this shows the kills came during the write.
        if (temp == TempFile::named) {
            EXPECT_GT(left_one, 0);
        }

        // Files that only look like ours stay: another name pattern, another user's file.
        std::vector<std::string> foreign = {".vellora-save-notours"};
        write_text_file(dir / foreign[0], "keep");
        if (::geteuid() == 0) {
            foreign.push_back(".vellora-save-Fremd1");
            write_text_file(dir / foreign[1], "keep");
            ASSERT_EQ(::chown((dir / foreign[1]).c_str(), 12345, 23456), 0);
        }
        write_file_atomically(target.string(), "after");
        EXPECT_EQ(read_text_file(target), "after");
        std::vector<std::string> left = temp_files(dir.path());
        std::sort(left.begin(), left.end());
        std::sort(foreign.begin(), foreign.end());
        EXPECT_EQ(left, foreign);
    }
}

// A save running in another process keeps its temporary file while our save cleans up.
TEST(KilledSave, AnotherSaveInProgressKeepsItsFile) {
    TempDir dir;
    const fs::path other = dir / ".vellora-save-AbCdEf";
    write_text_file(other, "half");
    // One pipe each way: the child says when it holds the lock, the parent when it is done.
    int locked[2], done[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Holds the lock that a live save holds on its file, until the parent is done (or gone).
        ::close(locked[0]);
        ::close(done[1]);
        const int fd = ::open(other.c_str(), O_RDONLY);
        ::flock(fd, LOCK_EX);
        char c = 0;
        (void)!::write(locked[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(locked[0], &c, 1), 1);
    write_file_atomically((dir / "a.vellora").string(), "a");
    EXPECT_TRUE(fs::exists(other));
    (void)!::write(done[1], &c, 1);
    ::waitpid(pid, nullptr, 0);
    write_file_atomically((dir / "a.vellora").string(), "b");
    EXPECT_FALSE(fs::exists(other));
    for (int fd : {locked[0], locked[1], done[0], done[1]}) ::close(fd);
}

// Saving through a link whose target does not exist yet creates the target and keeps the link:
// before, the link was replaced by a regular file.
TEST(SaveThroughLink, WritesWhereTheLinkPointsAndKeepsTheLink) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link (in the folder) -> its target
        std::string saved_through;
        std::string written;  // where the content must end up, relative to the folder
    };
    const std::vector<Case> cases = {
        {"absolute", {{"link.vellora", "@/real.vellora"}}, "link.vellora", "real.vellora"},
        {"relative to the link's folder",
         {{"a/link.vellora", "../b/real.vellora"}},
         "a/link.vellora",
         "b/real.vellora"},
        {"chain", {{"one", "two"}, {"two", "sub/three"}, {"sub/three", "real.vellora"}}, "one", "sub/real.vellora"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        fs::create_directories(dir / "sub");
        for (const auto& [link, to] : c.links) {
            const std::string target = to[0] == '@' ? (dir.path() / to.substr(2)).string() : to;
            fs::create_symlink(target, dir / link);
        }
        ASSERT_FALSE(fs::exists(dir / c.written));
        write_file_atomically((dir / c.saved_through).string(), "content");
        EXPECT_EQ(read_text_file(dir / c.written), "content");
        for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
        // A second save replaces the file the first one made, still through the link.
        write_file_atomically((dir / c.saved_through).string(), "second");
        EXPECT_EQ(read_text_file(dir / c.written), "second");
        EXPECT_TRUE(fs::is_symlink(dir / c.saved_through));
    }

    // Links in a circle: a German error naming the path, the links untouched.
    TempDir dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    const std::string path = (dir / "a").string();
    EXPECT_EQ(
        test::error_of([&] { write_file_atomically(path, "x"); }),
        "Die Datei „" + path + "“ kann nicht geschrieben werden: die symbolischen Verknüpfungen führen im Kreis.");
    EXPECT_TRUE(fs::is_symlink(dir / "a"));
    EXPECT_TRUE(fs::is_symlink(dir / "b"));
}

// Root saving a file of another user gives the new file the old one's owner and group, with
// its rights; before, the file then belonged to root.
TEST(SaveKeepsOwner, FileOfAnotherUserSavedByRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    TempDir dir;
    const fs::path target = dir / "fremd.vellora";
    write_text_file(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const fs::path link = dir / "link.vellora";
    fs::create_symlink(target, link);
    for (const TempFile temp : {TempFile::unnamed_where_possible, TempFile::named}) {
        file_platform::replace_file(link.string(), "new", temp);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(read_text_file(target), "new");
    }
    // A new file is root's own.
    write_file_atomically((dir / "neu.vellora").string(), "x");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "neu.vellora").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// New files saved on several threads at once (a series export) get the rights a plain create
// gives: reading the mask by setting it left it at 0 for a moment, and a save on another thread
// then made a file anyone could write.
TEST(SaveOnThreads, NewFilesGetTheRightsOfThePlainCreate) {
    const mode_t mask = ::umask(022);
    TempDir dir;
    constexpr int THREADS = 8, FILES = 150;
    std::vector<std::thread> savers;
    for (int t = 0; t < THREADS; ++t)
        savers.emplace_back([&, t] {
            for (int i = 0; i < FILES; ++i)
                write_file_atomically((dir / (std::to_string(t) + "-" + std::to_string(i) + ".png")).string(), "x",
                                      Durability::caller_syncs);
        });
    for (std::thread& s : savers) s.join();
    ::umask(mask);
    int wrong = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        struct stat st {};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        wrong += (st.st_mode & 07777) != 0644;
    }
    EXPECT_EQ(wrong, 0) << "of " << THREADS * FILES;
}

}  // namespace
}  // namespace vellora
