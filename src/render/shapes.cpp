// Placeholder until the rectangle, image and QR renderers land.
#include "common/error.h"
#include "render/render.h"
namespace vellora {
RenderResult render_rect_object(const Record&) { throw Error("nicht implementiert"); }
RenderResult render_image_object(const Record&) { throw Error("nicht implementiert"); }
RenderResult render_qr_object(const Record&) { throw Error("nicht implementiert"); }
}  // namespace vellora
