// Reading whole files and replacing files only after a complete write, so that a failed save
// never leaves a half-written layout where a good one was.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/error.h"
#include "file/layout_file.h"

namespace vellora {

namespace {

std::string reason(int err, bool writing) {
    switch (err) {
    case EACCES:
    case EPERM: return writing ? "keine Schreibrechte" : "keine Leserechte";
    case ENOENT: return writing ? "der Ordner existiert nicht" : "sie existiert nicht";
    case ENOTDIR: return "ein Teil des Pfades ist kein Ordner";
    case EISDIR: return "das ist ein Ordner";
    case ENOSPC:
    case EDQUOT: return "kein Platz mehr auf dem Datenträger";
    case EROFS: return "der Datenträger ist schreibgeschützt";
    case ENAMETOOLONG: return "der Name ist zu lang";
    case EIO: return "Ein-/Ausgabefehler des Datenträgers";
    default: return "Systemfehler " + std::to_string(err) + " (" + std::strerror(err) + ")";
    }
}

[[noreturn]] void write_error(const std::string& path, int err) {
    throw Error("Die Datei „" + path + "“ kann nicht geschrieben werden: " + reason(err, true) + ".");
}

[[noreturn]] void read_error(const std::string& path, int err) {
    throw Error("Die Datei „" + path + "“ kann nicht gelesen werden: " + reason(err, false) + ".");
}

mode_t current_umask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// Saving through a symbolic link replaces the file it points to, not the link.
std::filesystem::path resolve_target(const std::string& path) {
    std::filesystem::path p(path);
    std::error_code ec;
    if (std::filesystem::is_symlink(p, ec)) {
        auto resolved = std::filesystem::weakly_canonical(p, ec);
        if (!ec) return resolved;
    }
    return p;
}

}  // namespace

void write_file_atomically(const std::string& path, std::string_view content, Durability durability) {
    if (path.empty()) throw Error("Es wurde kein Dateiname angegeben.");
    const std::filesystem::path target = resolve_target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string tmp = (folder / ".vellora-save-XXXXXX").string();

    int fd = ::mkstemp(tmp.data());
    if (fd < 0) write_error(path, errno);

    auto abandon = [&](int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        write_error(path, err);
    };

    // The new file gets the rights of the file it replaces, or what a plain create would give.
    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                            ? (st.st_mode & 07777)
                            : (0666 & ~current_umask());
    if (::fchmod(fd, mode) != 0) abandon(errno);

    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (durability == Durability::each_file && ::fsync(fd) != 0) abandon(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) abandon(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) abandon(errno);

    if (durability == Durability::caller_syncs) return;
    // Make the rename itself durable; a failure here no longer endangers the old or new file.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void sync_file_system(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) write_error(folder, errno);
    const int synced = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0) write_error(folder, err);
}

std::string read_file(const std::string& path, std::uint64_t max_bytes) {
    if (path.empty()) throw Error("Es wurde kein Dateiname angegeben.");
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
    if (!S_ISREG(st.st_mode))
        throw Error("Die Datei „" + path + "“ kann nicht gelesen werden: sie ist keine gewöhnliche Datei, "
                    "sondern ein Gerät, eine Pipe oder ein Socket.");
    const auto too_large = [&](std::uint64_t size) {
        const auto mb = [](std::uint64_t n) { return std::to_string((n + (1 << 20) - 1) >> 20) + " MB"; };
        throw Error("Die Datei „" + path + "“ ist zu groß: " + (size ? mb(size) : "mehr als " + mb(max_bytes)) +
                    ", erlaubt sind höchstens " + mb(max_bytes) + ".");
    };
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) too_large(static_cast<std::uint64_t>(st.st_size));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            read_error(path, errno);
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) too_large(0);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace vellora
