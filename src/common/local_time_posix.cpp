/*
 * Converts through localtime_r, which fills the caller's struct instead of shared static storage.
 */
#include "common/local_time.h"

namespace vellora {

std::tm local_time(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    return local;
}

}  // namespace vellora
