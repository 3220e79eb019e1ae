// The table attached to the layout: rows, the filled picture and "Alle exportieren…".
#include <charconv>

#include "common/error.h"
#include "editor/editor.h"

namespace vellora {

namespace {

const std::vector<FileFilter> TABLE_FILTERS{{"Tabellen", "*.csv;*.xlsx;*.ods;*.txt;*.tsv"},
                                            {"CSV", "*.csv;*.txt;*.tsv"},
                                            {"Excel", "*.xlsx"},
                                            {"OpenDocument", "*.ods"},
                                            {"Alle Dateien", "*.*"}};

constexpr std::string_view TABLE_ERROR_HEADING = "Tabelle konnte nicht geladen werden: ";
constexpr const char* DEFAULT_NAME_PATTERN = "{Zeile}.png";

// A folder written into a name pattern: its braces are literal, not fields.
std::string escape_braces(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '{' || c == '}') out += c;
    }
    return out;
}

std::string files_word(std::size_t n) { return n == 1 ? "1 Datei" : std::to_string(n) + " Dateien"; }

}  // namespace

BatchResult SeriesExportJob::run(const BatchProgress& progress, const std::atomic<bool>* cancel) const {
    RenderContext context;
    return batch_export(doc, table, options, context, progress, cancel);
}

// ---- the filled picture ------------------------------------------------------------------

RowFill Editor::row_fill() const {
    RowFill fill;
    fill.table = table();
    fill.row = row_;
    return fill;
}

std::optional<Document> fill_for_picture(const Document& doc, const RowFill& fill, RenderContext* drawable_in) {
    // The document is copied once, at the first record the row fills.
    std::optional<Document> shown;
    for (std::size_t i = 0; i < doc.objects.size(); ++i) {
        const Record& rec = doc.objects[i];
        std::optional<Record> filled;
        try {
            if (record_fields(rec).empty()) continue;
            filled = fill_record(rec, fill);
            // A value that cannot be drawn (a QR content too long) leaves its template in the
            // picture, so it still shows this row and every edit can be drawn. The layer is
            // kept, so the picture renders it once.
            if (drawable_in) drawable_in->render(*filled);
        } catch (const Error&) {
            // Or a template that does not parse yet (typing "{Art") or names no column.
            continue;
        }
        if (!shown) shown = doc;
        shown->objects[i] = std::move(*filled);
    }
    return shown;
}

ShownDocument Editor::shown_document() { return filled_document(true); }

ShownDocument Editor::filled_document(bool drawable_only) {
    if (!table_) return ShownDocument(doc_);
    std::optional<Document> filled = fill_for_picture(doc_, row_fill(), drawable_only ? &render_ : nullptr);
    return filled ? ShownDocument(std::move(*filled)) : ShownDocument(doc_);
}

std::string Editor::row_hint_for(const std::optional<std::string>& id) const {
    if (!id) return {};
    std::string text;
    for (const RowHint& hint : row_hints_) {
        if (hint.object_id != *id) continue;
        if (!text.empty()) text += "; ";
        text += hint.text;
    }
    return text;
}

// ---- attaching and rows ------------------------------------------------------------------

void Editor::load_table() {
    const auto path = choose_table_file();
    if (!path) return;
    attach_table_from(*path);
}

std::optional<std::string> Editor::choose_table_file() {
    return dialogs_.open_file(FileKind::table, "Tabelle laden", TABLE_FILTERS);
}

bool Editor::attach_table_from(const std::string& path) {
    return attach_read_table([&] { return vellora::load_table(path); });
}

bool Editor::attach_read_table(const std::function<Table()>& read) {
    try {
        attach_table(read());
        return true;
    } catch (const Error& e) {
        // The reader's errors stand under this heading already, the field check's get it: the
        // reason goes under the heading either way.
        dialogs_.show_error("Fehler", std::string(TABLE_ERROR_HEADING) + e.reason());
        return false;
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", std::string(TABLE_ERROR_HEADING) + error_text(e));
        return false;
    }
}

void Editor::attach_table(Table table) {
    // Before anything is shown: a field the layout uses that no column provides.
    check_fields(doc_, table);
    table_ = std::move(table);
    row_ = 0;
    row_choice_.clear();
    key_choice_.clear();
    ++table_generation_;
    series_moved();
}

void Editor::close_table() {
    if (!table_) return;
    table_.reset();
    row_ = 0;
    row_choice_.clear();
    key_choice_.clear();
    ++table_generation_;
    row_hints_.clear();
    row_findings_.clear();
    series_moved();
}

void Editor::set_current_row(std::size_t index) {
    if (!table_ || table_->rows.empty()) return;
    const std::size_t clamped = std::min(index, table_->rows.size() - 1);
    if (clamped == row_) return;
    row_ = clamped;
    series_moved();
}

void Editor::next_row() {
    if (table_) set_current_row(row_ + 1);
}

void Editor::previous_row() {
    if (table_ && row_ > 0) set_current_row(row_ - 1);
}

bool Editor::jump_to_row(const std::string& entry_text) {
    if (!table_) return false;
    const auto number = parse_entry_integer(entry_text);
    if (!number || *number < 1 || static_cast<std::uint64_t>(*number) > table_->rows.size()) return false;
    set_current_row(static_cast<std::size_t>(*number - 1));
    return true;
}

void Editor::series_moved() {
    const NoticeScope notice(*this);
    // A drag in progress grabbed the geometry of the row before.
    drag_.end();
    note_series();
    refresh();
}

// ---- "Alle exportieren…" -------------------------------------------------------------------

std::optional<SeriesExportJob> Editor::series_export_job(const std::string& folder,
                                                         const std::string& name_pattern) const {
    if (!table_) return std::nullopt;
    SeriesExportJob job;
    job.doc = doc_;
    job.table = *table_;
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    job.options.pattern = escape_braces(dir) + name_pattern;
    if (layout_file_) job.options.inputs.push_back(*layout_file_);
    return job;
}

void Editor::export_all_rows(const SeriesRunner& run) {
    const auto job = ask_series_export();
    if (job) report_series_export([&] { return run(*job); });
}

std::optional<SeriesExportJob> Editor::ask_series_export() {
    if (!table_) return std::nullopt;
    checkpoint_pending();
    const auto rows = checked_chosen_rows("Alle exportieren");
    if (!rows) return std::nullopt;
    const auto folder = dialogs_.folder_for(FileKind::export_image, "Alle exportieren");
    if (!folder) return std::nullopt;
    const auto pattern = dialogs_.ask_text("Alle exportieren", "Dateiname je Zeile:", DEFAULT_NAME_PATTERN);
    if (!pattern) return std::nullopt;
    auto job = series_export_job(*folder, *pattern);
    if (job) job->options.rows = *rows;
    return job;
}

void Editor::report_series_export(const std::function<BatchResult()>& run) {
    BatchResult result;
    try {
        result = run();
    } catch (const std::exception& e) {
        // Before anything was written: a field the table lacks, a pattern that cannot work, two
        // rows with the same file name, a folder that cannot be made.
        dialogs_.show_error("Fehler", "Export Fehler: " + error_text(e));
        return;
    }
    std::string text;
    if (result.cancelled)
        text = "Abgebrochen: " + files_word(result.written) + " von " + std::to_string(result.rows) + " geschrieben.";
    else text = files_word(result.written) + " geschrieben.";
    if (!result.failures.empty()) {
        text += "\n\nNicht geschrieben:";
        // A long list stops after a screenful; the rest is counted.
        constexpr std::size_t shown = 10;
        const auto lines = describe_failures(result);
        for (std::size_t i = 0; i < lines.size() && i < shown; ++i) text += "\n" + lines[i];
        if (lines.size() > shown)
            text += "\n… und " + std::to_string(lines.size() - shown) +
                    (lines.size() - shown == 1 ? " weitere Zeile" : " weitere Zeilen");
        dialogs_.show_error("Alle exportieren", text);
        return;
    }
    dialogs_.show_info("Alle exportieren", text);
}

}  // namespace vellora
