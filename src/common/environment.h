#pragma once
// The process environment, behind one small file per operating system.

namespace vellora {

// Sets the variable to `value` unless it is already set (even to an empty text).
void set_environment_default(const char* name, const char* value);

}  // namespace vellora
