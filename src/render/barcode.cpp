// Placeholder until the barcode renderer lands.
#include "common/error.h"
#include "render/render.h"
namespace vellora {
RenderResult render_barcode_object(const Record&) { throw Error("nicht implementiert"); }
std::optional<PreparedBarcode> _barcode_prepare(const std::string&, const std::string&) { return std::nullopt; }
int get_barcode_min_width_scale(const Record&, std::optional<int>) { return 8; }
}  // namespace vellora
