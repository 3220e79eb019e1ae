#pragma once
// Finding the cameras that deliver pictures and opening one, with a fallback over the capture
// backends. With VELLORA_CAMERA_SOURCES set (entries separated by ":"), camera index i is entry i,
// a video file or an image-sequence pattern opened through OpenCV's file capture, so everything
// above this layer runs unchanged without a camera.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef VELLORA_HAVE_OPENCV
#include <opencv2/videoio.hpp>
#endif

namespace vellora {

inline constexpr const char* CAMERA_SOURCES_ENV = "VELLORA_CAMERA_SOURCES";
inline constexpr int MAX_CAMERA_INDEX = 5;

// OpenCV's log level to errors only; every failure ignored. Also keeps the OBSENSOR backend out of
// the backend choice (its variable set to "0" unless the user set it), before OpenCV first looks.
void set_cv_quiet_logging();

// The virtual camera's entry for an index, or none when the variable is unset or has no such
// (non-empty) entry. Whether the variable is set at all: virtual_cameras_active().
bool virtual_cameras_active();
std::optional<std::string> virtual_camera_source(int index);

// The indices 0..max_index whose camera opens and delivers a picture, ascending; nothing stays
// open. Empty without the camera library (or with it switched off in components()).
std::vector<int> get_available_camera_indices(int max_index = MAX_CAMERA_INDEX);

// The backends tried in order, by OpenCV's codes (0 = the automatic choice).
std::vector<int> camera_backend_candidates();

#ifdef VELLORA_HAVE_OPENCV
// An open capture that has delivered (and dropped) one picture, or none.
std::unique_ptr<cv::VideoCapture> open_camera_with_fallback(int index);
// Releases, ignoring errors; null is fine.
void release_capture(std::unique_ptr<cv::VideoCapture>& capture);
#endif

}  // namespace vellora
