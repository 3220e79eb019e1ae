// PcscClient against a scripted transport: connecting, the frame and wait sequence of a
// transfer, error texts, disconnecting.
#include <gtest/gtest.h>

#include "common/error.h"
#include "fake_pcsc.h"
#include "support/test_support.h"

namespace vellora {
namespace {

using test::error_of;

using test::FakePcsc;

// The lookup needs the whole name with its case: "Reader" is only a prefix of the wanted name and
// "reader a" differs only in case, so neither may win. The order is fixed too: list first, then
// connect, then read the ATR. Both log lines come from that last part, so they appear only for an
// open card.
TEST(PcscClient, ConnectFindsReaderByExactNameAndLogsAtr) {
    FakePcsc f;
    f.transport->readers = {"Reader", "Reader A", "reader a"};
    f.client.connect("Reader A");
    EXPECT_EQ(f.client.reader, "Reader A");
    ASSERT_TRUE(f.client.conn && f.client.conn->handle);
    EXPECT_EQ(f.calls(), (std::vector<std::string>{"list", "connect Reader A", "atr"}));
    EXPECT_EQ(f.log, (std::vector<std::string>{"Verbunden", "ATR: 3B 8F 80 01 80"}));
}

// The name is looked up before the open connection is touched. A miss clears the stored reader
// name but keeps the old handle open, so after this error a connection can exist without a reader
// name. Neither case nor a leading space is forgiven; trimming is left to the caller.
TEST(PcscClient, ConnectToUnlistedReaderFailsAndLeavesConnection) {
    FakePcsc f;
    f.transport->readers = {"Reader A"};
    f.client.connect("Reader A");
    const auto conn_before = f.client.conn->handle;
    EXPECT_EQ(error_of([&] { f.client.connect("Reader B"); }), "Reader nicht gefunden");
    EXPECT_EQ(error_of([&] { f.client.connect("reader a"); }), "Reader nicht gefunden");
    EXPECT_EQ(error_of([&] { f.client.connect(" Reader A"); }), "Reader nicht gefunden");
    EXPECT_FALSE(f.client.reader);
    ASSERT_TRUE(f.client.conn);
    EXPECT_EQ(f.client.conn->handle, conn_before);
}

// The reader name and the connection object are both set before the card answers, and a refusal
// undoes neither. Code that asks whether a card is connected must therefore test conn and
// conn->handle. Calling disconnect also clears such an object without a handle.
TEST(PcscClient, FailedCardConnectLeavesEmptyConnectionObject) {
    FakePcsc f;
    f.transport->connect_codes = {0x8010000C};
    EXPECT_EQ(error_of([&] { f.client.connect("Reader A"); }), "Keine Karte auf dem Reader (0x8010000C)");
    EXPECT_EQ(f.client.reader, "Reader A");
    ASSERT_TRUE(f.client.conn);
    EXPECT_FALSE(f.client.conn->handle);
    EXPECT_TRUE(f.log.empty());
    f.client.disconnect();
    EXPECT_FALSE(f.client.conn);
    EXPECT_EQ(f.client.reader, "Reader A");  // disconnect keeps the reader
}

// The transport's order is kept, not sorted, because callers take the first entry as the default
// choice. An empty list is a normal result; only a failure code from the transport throws.
TEST(PcscClient, ListReaders) {
    FakePcsc f;
    f.transport->readers = {"B", "A"};
    EXPECT_EQ(f.client.list_readers(), (std::vector<std::string>{"B", "A"}));
    f.transport->readers = {};
    EXPECT_TRUE(f.client.list_readers().empty());
    f.transport->list_code = 0x8010001D;
    EXPECT_EQ(error_of([&] { f.client.list_readers(); }), "PC/SC-Dienst läuft nicht (0x8010001D)");
}

// A code without a text of its own falls back to the general message. The number is padded to
// eight hex digits, so 0x2A shows as 0x0000002A.
TEST(PcscClient, ErrorTextsCarryTheCode) {
    EXPECT_EQ(pcsc_error_text(0x8010001D), "PC/SC-Dienst läuft nicht (0x8010001D)");
    EXPECT_EQ(pcsc_error_text(0x8010000C), "Keine Karte auf dem Reader (0x8010000C)");
    EXPECT_EQ(pcsc_error_text(0x80100069), "Karte wurde entfernt (0x80100069)");
    EXPECT_EQ(pcsc_error_text(0x80100017), "Reader nicht mehr verfügbar (0x80100017)");
    EXPECT_EQ(pcsc_error_text(0x80100016), "Übertragung zur Karte fehlgeschlagen (0x80100016)");
    EXPECT_EQ(pcsc_error_text(0x80100001), "PC/SC-Fehler (0x80100001)");
    EXPECT_EQ(pcsc_error_text(0x0000002A), "PC/SC-Fehler (0x0000002A)");
}

// The last two bytes of an answer are the status word and the rest is data: 01 02 61 10 gives data
// 01 02, sw1 0x61 and sw2 0x10.
TEST(PcscClient, TransmitSplitsStatusWord) {
    FakePcsc f;
    f.client.connect("Reader A");
    f.transport->on_transmit = [](const Bytes&, Bytes& r) {
        r = {0x01, 0x02, 0x61, 0x10};
        return PCSC_OK;
    };
    TransmitResult r = f.client.transmit({0x00, 0xA4});
    EXPECT_EQ(r.data, (Bytes{0x01, 0x02}));
    EXPECT_EQ(r.sw1, 0x61);
    EXPECT_EQ(r.sw2, 0x10);
    // An answer too short to hold a status word is no error: the data is empty and sw1 reads 0.
    f.transport->on_transmit = [](const Bytes&, Bytes& r) {
        r = {};
        return PCSC_OK;
    };
    r = f.client.transmit({0x00});
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.sw1, 0);
    // A failure code from the transport, unlike a status word, is thrown as an error.
    f.transport->on_transmit = [](const Bytes&, Bytes&) { return PcscCode{0x80100069}; };
    EXPECT_EQ(error_of([&] { f.client.transmit({0x00}); }), "Karte wurde entfernt (0x80100069)");
}

// The 72 bytes are 5 bytes of APDU head, 3 bytes of frame start and 64 bytes of content. The
// default header text fills only 33 of those 64, so the frame is padded to its fixed size.
TEST(PcscClient, TeWrapsFrameInPseudoApdu) {
    FakePcsc f;
    f.client.connect("Reader A");
    const Bytes header(DEFAULT_HEADER_TEXT.begin(), DEFAULT_HEADER_TEXT.end());
    f.client.direct_transmit(inkbridge_frame(header));
    const Bytes apdu = f.transmitted().at(0);
    ASSERT_EQ(apdu.size(), 72u);
    // 0x43 is the APDU's length byte: 67 bytes follow, 3 of frame start plus 64 of content.
    EXPECT_EQ(Bytes(apdu.begin(), apdu.begin() + 8), (Bytes{0xFF, 0x00, 0x00, 0x00, 0x43, 0xA6, 0xF0, 0xFF}));
    EXPECT_EQ(Bytes(apdu.begin() + 8, apdu.begin() + 41), header);
}

// Plain i would repeat every 256 bytes, that is every four frames, and two swapped frames could go
// unnoticed. Mixing in the high byte prevents this: byte 0 is 0, byte 256 is 1.
Bytes numbered_bitmap() {
    Bytes b(DISPLAY_BITMAP_BYTES);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    return b;
}

TEST(PcscClient, TransferSendsHeaderThen74FramesWithWaits) {
    FakePcsc f;
    f.client.connect("Reader A");
    // Drops the calls made by connect, so that only the transfer is compared.
    f.events.clear();
    const Bytes bitmap = numbered_bitmap();
    f.client.send_inkbridge_image(bitmap);

    // transmit, 0.2, then 74 x (transmit, 0.025), then 1.0
    std::vector<std::string> expect_calls{"transmit", "sleep"};
    for (int i = 0; i < 74; ++i) {
        expect_calls.push_back("transmit");
        expect_calls.push_back("sleep");
    }
    // The final wait comes on top of the one after the last frame, so the list ends with two
    // sleeps in a row.
    expect_calls.push_back("sleep");
    EXPECT_EQ(f.calls(), expect_calls);
    std::vector<double> expect_sleeps{0.2};
    expect_sleeps.insert(expect_sleeps.end(), 74, 0.025);
    expect_sleeps.push_back(1.0);
    EXPECT_EQ(f.sleeps(), expect_sleeps);

    const std::vector<Bytes> sent = f.transmitted();
    ASSERT_EQ(sent.size(), 75u);
    Bytes header_apdu{0xFF, 0x00, 0x00, 0x00, 0x43};
    const Bytes header_frame = inkbridge_frame(Bytes(DEFAULT_HEADER_TEXT.begin(), DEFAULT_HEADER_TEXT.end()));
    header_apdu.insert(header_apdu.end(), header_frame.begin(), header_frame.end());
    EXPECT_EQ(sent[0], header_apdu);
    Bytes joined;
    // Starts at 1 to skip the header. Cutting the 8 leading bytes off each APDU and joining the
    // rest must give back the bitmap, which proves order and completeness at once.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i].size(), 72u);
        joined.insert(joined.end(), sent[i].begin() + 8, sent[i].end());
    }
    EXPECT_EQ(joined, bitmap);
}

// A delay of zero or below drops the waits between frames entirely instead of recording sleeps of
// 0; the fixed 0.2 and 1.0 stay. An empty bitmap still sends the header. 65 bytes need two data
// frames (64 + 1), so three frames with the header and two waits of 0.5.
TEST(PcscClient, TransferWaitVariants) {
    struct Case {
        std::size_t bitmap_size;
        double delay;
        std::size_t frames;
        std::vector<double> sleeps;
    };
    const Case cases[] = {
        {DISPLAY_BITMAP_BYTES, 0.0, 75, {0.2, 1.0}},
        {DISPLAY_BITMAP_BYTES, -1.0, 75, {0.2, 1.0}},
        {0, 0.025, 1, {0.2, 1.0}},
        {65, 0.5, 3, {0.2, 0.5, 0.5, 1.0}},
    };
    for (const Case& c : cases) {
        FakePcsc f;
        f.client.connect("Reader A");
        f.events.clear();
        f.client.send_inkbridge_image(Bytes(c.bitmap_size, 0xAB), DEFAULT_HEADER_TEXT, c.delay);
        EXPECT_EQ(f.transmitted().size(), c.frames) << c.bitmap_size << " " << c.delay;
        EXPECT_EQ(f.sleeps(), c.sleeps) << c.bitmap_size << " " << c.delay;
    }
}

// Status words such as 6A 80 are not judged during a transfer; only a transport failure ends it.
TEST(PcscClient, AnswersDoNotStopTheTransfer) {
    FakePcsc f;
    f.client.connect("Reader A");
    f.transport->on_transmit = [](const Bytes&, Bytes& r) {
        r = {0x6A, 0x80};
        return PCSC_OK;
    };
    f.client.send_inkbridge_image(numbered_bitmap());
    EXPECT_EQ(f.transmitted().size(), 75u);
}

TEST(PcscClient, FailedExchangeEndsTransferWithoutRepeat) {
    FakePcsc f;
    f.client.connect("Reader A");
    f.events.clear();
    int n = 0;
    f.transport->on_transmit = [&](const Bytes&, Bytes& r) {
        if (++n == 12) return PcscCode{0x80100069};
        r = {0x90, 0x00};
        return PCSC_OK;
    };
    EXPECT_EQ(error_of([&] { f.client.send_inkbridge_image(numbered_bitmap()); }), "Karte wurde entfernt (0x80100069)");
    EXPECT_EQ(f.transmitted().size(), 12u);  // header, 10 frames, the failed 11th
    // 0.2 after the header and one wait after each of the 10 good frames; the failed exchange is
    // followed by none.
    EXPECT_EQ(f.sleeps().size(), 11u);       // no final 1.0 s
}

TEST(PcscClient, HeaderText) {
    FakePcsc f;
    f.client.connect("Reader A");
    f.events.clear();
    // The text is checked before anything is sent or waited for, so a refused header leaves the
    // tag untouched.
    EXPECT_EQ(error_of([&] { f.client.send_inkbridge_image(numbered_bitmap(), "inkbridge&M=1&Ü"); }),
              "Der Kopftext darf nur ASCII-Zeichen enthalten");
    EXPECT_TRUE(f.events.empty());

    // A header longer than one frame is cut, not split: of 70 characters the first 64 are sent.
    // The empty bitmap keeps data frames out of the way.
    const std::string long_header(70, 'h');
    f.client.send_inkbridge_image({}, long_header);
    const Bytes apdu = f.transmitted().at(0);
    EXPECT_EQ(apdu.size(), 72u);
    EXPECT_EQ(Bytes(apdu.begin() + 8, apdu.end()), Bytes(64, 'h'));
}

// The check comes before the transport is called, hence no recorded event.
TEST(PcscClient, TransmitWithoutConnectionFails) {
    FakePcsc f;
    EXPECT_EQ(error_of([&] { f.client.transmit({0x00}); }), "Keine Verbindung zur Karte");
    EXPECT_TRUE(f.events.empty());
}

// Disconnecting without a connection is a no-op, so cleanup code may call it repeatedly: three
// calls here close the one handle once.
TEST(PcscClient, DisconnectOnlyWhenConnected) {
    FakePcsc f;
    f.client.disconnect();
    EXPECT_TRUE(f.events.empty());
    f.client.connect("Reader A");
    f.client.disconnect();
    f.client.disconnect();
    EXPECT_EQ(f.calls(), (std::vector<std::string>{"list", "connect Reader A", "atr", "disconnect"}));
    EXPECT_FALSE(f.client.conn);
    EXPECT_EQ(f.transport->open_handles, 0);
}

}  // namespace
}  // namespace vellora
