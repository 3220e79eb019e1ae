#include "editor/tag_sender.h"

#include "common/error.h"
#include "editor/editor.h"

namespace vellora {

TagSender::TagSender(Editor& core, EditorView& view, Dialogs& dialogs, ReaderListView& reader_list,
                     std::shared_ptr<PcscTransport> transport, SleepFn sleep)
    : core_(core),
      view_(view),
      dialogs_(dialogs),
      // The connection reports to a sink that discards every message: nothing is logged.
      pcsc_([](const std::string&) {}, std::move(transport), sleep),
      readers_(reader_list, pcsc_, sleep) {}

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
    pcsc_.progress = progress;
    try {
        // A field the table lacks stops the send before anything is composed or connected.
        core_.check_table_fields();
        readers_.send_inkbridge([this] { return core_.compose_for_tag(); }, [this] { core_.update_preview(); });
    } catch (const std::exception& e) {
        dialogs_.show_error("Fehler", error_text(e));
    }
    pcsc_.disconnect();
    pcsc_.progress = nullptr;
}

bool TagSender::reader_connected() const { return pcsc_.conn.has_value(); }

}  // namespace vellora
