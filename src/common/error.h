#pragma once
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellora {

// The one error type of the program. Its text is German and is shown to the user as it is.
// Callers decide by the type or by the fields below, never by reading the text.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text), reason_(text) {}
    // A text made of a heading and the reason under it ("Bild konnte nicht gelesen werden: " and
    // what was wrong); a caller that puts the reason under a heading of its own takes reason().
    Error(std::string_view heading, std::string reason)
        : std::runtime_error(std::string(heading) + reason), reason_(std::move(reason)) {}

    // The reason without the heading; the whole text where there is no heading.
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// The error text of anything a command may meet: our own German errors, and the rare library
// failure (memory) that must not end the program.
inline std::string error_text(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "Nicht genügend Arbeitsspeicher.";
    return e.what();
}

// A name or value set in German quotation marks for a message: „x“.
inline std::string in_quotes(std::string_view s) { return "„" + std::string(s) + "“"; }

}  // namespace vellora
