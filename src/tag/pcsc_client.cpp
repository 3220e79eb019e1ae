/*
 * Talks to a card through a PC/SC transport: it opens a reader by name, exchanges command bytes,
 * sends an image as a series of frames and reads the card's UID. connect() has to succeed before
 * anything is transmitted; direct_transmit(), send_inkbridge_image() and read_uid() all go through
 * transmit(), which checks for a card handle. A failing transport code becomes an Error with
 * German text, whereas the card's own status bytes are handed back in the result, and only
 * read_uid() judges them.
 */
#include "tag/pcsc_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/error.h"

namespace vellora {

void real_sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The code is appended in hex, so even one that falls to the default text can be told apart:
// 0x8010000C gives "Keine Karte auf dem Reader (0x8010000C)".
std::string pcsc_error_text(PcscCode code) {
    const char* text = nullptr;
    switch (code) {
        case 0x8010001D: text = "PC/SC-Dienst läuft nicht"; break;                       // SCARD_E_NO_SERVICE
        case 0x8010001E: text = "PC/SC-Dienst wurde beendet"; break;                     // SCARD_E_SERVICE_STOPPED
        case 0x80100013: text = "Verbindung zum PC/SC-Dienst unterbrochen"; break;       // SCARD_F_COMM_ERROR
        case 0x80100003: text = "PC/SC-Verbindung ungültig"; break;                      // SCARD_E_INVALID_HANDLE
        case 0x8010000C: text = "Keine Karte auf dem Reader"; break;                     // SCARD_E_NO_SMARTCARD
        case 0x80100069: text = "Karte wurde entfernt"; break;                           // SCARD_W_REMOVED_CARD
        case 0x80100068: text = "Karte wurde zurückgesetzt"; break;                      // SCARD_W_RESET_CARD
        case 0x80100066: text = "Karte antwortet nicht"; break;                          // SCARD_W_UNRESPONSIVE_CARD
        case 0x80100067: text = "Karte ist nicht mit Strom versorgt"; break;             // SCARD_W_UNPOWERED_CARD
        case 0x80100065: text = "Karte wird vom Reader nicht unterstützt"; break;        // SCARD_W_UNSUPPORTED_CARD
        case 0x8010001C: text = "Karte wird nicht unterstützt"; break;                   // SCARD_E_CARD_UNSUPPORTED
        case 0x80100016: text = "Übertragung zur Karte fehlgeschlagen"; break;           // SCARD_E_NOT_TRANSACTED
        case 0x8010002F: text = "Übertragung zur Karte gestört"; break;                  // SCARD_E_COMM_DATA_LOST
        case 0x8010000F: text = "Kein gemeinsames Protokoll mit der Karte"; break;       // SCARD_E_PROTO_MISMATCH
        case 0x80100017: text = "Reader nicht mehr verfügbar"; break;                    // SCARD_E_READER_UNAVAILABLE
        case 0x80100009: text = "Reader nicht mehr verfügbar"; break;                    // SCARD_E_UNKNOWN_READER
        case 0x8010002E: text = "Kein Reader angeschlossen"; break;                      // SCARD_E_NO_READERS_AVAILABLE
        case 0x8010000B: text = "Reader wird von einem anderen Programm belegt"; break;  // SCARD_E_SHARING_VIOLATION
        case 0x80100010: text = "Reader oder Karte nicht bereit"; break;                 // SCARD_E_NOT_READY
        case 0x8010000A: text = "Zeitüberschreitung"; break;                             // SCARD_E_TIMEOUT
        case 0x80100031: text = "PC/SC-Dienst ist überlastet"; break;                    // SCARD_E_SERVER_TOO_BUSY
        default: text = "PC/SC-Fehler"; break;
    }
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08X", static_cast<unsigned>(code));
    return std::string(text) + " (" + code_text + ")";
}

namespace {

void check(PcscCode code) {
    if (code != PCSC_OK) throw Error(pcsc_error_text(code));
}

// Each byte gives two digits, high half first, so leading zeros are kept: 04 and A2 become "04
// A2".
std::string hex_bytes(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::string uid_text(const Bytes& uid) {
    std::string out = hex_bytes(uid);
    out.erase(std::remove(out.begin(), out.end(), ' '), out.end());
    return out;
}

// An empty sleep function is replaced by the real one, so later calls need no test. Passing one in
// lets the waits be replaced.
PcscClient::PcscClient(LogSink log_sink, std::shared_ptr<PcscTransport> transport, SleepFn sleep)
    : log(std::move(log_sink)), transport_(std::move(transport)), sleep_(std::move(sleep)) {
    if (!sleep_) sleep_ = real_sleep;
}

void PcscClient::write_log(const std::string& text) {
    if (log) log(text);
}

std::vector<std::string> PcscClient::list_readers() {
    std::vector<std::string> names;
    check(transport_->list_readers(names));
    return names;
}

// The name must match an entry of a freshly read list exactly. `reader` is cleared first, so it
// stays empty when the name is not found.
void PcscClient::connect(const std::string& name) {
    reader.reset();
    for (const std::string& listed : list_readers()) {
        if (listed == name) {
            reader = listed;
            break;
        }
    }
    if (!reader) throw Error("Reader nicht gefunden");

    // Callers disconnect first; should one not, the old card handle is closed rather than leaked.
    if (conn && conn->handle) transport_->disconnect(*conn->handle);
    // The connection is recorded without a handle before the card is opened. If that fails,
    // transmit() refuses to run and disconnect() has nothing to close, and the handle closed above
    // cannot be used again.
    conn = PcscConnection{*reader, std::nullopt};
    PcscTransport::Handle handle = 0;
    check(transport_->connect(*reader, handle));
    // The handle is stored before the ATR is read, so disconnect() can still close it when that
    // read throws.
    conn->handle = handle;
    write_log("Verbunden");

    Bytes atr;
    check(transport_->atr(handle, atr));
    write_log("ATR: " + hex_bytes(atr));
}

TransmitResult PcscClient::transmit(const Bytes& apdu) {
    if (!conn || !conn->handle) throw Error("Keine Verbindung zur Karte");
    Bytes response;
    check(transport_->transmit(*conn->handle, apdu, response));
    TransmitResult r;
    // A reader may pass on an answer without status word (vpcd does when the card goes away
    // mid-exchange); it is returned as data with SW1 = SW2 = 0 rather than failing, since the
    // transfer does not judge answers.
    if (response.size() >= 2) {
        // The last two bytes are the status word and the rest is data: 04 A2 90 00 gives data 04
        // A2, SW1 0x90 and SW2 0x00. An answer of exactly two bytes leaves the data empty.
        r.sw1 = response[response.size() - 2];
        r.sw2 = response[response.size() - 1];
        response.resize(response.size() - 2);
    }
    r.data = std::move(response);
    return r;
}

TransmitResult PcscClient::direct_transmit(const Bytes& payload) {
    // Lc is one byte; a longer data field would be sent with a wrong length.
    if (payload.size() > 255) throw Error("Rahmen zu lang für einen Reader-Befehl");
    // Five header bytes precede the data. A 67-byte frame makes a 72-byte command with 0x43 in the
    // length byte.
    Bytes apdu(5 + payload.size());
    apdu[0] = 0xFF;  // class, INS, P1, P2 of the direct-transmit command, then Lc
    apdu[1] = apdu[2] = apdu[3] = 0x00;
    apdu[4] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), apdu.begin() + 5);
    return transmit(apdu);
}

void PcscClient::send_inkbridge_image(const Bytes& image_bytes, std::string_view header_text, double packet_delay) {
    Bytes header;
    for (char c : header_text) {
        const auto b = static_cast<unsigned char>(c);
        // The whole header is checked before the first frame goes out, so a refused text leaves
        // the card untouched. The cast matters where char is signed, as bytes above 0x7F would
        // otherwise be negative.
        if (b > 0x7F) throw Error("Der Kopftext darf nur ASCII-Zeichen enthalten");
        header.push_back(b);
    }
    // The frame carries at most 64 bytes, so a longer header is cut there.
    const TransmitResult header_answer = direct_transmit(inkbridge_frame(header, 0));
    // The status is passed to the callback and not tested, so an error status from the card does
    // not stop the transfer; a transport failure does, by throwing.
    if (answer) answer(header_answer);
    sleep_(0.2);
    // Rounds up to whole frames: 4736 bytes give 74, and 100 bytes give 2, the second filled with
    // zeros by inkbridge_frame(). An empty image gives 0 and only the header is sent.
    const int total = static_cast<int>((image_bytes.size() + FRAME_PAYLOAD - 1) / FRAME_PAYLOAD);
    int sent = 0;
    for (std::size_t offset = 0; offset < image_bytes.size(); offset += FRAME_PAYLOAD) {
        const TransmitResult frame_answer = direct_transmit(inkbridge_frame(image_bytes, offset));
        if (answer) answer(frame_answer);
        // `sent` advances only inside this call, which is enough because nothing else reads it.
        if (progress) progress(++sent, total);
        if (packet_delay > 0) sleep_(packet_delay);
    }
    sleep_(1.0);
}

// An Error, including the one for a missing connection, becomes an empty result with a reason;
// other exceptions pass through. `why` may be null and is written only on failure.
std::optional<Bytes> PcscClient::read_uid(std::string* why) {
    std::string reason;
    std::optional<Bytes> uid;
    try {
        // The PC/SC command for reading the UID; the final zero is the expected length and leaves
        // it to the reader.
        const TransmitResult r = transmit(Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00});
        // An answer too short for a status word has both bytes 0 and is reported here as "Status
        // 0000".
        if (r.sw1 != 0x90 || r.sw2 != 0x00) {
            char text[40];
            std::snprintf(text, sizeof text, "Status %02X%02X", r.sw1 & 0xFF, r.sw2 & 0xFF);
            reason = text;
        } else if (r.data.empty() || r.data.size() > 10) {
            // ISO 14443 UIDs are 4, 7 or 10 bytes; anything else is no identity to rely on.
            reason = "keine gültige UID";
        } else {
            uid = r.data;
        }
    } catch (const Error& e) {
        reason = e.what();
    }
    if (uid) {
        write_log("UID: " + uid_text(*uid));
    } else {
        write_log("UID nicht lesbar: " + reason);
        if (why) *why = reason;
    }
    return uid;
}

// Closing is best effort: an exception from the transport is swallowed, since this function must
// not throw, and the connection is forgotten either way. A second call does nothing.
void PcscClient::disconnect() noexcept {
    if (!conn) return;
    if (conn->handle) {
        try {
            transport_->disconnect(*conn->handle);
        } catch (...) {
        }
    }
    conn.reset();
}

}  // namespace vellora
