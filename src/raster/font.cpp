// Placeholder until the FreeType layer lands.
#include "common/error.h"
#include "raster/font.h"
namespace vellora {
struct Font::Impl {};
Font::Font() = default;
Font::~Font() = default;
std::shared_ptr<Font> Font::load_file(const std::string&, int) { return nullptr; }
std::shared_ptr<Font> Font::builtin_default() { throw Error("nicht implementiert"); }
TextBox Font::measure(std::u32string_view) const { throw Error("nicht implementiert"); }
int Font::advance_width(std::u32string_view) const { throw Error("nicht implementiert"); }
void Font::draw(Image&, int, int, std::u32string_view, Rgba) const { throw Error("nicht implementiert"); }
}  // namespace vellora
