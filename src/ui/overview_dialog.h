#pragma once
// "Übersicht": every row of the attached table as a thumbnail of its label, several per line,
// with its row number and its finding (errors red, warnings amber). A filter keeps the rows whose
// values contain the typed text, a switch only the rows with findings; a double-click makes a
// row the current one, and "Als Zeilen übernehmen" makes the selected rows (or, with none
// selected, the rows the filter keeps) the chosen rows of export and send.
//
// Thumbnails are drawn only when they come into view and kept in a bounded cache, so the dialog
// opens at once and scrolls smoothly however long the table is; the rows are checked on a worker.
#include <QAbstractListModel>
#include <QCache>
#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include <memory>
#include <vector>

#include "batch/row_check.h"
#include "editor/editor.h"
#include "ui/worker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace vellora {

class OverviewModel : public QAbstractListModel {
public:
    // Thumbnails kept at most (a few screens of them).
    static constexpr int CACHE_THUMBNAILS = 400;
    static constexpr int THUMB_W = 148, THUMB_H = 64;

    // Copies of the window's layout and table: what the model shows stays as it was opened.
    OverviewModel(std::shared_ptr<const Document> doc, std::shared_ptr<const Table> table, QObject* parent = nullptr);
    ~OverviewModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The findings of every row, once the check is done (index: row number - 1).
    void set_findings(std::vector<std::vector<RowFinding>> findings);
    bool checked() const { return checked_; }
    // Keeps the rows whose values contain `text` (case ignored), and with `findings_only` only
    // rows with a finding (as soon as the check is done).
    void set_filter(const QString& text, bool findings_only);
    // The row number (from 1) shown at a position.
    std::size_t row_at(int position) const { return shown_.at(static_cast<std::size_t>(position)); }
    const std::vector<std::size_t>& shown_rows() const { return shown_; }
    std::size_t row_total() const { return table_->row_count(); }
    // Thumbnails drawn so far (the cache makes a row scrolled past again cost nothing).
    std::size_t thumbnails_drawn() const { return drawn_; }

private:
    QPixmap thumbnail(std::size_t row) const;

    std::shared_ptr<const Document> doc_;
    std::shared_ptr<const Table> table_;
    std::vector<QString> haystack_;  // every value of a row, for the filter
    std::vector<std::vector<RowFinding>> findings_;
    bool checked_ = false;
    std::vector<std::size_t> shown_;
    mutable std::unique_ptr<RenderContext> context_;
    mutable QCache<std::size_t, QPixmap> cache_;
    mutable std::size_t drawn_ = 0;
};

class OverviewDialog : public QDialog {
public:
    OverviewDialog(Editor& core, QWidget* parent = nullptr);
    ~OverviewDialog() override;

    // Called after the chosen rows were set (the card shows the entry again).
    std::function<void()> rows_chosen;

    OverviewModel* model() const { return model_; }
    QListView* view() const { return view_; }
    QLineEdit* filter_entry() const { return filter_; }
    QCheckBox* findings_only() const { return findings_only_; }
    QPushButton* choose_button() const { return choose_; }
    QLabel* status_label() const { return status_; }
    // The check of every row, while it runs (none once it is done).
    LongWork* check_work() const { return check_; }

private:
    void apply_filter();
    void choose_rows();
    void show_status();

    Editor& core_;
    OverviewModel* model_ = nullptr;
    QListView* view_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QCheckBox* findings_only_ = nullptr;
    QPushButton* choose_ = nullptr;
    QLabel* status_ = nullptr;
    QPointer<LongWork> check_;
    SeriesCheck check_result_;
};

}  // namespace vellora
