#pragma once
// Choosing the reader, keeping the reader list current, connecting with retries, and the send
// sequence behind the send button. No widgets here: the main window binds its drop-down list to
// ReaderListView and shows errors itself; vellora-cli uses the same logic with a plain list.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "raster/image.h"
#include "tag/pcsc_client.h"
#include "tag/transfer_journal.h"

namespace vellora {

// The reader drop-down as this logic sees it: its values and its current text.
class ReaderListView {
public:
    virtual ~ReaderListView() = default;
    virtual void set_values(const std::vector<std::string>& names) = 0;
    virtual std::string current_text() const = 0;
    virtual void set_current_text(const std::string& text) = 0;
};

// A reader list without a window (command line, tests).
class PlainReaderList final : public ReaderListView {
public:
    std::vector<std::string> values;
    std::string text;
    void set_values(const std::vector<std::string>& names) override { values = names; }
    std::string current_text() const override { return text; }
    void set_current_text(const std::string& t) override { text = t; }
};

// White space removed at both ends.
std::string strip_text(const std::string& s);

// What a send learnt of the tag it wrote.
struct SentTag {
    std::string reader;
    std::string uid;        // "04A1B2C3D4E5F6"; empty when the tag gave none
    std::string no_uid;     // then why ("Status 6A81")
    bool recorded = false;  // its record was begun in the journal
    // The tag has its picture, but its record could not be marked done: it stays begun, so the
    // tag counts as "Inhalt unbekannt".
    std::string record_error;
};

class ReaderSelection {
public:
    ReaderSelection(ReaderListView& reader_list, PcscClient& pcsc, SleepFn sleep = real_sleep);

    // Reader names of the last successful refresh, in the service's order.
    std::vector<std::string> available_readers;

    // The chosen reader: the list's current text, stripped (empty when none is chosen).
    std::string chosen_reader() const;
    // The window title for the current choice ("Vellora by ... - READER").
    std::string title() const;

    // Lists the readers afresh and puts them into the list, keeping the choice while its reader
    // is still there (else the first reader, or empty text for none). True when the names or
    // their order changed. A failed listing changes nothing and passes its error on.
    bool refresh();

    // Connects pcsc to the chosen reader (or the first one): up to three attempts, each
    // disconnect, 0.35 s, connect; after a failure disconnect and 0.5 s. Errors:
    // "Kein Reader gefunden", or "Nicht verbunden: " and the last attempt's error.
    // With force_reconnect false an open connection to the chosen reader is kept as it is.
    void auto_connect(bool force_reconnect = true);
    // Its first half, the one with the list: the chosen reader, or the first one (then chosen in
    // the list), the readers listed first when none are known; "Kein Reader gefunden" without one.
    std::string choose_reader();

    // The send command without its message box: compose, pack, connect afresh, 0.25 s, the UID
    // (and the record begun, with a journal), transfer with the default header and 25 ms between
    // frames, refresh the preview. The connection is closed on every path; errors reach the
    // caller with their text.
    SentTag send_inkbridge(const std::function<Image()>& compose, const std::function<void()>& refresh_preview,
                           TransferJournal* journal = nullptr);
    // Its steps after packing: connect afresh, 0.25 s, UID, transfer; closes the connection on
    // every path.
    void send_display_bitmap(const Bytes& bitmap);
    // The steps before the header frame: connect afresh, 0.25 s, then the tag's UID by GET DATA
    // (none when refused, `why` says why). The connection stays open for the transfer.
    std::optional<Bytes> connect_and_identify(std::string* why = nullptr);

private:
    ReaderListView& list_;
    PcscClient& pcsc_;
    SleepFn sleep_;
};

// The connection half of auto_connect, for a reader already chosen; it needs no reader list, so a
// send can run it on a thread of its own with a client of its own.
void connect_to_reader(PcscClient& pcsc, const std::string& reader, const SleepFn& sleep, bool force_reconnect = true);
// The steps before the header frame on that reader: connect afresh, 0.25 s, the tag's UID by GET
// DATA (none when refused, `why` says why); the connection stays open.
std::optional<Bytes> connect_and_identify(PcscClient& pcsc, const std::string& reader, const SleepFn& sleep,
                                          std::string* why = nullptr);

// A display bitmap to the tag on that reader: connect afresh, 0.25 s, the UID, the transfer with
// the default header and 25 ms between frames. The caller closes the connection (on every path).
// With a journal, a tag with a UID gets its record (row `row`, 0 without a table) begun before
// the header frame and finished after the last frame or the failure; a journal that refuses to
// begin it stops the send before the header, with its error: the tag stays as it was.
SentTag transfer_display_bitmap(PcscClient& pcsc, const std::string& reader, const Bytes& bitmap, const SleepFn& sleep,
                                TransferJournal* journal = nullptr, std::size_t row = 0);

}  // namespace vellora
