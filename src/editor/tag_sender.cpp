#include "editor/tag_sender.h"

#include "common/error.h"
#include "editor/editor.h"

namespace vellora {

TagSender::TagSender(Editor& core, EditorView& view, Dialogs& dialogs, ReaderListView& reader_list,
                     std::shared_ptr<PcscTransport> transport, SleepFn sleep)
    : core_(core),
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
        return job;
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", error_text(e));
    }
    return std::nullopt;
}

void TagSender::transfer(const SendJob& job, const ProgressFn& progress) const {
    PcscClient client([](const std::string&) {}, transport_, sleep_);
    client.progress = progress;
    try {
        transfer_display_bitmap(client, job.reader, job.bitmap, sleep_);
    } catch (...) {
        client.disconnect();
        throw;
    }
    client.disconnect();
}

void TagSender::finish_send(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
        core_.update_preview();
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", error_text(e));
    }
}

bool TagSender::reader_connected() const { return pcsc_.conn.has_value(); }

}  // namespace vellora
