// One file per row of a table.
#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "batch/batch.h"
#include "batch/output_names.h"
#include "common/error.h"
#include "common/system_error.h"
#include "file/layout_file.h"
#include "raster/image.h"

namespace vellora {

std::vector<RowName> batch_file_names(const std::string& pattern, const Table& table, const std::string& date,
                                      std::time_t when) {
    const std::size_t slash = pattern.rfind('/');
    const std::string folder = pattern_folder(pattern);
    const std::string name_pattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (name_pattern.empty()) throw Error("Das Namensmuster " + in_quotes(pattern) + " hat keinen Dateinamen.");
    RowFill fill;
    fill.table = &table;
    fill.date = date;
    fill.when = when;
    fill.row_digits = static_cast<int>(std::to_string(table.row_count()).size());
    fill.for_file_name = true;

    std::string literal;  // the name with every field empty
    for (const TemplatePart& part : parse_template(name_pattern))
        if (!part.is_field) literal += part.text;

    std::vector<RowName> names(table.row_count());
    for (std::size_t r = 0; r < table.row_count(); ++r) {
        fill.row = r;
        const std::string name = without_format_characters(fill_template(name_pattern, fill));
        if (auto problem = file_name_problem(name, name_pattern, literal)) {
            names[r].error = std::move(*problem);
            continue;
        }
        std::string path = folder + name;
        if (auto refusal = link_refusal(path)) {
            names[r].error = std::move(*refusal);
            continue;
        }
        names[r].path = std::move(path);
    }
    check_duplicate_names(names);
    return names;
}

Bytes encode_png_picture(const Image& picture) { return encode_png(to_rgb(picture)); }

namespace {

// The chosen rows of one export as its threads take and finish them. They are handed out in
// their order, and the calling thread hears of them in that order, whichever thread finished first.
class RowQueue {
public:
    RowQueue(std::vector<std::size_t> rows, const std::atomic<bool>* cancel)
        : rows_(std::move(rows)), outcomes_(rows_.size()), cancel_(cancel) {}

    // The table row (from 1) at a place of the queue; the list never changes.
    std::size_t row_at(std::size_t place) const { return rows_[place]; }
    // The place of the next row to do, or none once all are taken or the export is cancelled.
    std::optional<std::size_t> take() {
        std::lock_guard lock(mutex_);
        if (next_ == outcomes_.size() || abandoned_ || (cancel_ && cancel_->load())) {
            stopped_ = next_ < outcomes_.size();
            return std::nullopt;
        }
        return next_++;
    }
    // True when rows were left for a cancel.
    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    // No row starts any more (the caller's progress threw).
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    // `written` false without a failure: a row the table does not have, passed over.
    void finish(std::size_t place, bool written, std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        outcomes_[place].written = written;
        outcomes_[place].failure = std::move(failure);
        outcomes_[place].done = true;
        changed_.notify_all();
    }
    void worker_ended() {
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }
    // Reports the rows done so far in order, without waiting.
    void report_done(const BatchProgress& progress, BatchResult& result) {
        std::unique_lock lock(mutex_);
        report_locked(lock, progress, result);
    }
    // Reports the rows in order as they are done, until every worker has ended.
    void report_until_ended(std::size_t workers, const BatchProgress& progress, BatchResult& result) {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return (reported_ < next_ && outcomes_[reported_].done) || ended_ == workers; });
            report_locked(lock, progress, result);
            // Every row handed out is finished before its worker ends.
            if (ended_ == workers && reported_ == next_) break;
        }
    }

private:
    struct Outcome {
        bool done = false;
        bool written = false;
        std::optional<std::string> failure;
    };
    void report_locked(std::unique_lock<std::mutex>& lock, const BatchProgress& progress, BatchResult& result) {
        while (reported_ < next_ && outcomes_[reported_].done) {
            Outcome& o = outcomes_[reported_];
            if (o.failure) result.failures.push_back({rows_[reported_], std::move(*o.failure)});
            result.written += o.written;
            ++reported_;
            if (progress) {
                lock.unlock();
                progress(reported_, outcomes_.size());
                lock.lock();
            }
        }
    }
    const std::vector<std::size_t> rows_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
    const std::atomic<bool>* cancel_;
    std::size_t next_ = 0;
    std::size_t reported_ = 0;
    std::size_t ended_ = 0;
    bool stopped_ = false;
    bool abandoned_ = false;
};

// Draws and writes the rows this thread takes; nothing thrown while drawing or writing leaves it.
// `after_row`, when set, runs after each row (on this thread).
void export_rows(const Document& doc, const Table& table, const BatchOptions& options, const RowFill& run,
                 const std::vector<RowName>& names, RenderContext& context, RowQueue& queue,
                 const std::function<void()>& after_row = {}) {
    RowFill fill = run;
    while (const std::optional<std::size_t> place = queue.take()) {
        const std::size_t r = queue.row_at(*place) - 1;
        bool written = false;
        std::optional<std::string> failure;
        if (r >= table.row_count()) {
            // Not a row of this table: passed over.
        } else if (!names[r].path) {
            failure = names[r].error;
        } else {
            try {
                fill.row = r;
                const Document filled = fill_document(doc, fill);
                const Bytes bytes = options.encode(context.compose(filled));
                write_row_file(*names[r].path,
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                written = true;
            } catch (const Error& e) {
                failure = e.what();
            } catch (const std::bad_alloc&) {
                failure = "Zu wenig Arbeitsspeicher für diese Zeile.";
            } catch (const std::exception& e) {
                failure = std::string("Unerwarteter Fehler: ") + e.what();
            } catch (...) {
                failure = "Unerwarteter Fehler.";
            }
        }
        queue.finish(*place, written, std::move(failure));
        if (after_row) after_row();
    }
    queue.worker_ended();
}

// Runs `work` on `threads` threads, the caller's context on the first and a new one on each other,
// while `report` (given the number of threads running) waits on the calling thread. Should
// `report` throw, `abandon` stops the rows, the threads are joined and the exception goes on.
void export_on_threads(unsigned threads, const std::function<void(RenderContext&)>& work, RenderContext& context,
                       const std::function<void(std::size_t running)>& report, const std::function<void()>& abandon) {
    std::vector<std::unique_ptr<RenderContext>> contexts;
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 0; i < threads; ++i) {
            RenderContext* own = &context;
            if (i > 0) own = contexts.emplace_back(std::make_unique<RenderContext>()).get();
            workers.emplace_back(work, std::ref(*own));
        }
    } catch (...) {
        // A thread that cannot be made: the ones running do all rows.
        if (workers.empty()) throw;
    }
    std::exception_ptr failed;
    try {
        report(workers.size());
    } catch (...) {
        failed = std::current_exception();
        abandon();
    }
    for (std::thread& t : workers) t.join();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace

BatchResult batch_export(const Document& doc, const Table& table, const BatchOptions& options, RenderContext& context,
                         const BatchProgress& progress, const std::atomic<bool>* cancel) {
    check_fields(doc, table);
    // One date and one moment for the whole run, its file names included.
    RowFill run;
    run.table = &table;
    run.date = options.date;  // empty: the day of `when`
    run.when = options.when ? options.when : std::time(nullptr);
    const std::vector<RowName> names = batch_file_names(options.pattern, table, run.date, run.when);
    std::vector<std::string> inputs = options.inputs;
    inputs.push_back(table.source);
    check_inputs_kept(names, inputs);
    const std::string folder = pattern_folder(options.pattern);
    if (options.make_folder) {
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec)
                throw Error("Der Ordner " + in_quotes(folder) +
                            " kann nicht angelegt werden: " + system_error_reason(ec.value(), true) + ".");
        }
    }
    // Once for the series, not per file: each removal reads the whole folder.
    remove_save_leftovers(folder);
    BatchResult result;
    std::vector<std::size_t> chosen = options.rows;
    if (chosen.empty())
        for (std::size_t r = 1; r <= table.row_count(); ++r) chosen.push_back(r);
    result.rows = chosen.size();

    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, chosen.size())));
    RowQueue queue(std::move(chosen), cancel);
    if (threads == 1) {
        // On the calling thread, as before: a cancel from the progress stops before the next row.
        export_rows(doc, table, options, run, names, context, queue, [&] { queue.report_done(progress, result); });
    } else {
        export_on_threads(
            threads, [&](RenderContext& own) { export_rows(doc, table, options, run, names, own, queue); }, context,
            [&](std::size_t running) { queue.report_until_ended(running, progress, result); },
            [&] { queue.abandon(); });
    }
    result.cancelled = queue.stopped();
    // Once for the whole series: the files are on the disk when the run reports them written.
    if (result.written > 0) sync_file_system(folder);
    return result;
}

std::vector<std::string> describe_failures(const BatchResult& result) {
    std::vector<std::string> lines;
    for (const RowFailure& f : result.failures) lines.push_back("Zeile " + std::to_string(f.row) + ": " + f.reason);
    return lines;
}

}  // namespace vellora
