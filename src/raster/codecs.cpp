// Placeholder until the codec layer lands.
#include "common/error.h"
#include "raster/image.h"
namespace vellora {
Image decode_image(std::span<const std::uint8_t>) { throw Error("nicht implementiert"); }
Image decode_image_file(const std::string&) { throw Error("nicht implementiert"); }
std::pair<int, int> image_file_size(const std::string&) { throw Error("nicht implementiert"); }
std::vector<std::uint8_t> encode_png(const Image&) { throw Error("nicht implementiert"); }
}  // namespace vellora
