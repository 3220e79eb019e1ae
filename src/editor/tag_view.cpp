#include "editor/tag_view.h"

#include "tag/bitmap.h"

namespace vellora {

Image tag_view_picture(const Image& composed, int preview_w, int preview_h) {
    // Through the very bitmap a send writes, so the view can never disagree with the tag.
    const Image shown = display_bitmap_to_image(image_to_display_bitmap(composed));
    return to_rgb(resize(shown, preview_w, preview_h, Resample::Nearest));
}

}  // namespace vellora
