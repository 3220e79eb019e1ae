/*
 * Shows table rows as a filterable list of label pictures and turns a selection into the editor's
 * row choice. The dialog copies the layout and table once; the model draws from these copies while
 * a worker checks the rows against them. When the check ends, its findings are sorted by row,
 * handed to the model, and the filter runs again. The model's shown_ maps list positions to row
 * numbers counted from 1, so vectors indexed by row are read at row - 1.
 */
#include "ui/overview_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "batch/row_selection.h"
#include "common/error.h"
#include "document/data_fields.h"
#include "ui/buttons.h"
#include "ui/check_dialog.h"

namespace vellora {

namespace {

// Errors outrank warnings: two errors and three warnings give "2 Fehler", and the warnings go
// unmentioned. Without findings the result is empty.
QString findings_word(const std::vector<RowFinding>& found) {
    std::size_t errors = 0, warnings = 0;
    for (const RowFinding& f : found) (f.level == FindingLevel::error ? errors : warnings) += 1;
    if (errors) return errors == 1 ? QString("1 Fehler") : QString("%1 Fehler").arg(errors);
    if (warnings) return warnings == 1 ? QString("1 Warnung") : QString("%1 Warnungen").arg(warnings);
    return {};
}

}  // namespace

// ---- the model -----------------------------------------------------------------------------

OverviewModel::OverviewModel(std::shared_ptr<const Document> doc, std::shared_ptr<const Table> table, QObject* parent)
    : QAbstractListModel(parent),
      doc_(std::move(doc)),
      table_(std::move(table)),
      context_(std::make_unique<RenderContext>(16u << 20)) {
    // Each thumbnail is inserted at cost 1, so the maximum cost is simply the number of pictures
    // kept.
    cache_.setMaxCost(CACHE_THUMBNAILS);
    haystack_.reserve(table_->row_count());
    for (const auto& row : table_->rows) {
        QString all;
        // The separator after each value keeps a filter from matching across two cells: "ab" and
        // "cd" are not found by "bc".
        for (const std::string& value : row) all += QString::fromStdString(value) + QChar(0x1F);
        haystack_.push_back(std::move(all));
    }
    shown_ = every_row(table_->row_count());
}

OverviewModel::~OverviewModel() = default;

int OverviewModel::rowCount(const QModelIndex& parent) const {
    // A list has no children, so a valid parent reports none.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant OverviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(shown_.size())) return {};
    const std::size_t row = shown_[static_cast<std::size_t>(index.row())];
    // Null means the check has not delivered yet, which differs from an empty list, a checked row
    // without findings. findings_ must not be indexed before checked_ is set.
    const std::vector<RowFinding>* found = checked_ ? &findings_[row - 1] : nullptr;
    switch (role) {
        case Qt::DisplayRole: {
            QString text = QString("Zeile %1").arg(row);
            if (found && !found->empty()) text += " · " + findings_word(*found);
            return text;
        }
        case Qt::DecorationRole: return thumbnail(row);
        case Qt::ForegroundRole:
            if (found && !found->empty()) {
                // One error is enough to colour the row as an error, whatever warnings stand
                // beside it.
                const bool error = std::any_of(found->begin(), found->end(),
                                               [](const RowFinding& f) { return f.level == FindingLevel::error; });
                return finding_colour(error ? FindingLevel::error : FindingLevel::warning);
            }
            return {};
        case Qt::ToolTipRole: {
            if (!found || found->empty()) return {};
            QString tip;
            for (const RowFinding& f : *found)
                tip += (tip.isEmpty() ? "" : "\n") + QString::fromStdString(describe_finding(f));
            return tip;
        }
        default: return {};
    }
}

QPixmap OverviewModel::thumbnail(std::size_t row) const {
    // Returns a copy, since the cache owns its pixmap and may delete it on a later insert.
    if (const QPixmap* kept = cache_.object(row)) return *kept;
    QImage picture;
    try {
        RowFill fill;
        fill.table = table_.get();
        // Row numbers start at 1 here, while RowFill counts from 0.
        fill.row = row - 1;
        const std::optional<Document> filled = fill_for_picture(*doc_, fill, context_.get());
        // Without a filled document the layout is composed as it stands.
        picture = image_to_qimage(context_->compose(filled ? *filled : *doc_));
    } catch (const std::exception&) {
        // A layout too large to compose shows an empty label; its finding says why.
    }
    // Starts as a white label, so a row that fails to compose still gets a picture. That one is
    // cached too, and the failing work is not repeated on every repaint.
    QPixmap pixmap(THUMB_W, THUMB_H);
    pixmap.fill(Qt::white);
    if (!picture.isNull())
        pixmap = QPixmap::fromImage(picture.scaled(THUMB_W, THUMB_H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    {
        // The label's edge, so a white label stands apart from the white list.
        QPainter painter(&pixmap);
        painter.setPen(QColor(0xB0, 0xB0, 0xB0));
        // A one-pixel outline reaches one pixel beyond the given width and height; with 147 x 63
        // it stays inside the 148 x 64 picture.
        painter.drawRect(0, 0, THUMB_W - 1, THUMB_H - 1);
    }
    ++drawn_;
    // The cache takes ownership of the new pixmap and may drop older ones to make room.
    cache_.insert(row, new QPixmap(pixmap), 1);
    return pixmap;
}

void OverviewModel::set_findings(std::vector<std::vector<RowFinding>> findings) {
    findings_ = std::move(findings);
    // Gives each table row an entry even if fewer arrive, because data() and set_filter() index by
    // row without a bounds check.
    findings_.resize(table_->row_count());
    checked_ = true;
    // An empty list has no last index to report, hence the test.
    if (!shown_.empty()) emit dataChanged(index(0), index(static_cast<int>(shown_.size()) - 1));
}

void OverviewModel::set_filter(const QString& text, bool findings_only) {
    std::vector<std::size_t> shown;
    for (std::size_t r = 1; r <= table_->row_count(); ++r) {
        if (!text.isEmpty() && !haystack_[r - 1].contains(text, Qt::CaseInsensitive)) continue;
        // Until the check is done this switch hides nothing; the dialog filters again once the
        // findings are in.
        if (findings_only && checked_ && findings_[r - 1].empty()) continue;
        shown.push_back(r);
    }
    // The reset clears the view's selection, so no selected position can point at a different row
    // afterwards. Thumbnails survive it, as the cache is keyed by row number and not by position.
    beginResetModel();
    shown_ = std::move(shown);
    endResetModel();
}

// ---- the dialog ----------------------------------------------------------------------------

OverviewDialog::OverviewDialog(Editor& core, QWidget* parent) : QDialog(parent), core_(core) {
    setObjectName("overview_dialog");
    setWindowTitle("Übersicht");
    resize(760, 600);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    filter_ = new QLineEdit(this);
    filter_->setObjectName("overview_filter");
    filter_->setPlaceholderText("Filter: Zeilen, deren Werte diesen Text enthalten");
    filter_->setClearButtonEnabled(true);
    top->addWidget(filter_, 1);
    findings_only_ = new QCheckBox("Nur Zeilen mit Befund", this);
    findings_only_->setObjectName("overview_findings_only");
    findings_only_->setToolTip("Nur Zeilen mit Fehlern oder Warnungen zeigen");
    top->addWidget(findings_only_);
    layout->addLayout(top);

    // The model and the check beside it share one copy of the layout and the table.
    auto doc = std::make_shared<const Document>(core.document());
    // With no table attached an empty one stands in, and the list has no rows.
    auto copy = core.table() ? std::make_shared<const Table>(*core.table()) : std::make_shared<const Table>();
    model_ = new OverviewModel(doc, copy, this);
    view_ = new QListView(this);
    view_->setObjectName("overview_list");
    view_->setViewMode(QListView::IconMode);
    view_->setMovement(QListView::Static);
    view_->setResizeMode(QListView::Adjust);
    view_->setWrapping(true);
    // Lets the view reuse one item size instead of asking row by row, which could draw thumbnails
    // that are out of view.
    view_->setUniformItemSizes(true);
    view_->setLayoutMode(QListView::Batched);
    view_->setBatchSize(200);
    view_->setIconSize(QSize(OverviewModel::THUMB_W, OverviewModel::THUMB_H));
    view_->setGridSize(QSize(OverviewModel::THUMB_W + 16, OverviewModel::THUMB_H + 30));
    view_->setSpacing(4);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setModel(model_);
    layout->addWidget(view_, 1);

    auto* bottom = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName("overview_status");
    bottom->addWidget(status_, 1);
    choose_ = new QPushButton("Als Zeilen übernehmen", this);
    choose_->setObjectName("btn_overview_choose");
    choose_->setToolTip("Die markierten Zeilen (ohne Markierung: die gezeigten) für Export und Senden wählen");
    bottom->addWidget(choose_);
    auto* close = new QPushButton("Schließen", this);
    close->setObjectName("btn_overview_close");
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(filter_, &QLineEdit::textChanged, this, [this] { apply_filter(); });
    connect(findings_only_, &QCheckBox::toggled, this, [this] { apply_filter(); });
    connect(choose_, &QPushButton::clicked, this, [this] { choose_rows(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(view_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        // The editor counts rows from 0, the model from 1.
        if (index.isValid()) core_.set_current_row(model_->row_at(index.row()) - 1);
    });

    // Every row is checked beside the window; the findings arrive when it is done.
    check_ = new LongWork(this);
    // The worker writes here and the finished handler reads it. Both hold a share, so the result
    // does not depend on the dialog's members while the check runs.
    auto result = std::make_shared<SeriesCheck>();
    connect(check_, &LongWork::finished, this, [this, result] {
        if (check_->failure()) {
            status_->setText("Die Zeilen konnten nicht geprüft werden.");
        } else {
            check_result_ = std::move(*result);
            std::vector<std::vector<RowFinding>> per_row(model_->row_total());
            for (RowFinding& f : check_result_.findings) {
                if (f.row == 0) {
                    // A finding for the whole series is copied to each row, so with one present
                    // "Nur Zeilen mit Befund" hides no row.
                    for (auto& found : per_row) found.push_back(f);
                } else if (f.row <= per_row.size()) {
                    per_row[f.row - 1].push_back(f);
                }
            }
            // The findings go in before the filter runs, which otherwise would still treat the
            // rows as unchecked.
            model_->set_findings(std::move(per_row));
            apply_filter();
        }
        // The worker object is still emitting its signal, so it is deleted later from the event
        // loop.
        check_->deleteLater();
        // Cleared before show_status(), which takes a set pointer to mean that the check is still
        // running.
        check_ = nullptr;
        show_status();
    });
    // Capturing the shared pointers by value keeps layout and table alive for the worker.
    check_->start(
        [doc, copy, result](LongWork&) { *result = check_series(*doc, *copy, every_row(copy->row_count())); });
    show_status();
}

OverviewDialog::~OverviewDialog() = default;

void OverviewDialog::apply_filter() {
    model_->set_filter(filter_->text(), findings_only_->isChecked());
    show_status();
}

void OverviewDialog::show_status() {
    const std::size_t total = model_->row_total();
    // Three rows kept out of 200 read "3 von 200 Zeilen"; the state of the check is appended.
    QString text = QString("%1 von %2 Zeilen").arg(model_->shown_rows().size()).arg(total);
    if (check_) text += " · Zeilen werden geprüft …";
    else if (model_->checked()) text += " · " + QString::fromStdString(check_result_.summary());
    status_->setText(text);
}

void OverviewDialog::choose_rows() {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : view_->selectionModel()->selectedIndexes())
        rows.push_back(model_->row_at(index.row()));
    // The selection model gives its indexes in no fixed order, so the rows are put in ascending
    // order first.
    std::sort(rows.begin(), rows.end());
    if (rows.empty()) rows = model_->shown_rows();
    // If the filter keeps no row, the earlier choice stays and rows_chosen is not called.
    if (rows.empty()) return;
    const std::size_t total = model_->row_total();
    // Each row occurs once, so equal counts mean the whole table, which is stored as an empty
    // choice instead of a written-out range.
    core_.set_row_choice(rows.size() == total ? std::string() : format_row_selection(rows));
    if (rows_chosen) rows_chosen();
}

}  // namespace vellora
