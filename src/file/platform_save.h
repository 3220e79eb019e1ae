#pragma once
// The operating system's part of reading and saving whole files. One source per system
// (save_posix.cpp, save_windows.cpp) implements it; the texts the user reads are shared.
#include <cstdint>
#include <string>
#include <string_view>

namespace vellora::file_platform {

// The German errors, naming the path as the user gave it and the reason in words.
[[noreturn]] void write_failed(const std::string& path, const std::string& reason);
[[noreturn]] void read_failed(const std::string& path, const std::string& reason);
// size 0: the size is not known, only that it is above the bound.
[[noreturn]] void too_large(const std::string& path, std::uint64_t size, std::uint64_t max_bytes);
[[noreturn]] void not_a_regular_file(const std::string& path);

// Writes content beside the file that `path` names (through any symbolic links) and puts it in
// that file's place only once it is complete and on the disk. The old file's rights, owner and
// group are kept where the system lets us. A failure leaves the old file as it was and no file
// of ours behind.
// Where the system can, the new file has no name until it is complete, so a save killed halfway
// leaves nothing; `named` takes the way of file systems without that (a named temporary file,
// whose leftovers the next save in the folder removes).
// `sync` false leaves the flush to the disk to one sync_folder_file_system() after many files.
// Leftovers of killed saves in the folder go first; `Leftovers::kept` leaves them to one
// remove_leftovers_in() before many files, since each removal reads the whole folder.
enum class TempFile { unnamed_where_possible, named };
enum class Leftovers { removed, kept };
void replace_file(const std::string& path, std::string_view content, TempFile temp = TempFile::unnamed_where_possible,
                  bool sync = true, Leftovers leftovers = Leftovers::removed);
// Throws what a replace_file of `path` would throw for its folder or target, writing nothing.
void check_replaceable(const std::string& path);
// Removes the leftovers of killed saves in the folder (our temporary files that no save holds).
void remove_leftovers_in(const std::string& folder);
// Puts everything written into the file system that holds `folder` on the disk.
void sync_folder_file_system(const std::string& folder);

// The whole content of a regular file, at most max_bytes; anything else is refused without
// waiting for it.
std::string read_regular_file(const std::string& path, std::uint64_t max_bytes);

// The name prefix of our temporary files beside a saved file.
inline constexpr std::string_view TEMP_PREFIX = ".vellora-save-";

}  // namespace vellora::file_platform
