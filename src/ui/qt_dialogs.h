#pragma once
// The editor's questions as Qt message boxes and file dialogs, modal over the main window.
#include "editor/dialogs.h"

#include <QString>

class QWidget;

namespace vellora {

class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void set_parent(QWidget* parent) { parent_ = parent; }

    void show_error(const std::string& title, const std::string& text) override;
    void show_info(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& question) override;
    SaveChoice ask_save_discard_cancel(const std::string& title, const std::string& question) override;
    std::optional<std::string> open_file_name(const std::string& title, const std::vector<FileFilter>& filters,
                                              const std::string& start_folder) override;
    std::optional<std::string> save_file_name(const std::string& title, const std::string& default_suffix,
                                              const std::vector<FileFilter>& filters, const std::string& initial_name,
                                              const std::string& start_folder) override;
    std::optional<std::string> choose_folder(const std::string& title, const std::string& start_folder) override;
    std::optional<std::string> ask_text(const std::string& title, const std::string& label,
                                        const std::string& initial) override;
    CheckChoice ask_row_check(const std::string& title, const SeriesCheck& check) override;

private:
    QWidget* parent_;
};

// The folders of the file dialogs in the user's settings (QSettings "Vellora"), one per kind.
class SettingsFolderMemory final : public FolderMemory {
public:
    std::string start_folder(FileKind kind) const override;
    void remember(FileKind kind, const std::string& chosen_file) override;
};

// The user's documents folder, or the home folder where there is none; never the working folder.
QString documents_folder();

// One file-dialog filter line: "Bilder (*.png *.jpg)".
QString file_filter_text(const FileFilter& filter);

}  // namespace vellora
