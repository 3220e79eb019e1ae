#pragma once
// The tag's display bitmap and the 67-byte frames that carry it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/display.h"
#include "raster/image.h"

namespace vellora {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t FRAME_PAYLOAD = 64;
inline constexpr std::size_t FRAME_SIZE = 3 + FRAME_PAYLOAD;
inline constexpr std::string_view DEFAULT_HEADER_TEXT = "inkbridge&M=1&H=128&W=296&S=1&C=1";

// Packs any picture into the display bitmap: converted to RGB, resized bicubically to 296 x 128
// when its size differs, then column by column from x = 295 down to 0, each column from the bottom
// row up, eight pixels per byte with the first in bit 7; 1 is white (luminance above 128).
Bytes image_to_display_bitmap(const Image& img);
// What the tag shows for a display bitmap: a 296 x 128 grey picture of black (0) and white (255).
// Bytes missing at the end of a short bitmap are white.
Image display_bitmap_to_image(const Bytes& bitmap);

// 0xA6 0xF0 0xFF and up to 64 bytes of `payload` from `offset`, zero-filled to 67 bytes.
Bytes inkbridge_frame(const Bytes& payload, std::size_t offset = 0);

}  // namespace vellora
