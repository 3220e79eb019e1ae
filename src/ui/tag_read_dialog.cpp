/*
 * Polls a reader on a timer until a tag answers, then looks its UID up in the tag store and shows
 * the last record as text and picture. The first completed read sets done_ and stops the timer, so
 * one dialog reads one tag; if the tag gave a UID, show_tag() takes over. The row found there is
 * kept in row_ until the button hands it to the caller's callback.
 */
#include "ui/tag_read_dialog.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "batch/tag_update.h"
#include "common/display.h"
#include "common/error.h"
#include "tag/series_text.h"

namespace vellora {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QImage picture_of(const Bytes& bitmap) {
    const Image shown = display_bitmap_to_image(bitmap);
    QImage img(DISPLAY_W, DISPLAY_H, QImage::Format_Grayscale8);
    for (int y = 0; y < DISPLAY_H; ++y)
        for (int x = 0; x < DISPLAY_W; ++x) img.scanLine(y)[x] = shown.get(x, y).r;
    // The preview's scale, each display pixel as a block (no smoothing: it is a 1-bit picture).
    return img.scaled(PREVIEW_W, PREVIEW_H, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

}  // namespace

std::string describe_known_tag(const std::string& uid, const std::optional<TransferRecord>& last) {
    std::string out = "UID: " + uid + "\n";
    if (!last) return out + "Der Tag-Speicher kennt diesen Tag nicht.";
    // The record's time is in milliseconds since the epoch. The text is cut at its first point;
    // without one, find() gives npos and all of it stays.
    const std::string when = log_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(last->time)));
    out += "Beschrieben am " + when.substr(0, when.find('.')) + " über " + last->reader + "\n";
    out += "Layout: " + (last->layout_name.empty() ? std::string("aus dem Fenster") : last->layout_name) + "\n";
    if (!last->table_name.empty())
        out += "Tabelle: " + last->table_name + ", Zeile " + std::to_string(last->row) + " (" + last->key_column + " " +
               in_quotes(last->key_value) + ")\n";
    if (!content_known(*last))
        out += "Inhalt unbekannt: die letzte Übertragung wurde nicht beendet" +
               (last->error.empty() ? std::string() : " (" + last->error + ")");
    else out += "Das Bild zeigt, was zuletzt geschrieben wurde.";
    return out;
}

std::optional<std::size_t> row_of_record(const Table& table, const TransferRecord& record) {
    const auto column = table.column_index(record.key_column);
    // An empty key would match the first row whose key cell is empty, so it counts as no match.
    // Where several rows share a key, the lowest index wins.
    if (!column || record.key_value.empty()) return std::nullopt;
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        if (key_of(table, *column, i) == record.key_value) return i;
    return std::nullopt;
}

// The table is kept as a bare pointer and read when a tag arrives, so it must outlive the dialog
// or be null. A null transport is replaced by the PC/SC Lite one.
TagReadDialog::TagReadDialog(std::string reader, StoreLocation where, const Table* table,
                             std::function<void(std::size_t)> make_current, std::shared_ptr<PcscTransport> transport,
                             QWidget* parent)
    : QDialog(parent),
      reader_(std::move(reader)),
      where_(std::move(where)),
      table_(table),
      make_current_(std::move(make_current)),
      transport_(transport ? std::move(transport) : make_pcsc_lite_transport()) {
    setObjectName("tag_read_dialog");
    setWindowTitle("Tag lesen");
    auto* l = new QVBoxLayout(this);
    info_ = new QLabel(qs("Tag auf " + in_quotes(reader_) + " auflegen…"), this);
    info_->setObjectName("tag_read_info");
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(info_);
    picture_ = new QLabel(this);
    picture_->setObjectName("tag_read_picture");
    picture_->setFixedSize(PREVIEW_W, PREVIEW_H);
    picture_->setStyleSheet("border: 1px solid #9AA8B5;");
    picture_->hide();
    l->addWidget(picture_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    row_button_ = new QPushButton("Zeile übernehmen", this);
    row_button_->setObjectName("tag_read_row");
    row_button_->setToolTip("Die Zeile dieses Tags zur aktuellen Zeile machen");
    row_button_->hide();
    auto* close = new QPushButton("Schließen", this);
    close->setObjectName("tag_read_close");
    buttons->addWidget(row_button_);
    buttons->addWidget(close);
    l->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(row_button_, &QPushButton::clicked, this, [this] {
        if (row_ && make_current_) make_current_(*row_);
        accept();
    });
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_->start(250);
}

TagReadDialog::~TagReadDialog() = default;

bool TagReadDialog::poll() {
    // poll() is public and can be called after the timer has stopped; a finished read is not
    // repeated.
    if (done_) return true;
    // A look at the slot first where the transport can, so an empty reader is not connected to.
    CardStatus status;
    const PcscCode rc = transport_->wait_card_status(reader_, 0, 0, status);
    // Only a successful look that finds no card ends here. If the status call fails, connect()
    // below decides whether a tag is there.
    if (rc == PCSC_OK && status.slot != CardStatus::Slot::Card) return false;
    PcscClient pcsc([](const std::string&) {}, transport_, [](double) {});
    std::optional<Bytes> uid;
    std::string why;
    try {
        pcsc.connect(reader_);
        uid = pcsc.read_uid(&why);
    } catch (const Error&) {
        // Covers a failed connect as well as a failed UID read: done_ stays false and the next
        // tick tries again with a new client.
        pcsc.disconnect();
        return false;  // no tag yet
    }
    pcsc.disconnect();
    // Set before the UID is checked: a tag that gives none also ends the polling, with the reason
    // from read_uid() in the text.
    done_ = true;
    timer_->stop();
    if (!uid) {
        info_->setText(qs("Der Tag gibt keine UID (" + why + "): der Tag-Speicher kann ihn nicht erkennen."));
        return true;
    }
    show_tag(uid_text(*uid));
    return true;
}

void TagReadDialog::show_tag(const std::string& uid) {
    if (where_.kind == StoreLocation::Kind::None) {
        info_->setText(qs("UID: " + uid + "\nOhne Tag-Speicher ist nichts über den Tag bekannt."));
        return;
    }
    std::optional<TransferRecord> last;
    try {
        // If the store throws, the UID is shown with the error, and picture and row button stay
        // hidden.
        last = TagStore::open(where_)->last_for_tag(uid);
    } catch (const std::exception& e) {
        info_->setText(qs("UID: " + uid + "\n" + error_text(e)));
        return;
    }
    info_->setText(qs(describe_known_tag(uid, last)));
    if (!last) return;
    picture_->setPixmap(QPixmap::fromImage(picture_of(last->bitmap)));
    picture_->show();
    // row_ stays empty without a table or a matching row, and the button then stays hidden.
    if (table_) row_ = row_of_record(*table_, *last);
    row_button_->setVisible(row_.has_value());
}

}  // namespace vellora
