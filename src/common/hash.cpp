#include "common/hash.h"

#include <cstring>

namespace vellora {

namespace {

// GCC and Clang have a 128-bit integer as an extension; the full product is one instruction.
__extension__ using uint128 = unsigned __int128;

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const uint128 r = static_cast<uint128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

constexpr std::uint64_t K0 = 0xa0761d6478bd642full, K1 = 0xe7037ed1a0b428dbull, K2 = 0x8ebc6af09c88c6e3ull,
                        K3 = 0x589965cc75374cc3ull;

}  // namespace

std::uint64_t hash_mix(std::uint64_t a, std::uint64_t b) { return mix(a, b ^ K3); }

std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed) {
    // Four independent lanes of 64 x 64 -> 128 bit multiplies, so that megabytes hash at memory
    // speed.
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint64_t a = seed ^ K0, b = seed ^ K1, c = seed ^ K2, d = seed ^ K3;
    std::size_t n = size;
    while (n >= 32) {
        a = mix(load64(p) ^ K1, a ^ K2);
        b = mix(load64(p + 8) ^ K2, b ^ K3);
        c = mix(load64(p + 16) ^ K3, c ^ K0);
        d = mix(load64(p + 24) ^ K0, d ^ K1);
        p += 32;
        n -= 32;
    }
    std::uint8_t tail[32] = {};
    if (n) std::memcpy(tail, p, n);  // empty bytes may come with a null pointer
    a = mix(load64(tail) ^ K1, a ^ K2);
    b = mix(load64(tail + 8) ^ K2, b ^ K3);
    c = mix(load64(tail + 16) ^ K3, c ^ K0);
    d = mix(load64(tail + 24) ^ K0, d ^ K1);
    return mix(mix(a, b) ^ size, mix(c, d) ^ K0);
}

}  // namespace vellora
