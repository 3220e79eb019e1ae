/*
 * Picks a reader, connects to its card with retries and sends one bitmap to the tag.
 * ReaderSelection does the part that needs a reader list; the free functions take the reader's
 * name instead and work without one. A send goes from choose_reader to transfer_display_bitmap,
 * which connects and reads the UID, begins the journal record, sends the frames and finishes the
 * record. It leaves the connection open, and the two send methods close it through Closer.
 */
#include "tag/reader_selection.h"

#include <algorithm>

#include "common/error.h"
#include "common/settings.h"
#include "tag/series_text.h"

namespace vellora {

// Blanks inside the text stay: in "  R 1 " the first character found is at 2 and the last at 4, so
// three characters remain. Text of white space only gives an empty string.
std::string strip_text(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(ws);
    return s.substr(first, last - first + 1);
}

ReaderSelection::ReaderSelection(ReaderListView& reader_list, PcscClient& pcsc, SleepFn sleep)
    : list_(reader_list), pcsc_(pcsc), sleep_(std::move(sleep)) {
    if (!sleep_) sleep_ = real_sleep;
}

std::string ReaderSelection::chosen_reader() const { return strip_text(list_.current_text()); }

std::string ReaderSelection::title() const { return window_title(chosen_reader()); }

bool ReaderSelection::refresh() {
    // Names and choice are taken before the list changes: the names are compared with the new ones
    // at the end, and the choice is put back if its reader is still listed.
    const std::vector<std::string> previous = available_readers;
    const std::string previous_choice = chosen_reader();
    std::vector<std::string> now = pcsc_.list_readers();  // may throw: then nothing has changed
    available_readers = now;
    list_.set_values(available_readers);
    if (available_readers.empty()) {
        list_.set_current_text("");
    } else if (std::find(available_readers.begin(), available_readers.end(), previous_choice) !=
               available_readers.end()) {
        list_.set_current_text(previous_choice);
    } else {
        list_.set_current_text(available_readers.front());
    }
    return previous != available_readers;
}

std::string ReaderSelection::choose_reader() {
    // Only an empty list is refreshed here; an outdated name is passed on and fails when
    // connecting.
    if (available_readers.empty()) refresh();
    if (available_readers.empty()) throw Error("Kein Reader gefunden");

    std::string chosen = chosen_reader();
    if (chosen.empty()) chosen = available_readers.front();
    list_.set_current_text(chosen);
    return chosen;
}

void ReaderSelection::auto_connect(bool force_reconnect) {
    connect_to_reader(pcsc_, choose_reader(), sleep_, force_reconnect);
}

void connect_to_reader(PcscClient& pcsc, const std::string& reader, const SleepFn& sleep, bool force_reconnect) {
    std::string last_error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            // disconnect keeps pcsc.reader, so a matching name does not prove a connection; the
            // handle must be there too.
            const bool connected = pcsc.conn && pcsc.conn->handle;
            if (force_reconnect || !connected || pcsc.reader != reader) {
                pcsc.disconnect();
                sleep(0.35);
                pcsc.connect(reader);
            }
            return;
        } catch (const Error& e) {
            last_error = e.what();
            pcsc.disconnect();
            // The last failure waits as well, so three failed attempts pause 3 x (0.35 + 0.5) =
            // 2.55 s in all. Only Error is retried; other exceptions go straight to the caller.
            sleep(0.5);
        }
    }
    throw Error("Nicht verbunden: " + last_error);
}

namespace {

// Closes the connection however a sequence ends.
struct Closer {
    PcscClient& pcsc;
    ~Closer() { pcsc.disconnect(); }
};

}  // namespace

SentTag ReaderSelection::send_inkbridge(const std::function<Image()>& compose,
                                        const std::function<void()>& refresh_preview, TransferJournal* journal) {
    // Stands before compose and choose_reader, so the connection is closed even when one of them
    // throws.
    Closer closer{pcsc_};
    const Image picture = compose();
    const Bytes bitmap = image_to_display_bitmap(picture);
    SentTag sent = transfer_display_bitmap(pcsc_, choose_reader(), bitmap, sleep_, journal);
    if (refresh_preview) refresh_preview();
    return sent;
}

void ReaderSelection::send_display_bitmap(const Bytes& bitmap) {
    Closer closer{pcsc_};
    transfer_display_bitmap(pcsc_, choose_reader(), bitmap, sleep_);
}

std::optional<Bytes> ReaderSelection::connect_and_identify(std::string* why) {
    // The namespace is needed because the member of the same name hides the free function.
    return vellora::connect_and_identify(pcsc_, choose_reader(), sleep_, why);
}

std::optional<Bytes> connect_and_identify(PcscClient& pcsc, const std::string& reader, const SleepFn& sleep,
                                          std::string* why) {
    connect_to_reader(pcsc, reader, sleep, true);
    sleep(0.25);
    return pcsc.read_uid(why);
}

SentTag transfer_display_bitmap(PcscClient& pcsc, const std::string& reader, const Bytes& bitmap, const SleepFn& sleep,
                                TransferJournal* journal, std::size_t row) {
    SentTag sent;
    sent.reader = reader;
    if (const std::optional<Bytes> uid = connect_and_identify(pcsc, reader, sleep, &sent.no_uid))
        sent.uid = uid_text(*uid);
    std::optional<std::int64_t> record;
    // A tag without a UID is still written, only without a record; sent.no_uid then holds the
    // reason.
    if (journal && !sent.uid.empty()) {
        try {
            record = journal->begin(sent.uid, reader, row, bitmap);
        } catch (const Error& e) {
            // Never a tag without its record: nothing has been written yet.
            throw Error(not_written_text(e.what()));
        }
        sent.recorded = true;
    }
    try {
        pcsc.send_inkbridge_image(bitmap, DEFAULT_HEADER_TEXT, 0.025);
    } catch (const std::exception& e) {
        if (record) {
            try {
                journal->finish(*record, false, error_text(e));
            } catch (const std::exception&) {
                // The record stays begun: "Inhalt unbekannt" is what the tag shows after a broken
                // transfer anyway. The transfer's own error is the one to report.
            }
        }
        // The inner handler has ended by now, so this rethrows the transfer's exception and not
        // the journal's.
        throw;
    }
    if (record) {
        try {
            journal->finish(*record, true, {});
        } catch (const std::exception& e) {
            sent.record_error = error_text(e);
        }
    }
    return sent;
}

}  // namespace vellora
