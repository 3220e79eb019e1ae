#pragma once
// The camera chooser: a modal dialog listing the working cameras with a still preview of the
// selected one. No camera stays open while it waits.
#include <memory>
#include <optional>
#include <vector>

#include <QDialog>
#include <QImage>

#include <opencv2/videoio.hpp>

class QLabel;
class QListWidget;
class QPushButton;

namespace vellora {

class CameraChooser : public QDialog {
public:
    // main_window: the dialog stays above it and is placed over it (may be null).
    CameraChooser(const std::vector<int>& camera_indices, std::optional<int> preferred, QWidget* main_window);
    ~CameraChooser() override;

    // The camera chosen with OK, or none.
    std::optional<int> chosen() const { return chosen_; }

    // Moves the dialog over the main window: centred across it, at a third of its height,
    // never left of or above its corner.
    void place_over(const QWidget* main_window);
    // Takes the still picture of the selected entry (also run on every selection change).
    void show_preview();

    // The parts, for the window's tests.
    QListWidget* camera_list() const { return list_; }
    QLabel* preview_area() const { return preview_; }
    QLabel* status_line() const { return status_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }
    // The picture shown in the preview area (null when it shows none).
    const QImage& shown_picture() const { return shown_; }
    // Whether a preview capture is open right now (only while a picture is taken).
    bool holds_capture() const { return capture_ != nullptr; }

    void done(int result) override;

private:
    void accept_selection();
    void release_preview_capture();
    std::optional<int> selected_index() const;

    std::vector<int> indices_;
    std::optional<int> chosen_;
    std::unique_ptr<cv::VideoCapture> capture_;
    QImage shown_;
    QListWidget* list_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The camera to use: none for an empty list; the only one without a dialog (it becomes the
// preferred camera); otherwise the user's choice with OK (which becomes the preferred camera),
// or none when the dialog is cancelled or closed.
std::optional<int> choose_camera_index_dialog(std::optional<int>& preferred_camera_index,
                                              const std::vector<int>& camera_indices, QWidget* main_window);

}  // namespace vellora
