#pragma once
// "Tag lesen": waits for a tag on the chosen reader and shows what the tag memory knows of it:
// its UID, the last bitmap written to it (at the preview's scale), when, with which layout and
// row; with a table loaded it offers to make that row the current one.
#include <QDialog>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/tag_store.h"
#include "table/table.h"
#include "tag/pcsc_client.h"

class QLabel;
class QPushButton;
class QTimer;

namespace vellora {

// The German lines of what the memory knows of a tag (none: it has never been written by us).
std::string describe_known_tag(const std::string& uid, const std::optional<TransferRecord>& last);

// The row (index into table.rows) of a record's key in a table, when the table has its key column.
std::optional<std::size_t> row_of_record(const Table& table, const TransferRecord& record);

class TagReadDialog : public QDialog {
public:
    // `table` may be null (no table loaded); `make_current(index)` moves the editor to a row.
    TagReadDialog(std::string reader, StoreLocation where, const Table* table,
                  std::function<void(std::size_t row_index)> make_current, std::shared_ptr<PcscTransport> transport,
                  QWidget* parent = nullptr);
    ~TagReadDialog() override;

    // One look at the reader (the timer does it every 250 ms); true once a tag was read.
    bool poll();

    QLabel* info_label() const { return info_; }
    QLabel* picture_label() const { return picture_; }
    QPushButton* row_button() const { return row_button_; }

private:
    void show_tag(const std::string& uid);

    std::string reader_;
    StoreLocation where_;
    const Table* table_;
    std::function<void(std::size_t)> make_current_;
    std::shared_ptr<PcscTransport> transport_;
    std::optional<std::size_t> row_;
    bool done_ = false;
    QLabel* info_ = nullptr;
    QLabel* picture_ = nullptr;
    QPushButton* row_button_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace vellora
