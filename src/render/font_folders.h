#pragma once
// The operating system's side of font resolution: where its font folders are and how a file on
// disk is told apart from another, behind one small file per operating system.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>

namespace vellora::detail {

// The machine's font folders in search order, each once.
std::vector<std::filesystem::path> default_font_dirs();

// A file's identity: the volume and file number, its size and modification time. A file replaced
// under the same name differs in at least one of them.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
    std::int64_t bytes = 0;
    std::int64_t mtime_ns = 0;
    auto tie() const { return std::tie(volume, number, bytes, mtime_ns); }
    friend bool operator<(const FileIdentity& a, const FileIdentity& b) { return a.tie() < b.tie(); }
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) { return a.tie() == b.tie(); }
};

// The identity of a regular file, or of a folder; none for anything else or a missing path.
// Links are followed.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);
std::optional<FileIdentity> folder_identity(const std::filesystem::path& path);

}  // namespace vellora::detail
