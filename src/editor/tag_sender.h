#pragma once
// The readers of the window and the single send: the reader poll that keeps the drop-down and the
// title up to date, and the send button's transfer of the layout as the tag shows it. It asks the
// core for the picture and for a refresh afterwards; it writes nothing in the layout.
#include <functional>
#include <memory>
#include <string>

#include "editor/dialogs.h"
#include "tag/pcsc_client.h"
#include "tag/reader_selection.h"

namespace vellora {

class Editor;
class EditorView;

class TagSender {
public:
    // The core, the view, the dialogs and the reader list (the window's drop-down) outlive this
    // object.
    TagSender(Editor& core, EditorView& view, Dialogs& dialogs, ReaderListView& reader_list,
              std::shared_ptr<PcscTransport> transport = make_pcsc_lite_transport(), SleepFn sleep = real_sleep);

    // The start-up refresh (a failed listing is ignored, the poll tries again).
    void refresh_readers_at_start();
    // One run of the reader poll: refresh, and on a change set the title. Errors are swallowed.
    void refresh_readers_periodic();
    // The send button: compose, pack, connect, transfer, refresh; "Fehler" box on failure.
    // `progress` hears (frames sent, frames in all) during the transfer.
    using ProgressFn = std::function<void(int sent, int total)>;
    void send_inkbridge_ui(const ProgressFn& progress = {});
    bool reader_connected() const;
    const ReaderSelection& readers() const { return readers_; }

private:
    Editor& core_;
    EditorView& view_;
    Dialogs& dialogs_;
    PcscClient pcsc_;
    ReaderSelection readers_;
};

}  // namespace vellora
