// Reader choice, refresh change report, connection attempts and the send sequence, with the
// scripted transport and recorded waits.
#include <numeric>

#include <gtest/gtest.h>

#include "common/error.h"
#include "fake_pcsc.h"
#include "support/test_support.h"
#include "tag/reader_selection.h"

namespace vellora {
namespace {

using test::error_of;

using test::FakePcsc;
using Names = std::vector<std::string>;

// The order of the members matters: sel is built from list and pcsc, so both must be declared
// before it. The tests change list.text and list.values directly, in place of a user's input, and
// sel sees those changes.
struct Fixture {
    FakePcsc pcsc;
    PlainReaderList list;
    ReaderSelection sel{list, pcsc.client, pcsc.sleep};
};

// The result compares the new listing with the previous one, order included, so the same readers
// in another order count as a change. The choice is judged separately: the trimmed text stays if
// the new listing contains it, otherwise the first reader replaces it, or an empty text if there
// is none. So with B chosen, A B C becoming A C reports a change and selects A, while a B that was
// not listed before is kept once it appears.
TEST(ReaderRefresh, ChangeReportAndChoice) {
    struct Case {
        const char* what;
        Names before;
        std::string text;  // the list's text before the refresh
        Names now;
        bool changed;
        std::string text_after;
    };
    const Case cases[] = {
        {"first listing", {}, "", {"A", "B"}, true, "A"},
        {"same list", {"A", "B"}, "B", {"A", "B"}, false, "B"},
        {"same readers, other order", {"A", "B"}, "B", {"B", "A"}, true, "B"},
        {"chosen reader unplugged", {"A", "B", "C"}, "B", {"A", "C"}, true, "A"},
        {"all unplugged", {"A", "B"}, "A", {}, true, ""},
        {"still none", {}, "", {}, false, ""},
        {"choice stripped", {"A", "B"}, "  B\t", {"A", "B"}, false, "B"},
        {"reader added", {"A"}, "A", {"A", "B"}, true, "A"},
        {"choice not listed before", {"A"}, "B", {"A", "B"}, true, "B"},
    };
    for (const Case& c : cases) {
        Fixture f;
        // Puts the selection in the state an earlier refresh would have left, with the remembered
        // readers and the shown values equal.
        f.sel.available_readers = c.before;
        f.list.values = c.before;
        f.list.text = c.text;
        f.pcsc.transport->readers = c.now;
        EXPECT_EQ(f.sel.refresh(), c.changed) << c.what;
        EXPECT_EQ(f.sel.available_readers, c.now) << c.what;
        EXPECT_EQ(f.list.values, c.now) << c.what;
        EXPECT_EQ(f.list.text, c.text_after) << c.what;
        EXPECT_TRUE(f.pcsc.sleeps().empty()) << c.what;
    }
}

// The listing is fetched before any state is written, so an error leaves the remembered readers,
// the shown values and the choice as they were.
TEST(ReaderRefresh, FailedListingChangesNothing) {
    Fixture f;
    f.sel.available_readers = {"A", "B"};
    f.list.values = {"A", "B"};
    f.list.text = "B";
    f.pcsc.transport->list_code = 0x8010001D;
    EXPECT_EQ(error_of([&] { f.sel.refresh(); }), "PC/SC-Dienst läuft nicht (0x8010001D)");
    EXPECT_EQ(f.sel.available_readers, (Names{"A", "B"}));
    EXPECT_EQ(f.list.values, (Names{"A", "B"}));
    EXPECT_EQ(f.list.text, "B");
}

// The refresh alone changes the title, because it fills the empty choice with the first reader.
TEST(ReaderRefresh, TitleFollowsChoice) {
    Fixture f;
    EXPECT_EQ(f.sel.title(), "Vellora by korvel.example");
    f.pcsc.transport->readers = {"ACS ACR122U 00 00"};
    f.sel.refresh();
    EXPECT_EQ(f.sel.title(), "Vellora by korvel.example - ACS ACR122U 00 00");
}

// With no known reader, auto_connect lists once by itself. If that finds nothing it gives up at
// once, since the waiting attempts start only when there is a reader to try.
TEST(AutoConnect, NoReaderRefreshesOnceAndFailsWithoutWaiting) {
    Fixture f;
    f.pcsc.transport->readers = {};
    EXPECT_EQ(error_of([&] { f.sel.auto_connect(); }), "Kein Reader gefunden");
    EXPECT_EQ(f.pcsc.calls(), (Names{"list"}));
}

// An error from this first listing passes through without the "Nicht verbunden: " prefix, which is
// kept for failed connection attempts.
TEST(AutoConnect, ListingFailureKeepsItsOwnText) {
    Fixture f;
    f.pcsc.transport->list_code = 0x8010001D;
    EXPECT_EQ(error_of([&] { f.sel.auto_connect(); }), "PC/SC-Dienst läuft nicht (0x8010001D)");
    EXPECT_TRUE(f.pcsc.sleeps().empty());
}

// Each attempt waits 0.35 s, lists, connects and, on failure, waits another 0.5 s, even after the
// last one: 3 x 0.85 = 2.55 s. The listing belongs to the client's lookup by name. The last error
// gets the prefix.
TEST(AutoConnect, ThreeFailedAttemptsWithWaits) {
    Fixture f;
    f.pcsc.transport->readers = {"A"};
    f.sel.refresh();
    f.pcsc.events.clear();
    f.pcsc.transport->connect_codes = {0x8010000C, 0x8010000C, 0x8010000C};
    EXPECT_EQ(error_of([&] { f.sel.auto_connect(); }), "Nicht verbunden: Keine Karte auf dem Reader (0x8010000C)");
    EXPECT_EQ(f.pcsc.calls(), (Names{"sleep", "list", "connect A", "sleep",  //
                                     "sleep", "list", "connect A", "sleep",  //
                                     "sleep", "list", "connect A", "sleep"}));
    EXPECT_EQ(f.pcsc.sleeps(), (std::vector<double>{0.35, 0.5, 0.35, 0.5, 0.35, 0.5}));
    const auto s = f.pcsc.sleeps();
    EXPECT_NEAR(std::accumulate(s.begin(), s.end(), 0.0), 2.55, 1e-9);
    // A refused card leaves a connection object without a handle in the client; auto_connect has
    // to clear it away.
    EXPECT_FALSE(f.pcsc.client.conn);
}

// A chosen reader that has gone is not replaced by another one, although A is still there: a send
// must not land on a reader nobody picked. All three attempts run, with two waits each.
TEST(AutoConnect, ChosenReaderGone) {
    Fixture f;
    f.pcsc.transport->readers = {"A", "B"};
    f.sel.refresh();
    f.list.text = "B";
    f.pcsc.transport->readers = {"A"};  // B unplugged since the last refresh
    EXPECT_EQ(error_of([&] { f.sel.auto_connect(); }), "Nicht verbunden: Reader nicht gefunden");
    EXPECT_EQ(f.pcsc.sleeps().size(), 6u);
}

TEST(AutoConnect, SuccessAtSecondAttempt) {
    Fixture f;
    f.pcsc.transport->readers = {"A"};
    f.sel.refresh();
    f.pcsc.events.clear();
    // Each connect uses up one scripted code, so the second attempt finds none left and succeeds.
    // Its 0.5 s wait is then skipped.
    f.pcsc.transport->connect_codes = {0x80100069};
    f.sel.auto_connect();
    EXPECT_EQ(f.pcsc.sleeps(), (std::vector<double>{0.35, 0.5, 0.35}));
    ASSERT_TRUE(f.pcsc.client.conn && f.pcsc.client.conn->handle);
    EXPECT_EQ(f.pcsc.client.reader, "A");
}

// A text of blanks counts as no choice. The reader taken instead is written back to the list, so
// what is shown matches what is connected.
TEST(AutoConnect, EmptyChoiceTakesFirstReaderAndShowsIt) {
    Fixture f;
    f.pcsc.transport->readers = {"A", "B"};
    f.sel.refresh();
    f.list.text = "   ";
    f.sel.auto_connect();
    EXPECT_EQ(f.pcsc.client.reader, "A");
    EXPECT_EQ(f.list.text, "A");
}

TEST(AutoConnect, HandChosenReaderIsUsed) {
    Fixture f;
    f.pcsc.transport->readers = {"A", "B"};
    f.sel.refresh();
    f.list.text = " B ";
    f.sel.auto_connect();
    EXPECT_EQ(f.pcsc.client.reader, "B");
    EXPECT_EQ(f.list.text, "B");
}

// An open connection is reused only if force is off and it belongs to the chosen reader. In the
// other cases the old one is closed before the wait and the new connect.
TEST(AutoConnect, ReuseOnlyWithoutForceAndSameReader) {
    Fixture f;
    f.pcsc.transport->readers = {"A", "B"};
    f.sel.refresh();
    f.sel.auto_connect();
    f.pcsc.events.clear();

    f.sel.auto_connect(false);  // connected to the chosen reader: nothing at all
    EXPECT_TRUE(f.pcsc.events.empty());

    f.sel.auto_connect(true);  // forced: close, wait, open again
    EXPECT_EQ(f.pcsc.calls(), (Names{"disconnect", "sleep", "list", "connect A", "atr"}));

    f.pcsc.events.clear();
    f.list.text = "B";  // another reader chosen: reconnect even without force
    f.sel.auto_connect(false);
    EXPECT_EQ(f.pcsc.calls(), (Names{"disconnect", "sleep", "list", "connect B", "atr"}));
    // Three connections were opened and two closed, so no handle is left behind by a reconnect.
    EXPECT_EQ(f.pcsc.transport->open_handles, 1);
}

// 296 x 128 pixels at one bit each are 4736 bytes, exactly 74 frames of 64.
Image white_picture() { return Image(296, 128, PixelFormat::RGB, OPAQUE_WHITE); }

TEST(SendSequence, ConnectsTransfersRefreshesAndDisconnects) {
    Fixture f;
    f.pcsc.transport->readers = {"A"};
    f.sel.refresh();
    f.pcsc.events.clear();
    int previews = 0;
    // The callback writes into the same event list as the transport, which makes its place in the
    // sequence testable: after the whole transfer, before the disconnect.
    f.sel.send_inkbridge(white_picture, [&] {
        ++previews;
        f.pcsc.events.push_back({"preview"});
    });
    EXPECT_EQ(previews, 1);

    // 0.35 before connecting, 0.25 once connected, 0.2 after the header, 74 x 0.025 = 1.85 for the
    // data and 1.0 at the end: 3.65 s in total.
    std::vector<double> expect{0.35, 0.25, 0.2};
    expect.insert(expect.end(), 74, 0.025);
    expect.push_back(1.0);
    EXPECT_EQ(f.pcsc.sleeps(), expect);
    const auto s = f.pcsc.sleeps();
    EXPECT_NEAR(std::accumulate(s.begin(), s.end(), 0.0), 3.65, 1e-9);

    const std::vector<Bytes> sent = f.pcsc.transmitted();
    ASSERT_EQ(sent.size(), 76u);  // GET DATA for the UID, header, 74 data frames
    EXPECT_EQ(sent[0], test::FakeTransport::GET_UID);
    // Starts at 2 to skip the UID request and the header. White pixels are set bits, hence 0xFF
    // throughout.
    for (std::size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(Bytes(sent[i].begin() + 8, sent[i].end()), Bytes(64, 0xFF));
    const Names calls = f.pcsc.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "preview");
    EXPECT_EQ(calls.back(), "disconnect");
    EXPECT_FALSE(f.pcsc.client.conn);
}

// The picture is composed before the reader is touched, so an error there costs no connection, and
// its text arrives unchanged.
TEST(SendSequence, CompositionFailureMakesNoConnection) {
    Fixture f;
    f.pcsc.transport->readers = {"A"};
    f.sel.refresh();
    f.pcsc.events.clear();
    bool preview = false;
    EXPECT_EQ(
        error_of([&] { f.sel.send_inkbridge([]() -> Image { throw Error("Bild kaputt"); }, [&] { preview = true; }); }),
        "Bild kaputt");
    EXPECT_TRUE(f.pcsc.events.empty());
    EXPECT_FALSE(preview);
}

TEST(SendSequence, FailuresCloseTheConnection) {
    {
        Fixture f;
        f.pcsc.transport->readers = {"A"};
        f.pcsc.transport->connect_codes = {0x8010000C, 0x8010000C, 0x8010000C};
        EXPECT_EQ(error_of([&] { f.sel.send_inkbridge(white_picture, nullptr); }),
                  "Nicht verbunden: Keine Karte auf dem Reader (0x8010000C)");
        EXPECT_FALSE(f.pcsc.client.conn);
    }
    {
        Fixture f;
        f.pcsc.transport->readers = {"A"};
        int n = 0;
        f.pcsc.transport->on_transmit = [&](const Bytes&, Bytes& r) {
            // The fifth exchange is the third data frame, after the UID request, the header and
            // two frames. The UID request gets 90 00 without any data here, and the send still
            // goes on.
            if (++n == 5) return PcscCode{0x80100069};
            r = {0x90, 0x00};
            return PCSC_OK;
        };
        bool preview = false;
        EXPECT_EQ(error_of([&] { f.sel.send_inkbridge(white_picture, [&] { preview = true; }); }),
                  "Karte wurde entfernt (0x80100069)");
        // The preview must not show a picture the tag never fully received.
        EXPECT_FALSE(preview);
        EXPECT_FALSE(f.pcsc.client.conn);
        EXPECT_EQ(f.pcsc.transport->open_handles, 0);
        EXPECT_EQ(f.pcsc.calls().back(), "disconnect");
    }
}

}  // namespace
}  // namespace vellora
