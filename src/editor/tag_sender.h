#pragma once
// The readers of the window and the single send: the reader poll that keeps the drop-down and the
// title up to date, and the send button's transfer of the layout as the tag shows it. It asks the
// core for the picture and for a refresh afterwards; it writes nothing in the layout.
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "document/document.h"
#include "editor/dialogs.h"
#include "store/tag_store.h"
#include "tag/pcsc_client.h"
#include "tag/reader_selection.h"

namespace vellora {

class Editor;
class EditorView;

// What one send transfers, fixed on the window's thread before the transfer starts: the layout
// may be edited again while the frames go out.
struct SendJob {
    std::string reader;
    Bytes bitmap;
    // The tag memory the transfer is recorded in (none: the user goes without it), and what the
    // record says besides the tag: layout name, table, key and row; the layout's hash is made from
    // `layout` on the sending thread.
    std::optional<StoreLocation> store;
    TransferRecord record;
    Document layout;
};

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
    // `progress` hears (frames sent, frames in all) during the transfer. It runs the three steps
    // below one after the other.
    using ProgressFn = std::function<void(int sent, int total)>;
    void send_inkbridge_ui(const ProgressFn& progress = {});

    // The send in steps, for a window that transfers on a worker thread while it stays usable.
    // 1. On the window's thread: the field check, the picture composed and packed, the reader
    //    chosen (listed first when none is known), the tag memory opened once to see that it
    //    works. None, after the "Fehler" box, on failure; a memory that does not work asks
    //    whether to send without it.
    std::optional<SendJob> prepare_send();
    // 2. On any thread: the memory opened for this thread, connect with its retries, 0.25 s, the
    //    UID, the record begun, the header and the 74 data frames with their pauses, the record
    //    done, disconnect; errors propagate (a memory that fails before the header leaves the tag
    //    as it was). It has a PC/SC client of its own over the transport, so nothing else may use
    //    the transport while it runs (the window holds its reader poll during a send).
    SentTag transfer(const SendJob& job, const ProgressFn& progress = {}) const;
    // 3. On the window's thread, after the transfer: the preview refreshed and the send's line
    //    logged, or the transfer's error (`failure`) in the "Fehler" box. A tag without UID is
    //    noted when a memory is in use, a record left unfinished is an error.
    void finish_send(const std::exception_ptr& failure);

    // The tag memory of the single send (the user's setting unless a test sets another), and the
    // layout's file for its record (none for a layout never saved).
    std::function<StoreLocation()> store_location = configured_store_location;
    std::function<std::optional<std::string>()> layout_file;
    // The log of the single send: one line per send with the tag's UID (standard error unless set).
    std::function<void(const std::string&)> log;
    // What the last transfer learnt of its tag (empty before the first).
    SentTag last_sent() const;

    bool reader_connected() const;
    const ReaderSelection& readers() const { return readers_; }

private:
    // The memory part of prepare_send: false when the send is not to go ahead.
    bool prepare_record(SendJob& job);

    Editor& core_;
    EditorView& view_;
    Dialogs& dialogs_;
    std::shared_ptr<PcscTransport> transport_;
    SleepFn sleep_;
    PcscClient pcsc_;
    ReaderSelection readers_;
    mutable std::mutex last_mutex_;
    mutable SentTag last_sent_;
    mutable bool last_with_memory_ = false;
};

}  // namespace vellora
