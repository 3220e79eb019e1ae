/*
 * Sets a default through setenv, whose overwrite flag 0 keeps an existing value.
 */
#include "common/environment.h"

#include <cstdlib>

namespace vellora {

void set_environment_default(const char* name, const char* value) { ::setenv(name, value, 0); }

}  // namespace vellora
