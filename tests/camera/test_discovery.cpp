// Camera discovery and opening over the virtual camera: which entries count as cameras.
// Needs the camera library of this build.
#ifdef VELLORA_HAVE_OPENCV
#include <gtest/gtest.h>

#include "camera/camera_fixture.h"
#include "camera/discovery.h"

namespace vellora {
namespace {

using test::CameraSources;
using test::ComponentOff;
using test::TempDir;

TEST(VirtualCameraSources, EntriesByIndex) {
    struct Case {
        const char* value;
        int index;
        std::optional<std::string> entry;
    };
    const Case cases[] = {
        {"a.avi:b/%03d.png", 0, "a.avi"},      {"a.avi:b/%03d.png", 1, "b/%03d.png"},
        {"a.avi:b/%03d.png", 2, std::nullopt}, {"a.avi::c.avi", 1, std::nullopt},  // an empty entry is no camera
        {"a.avi::c.avi", 2, "c.avi"},          {"", 0, std::nullopt},
        {"a.avi", -1, std::nullopt},
    };
    for (const Case& c : cases) {
        CameraSources sources({c.value});
        EXPECT_TRUE(virtual_cameras_active());
        EXPECT_EQ(virtual_camera_source(c.index), c.entry) << c.value << " [" << c.index << "]";
    }
}

TEST(VirtualCameraSources, UnsetMeansRealDevices) {
    CameraSources sources({});
    ::unsetenv(CAMERA_SOURCES_ENV);
    EXPECT_FALSE(virtual_cameras_active());
    EXPECT_EQ(virtual_camera_source(0), std::nullopt);
}

TEST(CameraBackends, AutomaticChoiceLastWhereWindowsBackendsAreMissing) {
    const std::vector<int> candidates = camera_backend_candidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.back(), cv::CAP_ANY);
    for (const int api : candidates) {
        EXPECT_NE(api, cv::CAP_DSHOW);
        EXPECT_NE(api, cv::CAP_MSMF);
    }
}

class Discovery : public ::testing::Test {
protected:
    TempDir dir;
    std::string good(const std::string& name, int frames = 3, int w = 320, int h = 240) {
        return test::write_sequence(dir, name, test::repeat(test::camera_frame(w, h), frames));
    }
};

TEST_F(Discovery, BrokenAndSilentEntriesLeaveGaps) {
    // 0 works, 1 does not exist, 2 works, 3 opens but never delivers, 4 works with one picture
    // (opening reads it, so it counts), 5 is beyond the list.
    CameraSources sources({good("a"), (dir / "missing" / "%03d.png").string(), good("b"),
                           test::write_undecodable_source(dir, "silent"), good("single", 1)});
    EXPECT_EQ(get_available_camera_indices(), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(get_available_camera_indices(2), (std::vector<int>{0, 2}));
}

TEST_F(Discovery, OpenedCameraHasDeliveredAndStaysOpen) {
    CameraSources sources({good("a", 3, 640, 480), test::write_undecodable_source(dir, "silent")});
    std::unique_ptr<cv::VideoCapture> capture = open_camera_with_fallback(0);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(capture->isOpened());
    // The first picture was taken and thrown away: two are left.
    cv::Mat frame;
    int left = 0;
    while (capture->read(frame) && !frame.empty()) {
        EXPECT_EQ(frame.cols, 640);
        EXPECT_EQ(frame.rows, 480);
        ++left;
    }
    EXPECT_EQ(left, 2);
    release_capture(capture);
    EXPECT_FALSE(capture);
    EXPECT_FALSE(open_camera_with_fallback(1));  // opens, but no picture
    EXPECT_FALSE(open_camera_with_fallback(2));  // no entry
}

TEST_F(Discovery, WithoutTheCameraLibraryThereIsNoCamera) {
    CameraSources sources({good("a")});
    ComponentOff off(&Components::camera);
    EXPECT_TRUE(get_available_camera_indices().empty());
    EXPECT_FALSE(open_camera_with_fallback(0));
}

}  // namespace
}  // namespace vellora

#endif
