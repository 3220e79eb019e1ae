// Placeholder until the raster operations land.
#include "common/error.h"
#include "raster/image.h"
namespace vellora {
void alpha_composite(Image&, const Image&, int, int) { throw Error("nicht implementiert"); }
Image rotate_layer(const Image&, double, Rgba) { throw Error("nicht implementiert"); }
Image resize(const Image&, int, int, Resample) { throw Error("nicht implementiert"); }
Image mirror_left_right(const Image&) { throw Error("nicht implementiert"); }
Image flip_top_bottom(const Image&) { throw Error("nicht implementiert"); }
Image crop(const Image&, const Rect&) { throw Error("nicht implementiert"); }
std::optional<Rect> tight_box(const Image&) { throw Error("nicht implementiert"); }
}  // namespace vellora
