// Placeholder until the text renderer lands.
#include "common/error.h"
#include "render/render.h"
#include "render/text.h"
namespace vellora {
std::shared_ptr<Font> get_font(int, const std::string&, bool, bool) { throw Error("nicht implementiert"); }
std::vector<std::string> font_candidates(const std::string&, bool, bool) { return {}; }
void set_font_search_dirs(std::vector<std::filesystem::path>) {}
std::vector<std::filesystem::path> font_search_dirs() { return {}; }
std::vector<std::u32string> split_lines(const std::u32string&) { return {}; }
std::optional<Image> render_text_layer(const Record&) { throw Error("nicht implementiert"); }
std::optional<std::pair<int, int>> measure_text_layer(const Record&) { throw Error("nicht implementiert"); }
RenderResult render_text_object(const Record&) { throw Error("nicht implementiert"); }
}  // namespace vellora
