#pragma once
#include <stdexcept>
#include <string>

namespace vellora {

// The one error type of the program. Its text is German and is shown to the user as it is.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace vellora
