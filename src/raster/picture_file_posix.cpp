/*
 * Turns a path into a QFile that owns its descriptor, and swaps the process's stderr out and back.
 * The checks sit between opening the descriptor and handing it to QFile, so a refusal there closes
 * it before throwing. The duplicate that silence_stderr returns is closed by restore_stderr.
 */
#include "raster/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/error.h"

namespace vellora::detail {

std::unique_ptr<QFile> open_picture_file(const std::string& path, std::int64_t max_bytes) {
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer; reads block again below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR || path.empty()) throw Error("Bilddatei nicht gefunden: " + path);
        throw Error("Bilddatei konnte nicht geöffnet werden: " + path);
    }
    struct stat st {};
    // Stays empty while the checks pass; the steps below test it, so that refusals share one
    // cleanup.
    std::string problem;
    if (::fstat(fd, &st) != 0) problem = "Bilddatei konnte nicht geöffnet werden: ";
    else if (S_ISDIR(st.st_mode)) problem = "Bilddatei ist ein Ordner: ";
    else if (!S_ISREG(st.st_mode))
        problem = "Bilddatei ist keine gewöhnliche Datei (sondern ein Gerät, eine Pipe oder ein Socket): ";
    else if (st.st_size > max_bytes) problem = "Bilddatei ist zu groß: ";
    // F_SETFL replaces the status flags as a whole, so the current ones are read first and only
    // O_NONBLOCK is dropped.
    const int flags = problem.empty() ? ::fcntl(fd, F_GETFL) : -1;
    if (problem.empty() && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        problem = "Bilddatei konnte nicht geöffnet werden: ";
    if (!problem.empty()) {
        ::close(fd);
        throw Error(problem + path);
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Error("Bilddatei konnte nicht geöffnet werden: " + path);
    }
    return file;
}

int silence_stderr() {
    // Text already buffered belongs on the old stderr, so it goes out before the switch.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    if (null_fd >= 0) ::close(null_fd);
    return saved;
}

void write_to_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to say it
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void restore_stderr(int saved) {
    if (saved < 0) return;
    // Whatever is still buffered from the silenced stretch goes to the null device instead of the
    // restored stderr.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
}

}  // namespace vellora::detail
