#include "common/local_time.h"

namespace vellora {

std::tm local_time(std::time_t t) {
    std::tm local{};
    ::localtime_s(&local, &t);  // the C runtime's argument order
    return local;
}

}  // namespace vellora
