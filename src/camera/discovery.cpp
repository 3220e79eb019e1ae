#include "camera/discovery.h"

#include <cstdlib>

#include "common/environment.h"
#include "render/render.h"

#ifdef VELLORA_HAVE_OPENCV
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio/registry.hpp>
#endif

namespace vellora {

namespace {

bool camera_library_present() { return components().camera; }

// Read once when OpenCV builds its backend list; a user's own choice is kept.
void keep_obsensor_out() { set_environment_default("OPENCV_VIDEOIO_PRIORITY_OBSENSOR", "0"); }

// What this library was built with is what the process has; set before main, so every later
// look (and a test switching a part off) sees it.
[[maybe_unused]] const bool components_registered = [] {
#ifdef VELLORA_HAVE_OPENCV
    components().camera = true;
#endif
#ifdef VELLORA_HAVE_ZBAR
    components().barcode_decoder = true;
#endif
    return true;
}();

}  // namespace

void set_cv_quiet_logging() {
    if (!camera_library_present()) return;
    keep_obsensor_out();
#ifdef VELLORA_HAVE_OPENCV
    try {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    } catch (...) {
    }
#endif
}

bool virtual_cameras_active() { return std::getenv(CAMERA_SOURCES_ENV) != nullptr; }

std::optional<std::string> virtual_camera_source(int index) {
    const char* env = std::getenv(CAMERA_SOURCES_ENV);
    if (!env || index < 0) return std::nullopt;
    const std::string all(env);
    std::size_t start = 0;
    for (int i = 0;; ++i) {
        const std::size_t end = all.find(':', start);
        if (i == index) {
            std::string entry = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (entry.empty()) return std::nullopt;
            return entry;
        }
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

std::vector<int> camera_backend_candidates() {
#ifdef VELLORA_HAVE_OPENCV
    std::vector<int> candidates;
    try {
        // Windows' own backends where this OpenCV has them, as the only candidates there.
        for (const cv::VideoCaptureAPIs api : {cv::CAP_DSHOW, cv::CAP_MSMF})
            if (cv::videoio_registry::hasBackend(api)) candidates.push_back(api);
        if (!candidates.empty()) return candidates;
        // Elsewhere V4L2 first (the Linux camera interface), then OpenCV's own choice, which also
        // reaches the file backends of the virtual camera.
        if (cv::videoio_registry::hasBackend(cv::CAP_V4L2)) candidates.push_back(cv::CAP_V4L2);
    } catch (...) {
        candidates.clear();
    }
    candidates.push_back(cv::CAP_ANY);
    return candidates;
#else
    return {};
#endif
}

#ifdef VELLORA_HAVE_OPENCV

void release_capture(std::unique_ptr<cv::VideoCapture>& capture) {
    if (!capture) return;
    try {
        capture->release();
    } catch (...) {
    }
    capture.reset();
}

std::unique_ptr<cv::VideoCapture> open_camera_with_fallback(int index) {
    if (!camera_library_present()) return nullptr;
    keep_obsensor_out();
    const bool virtual_camera = virtual_cameras_active();
    const std::optional<std::string> source = virtual_camera_source(index);
    // With the virtual camera on, an index without an entry is no camera (not a real device).
    if (virtual_camera && !source) return nullptr;
    for (const int api : camera_backend_candidates()) {
        std::unique_ptr<cv::VideoCapture> capture;
        try {
            capture = std::make_unique<cv::VideoCapture>();
            const bool opened = source ? capture->open(*source, api) : capture->open(index, api);
            cv::Mat first;
            if (opened && capture->isOpened() && capture->read(first) && !first.empty()) return capture;
        } catch (...) {
        }
        release_capture(capture);
    }
    return nullptr;
}

#endif

std::vector<int> get_available_camera_indices(int max_index) {
    std::vector<int> found;
    if (!camera_library_present()) return found;
    set_cv_quiet_logging();
#ifdef VELLORA_HAVE_OPENCV
    for (int index = 0; index <= max_index; ++index) {
        try {
            std::unique_ptr<cv::VideoCapture> capture = open_camera_with_fallback(index);
            if (capture) found.push_back(index);
            release_capture(capture);
        } catch (...) {
        }
    }
#else
    (void)max_index;
#endif
    return found;
}

}  // namespace vellora
