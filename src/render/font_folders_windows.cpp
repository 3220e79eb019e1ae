/*
 * Asks the Windows shell for the font folders, and reads the identity of a file or folder through
 * a handle opened just for that query. A folder the shell cannot name comes back as an empty path
 * and is left out, so a failed lookup only shortens the list.
 */
#include "render/font_folders.h"

#define WIN32_LEAN_AND_MEAN
#include <shlobj.h>
#include <windows.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace vellora::detail {

namespace {

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    fs::path result;
    // The shell allocates the string, so it is copied into the path before it is freed; the
    // release is due after a failure too and does nothing on null.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw))) result = raw;
    ::CoTaskMemFree(raw);
    return result;
}

}  // namespace

// The fonts a user installed for themselves, then the system's Fonts folder.
std::vector<fs::path> default_font_dirs() {
    std::vector<fs::path> dirs;
    auto add = [&](fs::path p) {
        if (!p.empty() && std::find(dirs.begin(), dirs.end(), p) == dirs.end()) dirs.push_back(std::move(p));
    };
    const fs::path local = known_folder(FOLDERID_LocalAppData);
    // Appending to an empty base would give a relative path, searched under the current directory.
    if (!local.empty()) add(local / L"Microsoft" / L"Windows" / L"Fonts");
    add(known_folder(FOLDERID_Fonts));
    return dirs;
}

namespace {

std::optional<FileIdentity> identity(const fs::path& path, bool folder) {
    if (path.empty()) return std::nullopt;
    // Backup semantics is what lets CreateFileW open a folder; neither form blocks or locks.
    const HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    const bool is_dir = ok && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Devices and pipes can be opened by name too, but they are not disk files.
    const bool is_file = ok && !is_dir && ::GetFileType(h) == FILE_TYPE_DISK;
    ::CloseHandle(h);
    // A failed query leaves both flags false, so either kind gives none.
    if (folder ? !is_dir : !is_file) return std::nullopt;
    // Widening before the shift keeps the high half: high 1 and low 5 give 4294967301.
    const auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    // FILETIME counts 100 ns steps.
    const std::uint64_t written = join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    return FileIdentity{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                        static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
                        static_cast<std::int64_t>(written) * 100};
}

}  // namespace

std::optional<FileIdentity> regular_file_identity(const fs::path& path) { return identity(path, false); }
std::optional<FileIdentity> folder_identity(const fs::path& path) { return identity(path, true); }

}  // namespace vellora::detail
