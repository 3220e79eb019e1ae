#include "editor/tag_sender.h"

#include <filesystem>
#include <iostream>

#include "batch/tag_update.h"
#include "common/error.h"
#include "editor/editor.h"
#include "file/layout_file.h"
#include "tag/series_text.h"

namespace vellora {

TagSender::TagSender(Editor& core, EditorView& view, Dialogs& dialogs, ReaderListView& reader_list,
                     std::shared_ptr<PcscTransport> transport, SleepFn sleep)
    : log([](const std::string& line) { std::clog << line << std::endl; }),
      core_(core),
      view_(view),
      dialogs_(dialogs),
      transport_(std::move(transport)),
      sleep_(sleep ? std::move(sleep) : SleepFn(real_sleep)),
      // The connection reports to a sink that discards every message: nothing is logged.
      pcsc_([](const std::string&) {}, transport_, sleep_),
      readers_(reader_list, pcsc_, sleep_) {}

void TagSender::refresh_readers_at_start() {
    try {
        readers_.refresh();
    } catch (const std::exception&) {
        // The poll lists the readers again a moment later.
    }
}

void TagSender::refresh_readers_periodic() {
    try {
        if (readers_.refresh()) view_.set_title(readers_.title());
    } catch (const std::exception&) {
        // A failed listing changes nothing; the next run tries again.
    }
}

void TagSender::send_inkbridge_ui(const ProgressFn& progress) {
    const std::optional<SendJob> job = prepare_send();
    if (!job) return;
    std::exception_ptr failure;
    try {
        transfer(*job, progress);
    } catch (...) {
        failure = std::current_exception();
    }
    finish_send(failure);
}

std::optional<SendJob> TagSender::prepare_send() {
    try {
        // A field the table lacks stops the send before anything is composed or connected.
        core_.check_table_fields();
        // The filled row is checked as a row of a series is, before anything is connected.
        if (core_.table() && !core_.rows_after_check("Senden", {core_.current_row() + 1})) return std::nullopt;
        SendJob job;
        job.bitmap = image_to_display_bitmap(core_.compose_for_tag());
        job.reader = readers_.choose_reader();
        if (!prepare_record(job)) return std::nullopt;
        return job;
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", error_text(e));
    }
    return std::nullopt;
}

bool TagSender::prepare_record(SendJob& job) {
    StoreLocation where;
    try {
        where = store_location ? store_location() : configured_store_location();
        if (where.kind == StoreLocation::Kind::None) return true;
        // Said here, before any tag is touched; as with a series, the user may go without it.
        TagStore::open(where).reset();
    } catch (const std::exception& e) {
        return dialogs_.ask_yes_no("Senden", error_text(e) + "\n\nOhne Tag-Speicher senden?");
    }
    job.store = where;
    job.layout = core_.document();
    if (const std::optional<std::string> file = layout_file ? layout_file() : std::nullopt)
        job.record.layout_name = std::filesystem::path(*file).filename().string();
    if (const Table* table = core_.table()) {
        // The key column a series of this table uses (the card's "Schlüssel"), so an update
        // later finds the tag's row.
        const std::size_t key_col = core_.key_col();
        job.record.table_name = std::filesystem::path(table->source).filename().string();
        job.record.key_column = table->columns.at(key_col);
        job.record.key_value = key_of(*table, key_col, core_.current_row());
        job.record.row = static_cast<std::int64_t>(core_.current_row() + 1);
    }
    return true;
}

SentTag TagSender::transfer(const SendJob& job, const ProgressFn& progress) const {
    {
        std::lock_guard lock(last_mutex_);
        last_sent_ = {};
        last_with_memory_ = job.store.has_value();
    }
    // The memory's connection belongs to this thread; it is opened before the reader is touched.
    std::unique_ptr<TransferJournal> journal;
    if (job.store) {
        TransferRecord fixed = job.record;
        try {
            fixed.layout_hash = content_hash(layout_to_text(job.layout));
            journal = record_journal(TagStore::open(*job.store), fixed);
        } catch (const std::exception& e) {
            throw Error(not_written_text(error_text(e)));
        }
    }
    PcscClient client([](const std::string&) {}, transport_, sleep_);
    client.progress = progress;
    SentTag sent;
    try {
        sent = transfer_display_bitmap(client, job.reader, job.bitmap, sleep_, journal.get(),
                                       static_cast<std::size_t>(job.record.row));
    } catch (...) {
        client.disconnect();
        throw;
    }
    client.disconnect();
    std::lock_guard lock(last_mutex_);
    last_sent_ = sent;
    return sent;
}

void TagSender::finish_send(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
        core_.update_preview();
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", error_text(e));
        return;
    }
    SentTag sent;
    bool with_memory = false;
    {
        std::lock_guard lock(last_mutex_);
        sent = last_sent_;
        with_memory = last_with_memory_;
    }
    if (log) log(describe(sent));
    if (!sent.record_error.empty()) dialogs_.show_error("Fehler", unfinished_record_text(sent.record_error));
    else if (with_memory && sent.uid.empty()) dialogs_.show_info("Senden", describe(sent));
}

SentTag TagSender::last_sent() const {
    std::lock_guard lock(last_mutex_);
    return last_sent_;
}

bool TagSender::reader_connected() const { return pcsc_.conn.has_value(); }

}  // namespace vellora
