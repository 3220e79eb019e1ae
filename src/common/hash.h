#pragma once
// A fast 64-bit hash for cache keys; equality is always checked as well, so it needs to spread
// well and be quick, nothing more.
#include <cstddef>
#include <cstdint>

namespace vellora {

std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed);

// Folds two 64-bit values into one (the full 64 x 64 -> 128 bit product, halves xored).
std::uint64_t hash_mix(std::uint64_t a, std::uint64_t b);

}  // namespace vellora
