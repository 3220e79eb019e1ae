// Reading and saving whole files on Linux and other POSIX systems.
//
// A save writes a new file beside the old one and renames it over the old one only once it is
// complete and on the disk. Where the file system has unnamed files (O_TMPFILE), the new file
// gets its name only after it is complete, so a killed save leaves nothing; in between the link
// and the rename, and everywhere on the named way, a temporary file exists under our prefix.
// Its writer holds a lock on it for as long as it lives, so the next save in the folder can tell
// a leftover (no lock) from another save in progress, and removes it.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/system_error.h"
#include "file/platform_save.h"

namespace vellora::file_platform {

namespace {

[[noreturn]] void write_error(const std::string& path, int err) { write_failed(path, system_error_reason(err, true)); }
[[noreturn]] void read_error(const std::string& path, int err) { read_failed(path, system_error_reason(err, false)); }

// Read, not set: the mask belongs to the whole process, and setting it to learn it left it at 0 for
// a moment, so a save on another thread (a series export) made a file anyone could write.
mode_t current_umask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    // Without /proc (old kernels, other systems) only setting it tells; our own saves at least
    // take turns.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// The file a save through `path` replaces: links are followed to their end, link by link
// (a relative target counts from the link's folder), also when that end does not exist yet.
std::filesystem::path save_target(const std::string& path) {
    std::filesystem::path p(path);
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        if (hops == 40) write_error(path, ELOOP);
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
        if (ec) write_error(path, ec.value());
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
}

std::string random_temp_name() {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string name(TEMP_PREFIX);
    for (int i = 0; i < 6; ++i) name += kChars[rng() % (sizeof kChars - 1)];
    return name;
}

bool is_temp_name(std::string_view name) {
    return name.size() == TEMP_PREFIX.size() + 6 && name.substr(0, TEMP_PREFIX.size()) == TEMP_PREFIX;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes our temporary files in the folder that no save holds any more (left by a save that
// was killed). Files of other users and files still locked by their writer stay.
void remove_leftovers(int dir) {
    const int scan = ::dup(dir);
    if (scan < 0) return;
    DIR* d = ::fdopendir(scan);
    if (!d) {
        ::close(scan);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (!is_temp_name(e->d_name)) continue;
        struct stat named {};
        if (::fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        const int fd = ::openat(dir, e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat opened {};
        // Checked again under the lock: the name may have been renamed away and taken anew.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            ::fstatat(dir, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named))
            ::unlinkat(dir, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

// The new file while it is written.
struct NewFile {
    int fd = -1;
    std::string name;  // empty while it has no name
};

// An unnamed file in the folder, or fd -1 where the file system has none.
int open_unnamed(const std::string& path, int dir) {
#ifdef O_TMPFILE
    const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Old kernels and file systems without unnamed files answer with one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) write_error(path, errno);
#else
    (void)path, (void)dir;
#endif
    return -1;
}

// A named temporary file, locked before anything is written to it.
NewFile open_named(const std::string& path, int dir) {
    for (int attempt = 0;; ++attempt) {
        NewFile t{-1, random_temp_name()};
        t.fd = ::openat(dir, t.name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (t.fd < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            write_error(path, errno);
        }
        // Between the create and the lock another save may have taken it for a leftover.
        struct stat opened {
        }, named{};
        if (::flock(t.fd, LOCK_EX) == 0 && ::fstat(t.fd, &opened) == 0 &&
            ::fstatat(dir, t.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named))
            return t;
        ::close(t.fd);
        if (attempt >= 100) write_error(path, EIO);
    }
}

// Gives the complete unnamed file a temporary name; false where the system refuses.
bool name_unnamed(NewFile& t, int dir, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(t.fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = random_temp_name();
        int r = ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
        if (r != 0 && errno == ENOENT) r = ::linkat(t.fd, "", dir, name.c_str(), AT_EMPTY_PATH);  // no /proc
#endif
        if (r == 0) {
            t.name = name;
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOSPC || errno == EDQUOT || errno == EROFS || errno == EIO) write_error(path, errno);
        return false;
    }
    write_error(path, EEXIST);
}

void write_all(int fd, std::string_view content, const std::function<void(int)>& fail) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

class Dir {
public:
    explicit Dir(const std::string& path, const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) write_error(path, errno);
    }
    ~Dir() { ::close(fd_); }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// One attempt; false when the unnamed file could not be named and the named way must be taken.
bool try_replace(const std::string& path, const std::filesystem::path& target, const Dir& dir, std::string_view content,
                 bool unnamed, bool sync) {
    // The new file gets the rights, owner and group of the file it replaces, or what a plain
    // create would give.
    struct stat old {};
    const bool replaces = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const mode_t mode = replaces ? (old.st_mode & 07777) : (0666 & ~current_umask());

    NewFile t;
    if (unnamed) t.fd = open_unnamed(path, dir.fd());
    if (t.fd < 0) {
        unnamed = false;
        t = open_named(path, dir.fd());
    } else if (::flock(t.fd, LOCK_EX) != 0) {
        ::close(t.fd);
        write_error(path, errno);
    }

    const auto abandon = [&](int err) {
        ::close(t.fd);
        if (!t.name.empty()) ::unlinkat(dir.fd(), t.name.c_str(), 0);
        write_error(path, err);
    };
    // Only root may give a file away; for anyone else keeping the owner is not possible and not
    // a reason to fail the save. Owner before rights: a change of owner clears set-id bits.
    if (replaces) (void)!::fchown(t.fd, old.st_uid, old.st_gid);
    if (::fchmod(t.fd, mode) != 0) abandon(errno);
    write_all(t.fd, content, abandon);
    if (sync && ::fsync(t.fd) != 0) abandon(errno);
    if (unnamed && !name_unnamed(t, dir.fd(), path)) {
        ::close(t.fd);
        return false;
    }
    if (::renameat(dir.fd(), t.name.c_str(), dir.fd(), target.filename().c_str()) != 0) abandon(errno);
    // Closing only now: the lock lasts as long as the temporary name.
    ::close(t.fd);
    // Make the rename itself durable; a failure here no longer endangers the old or new file.
    if (sync) ::fsync(dir.fd());
    return true;
}

}  // namespace

void replace_file(const std::string& path, std::string_view content, TempFile temp, bool sync, Leftovers leftovers) {
    const std::filesystem::path target = save_target(path);
    if (!target.has_filename()) write_error(path, EISDIR);
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const Dir dir(path, folder);
    if (leftovers == Leftovers::removed) remove_leftovers(dir.fd());
    if (temp == TempFile::unnamed_where_possible && try_replace(path, target, dir, content, true, sync)) return;
    try_replace(path, target, dir, content, false, sync);
}

void check_replaceable(const std::string& path) {
    const std::filesystem::path target = save_target(path);
    if (!target.has_filename()) write_error(path, EISDIR);
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const Dir dir(path, folder);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) write_error(path, EISDIR);
    // A file made and dropped at once shows that the folder takes new files.
    if (const int fd = open_unnamed(path, dir.fd()); fd >= 0) {
        ::close(fd);
        return;
    }
    const NewFile t = open_named(path, dir.fd());
    ::unlinkat(dir.fd(), t.name.c_str(), 0);
    ::close(t.fd);
}

void remove_leftovers_in(const std::string& folder) {
    // A folder that cannot be opened has nothing of ours to remove; the writes into it report why.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    remove_leftovers(fd);
    ::close(fd);
}

void sync_folder_file_system(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) write_error(folder, errno);
    const int synced = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0) write_error(folder, err);
}

std::string read_regular_file(const std::string& path, std::uint64_t max_bytes) {
    // Only regular files: opening a FIFO would wait for a writer forever (O_NONBLOCK keeps the
    // open itself from waiting), and a device such as /dev/zero never ends. The type is checked
    // on the open file, so nothing can be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) read_error(path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) read_error(path, errno);
    if (S_ISDIR(st.st_mode)) read_error(path, EISDIR);
    if (!S_ISREG(st.st_mode)) not_a_regular_file(path);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        too_large(path, static_cast<std::uint64_t>(st.st_size), max_bytes);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    // Read straight into the result: the file is read once, with no buffer in between, and one
    // byte more than its size shows whether it grew meanwhile.
    std::string out;
    std::size_t used = 0;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (used == out.size()) {
            // The file grew while it was read.
            if (out.size() > max_bytes) too_large(path, 0, max_bytes);
            out.resize(std::min<std::uint64_t>(out.size() * 2, max_bytes + 1));
        }
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            read_error(path, errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > max_bytes) too_large(path, 0, max_bytes);
    out.resize(used);
    return out;
}

}  // namespace vellora::file_platform
