/*
 * Fills the buffer from BCryptGenRandom piece by piece and lets random_device supply whatever is
 * left after a failed call.
 */
#include "common/random_bytes.h"

#define WIN32_LEAN_AND_MEAN
#include <bcrypt.h>
#include <windows.h>

#include <algorithm>
#include <random>

namespace vellora {

void fill_random_bytes(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // The length parameter is a 32-bit ULONG, so each request is capped at 1 MiB before the
        // cast could cut off high bits.
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - done, 1u << 20));
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) break;
        done += chunk;
    }
    // random_device reads the same system source through the C++ runtime.
    std::random_device rd;
    for (; done < n; ++done) out[done] = static_cast<std::uint8_t>(rd());
}

}  // namespace vellora
