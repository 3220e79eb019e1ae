/*
 * Opens picture files and redirects stderr through Win32 handles and C runtime descriptors. An
 * opened picture changes owner twice, from raw handle to descriptor to QFile, and a failure
 * releases it through whichever owner holds it then. The duplicate from silence_stderr has to
 * reach restore_stderr, which closes it.
 */
#include "raster/picture_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "common/error.h"

namespace vellora::detail {

// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory at all, so a folder gets its own
// message below instead of the general open failure.
std::unique_ptr<QFile> open_picture_file(const std::string& path, std::int64_t max_bytes) {
    const std::wstring wide = QString::fromStdString(path).toStdWString();
    // Opening a pipe or device by name does not wait here; its type is checked on the handle.
    const HANDLE h = path.empty() ? INVALID_HANDLE_VALUE
                                  : ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // An empty path never reached CreateFileW, so the error code says nothing about it and the
        // path is tested first.
        if (path.empty() || e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            throw Error("Bilddatei nicht gefunden: " + path);
        throw Error("Bilddatei konnte nicht geöffnet werden: " + path);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    std::string problem;
    if (!::GetFileInformationByHandle(h, &info)) problem = "Bilddatei konnte nicht geöffnet werden: ";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) problem = "Bilddatei ist ein Ordner: ";
    else if (::GetFileType(h) != FILE_TYPE_DISK)
        problem = "Bilddatei ist keine gewöhnliche Datei (sondern ein Gerät, eine Pipe oder ein Socket): ";
    else if (!::GetFileSizeEx(h, &size)) problem = "Bilddatei konnte nicht geöffnet werden: ";
    else if (size.QuadPart > max_bytes) problem = "Bilddatei ist zu groß: ";
    // On success the descriptor owns the handle, and only _close may release it from then on.
    // _O_BINARY keeps the runtime from translating line ends in picture data.
    const int fd = problem.empty() ? ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY) : -1;
    // Also reached when a check failed; in both cases the handle is still ours to close.
    if (fd < 0) {
        ::CloseHandle(h);
        throw Error((problem.empty() ? std::string("Bilddatei konnte nicht geöffnet werden: ") : problem) + path);
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);  // closes the handle too
        throw Error("Bilddatei konnte nicht geöffnet werden: " + path);
    }
    return file;
}

int silence_stderr() {
    std::fflush(stderr);
    const int saved = ::_dup(_fileno(stderr));
    const int null_fd = ::_open("NUL", _O_WRONLY);
    if (saved >= 0 && null_fd >= 0) ::_dup2(null_fd, _fileno(stderr));
    if (null_fd >= 0) ::_close(null_fd);
    return saved;
}

void write_to_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        // _write counts in unsigned and returns int, so each call gets at most 1 MiB: a text of
        // 2.5 MiB takes at least three rounds.
        const int n = ::_write(fd, text.data(), static_cast<unsigned>(std::min<std::size_t>(text.size(), 1u << 20)));
        if (n <= 0) return;  // nowhere to say it
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void restore_stderr(int saved) {
    if (saved < 0) return;
    std::fflush(stderr);
    ::_dup2(saved, _fileno(stderr));
    ::_close(saved);
}

}  // namespace vellora::detail
