#pragma once
// Font resolution and text layout.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/record.h"
#include "raster/font.h"

namespace vellora {

// The first candidate file that loads, or the built-in default font at its own size. Never fails.
std::shared_ptr<Font> get_font(int size, const std::string& name = "Arial", bool bold = false, bool italic = false);

// The candidate file names in order (repeats kept), for the family and style.
std::vector<std::string> font_candidates(const std::string& name, bool bold, bool italic);

// The folders searched after the working directory. Default: the XDG and system font folders.
// Tests replace them so that results do not depend on the machine's fonts.
// A render context reads the folder listing once per setting and keeps the fonts it opened; the
// free functions read both afresh on every call.
void set_font_search_dirs(std::vector<std::filesystem::path> dirs);
// Back to the default folders, taken from the environment at each lookup.
void use_default_font_search_dirs();
std::vector<std::filesystem::path> font_search_dirs();

// Splits at every line break the text renderer knows; a final break adds no line.
std::vector<std::u32string> split_lines(const std::u32string& text);

// The text layer before rotation: (block_w + 4) x (block_h + 4), or none for blank text.
std::optional<Image> render_text_layer(const Record& rec);
// The unrotated layer size, measured exactly like render_text_layer, without drawing.
std::optional<std::pair<int, int>> measure_text_layer(const Record& rec);

}  // namespace vellora
