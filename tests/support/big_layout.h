#pragma once
// Layout files near a size bound, with real pictures: what loading a file at the bound costs.
#include <cstdint>
#include <string>

namespace vellora::test {

// The text of a valid layout of three image objects, each an uncompressed PNG of noise about
// 3000 pixels wide, of at most `max_bytes` and within 2 % of it.
std::string big_layout_text(std::uint64_t max_bytes);

}  // namespace vellora::test
