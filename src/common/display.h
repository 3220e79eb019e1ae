#pragma once
// The tag's display and its enlarged preview in the editor.
#include <cstddef>

namespace vellora {

inline constexpr int DISPLAY_W = 296;
inline constexpr int DISPLAY_H = 128;
// One bit per display pixel.
inline constexpr std::size_t DISPLAY_BITMAP_BYTES = static_cast<std::size_t>(DISPLAY_W) * DISPLAY_H / 8;

inline constexpr int PREVIEW_W = 380;
inline constexpr int PREVIEW_H = 165;
// A display point (x, y) shows at (x * SCALE_X, y * SCALE_Y) on the preview.
inline constexpr double SCALE_X = static_cast<double>(PREVIEW_W) / DISPLAY_W;
inline constexpr double SCALE_Y = static_cast<double>(PREVIEW_H) / DISPLAY_H;

}  // namespace vellora
