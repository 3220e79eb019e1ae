#pragma once
// Dialog answers from queues and a log of everything asked; an empty queue answers "no" / cancel.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/dialogs.h"

namespace vellora {

class ScriptedDialogs final : public Dialogs {
public:
    struct Call {
        std::string kind;  // "error", "info", "question", "save_question", "open", "save", "folder", "text", "check"
        std::string title;
        std::string text;  // message, question, or the initial file name
        std::vector<FileFilter> filters;
        std::string default_suffix;
        std::string folder;  // where a file dialog opened
    };
    std::vector<Call> calls;
    std::deque<bool> answers;
    std::deque<SaveChoice> save_choices;
    std::deque<std::optional<std::string>> file_names;
    // Runs while a question is open (a test can look at the window then).
    std::function<void()> on_question;

    void show_error(const std::string& title, const std::string& text) override {
        calls.push_back({"error", title, text, {}, {}, {}});
    }
    void show_info(const std::string& title, const std::string& text) override {
        calls.push_back({"info", title, text, {}, {}, {}});
    }
    bool ask_yes_no(const std::string& title, const std::string& question) override {
        calls.push_back({"question", title, question, {}, {}, {}});
        if (on_question) on_question();
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    SaveChoice ask_save_discard_cancel(const std::string& title, const std::string& question) override {
        calls.push_back({"save_question", title, question, {}, {}, {}});
        if (on_question) on_question();
        if (save_choices.empty()) return SaveChoice::cancel;
        const SaveChoice c = save_choices.front();
        save_choices.pop_front();
        return c;
    }
    std::optional<std::string> open_file_name(const std::string& title, const std::vector<FileFilter>& filters,
                                              const std::string& start_folder) override {
        calls.push_back({"open", title, "", filters, {}, start_folder});
        return next_name();
    }
    std::optional<std::string> save_file_name(const std::string& title, const std::string& default_suffix,
                                              const std::vector<FileFilter>& filters, const std::string& initial_name,
                                              const std::string& start_folder) override {
        calls.push_back({"save", title, initial_name, filters, default_suffix, start_folder});
        return next_name();
    }

    std::optional<std::string> choose_folder(const std::string& title, const std::string& start_folder) override {
        calls.push_back({"folder", title, "", {}, {}, start_folder});
        return next_name();
    }
    // The answer comes from `texts`; empty: cancelled.
    std::deque<std::optional<std::string>> texts;
    std::optional<std::string> ask_text(const std::string& title, const std::string& label,
                                        const std::string& initial) override {
        calls.push_back({"text", title, label + "|" + initial, {}, {}, {}});
        if (texts.empty()) return std::nullopt;
        auto t = texts.front();
        texts.pop_front();
        return t;
    }

    // The answers to the row check's summary; empty: cancelled. The call's text is the summary,
    // then one line per finding as the command line prints it.
    std::deque<CheckChoice> check_choices;
    CheckChoice ask_row_check(const std::string& title, const SeriesCheck& check) override {
        std::string text = check.summary();
        for (const RowFinding& f : check.findings) text += "\n" + describe_finding(f);
        calls.push_back({"check", title, text, {}, {}, {}});
        if (on_question) on_question();
        if (check_choices.empty()) return CheckChoice::cancel;
        const CheckChoice c = check_choices.front();
        check_choices.pop_front();
        return c;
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
