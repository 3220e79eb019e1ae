#include "common/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace vellora {

void fill_random_bytes(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::getrandom(out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    if (done < n) {
        // getrandom is missing only on very old kernels; random_device reads the same pool.
        std::random_device rd;
        for (; done < n; ++done) out[done] = static_cast<std::uint8_t>(rd());
    }
}

}  // namespace vellora
