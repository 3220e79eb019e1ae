/*
 * Turns camera frames into RGB pictures, either through the raster image for the shrunken still
 * preview or straight into a Qt image for live display.
 */
#include "camera/frame_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "camera/code_reader.h"

namespace vellora {

Image rgb_image_from_frame(const cv::Mat& frame) {
    const cv::Mat bgr = to_bgr_frame(frame);
    check_image_size(bgr.cols, bgr.rows);
    Image out(bgr.cols, bgr.rows, PixelFormat::RGB);
    // Converted straight into the image's own rows.
    cv::Mat rows(out.height(), out.width(), CV_8UC3, out.data(), out.stride());
    // Size and type already match the result, so OpenCV writes through `rows` into `out`; a
    // mismatch would make it allocate a separate buffer and leave `out` unfilled.
    cv::cvtColor(bgr, rows, cv::COLOR_BGR2RGB);
    return out;
}

QImage to_qimage(const Image& rgb) {
    if (rgb.format() != PixelFormat::RGB) return to_qimage(to_rgb(rgb));
    QImage out(rgb.width(), rgb.height(), QImage::Format_RGB888);
    // Row by row, because Qt pads scan lines to multiples of four bytes: 5 pixels take 15 bytes
    // but occupy 16.
    for (int y = 0; y < rgb.height(); ++y) std::memcpy(out.scanLine(y), rgb.pixel(0, y), rgb.stride());
    return out;
}

QImage bgr_frame_to_qimage(const cv::Mat& bgr) {
    // Converted straight into the Qt image's rows (they are padded to whole words).
    QImage out(bgr.cols, bgr.rows, QImage::Format_RGB888);
    cv::Mat rows(out.height(), out.width(), CV_8UC3, out.bits(), static_cast<std::size_t>(out.bytesPerLine()));
    cv::cvtColor(bgr, rows, cv::COLOR_BGR2RGB);
    return out;
}

std::pair<int, int> fit_within(int w, int h, int max_w, int max_h) {
    if (w <= max_w && h <= max_h) return {w, h};
    // The tighter side decides: 640x480 into 240x135 gives min(0.375, 0.28125), hence 180x135.
    const double scale = std::min(static_cast<double>(max_w) / w, static_cast<double>(max_h) / h);
    // The clamp keeps extreme shapes valid: 1000x2 scales by 0.24, and its height of 0.48 rounds
    // to 0 but becomes 1.
    const int fw = std::clamp(static_cast<int>(std::lround(w * scale)), 1, max_w);
    const int fh = std::clamp(static_cast<int>(std::lround(h * scale)), 1, max_h);
    return {fw, fh};
}

QImage preview_picture(const cv::Mat& frame) {
    const Image rgb = rgb_image_from_frame(frame);
    const auto [w, h] = fit_within(rgb.width(), rgb.height(), PREVIEW_AREA_W, PREVIEW_AREA_H);
    if (w == rgb.width() && h == rgb.height()) return to_qimage(rgb);
    return to_qimage(resize(rgb, w, h, Resample::Lanczos));
}

}  // namespace vellora
