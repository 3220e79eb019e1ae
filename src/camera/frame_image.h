#pragma once
// Camera pictures (OpenCV, BGR) into our raster images and Qt images.
#include <utility>

#include <QImage>
#include <opencv2/core.hpp>

#include "raster/image.h"

namespace vellora {

inline constexpr int PREVIEW_AREA_W = 240;
inline constexpr int PREVIEW_AREA_H = 135;

// An 8-bit BGR, BGRA or grey picture as an RGB image.
Image rgb_image_from_frame(const cv::Mat& frame);
// A deep copy as a Qt image (RGB888).
QImage to_qimage(const Image& rgb);
QImage bgr_frame_to_qimage(const cv::Mat& bgr);

// The size a w x h picture is shrunk to so that it fits into max_w x max_h with its aspect
// ratio; a picture that already fits keeps its size. Sides are rounded, at least 1.
std::pair<int, int> fit_within(int w, int h, int max_w, int max_h);

// The chooser's still picture: RGB, Lanczos-shrunk into the preview area.
QImage preview_picture(const cv::Mat& frame);

}  // namespace vellora
