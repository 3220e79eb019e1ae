#pragma once
// The reason of a failed system call (an errno value) in German, for messages such as "Die Datei
// „x“ kann nicht gelesen werden: keine Leserechte."
#include <string>

namespace vellora {

// `writing`: the call wrote (or made) the file, so a missing name means a missing folder.
std::string system_error_reason(int err, bool writing);

}  // namespace vellora
