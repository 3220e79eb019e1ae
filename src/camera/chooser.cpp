/*
 * Lets the user pick one of several cameras and shows a still picture of the selected entry. A
 * selection change leads to show_preview, which opens that camera, takes one frame, fills the
 * preview and lets the camera go again within the same call. OK stores the selected camera in
 * chosen_, and done clears it for any other ending, so the caller can read chosen() after exec
 * without looking at the result code. choose_camera_index_dialog ties this together and writes the
 * choice back to the caller's preferred index.
 */
#include "camera/chooser.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "camera/discovery.h"
#include "camera/frame_image.h"

namespace vellora {

namespace {

constexpr int MAX_VISIBLE_ROWS = 6;
// Upper limit of reads per preview: a camera may deliver empty frames just after it was opened.
constexpr int PREVIEW_READS = 8;

QString camera_text(const char* pattern, int index) { return QString::fromUtf8(pattern).arg(index); }

}  // namespace

// List rows and indices_ share one order, and selected_index relies on it: the list must not be
// sorted or filtered on its own.
CameraChooser::CameraChooser(const std::vector<int>& camera_indices, std::optional<int> preferred, QWidget* main_window)
    : QDialog(main_window), indices_(camera_indices) {
    setObjectName("camera_chooser");
    setWindowTitle(QString::fromUtf8("Kamera wählen"));
    setModal(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(12, 12, 12, 12);
    body->setSpacing(0);
    body->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

    auto* heading = new QLabel(QString::fromUtf8("Kamera auswählen:"), this);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    body->addWidget(heading);
    body->addSpacing(8);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(12);
    list_ = new QListWidget(this);
    list_->setObjectName("camera_list");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const int index : indices_) list_->addItem(camera_text("Kamera %1", index));
    const int rows = std::min<int>(MAX_VISIBLE_ROWS, static_cast<int>(indices_.size()));
    // An empty list has no row to measure; the substitute is then multiplied by zero rows.
    const int row_height = indices_.empty() ? list_->fontMetrics().height() + 4 : list_->sizeHintForRow(0);
    // Three cameras give three row heights plus both frame edges; nine give six, and the rest
    // scroll.
    list_->setFixedHeight(rows * row_height + 2 * list_->frameWidth());
    const int text_width = indices_.empty() ? 0 : list_->sizeHintForColumn(0);
    // With a frame of 1 pixel, a text of 60 pixels gives 86 and is raised to 120, while one of 110
    // gives 136.
    list_->setFixedWidth(std::max(120, text_width + 2 * list_->frameWidth() + 24));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    columns->addWidget(list_, 0, Qt::AlignTop);

    auto* right = new QWidget(this);
    // The fixed panel keeps the dialog steady while status texts of different length come and go,
    // since the outer layout ties the dialog to its size hint.
    right->setFixedSize(260, 190);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(0);
    auto* preview_title = new QLabel("Vorschau", right);
    right_layout->addWidget(preview_title, 0, Qt::AlignLeft);
    right_layout->addSpacing(6);
    preview_ = new QLabel(right);
    preview_->setObjectName("camera_preview");
    preview_->setFixedSize(PREVIEW_AREA_W, PREVIEW_AREA_H);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setStyleSheet("background-color: #DEDCE0;");
    right_layout->addWidget(preview_, 0, Qt::AlignLeft);
    right_layout->addSpacing(6);
    status_ = new QLabel("Kamera anklicken für Vorschau", right);
    status_->setObjectName("camera_status");
    right_layout->addWidget(status_, 0, Qt::AlignLeft);
    right_layout->addStretch(1);
    columns->addWidget(right, 0, Qt::AlignTop);
    body->addLayout(columns);
    body->addSpacing(10);

    auto* buttons = new QHBoxLayout;
    const int button_width = fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10 + 12;
    ok_ = new QPushButton("OK", this);
    cancel_ = new QPushButton("Abbrechen", this);
    for (QPushButton* b : {ok_, cancel_}) {
        // No keyboard shortcut chooses: Return must not take the camera by accident.
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setMinimumWidth(button_width);
    }
    buttons->addWidget(ok_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    body->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, [this] { accept_selection(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

    // Preselection: the preferred camera if listed, else the first entry.
    if (!indices_.empty()) {
        // With cameras 0, 2 and 4, a preferred 2 selects row 1; a preferred 3 is not listed and
        // leaves row 0.
        int row = 0;
        if (preferred) {
            const auto it = std::find(indices_.begin(), indices_.end(), *preferred);
            if (it != indices_.end()) row = static_cast<int>(it - indices_.begin());
        }
        list_->setCurrentRow(row);
        list_->scrollToItem(list_->item(row));
    }
    // The arrow keys move through the cameras, and the active row shows its focus frame.
    list_->setFocus();
    // Connected only after the preselection: setCurrentRow would otherwise open a camera inside
    // the constructor, before the dialog is visible. The first preview is therefore up to the
    // caller.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { show_preview(); });
    adjustSize();
}

CameraChooser::~CameraChooser() { release_preview_capture(); }

void CameraChooser::place_over(const QWidget* main_window) {
    if (!main_window) return;
    const QPoint origin = main_window->mapToGlobal(QPoint(0, 0));
    // Before the first show the current size may not be the final one, so the larger of hint and
    // size counts.
    const QSize size = sizeHint().expandedTo(this->size());
    // Floor division on a non-negative numerator: plain integer division.
    const int dx = std::max(0, main_window->width() - size.width()) / 2;
    // A main window of 1000 by 700 and a dialog of 440 by 280 give dx 280 and dy 140. A dialog
    // larger than the window starts at its corner.
    const int dy = std::max(0, main_window->height() - size.height()) / 3;
    move(origin.x() + dx, origin.y() + dy);
}

std::optional<int> CameraChooser::selected_index() const {
    const QList<QListWidgetItem*> items = list_->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    const int row = list_->row(items.front());
    if (row < 0 || row >= static_cast<int>(indices_.size())) return std::nullopt;
    return indices_[static_cast<std::size_t>(row)];
}

void CameraChooser::release_preview_capture() { release_capture(capture_); }

// Blocks the calling thread while the camera opens and reads. Each return after the first release
// has released the new capture too.
void CameraChooser::show_preview() {
    const std::optional<int> index = selected_index();
    if (!index) return;
    // The old capture goes first, as a camera still held may refuse a second open. The old picture
    // goes with it, so it never stands under another camera's name.
    release_preview_capture();
    shown_ = QImage();
    preview_->clear();
    status_->setText(camera_text("Lade Vorschau für Kamera %1...", *index));
    // Paint now: the text must be on screen before the camera open blocks.
    status_->repaint();
    preview_->repaint();

    capture_ = open_camera_with_fallback(*index);
    bool open = false;
    try {
        open = capture_ && capture_->isOpened();
    } catch (...) {
    }
    if (!open) {
        status_->setText(camera_text("Kamera %1 konnte nicht geöffnet werden", *index));
        preview_->setText("Keine Vorschau");
        release_preview_capture();
        return;
    }
    cv::Mat frame;
    bool got = false;
    // Stops at the first usable frame. A read that throws counts as a failed attempt: after two
    // such reads, a good third one is still used.
    for (int attempt = 0; attempt < PREVIEW_READS && !got; ++attempt) {
        try {
            got = capture_->read(frame) && !frame.empty();
        } catch (...) {
            got = false;
        }
    }
    if (!got) {
        status_->setText(camera_text("Keine Vorschau von Kamera %1", *index));
        preview_->setText("Keine Vorschau");
        release_preview_capture();
        return;
    }
    // A failure here only costs the picture: the entry stays selected, and OK still accepts it.
    try {
        shown_ = preview_picture(frame);
        preview_->setPixmap(QPixmap::fromImage(shown_));
        status_->setText(camera_text("Kamera %1 bereit", *index));
    } catch (...) {
        shown_ = QImage();
        preview_->clear();
        preview_->setText("Keine Vorschau");
        status_->setText(camera_text("Vorschau für Kamera %1 fehlgeschlagen", *index));
    }
    release_preview_capture();
}

// chosen_ must be set before accept(), which runs done() and closes the dialog.
void CameraChooser::accept_selection() {
    const std::optional<int> index = selected_index();
    if (!index) return;  // nothing selected: the dialog stays open
    chosen_ = index;
    accept();
}

// OK, Abbrechen, Escape and the window's close button all end here, which makes it the place to
// drop a leftover choice.
void CameraChooser::done(int result) {
    release_preview_capture();
    if (result != QDialog::Accepted) chosen_.reset();
    QDialog::done(result);
}

// preferred_camera_index is read for the preselection and written on success; a cancelled dialog
// leaves it as it was.
std::optional<int> choose_camera_index_dialog(std::optional<int>& preferred_camera_index,
                                              const std::vector<int>& camera_indices, QWidget* main_window) {
    if (camera_indices.empty()) return std::nullopt;
    if (camera_indices.size() == 1) {
        preferred_camera_index = camera_indices.front();
        return camera_indices.front();
    }
    CameraChooser dialog(camera_indices, preferred_camera_index, main_window);
    dialog.place_over(main_window);
    // Shown before the first preview, because repaint() does nothing on a hidden widget and the
    // loading text would not appear. exec() then waits for the user.
    dialog.show();
    dialog.show_preview();
    dialog.exec();
    const std::optional<int> chosen = dialog.chosen();
    if (chosen) preferred_camera_index = chosen;
    return chosen;
}

}  // namespace vellora
