#pragma once
// Every modal question the editor asks goes through this interface: Qt boxes and file dialogs in
// the program, scripted answers in tests, so no test ever waits on a dialog.
#include <deque>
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
    // File dialogs; none when the user cancels.
    virtual std::optional<std::string> open_file_name(const std::string& title,
                                                      const std::vector<FileFilter>& filters) = 0;
    // default_suffix without the dot ("vellora"); initial_name may be empty.
    virtual std::optional<std::string> save_file_name(const std::string& title, const std::string& default_suffix,
                                                      const std::vector<FileFilter>& filters,
                                                      const std::string& initial_name) = 0;
};

// Answers from queues and a log of everything asked; an empty queue answers "no" / cancel.
class ScriptedDialogs final : public Dialogs {
public:
    struct Call {
        std::string kind;  // "error", "info", "question", "open", "save"
        std::string title;
        std::string text;  // message, question, or the initial file name
        std::vector<FileFilter> filters;
        std::string default_suffix;
    };
    std::vector<Call> calls;
    std::deque<bool> answers;
    std::deque<std::optional<std::string>> file_names;

    void show_error(const std::string& title, const std::string& text) override {
        calls.push_back({"error", title, text, {}, {}});
    }
    void show_info(const std::string& title, const std::string& text) override {
        calls.push_back({"info", title, text, {}, {}});
    }
    bool ask_yes_no(const std::string& title, const std::string& question) override {
        calls.push_back({"question", title, question, {}, {}});
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<std::string> open_file_name(const std::string& title,
                                              const std::vector<FileFilter>& filters) override {
        calls.push_back({"open", title, "", filters, {}});
        return next_name();
    }
    std::optional<std::string> save_file_name(const std::string& title, const std::string& default_suffix,
                                              const std::vector<FileFilter>& filters,
                                              const std::string& initial_name) override {
        calls.push_back({"save", title, initial_name, filters, default_suffix});
        return next_name();
    }

private:
    std::optional<std::string> next_name() {
        if (file_names.empty()) return std::nullopt;
        auto n = file_names.front();
        file_names.pop_front();
        return n;
    }
};

}  // namespace vellora
