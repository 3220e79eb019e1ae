/*
 * Reads a whole disk file into one string through a Windows handle. The handle is opened first,
 * then asked for type, attributes and size, and only then is memory allocated and filled. Failures
 * throw Error with the bare reason, to which load_table adds its heading.
 */
#include "table/table_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <QString>

#include <algorithm>
#include <cstdint>

#include "common/error.h"
#include "table/table.h"

namespace vellora::detail {

namespace {

std::string unreadable(const std::string& path) {
    return "Die Datei " + in_quotes(path) + " kann nicht gelesen werden: Windows-Fehler " +
           std::to_string(::GetLastError()) + ".";
}

}  // namespace

std::string read_table_file(const std::string& path) {
    // The path is UTF-8, while CreateFileW takes UTF-16. FILE_FLAG_BACKUP_SEMANTICS lets a folder
    // open too, so that it gets the message below instead of an access error.
    const std::wstring wide = QString::fromStdString(path).toStdWString();
    // Opening a pipe by name does not wait here; its type is checked on the handle.
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            throw Error("Die Datei " + in_quotes(path) + " gibt es nicht.");
        throw Error(unreadable(path));
    }
    struct Closer {
        HANDLE h;
        ~Closer() { ::CloseHandle(h); }
    } closer{h};
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    // A folder's handle also counts as FILE_TYPE_DISK, hence the separate attribute test.
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !::GetFileSizeEx(h, &size))
        throw Error(in_quotes(path) + " ist keine Datei.");
    if (static_cast<std::uint64_t>(size.QuadPart) > MAX_TABLE_FILE_BYTES)
        throw Error("Die Datei ist größer als " + std::to_string(MAX_TABLE_FILE_BYTES >> 20) + " MB.");
    std::string out;
    out.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t got = 0;
    while (got < out.size()) {
        DWORD n = 0;
        // ReadFile counts in 32 bits, so the request is capped at 1 GiB before the cast.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 30));
        if (!::ReadFile(h, out.data() + got, want, &n, nullptr)) throw Error(unreadable(path));
        if (n == 0) break;
        got += n;
    }
    // If the file shrank after its size was taken, reading ends early and the unfilled tail is cut
    // off here.
    out.resize(got);
    return out;
}

}  // namespace vellora::detail
