#pragma once
// Every modal question the editor asks goes through this interface: Qt boxes and file dialogs in
// the program, scripted answers in tests (tests/support), so no test ever waits on a dialog.
#include <optional>
#include <string>
#include <vector>

#include "batch/row_check.h"

namespace vellora {

// One line of a file dialog's type list: "Bilder" with "*.png;*.jpg;*.jpeg;*.bmp;*.gif".
struct FileFilter {
    std::string name;
    std::string patterns;  // separated by ";"
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// The kinds of file whose dialogs each open in the folder last used for that kind.
enum class FileKind { layout, picture, export_image, table };

// Where the file dialogs start, kept between runs: the folder last used for each kind of file.
// Only folders are kept, never a file name.
class FolderMemory {
public:
    virtual ~FolderMemory() = default;
    // The folder last used for the kind, or the user's documents folder the first time.
    virtual std::string start_folder(FileKind kind) const = 0;
    // The folder of a file the user chose.
    virtual void remember(FileKind kind, const std::string& chosen_file) = 0;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Modal boxes: error ("Fehler"), information, yes/no question (true for yes).
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    virtual void show_info(const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& question) = 0;
    // A question with "Speichern", "Verwerfen" and "Abbrechen"; closing the box cancels.
    enum class SaveChoice { save, discard, cancel };
    virtual SaveChoice ask_save_discard_cancel(const std::string& title, const std::string& question) = 0;
    // File dialogs opening in `start_folder` (empty: the user's documents folder); none when the
    // user cancels.
    virtual std::optional<std::string> open_file_name(const std::string& title, const std::vector<FileFilter>& filters,
                                                      const std::string& start_folder) = 0;
    // default_suffix without the dot ("vellora"); initial_name may be empty.
    virtual std::optional<std::string> save_file_name(const std::string& title, const std::string& default_suffix,
                                                      const std::vector<FileFilter>& filters,
                                                      const std::string& initial_name,
                                                      const std::string& start_folder) = 0;
    // A folder to write into, the dialog opening in `start_folder`; none when the user cancels.
    virtual std::optional<std::string> choose_folder(const std::string& title, const std::string& start_folder) {
        (void)title, (void)start_folder;
        return std::nullopt;
    }
    // One line of text with a label before the field and its initial text; none when cancelled.
    virtual std::optional<std::string> ask_text(const std::string& title, const std::string& label,
                                                const std::string& initial) {
        (void)title, (void)label, (void)initial;
        return std::nullopt;
    }

    // Before a series starts, what the row check found: its summary ("198 Zeilen in Ordnung, 2 mit
    // Fehlern, 1 Warnung") and the list of row, field and what is wrong. "Nur fehlerfreie Zeilen",
    // "Alle trotzdem" or "Abbrechen"; closing the box cancels.
    enum class CheckChoice { error_free, all, cancel };
    virtual CheckChoice ask_row_check(const std::string& title, const SeriesCheck& check) {
        (void)title, (void)check;
        return CheckChoice::cancel;
    }

    // The file dialogs as the commands use them: they open where the user last was for that kind
    // of file, and remember the folder of the file chosen.
    std::optional<std::string> open_file(FileKind kind, const std::string& title,
                                         const std::vector<FileFilter>& filters) {
        auto name = open_file_name(title, filters, start_folder(kind));
        if (name && folders_) folders_->remember(kind, *name);
        return name;
    }
    std::optional<std::string> save_file(FileKind kind, const std::string& title, const std::string& default_suffix,
                                         const std::vector<FileFilter>& filters, const std::string& initial_name) {
        auto name = save_file_name(title, default_suffix, filters, initial_name, start_folder(kind));
        if (name && folders_) folders_->remember(kind, *name);
        return name;
    }
    // A folder for files of the kind; the folder itself is remembered.
    std::optional<std::string> folder_for(FileKind kind, const std::string& title) {
        auto folder = choose_folder(title, start_folder(kind));
        if (folder && folders_) folders_->remember(kind, *folder + "/.");
        return folder;
    }
    // The window hands in its memory; without one every dialog starts in the documents folder.
    void set_folder_memory(FolderMemory* folders) { folders_ = folders; }

private:
    std::string start_folder(FileKind kind) const { return folders_ ? folders_->start_folder(kind) : std::string(); }

    FolderMemory* folders_ = nullptr;
};

}  // namespace vellora
