// The camera chooser over the virtual camera, driven from the event loop while it waits.
// Needs the camera library of this build.
#ifdef VELLORA_HAVE_OPENCV
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "camera/camera_fixture.h"
#include "camera/chooser.h"
#include "camera/frame_image.h"

namespace vellora {
namespace {

using test::CameraSources;
using test::ModalDriver;
using test::TempDir;

std::vector<std::string> row_texts(const QListWidget& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->text().toStdString());
    return out;
}

class Chooser : public ::testing::Test {
protected:
    TempDir dir;
    // Opening a camera uses up one picture, so the default of four leaves some for the preview.
    std::string source(const std::string& name, int w, int h, int frames = 4) {
        return test::write_sequence(dir, name, test::repeat(test::camera_frame(w, h), frames));
    }
};

// An empty list returns nothing and leaves the preference unset. A single camera is returned
// without asking and is also stored as the preference.
TEST_F(Chooser, EmptyAndSingleListsNeedNoDialog) {
    std::optional<int> preferred;
    EXPECT_EQ(choose_camera_index_dialog(preferred, {}, nullptr), std::nullopt);
    EXPECT_EQ(preferred, std::nullopt);
    // If a dialog did open for the single camera, the watchdog would close it after three seconds
    // and the last check would fail, where the test would otherwise hang.
    ModalDriver driver(3000);
    EXPECT_EQ(choose_camera_index_dialog(preferred, {3}, nullptr), 3);
    EXPECT_EQ(preferred, 3);
    EXPECT_FALSE(driver.watchdog_fired());
}

// Expected sizes come from fitting into 240 x 135. For 640 x 480 the height limits: 135/480 =
// 0.28125, which gives 180 x 135. For 1280 x 720 both sides scale by 0.1875 to 240 x 135.
TEST_F(Chooser, ListPreselectionAndPreviewSizes) {
    // Camera 0 at 640 x 480, camera 2 at 1280 x 720; 1 and 3 are no cameras.
    CameraSources sources({source("vga", 640, 480), "", source("hd", 1280, 720)});
    struct Case {
        std::optional<int> preferred;
        // A position in the list, not a camera index: with cameras {0, 2}, camera 2 is in row 1.
        int selected_row;
        QSize picture;
    };
    const Case cases[] = {
        {std::nullopt, 0, QSize(180, 135)},
        {2, 1, QSize(240, 135)},
        {5, 0, QSize(180, 135)},  // preferred camera gone: the first entry
    };
    for (const Case& c : cases) {
        CameraChooser dialog({0, 2}, c.preferred, nullptr);
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Kamera wählen");
        EXPECT_EQ(row_texts(*dialog.camera_list()), (std::vector<std::string>{"Kamera 0", "Kamera 2"}));
        EXPECT_EQ(dialog.camera_list()->currentRow(), c.selected_row);
        EXPECT_EQ(dialog.status_line()->text().toStdString(), "Kamera anklicken für Vorschau");
        // Called directly, because the dialog is never shown or executed in this test.
        dialog.show_preview();
        const int index = c.selected_row == 0 ? 0 : 2;
        EXPECT_EQ(dialog.status_line()->text().toStdString(), "Kamera " + std::to_string(index) + " bereit");
        EXPECT_EQ(dialog.shown_picture().size(), c.picture);
        // The preview is a single picture; the camera must be released afterwards so that it can
        // be opened again.
        EXPECT_FALSE(dialog.holds_capture());
        // Another row: a fresh picture of that camera.
        dialog.camera_list()->setCurrentRow(1 - c.selected_row);
        // Changing the row is enough to load the other camera's picture, without another call of
        // show_preview. The expected sizes are therefore swapped.
        EXPECT_EQ(dialog.shown_picture().size(), c.selected_row == 0 ? QSize(240, 135) : QSize(180, 135));
        EXPECT_FALSE(dialog.holds_capture());
    }
}

// Lists of 2, 6 and 9 cameras must show 2, 6 and 6 rows.
TEST_F(Chooser, ListIsAsHighAsItsRowsUpToSix) {
    // This sets the variable to an empty string, which still counts as virtual cameras being
    // active, so no real device is touched.
    CameraSources sources({});
    for (const int n : {2, 6, 9}) {
        std::vector<int> indices;
        for (int i = 0; i < n; ++i) indices.push_back(i);
        CameraChooser dialog(indices, std::nullopt, nullptr);
        QListWidget* list = dialog.camera_list();
        // The frame takes up space at the top and the bottom; what remains must be a whole number
        // of rows.
        const int inner = list->height() - 2 * list->frameWidth();
        EXPECT_EQ(inner, std::min(n, 6) * list->sizeHintForRow(0)) << n;
    }
}

// The two failures must be told apart. Camera 0 opens, but opening uses its only picture and the
// preview gets none; camera 1 has no files and cannot be opened at all. Only the status line
// differs, the preview area says the same for both.
TEST_F(Chooser, PreviewStatusForCamerasThatFail) {
    // 0 opened once for the search, but has no second picture; 1 has gone since the search.
    CameraSources sources({source("one", 320, 240, 1), (dir / "gone" / "%03d.png").string()});
    CameraChooser dialog({0, 1}, std::nullopt, nullptr);
    dialog.show_preview();
    EXPECT_EQ(dialog.status_line()->text().toStdString(), "Keine Vorschau von Kamera 0");
    EXPECT_EQ(dialog.preview_area()->text().toStdString(), "Keine Vorschau");
    EXPECT_TRUE(dialog.shown_picture().isNull());
    dialog.camera_list()->setCurrentRow(1);
    EXPECT_EQ(dialog.status_line()->text().toStdString(), "Kamera 1 konnte nicht geöffnet werden");
    EXPECT_EQ(dialog.preview_area()->text().toStdString(), "Keine Vorschau");
    EXPECT_FALSE(dialog.holds_capture());
}

// What the user does in the open dialog, and what the chooser returns.
struct Ending {
    const char* name;
    std::function<void(CameraChooser&)> act;
    std::optional<int> result;
    // The preference starts as 1 in each case: confirming row 2 changes it to 2, while cancelling
    // or closing returns nothing and leaves it at 1.
    std::optional<int> preferred_after;
};

TEST_F(Chooser, OkCancelAndCloseButton) {
    CameraSources sources({source("a", 320, 240), source("b", 320, 240), source("c", 320, 240)});
    const Ending endings[] = {
        {"ok on the preselected entry", [](CameraChooser& d) { d.ok_button()->click(); }, 1, 1},
        {"ok after picking another",
         [](CameraChooser& d) {
             d.camera_list()->setCurrentRow(2);
             d.ok_button()->click();
         },
         2, 2},
        {"cancel", [](CameraChooser& d) { d.cancel_button()->click(); }, std::nullopt, 1},
        {"close button", [](CameraChooser& d) { d.close(); }, std::nullopt, 1},
        {"ok without a selection stays open, then cancel",
         [](CameraChooser& d) {
             // Clearing the selection leaves the list's current row set, so this case shows that
             // OK goes by the selection and not by the current row.
             d.camera_list()->clearSelection();
             d.ok_button()->click();
             EXPECT_TRUE(d.isVisible());
             d.cancel_button()->click();
         },
         std::nullopt, 1},
    };
    for (const Ending& e : endings) {
        std::optional<int> preferred = 1;
        ModalDriver driver(10000);
        bool saw_ready = false;
        driver.when_open<CameraChooser>([&](CameraChooser& d) {
            // Read before the action runs, since the action may pick another row or close the
            // dialog. It shows that the preselected camera was previewed and released by the time
            // the user can act.
            saw_ready = d.status_line()->text() == "Kamera 1 bereit" && !d.holds_capture();
            e.act(d);
        });
        // This call blocks while the dialog is open, so the action has to be registered with the
        // driver beforehand.
        EXPECT_EQ(choose_camera_index_dialog(preferred, {0, 1, 2}, nullptr), e.result) << e.name;
        EXPECT_EQ(preferred, e.preferred_after) << e.name;
        EXPECT_TRUE(saw_ready) << e.name;
        EXPECT_TRUE(driver.acted()) << e.name;
        // The watchdog also ends the dialog without a result, which would look like a cancel; this
        // check separates the two.
        EXPECT_FALSE(driver.watchdog_fired()) << e.name;
    }
}

// The free width is split evenly, but only a third of the free height goes above the dialog. A
// dialog 400 wide would start 300 to the right of the window's left edge.
TEST_F(Chooser, PlacedOverTheMainWindow) {
    CameraSources sources({});
    QWidget main_window;
    main_window.setGeometry(100, 80, 1000, 900);
    CameraChooser dialog({0, 1}, std::nullopt, &main_window);
    dialog.place_over(&main_window);
    const QPoint origin = main_window.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(dialog.pos().x(), origin.x() + (1000 - dialog.width()) / 2);
    EXPECT_EQ(dialog.pos().y(), origin.y() + (900 - dialog.height()) / 3);
    // A main window smaller than the dialog: its corner.
    main_window.setGeometry(100, 80, 50, 40);
    dialog.place_over(&main_window);
    const QPoint small = main_window.mapToGlobal(QPoint(0, 0));
    // With a window of 50 x 40 the same formula would give negative offsets, moving the dialog
    // left of and above the window; the offsets stop at zero instead.
    EXPECT_EQ(dialog.pos(), small);
}

// Pictures are only ever reduced, so 200 x 100 stays as it is. Sides are rounded: 480 x 135 is
// halved, and 67.5 becomes 68; 100 x 2000 gives a width of 6.75, which becomes 7. No side drops to
// zero: 5000 x 10 would have a height of 0.48 and gets 1.
TEST(PreviewFit, KeepsAspectRatioAndSmallPictures) {
    struct Case {
        int w, h, fw, fh;
    };
    const Case cases[] = {
        {640, 480, 180, 135}, {1280, 720, 240, 135}, {1920, 1080, 240, 135}, {200, 100, 200, 100},
        {240, 135, 240, 135}, {480, 135, 240, 68},   {100, 2000, 7, 135},    {5000, 10, 240, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_within(c.w, c.h, 240, 135), std::make_pair(c.fw, c.fh)) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace vellora

#endif
