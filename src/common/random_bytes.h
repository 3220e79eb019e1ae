#pragma once
// The operating system's random source, behind one small file per operating system.
#include <cstddef>
#include <cstdint>

namespace vellora {

// Fills `out` with `n` bytes from the system's cryptographic random source.
void fill_random_bytes(std::uint8_t* out, std::size_t n);

}  // namespace vellora
