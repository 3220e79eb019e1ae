// The PC/SC transport on pcsc-lite.
#include <map>

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include "tag/pcsc_client.h"

namespace vellora {

namespace {

// Handles given to the client are ids counted up in last_id_ and looked up in cards_, so a handle
// kept after disconnect finds nothing instead of reaching a newer card. Each open card has a PC/SC
// context of its own, released together with it.
class PcscLiteTransport final : public PcscTransport {
public:
    // Cards the client never disconnected stay powered here, whereas disconnect powers them down.
    // Each card is disconnected before its context goes, since the card handle belongs to that
    // context.
    ~PcscLiteTransport() override {
        for (auto& [id, card] : cards_) {
            SCardDisconnect(card.card, SCARD_LEAVE_CARD);
            SCardReleaseContext(card.context);
        }
        if (watch_context_) SCardReleaseContext(watch_context_);
    }

    PcscCode list_readers(std::vector<std::string>& names) override {
        names.clear();
        SCARDCONTEXT ctx = 0;
        LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx);
        if (rv != SCARD_S_SUCCESS) return code(rv);
        // A reader plugged in between the two calls makes the buffer too small; ask again then.
        for (int tries = 0; tries < 3; ++tries) {
            // The first call only asks for the length, terminators included, and the second fills
            // the buffer. After three buffers that were too small, the insufficient-buffer code is
            // what the caller gets.
            DWORD len = 0;
            rv = SCardListReaders(ctx, nullptr, nullptr, &len);
            if (rv != SCARD_S_SUCCESS) break;
            std::string buf(len, '\0');
            rv = SCardListReaders(ctx, nullptr, buf.data(), &len);
            if (rv == SCARD_E_INSUFFICIENT_BUFFER) continue;
            if (rv != SCARD_S_SUCCESS) break;
            // A multi-string: names separated by NUL, ended by an empty name.
            for (std::size_t pos = 0; pos < buf.size() && pos < len;) {
                // With readers A and B the buffer holds A, NUL, B, NUL, NUL: the searches end at 1
                // and 3, and at position 4 the NUL stands at pos itself, which ends the list.
                const std::size_t end = buf.find('\0', pos);
                if (end == pos || end == std::string::npos) break;
                names.push_back(buf.substr(pos, end - pos));
                pos = end + 1;
            }
            break;
        }
        SCardReleaseContext(ctx);
        if (rv == SCARD_E_NO_READERS_AVAILABLE) return PCSC_OK;
        return code(rv);
    }

    PcscCode connect(const std::string& reader, Handle& handle) override {
        Card c;
        LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &c.context);
        if (rv != SCARD_S_SUCCESS) return code(rv);
        rv = SCardConnect(c.context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &c.card,
                          &c.protocol);
        // Without a card there is no entry in cards_ that could release the context later, so it
        // is released here.
        if (rv != SCARD_S_SUCCESS) {
            SCardReleaseContext(c.context);
            return code(rv);
        }
        handle = ++last_id_;
        cards_[handle] = c;
        return PCSC_OK;
    }

    PcscCode atr(Handle handle, Bytes& atr) override {
        auto it = cards_.find(handle);
        if (it == cards_.end()) return code(SCARD_E_INVALID_HANDLE);
        char name[MAX_READERNAME];
        DWORD name_len = sizeof name;
        DWORD state = 0, protocol = 0;
        BYTE buf[MAX_ATR_SIZE];
        DWORD atr_len = sizeof buf;
        LONG rv = SCardStatus(it->second.card, name, &name_len, &state, &protocol, buf, &atr_len);
        if (rv != SCARD_S_SUCCESS) return code(rv);
        atr.assign(buf, buf + atr_len);
        return PCSC_OK;
    }

    PcscCode transmit(Handle handle, const Bytes& apdu, Bytes& response) override {
        auto it = cards_.find(handle);
        if (it == cards_.end()) return code(SCARD_E_INVALID_HANDLE);
        // The protocol control information has to match the protocol SCardConnect settled on,
        // which is why that was stored with the card.
        const SCARD_IO_REQUEST* pci = it->second.protocol == SCARD_PROTOCOL_T0   ? SCARD_PCI_T0
                                      : it->second.protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1
                                                                                 : SCARD_PCI_RAW;
        // The buffer has room for an extended response, and the resize below cuts it to what came:
        // an answer of just 90 00 leaves two bytes. On failure it is emptied, so its zero bytes
        // cannot pass for an answer.
        response.assign(MAX_BUFFER_SIZE_EXTENDED, 0);
        DWORD len = static_cast<DWORD>(response.size());
        LONG rv = SCardTransmit(it->second.card, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr,
                                response.data(), &len);
        if (rv != SCARD_S_SUCCESS) {
            response.clear();
            return code(rv);
        }
        response.resize(len);
        return PCSC_OK;
    }

    PcscCode disconnect(Handle handle) override {
        auto it = cards_.find(handle);
        // An unknown or already closed handle counts as closed, so a second disconnect does no
        // harm.
        if (it == cards_.end()) return PCSC_OK;
        // The picture is stored by now; powering the card down releases it at once instead of
        // leaving it powered until the service's idle timeout.
        const LONG rv = SCardDisconnect(it->second.card, SCARD_UNPOWER_CARD);
        SCardReleaseContext(it->second.context);
        cards_.erase(it);
        return code(rv);
    }

    PcscCode wait_card_status(const std::string& reader, std::uint32_t known, int timeout_ms,
                              CardStatus& status) override {
        // One context for all waits of this transport, kept while it works: the series gives
        // every worker thread a transport of its own, so a context never crosses threads.
        if (!watch_context_) {
            const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &watch_context_);
            if (rv != SCARD_S_SUCCESS) {
                watch_context_ = 0;
                return code(rv);
            }
        }
        SCARD_READERSTATE rs{};
        rs.szReader = reader.c_str();
        rs.dwCurrentState = known;
        const LONG rv = SCardGetStatusChange(watch_context_, static_cast<DWORD>(timeout_ms), &rs, 1);
        // A reader that has gone is reported as a slot state with PCSC_OK, not as an error code.
        if (rv == SCARD_E_UNKNOWN_READER || rv == SCARD_E_READER_UNAVAILABLE) {
            status = {CardStatus::Slot::ReaderGone, 0};
            return PCSC_OK;
        }
        if (rv == SCARD_E_NO_SERVICE || rv == SCARD_E_SERVICE_STOPPED || rv == SCARD_F_COMM_ERROR ||
            rv == SCARD_E_INVALID_HANDLE) {
            // A restarted service needs a fresh context.
            SCardReleaseContext(watch_context_);
            watch_context_ = 0;
        }
        // A timeout leaves here too: its code equals PCSC_TIMEOUT and status is untouched, so the
        // caller goes on with the state it knew.
        if (rv != SCARD_S_SUCCESS) return code(rv);
        const DWORD s = rs.dwEventState;
        if (s & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_IGNORE))
            status.slot = CardStatus::Slot::ReaderGone;
        else if ((s & SCARD_STATE_PRESENT) && !(s & SCARD_STATE_MUTE)) status.slot = CardStatus::Slot::Card;
        else status.slot = CardStatus::Slot::Empty;
        // The changed flag only says that this wait saw a difference, so it is dropped before the
        // word serves as the next known state. The event count in the upper 16 bits stays:
        // 0x00030022 becomes 0x00030020, count 3 with a card present.
        status.state = static_cast<std::uint32_t>(s & ~SCARD_STATE_CHANGED);
        return PCSC_OK;
    }

private:
    struct Card {
        SCARDCONTEXT context = 0;
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
    };
    // Keeps the low 32 bits, as LONG can be a 64-bit type with pcsc-lite while PcscCode has 32.
    static PcscCode code(LONG rv) { return static_cast<PcscCode>(rv); }

    std::map<Handle, Card> cards_;
    Handle last_id_ = 0;
    SCARDCONTEXT watch_context_ = 0;
};

}  // namespace

std::shared_ptr<PcscTransport> make_pcsc_lite_transport() { return std::make_shared<PcscLiteTransport>(); }

}  // namespace vellora
