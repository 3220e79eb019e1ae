#pragma once
// The preview as the tag will show it: the display bitmap's black and white pixels, each drawn as
// the block of preview pixels it covers, with no grey in between.
#include "raster/image.h"

namespace vellora {

// The composed 296 x 128 picture as the tag shows it, at the preview's size (RGB).
Image tag_view_picture(const Image& composed, int preview_w, int preview_h);

}  // namespace vellora
