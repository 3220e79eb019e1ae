#pragma once
// Every modal question the editor asks goes through this interface: Qt boxes and file dialogs in
// the program, scripted answers in tests (tests/support), so no test ever waits on a dialog.
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// One line of a file dialog's type list: "Bilder" with "*.png;*.jpg;*.jpeg;*.bmp;*.gif".
struct FileFilter {
    std::string name;
    std::string patterns;  // separated by ";"
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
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
    // File dialogs; none when the user cancels.
    virtual std::optional<std::string> open_file_name(const std::string& title,
                                                      const std::vector<FileFilter>& filters) = 0;
    // default_suffix without the dot ("vellora"); initial_name may be empty.
    virtual std::optional<std::string> save_file_name(const std::string& title, const std::string& default_suffix,
                                                      const std::vector<FileFilter>& filters,
                                                      const std::string& initial_name) = 0;
    // A folder to write into; none when the user cancels.
    virtual std::optional<std::string> choose_folder(const std::string& title) {
        (void)title;
        return std::nullopt;
    }
    // One line of text with a label before the field and its initial text; none when cancelled.
    virtual std::optional<std::string> ask_text(const std::string& title, const std::string& label,
                                                const std::string& initial) {
        (void)title, (void)label, (void)initial;
        return std::nullopt;
    }
};

}  // namespace vellora
