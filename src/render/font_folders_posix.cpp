/*
 * Builds the font search list from the environment plus two fixed system paths, and reads the
 * identity of a file or folder with stat. Both public identity functions go through one helper and
 * differ only in the kind they accept. Nothing is cached here, so each call looks at the
 * environment or the disk anew.
 */
#include "render/font_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace fs = std::filesystem;

namespace vellora::detail {

std::vector<fs::path> default_font_dirs() {
    std::vector<fs::path> dirs;
    auto add = [&](fs::path p) {
        p = p.lexically_normal();
        if (!p.empty() && p.filename().empty()) p = p.parent_path();  // "fonts/" and "fonts" are one folder
        if (!p.empty() && std::find(dirs.begin(), dirs.end(), p) == dirs.end()) dirs.push_back(std::move(p));
    };
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // If XDG_DATA_HOME is ~/.local/share, the first HOME entry below names the same folder and
    // add() drops it.
    if (xdg && *xdg) add(fs::path(xdg) / "fonts");
    if (home && *home) {
        add(fs::path(home) / ".local/share/fonts");
        add(fs::path(home) / ".fonts");
    }
    add("/usr/local/share/fonts");
    add("/usr/share/fonts");
    return dirs;
}

namespace {

std::optional<FileIdentity> identity(const fs::path& path, bool folder) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return std::nullopt;
    // Seconds and remainder become one count: 2 s and 5 ns give 2000000005.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

std::optional<FileIdentity> regular_file_identity(const fs::path& path) { return identity(path, false); }
std::optional<FileIdentity> folder_identity(const fs::path& path) { return identity(path, true); }

}  // namespace vellora::detail
