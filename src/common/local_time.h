#pragma once
// The local calendar time of a moment, thread-safe, behind one small file per operating system.
#include <ctime>

namespace vellora {

std::tm local_time(std::time_t t);

}  // namespace vellora
