// Reading whole files and replacing files only after a complete write, so that a failed save
// never leaves a half-written layout where a good one was. The system calls are in the
// platform sources; this part holds what every system shares.
#include "common/error.h"
#include "file/layout_file.h"
#include "file/platform_save.h"

namespace vellora {

namespace file_platform {

void write_failed(const std::string& path, const std::string& reason) {
    throw Error("Die Datei „" + path + "“ kann nicht geschrieben werden: " + reason + ".");
}

void read_failed(const std::string& path, const std::string& reason) {
    throw Error("Die Datei „" + path + "“ kann nicht gelesen werden: " + reason + ".");
}

void too_large(const std::string& path, std::uint64_t size, std::uint64_t max_bytes) {
    const auto mb = [](std::uint64_t n) { return std::to_string((n + (1 << 20) - 1) >> 20) + " MB"; };
    throw Error("Die Datei „" + path + "“ ist zu groß: " + (size ? mb(size) : "mehr als " + mb(max_bytes)) +
                ", erlaubt sind höchstens " + mb(max_bytes) + ".");
}

void not_a_regular_file(const std::string& path) {
    throw Error("Die Datei „" + path +
                "“ kann nicht gelesen werden: sie ist keine gewöhnliche Datei, "
                "sondern ein Gerät, eine Pipe oder ein Socket.");
}

}  // namespace file_platform

void write_file_atomically(const std::string& path, std::string_view content, Durability durability) {
    if (path.empty()) throw Error("Es wurde kein Dateiname angegeben.");
    const bool each_file = durability == Durability::each_file;
    file_platform::replace_file(path, content, file_platform::TempFile::unnamed_where_possible, each_file,
                                each_file ? file_platform::Leftovers::removed : file_platform::Leftovers::kept);
}

void remove_save_leftovers(const std::string& folder) { file_platform::remove_leftovers_in(folder); }

void check_writable(const std::string& path) {
    if (path.empty()) throw Error("Es wurde kein Dateiname angegeben.");
    file_platform::check_replaceable(path);
}

void sync_file_system(const std::string& folder) { file_platform::sync_folder_file_system(folder); }

std::string read_file(const std::string& path, std::uint64_t max_bytes) {
    if (path.empty()) throw Error("Es wurde kein Dateiname angegeben.");
    return file_platform::read_regular_file(path, max_bytes);
}

}  // namespace vellora
