#pragma once
// Picture files written byte by byte, for sizes and faults no encoder would write.
#include <cstdint>
#include <vector>

namespace vellora::test {

// An uncompressed 24-bit BMP of w x h black pixels, written by hand so that its size may lie
// beyond what the program accepts.
inline std::vector<std::uint8_t> bmp(int w, int h) {
    const std::uint32_t row = static_cast<std::uint32_t>((24 * w + 31) / 32 * 4);
    const std::uint32_t data = row * static_cast<std::uint32_t>(h);
    std::vector<std::uint8_t> b;
    auto u16 = [&](std::uint32_t v) {
        b.push_back(v & 0xFF);
        b.push_back((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    b.push_back('B');
    b.push_back('M');
    u32(54 + data);
    u32(0);
    u32(54);
    u32(40);
    u32(static_cast<std::uint32_t>(w));
    u32(static_cast<std::uint32_t>(h));
    u16(1);
    u16(24);
    u32(0);
    u32(data);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    b.resize(b.size() + data, 0);
    return b;
}

}  // namespace vellora::test
