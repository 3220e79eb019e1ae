// Reading and saving whole files on Windows, in plain Win32.
//
// A save writes a new file beside the old one, flushes it to the disk and then puts it in the
// old one's place: ReplaceFileW where a file is replaced (it keeps the old file's attributes and
// access rights), MoveFileExW where none exists yet. The writer keeps its temporary file open
// without delete sharing, so the next save in the folder can delete every leftover of a killed
// save and cannot delete the file of a save in progress.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "file/platform_save.h"

namespace vellora::file_platform {

namespace {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string reason(DWORD err, bool writing) {
    switch (err) {
        case ERROR_ACCESS_DENIED: return writing ? "keine Schreibrechte" : "keine Leserechte";
        case ERROR_FILE_NOT_FOUND: return writing ? "der Ordner existiert nicht" : "sie existiert nicht";
        case ERROR_PATH_NOT_FOUND: return writing ? "der Ordner existiert nicht" : "sie existiert nicht";
        case ERROR_DIRECTORY: return "ein Teil des Pfades ist kein Ordner";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "kein Platz mehr auf dem Datenträger";
        case ERROR_WRITE_PROTECT: return "der Datenträger ist schreibgeschützt";
        case ERROR_FILENAME_EXCED_RANGE: return "der Name ist zu lang";
        case ERROR_CANT_RESOLVE_FILENAME: return "die symbolischen Verknüpfungen führen im Kreis";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return "ein anderes Programm hat sie geöffnet";
        default: return "Systemfehler " + std::to_string(err);
    }
}

[[noreturn]] void write_error(const std::string& path, DWORD err) { write_failed(path, reason(err, true)); }
[[noreturn]] void read_error(const std::string& path, DWORD err) { read_failed(path, reason(err, false)); }

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h) {
        close();
        h_ = h;
    }
    void close() {
        if (valid()) ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

// The file a save through `path` replaces: links are followed to their end, also when that end
// does not exist yet.
std::filesystem::path save_target(const std::string& path) {
    std::filesystem::path p(reinterpret_cast<const char8_t*>(path.c_str()));
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(p, ec)) return p;
        if (hops == 40) write_error(path, ERROR_CANT_RESOLVE_FILENAME);
        const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
        if (ec) write_error(path, static_cast<DWORD>(ec.value()));
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
}

std::wstring random_temp_name() {
    static constexpr wchar_t kChars[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::wstring name(TEMP_PREFIX.begin(), TEMP_PREFIX.end());
    for (int i = 0; i < 6; ++i) name += kChars[rng() % (sizeof kChars / sizeof kChars[0] - 1)];
    return name;
}

// Deletes leftovers of killed saves. A save in progress holds its file open without delete
// sharing, so its file refuses the delete and stays.
void remove_leftovers(const std::filesystem::path& folder) {
    const std::wstring pattern =
        (folder / (std::wstring(TEMP_PREFIX.begin(), TEMP_PREFIX.end()) + L"??????")).wstring();
    WIN32_FIND_DATAW found;
    const HANDLE find = ::FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        if (std::wstring_view(found.cFileName).size() != TEMP_PREFIX.size() + 6) continue;
        ::DeleteFileW((folder / found.cFileName).c_str());
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
}

// The file a save through `path` writes, its folder and its attributes now; a folder of that
// name is refused.
struct Target {
    std::filesystem::path file, folder;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
};
Target checked_target(const std::string& path) {
    Target t;
    t.file = save_target(path);
    if (!t.file.has_filename()) write_error(path, ERROR_DIRECTORY);
    t.folder = t.file.parent_path().empty() ? L"." : t.file.parent_path();
    t.attributes = ::GetFileAttributesW(t.file.c_str());
    if (t.attributes != INVALID_FILE_ATTRIBUTES && (t.attributes & FILE_ATTRIBUTE_DIRECTORY))
        write_failed(path, "das ist ein Ordner");
    return t;
}

}  // namespace

// Every file is flushed on its own: Windows has no flush of a whole volume for normal users.
void replace_file(const std::string& path, std::string_view content, TempFile, bool, Leftovers leftovers) {
    // Windows has no unnamed files; every save takes the named way.
    const Target checked = checked_target(path);
    const std::filesystem::path& target = checked.file;
    const std::filesystem::path& folder = checked.folder;
    const DWORD attributes = checked.attributes;
    if (leftovers == Leftovers::removed) remove_leftovers(folder);

    std::filesystem::path temp;
    Handle file;
    for (int attempt = 0; !file.valid(); ++attempt) {
        temp = folder / random_temp_name();
        file.reset(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid() && (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100))
            write_error(path, ::GetLastError());
    }
    const auto abandon = [&](DWORD err) {
        file.close();
        ::DeleteFileW(temp.c_str());
        write_error(path, err);
    };
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), p, chunk, &written, nullptr)) abandon(::GetLastError());
        p += written;
        left -= written;
    }
    if (!::FlushFileBuffers(file.get())) abandon(::GetLastError());
    file.close();

    const bool replaces = attributes != INVALID_FILE_ATTRIBUTES;
    const BOOL done =
        replaces
            ? ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
            : ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!done) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        write_error(path, err);
    }
}

std::string read_regular_file(const std::string& path, std::uint64_t max_bytes) {
    const std::wstring name = wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        read_failed(path, "das ist ein Ordner");
    Handle file(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) read_error(path, ::GetLastError());
    // Pipes and devices (CON, NUL, COM1) are refused like FIFOs and devices elsewhere.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) not_a_regular_file(path);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) read_error(path, ::GetLastError());
    const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
    if (bytes > max_bytes) too_large(path, bytes, max_bytes);

    // One byte more than the size shows whether the file grew while it was read.
    std::string out(static_cast<std::size_t>(bytes) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (out.size() > max_bytes) too_large(path, 0, max_bytes);
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, max_bytes + 1)));
        }
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - used, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file.get(), out.data() + used, want, &got, nullptr)) read_error(path, ::GetLastError());
        if (got == 0) break;
        used += got;
    }
    out.resize(used);
    return out;
}

void remove_leftovers_in(const std::string& folder) {
    remove_leftovers(folder.empty() ? std::filesystem::path(L".") : std::filesystem::path(wide(folder)));
}

void check_replaceable(const std::string& path) {
    const std::filesystem::path folder = checked_target(path).folder;
    // A file made and dropped at once shows that the folder takes new files.
    for (int attempt = 0;; ++attempt) {
        const std::filesystem::path temp = folder / random_temp_name();
        const Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (file.valid()) return;
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_EXISTS || attempt == 100) write_error(path, err);
    }
}

void sync_folder_file_system(const std::string&) {}  // replace_file has flushed each file

}  // namespace vellora::file_platform
