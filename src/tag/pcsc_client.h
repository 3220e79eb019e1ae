#pragma once
// The connection to one PC/SC reader and the transfer of a display bitmap to the tag on it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tag/bitmap.h"

namespace vellora {

using LogSink = std::function<void(const std::string&)>;
// Waits of the transfer; tests pass a recorder instead of the real sleep.
using SleepFn = std::function<void(double seconds)>;
void real_sleep(double seconds);

// A PC/SC return code (SCARD_S_SUCCESS = 0, otherwise one of the SCARD_E_/SCARD_W_/SCARD_F_ values).
using PcscCode = std::uint32_t;
inline constexpr PcscCode PCSC_OK = 0;
inline constexpr PcscCode PCSC_TIMEOUT = 0x8010000A;      // SCARD_E_TIMEOUT
inline constexpr PcscCode PCSC_UNSUPPORTED = 0x8010001F;  // SCARD_E_UNSUPPORTED_FEATURE

// What a reader reports about its card slot. `state` is the service's own state word (event count
// included), handed back as the known state of the next wait.
struct CardStatus {
    enum class Slot { Empty, Card, ReaderGone };
    Slot slot = Slot::Empty;
    std::uint32_t state = 0;
};

// German text of a PC/SC code, the code in brackets: "Keine Karte auf dem Reader (0x8010000C)".
std::string pcsc_error_text(PcscCode code);

// The handful of PC/SC calls the client needs. The real one sits on pcsc-lite; unit tests put a
// scripted one in its place. Card handles are opaque to the client.
class PcscTransport {
public:
    using Handle = std::uint64_t;
    virtual ~PcscTransport() = default;
    // SCardListReaders, in the service's order.
    virtual PcscCode list_readers(std::vector<std::string>& names) = 0;
    // SCardConnect (shared, T=0 or T=1) to the card on the reader.
    virtual PcscCode connect(const std::string& reader, Handle& handle) = 0;
    // The card's ATR (SCardStatus).
    virtual PcscCode atr(Handle handle, Bytes& atr) = 0;
    // SCardTransmit: the whole response, data followed by SW1 SW2.
    virtual PcscCode transmit(Handle handle, const Bytes& apdu, Bytes& response) = 0;
    // SCardDisconnect, powering the card down; also releases what connect set up.
    virtual PcscCode disconnect(Handle handle) = 0;
    // SCardGetStatusChange on one reader: waits up to timeout_ms until its state differs from
    // `known` (0 reports the current state at once). PCSC_OK with the new state, or PCSC_TIMEOUT.
    // A card that does not answer its reset counts as no card. Not every transport watches cards.
    virtual PcscCode wait_card_status(const std::string& reader, std::uint32_t known, int timeout_ms,
                                      CardStatus& status) {
        (void)reader, (void)known, (void)timeout_ms, (void)status;
        return PCSC_UNSUPPORTED;
    }
};

// pcsc-lite underneath (a fresh PC/SC context per listing and per connection, so a restarted
// service is picked up without restarting the program).
std::shared_ptr<PcscTransport> make_pcsc_lite_transport();

// A UID as the tag memory and the logs write it: upper-case hex digits without spaces.
std::string uid_text(const Bytes& uid);

struct TransmitResult {
    Bytes data;
    int sw1 = 0;
    int sw2 = 0;
};

// A connection object for one reader; `handle` is empty when connecting to the card failed.
struct PcscConnection {
    std::string reader;
    std::optional<PcscTransport::Handle> handle;
};

class PcscClient {
public:
    explicit PcscClient(LogSink log, std::shared_ptr<PcscTransport> transport = make_pcsc_lite_transport(),
                        SleepFn sleep = real_sleep);

    // The reader found by the last connect (kept by disconnect); the card connection, if any.
    std::optional<std::string> reader;
    std::optional<PcscConnection> conn;
    LogSink log;
    // Called after each data frame of a transfer with the frames sent so far and their total
    // (74 for a display bitmap), so a window can show a progress bar; empty means no report.
    std::function<void(int sent, int total)> progress;
    // Called with the answer of every frame of a transfer (header included); the transfer itself
    // never looks at answers, but a series logs a status word other than 90 00.
    std::function<void(const TransmitResult&)> answer;

    // Display names of all readers; empty (not an error) when none is attached.
    std::vector<std::string> list_readers();
    // Connects to the card on the reader of exactly that name ("Reader nicht gefunden" otherwise).
    void connect(const std::string& name);
    // Exchanges one command APDU; SW1 SW2 are the answer's last two bytes (0 and 0 when the
    // answer is shorter), the data what comes before them.
    TransmitResult transmit(const Bytes& apdu);
    // Wraps a tag frame in the direct-transmit pseudo-APDU FF 00 00 00 Lc and exchanges it.
    TransmitResult direct_transmit(const Bytes& payload);
    // Header frame, 0.2 s, the bitmap in 64-byte frames each followed by packet_delay (if > 0),
    // then 1.0 s. Answers are not looked at; a failed exchange ends the transfer there.
    void send_inkbridge_image(const Bytes& image_bytes, std::string_view header_text = DEFAULT_HEADER_TEXT,
                              double packet_delay = 0.025);
    // The tag's UID by GET DATA (FF CA 00 00 00), which the reader answers itself. None when the
    // reader or tag refuses it (a status other than 90 00, no data, or a failed exchange); `why`
    // then says what happened. The log gets "UID: 04A1B2C3D4E5F6" or "UID nicht lesbar: ...".
    std::optional<Bytes> read_uid(std::string* why = nullptr);
    // Closes the connection if there is one; never fails.
    void disconnect() noexcept;

private:
    void write_log(const std::string& text);
    std::shared_ptr<PcscTransport> transport_;
    SleepFn sleep_;
};

}  // namespace vellora
