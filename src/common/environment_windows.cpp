#include "common/environment.h"

#include <cstdlib>

namespace vellora {

// The C runtime's copy of the environment is what getenv (and OpenCV) read.
void set_environment_default(const char* name, const char* value) {
    if (std::getenv(name) == nullptr) ::_putenv_s(name, value);
}

}  // namespace vellora
