// The whole road to the tag: vellora-cli and the reader logic against the real pcscd, vpcd's
// virtual reader and our virtual tag. Only the first send test runs the real waits of a transfer;
// the fault tests in-process record the waits instead.
#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "common/error.h"
#include "file/layout_file.h"
#include "render/render.h"
#include "support/test_support.h"
#include "support/virtual_tag_harness.h"
#include "tag/reader_selection.h"

namespace vellora {
namespace {

using test::run_command;
using test::shell_quote;
using test::TagRecord;
using test::VirtualTag;

using test::cli;

// A black block at the top left and a black frame at the bottom right: any mirror or rotation of
// the pixel order shows.
const char* kLayout = R"({
  "format": "vellora-layout",
  "version": 1,
  "display": {"width": 296, "height": 128},
  "object_order": ["aaaaaaaa", "bbbbbbbb"],
  "objects": [
    {"id": "aaaaaaaa", "type": "rect", "x": 10, "y": 10, "width": 100, "height": 50, "rotation": 0.0,
     "fill_mode": "black", "stroke_mode": "transparent", "stroke_width": 2},
    {"id": "bbbbbbbb", "type": "rect", "x": 200, "y": 70, "width": 60, "height": 40, "rotation": 0.0,
     "fill_mode": "transparent", "stroke_mode": "black", "stroke_width": 4}
  ]
})";

bool bitmap_white(const Bytes& b, int x, int y) {
    const int n = (295 - x) * 128 + (127 - y);
    return (b.at(n / 8) >> (7 - n % 8)) & 1;
}

void expect_layout_pixels(const Bytes& b) {
    EXPECT_FALSE(bitmap_white(b, 50, 30));  // inside the block
    EXPECT_FALSE(bitmap_white(b, 11, 11));
    EXPECT_TRUE(bitmap_white(b, 5, 5));
    EXPECT_TRUE(bitmap_white(b, 150, 100));
    EXPECT_TRUE(bitmap_white(b, 230, 90));   // inside the frame
    EXPECT_FALSE(bitmap_white(b, 201, 90));  // the frame's left edge
    EXPECT_TRUE(bitmap_white(b, 290, 5));
}

const std::set<std::string> kCardGoneTexts = {"Karte wurde entfernt (0x80100069)",
                                              "Übertragung zur Karte fehlgeschlagen (0x80100016)"};

class TagOverPcsc : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string problem = test::ensure_pcscd();
        ASSERT_TRUE(problem.empty()) << problem;
        test::write_text_file(layout_path(), kLayout);
    }
    std::string layout_path() const { return (dir / "layout.vellora").string(); }

    test::VirtualReaderLock lock;
    test::TempDir dir;
};

// Wall time of a command, used only as a lower bound on the fixed waits it must make (load can
// lengthen a wait, never shorten it); how many waits and how long each is counted without a clock
// in the reader-selection tests, and the pace of the frames is read off the tag's own clock.
double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST_F(TagOverPcsc, ReadersListsTheVirtualReader) {
    const auto r = run_command(cli("readers"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(("\n" + r.out).find("\nVirtual PCD 00 00\n"), std::string::npos) << r.out;
    EXPECT_EQ(run_command(cli("readers extra")).exit_code, 2);
}

// The proof: what the tag receives is the layout's bitmap, in the protocol's frames and pace.
TEST_F(TagOverPcsc, SendPutsTheLayoutOnTheTag) {
    const auto bitmap_file = dir / "layout.bin";
    const auto b = run_command(cli("bitmap " + shell_quote(layout_path()) + " " + shell_quote(bitmap_file.string())));
    ASSERT_EQ(b.exit_code, 0) << b.err;
    const std::string expected_bitmap = test::read_text_file(bitmap_file);
    ASSERT_EQ(expected_bitmap.size(), DISPLAY_BITMAP_BYTES);

    VirtualTag tag;
    ASSERT_TRUE(tag.ready()) << tag.problem();
    test::RunResult r;
    const double wall = seconds_of([&] { r = run_command(cli("send " + shell_quote(layout_path()))); });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The send's log names the tag it wrote.
    EXPECT_EQ(r.err, "Virtual PCD 00 00: Tag 04564C00000001 beschrieben\n");
    EXPECT_EQ(r.out, "");
    const TagRecord rec = tag.stop();

    EXPECT_EQ(rec.header, "inkbridge&M=1&H=128&W=296&S=1&C=1");
    // GET DATA for the tag's UID comes first, then the transfer as it always was.
    ASSERT_EQ(rec.apdus.size(), 76u);
    EXPECT_EQ(rec.apdus[0].frame, "uid");
    EXPECT_EQ(rec.apdus[0].response, (Bytes{0x04, 0x56, 0x4C, 0x00, 0x00, 0x00, 0x01, 0x90, 0x00}));
    EXPECT_EQ(rec.apdus[1].frame, "header");
    EXPECT_EQ(std::count_if(rec.apdus.begin(), rec.apdus.end(), [](const auto& a) { return a.frame == "data"; }), 74);
    EXPECT_EQ(std::string(rec.bitmap.begin(), rec.bitmap.end()), expected_bitmap);
    expect_layout_pixels(rec.bitmap);

    // What the display shows is the exported picture in black and white.
    const auto png = dir / "render.png";
    ASSERT_EQ(run_command(cli("render " + shell_quote(layout_path()) + " " + shell_quote(png.string()))).exit_code, 0);
    const Image exported = decode_image_file(png.string());
    const Image shown = decode_image_file((rec.dir / "display.png").string());
    ASSERT_EQ(shown.width(), DISPLAY_W);
    ASSERT_EQ(shown.height(), DISPLAY_H);
    int wrong = 0;
    for (int y = 0; y < DISPLAY_H; ++y)
        for (int x = 0; x < DISPLAY_W; ++x) {
            const Rgba e = exported.get(x, y), d = shown.get(x, y);
            const bool white = 299 * e.r + 587 * e.g + 114 * e.b > 128500;
            wrong += d != (white ? OPAQUE_WHITE : OPAQUE_BLACK);
        }
    EXPECT_EQ(wrong, 0);

    // The pace, on the tag's own clock.
    const double t_header = rec.apdus[1].t;
    EXPECT_GE(rec.apdus[2].t - t_header, 0.2);
    double min_gap = 1e9;
    for (std::size_t i = 3; i < rec.apdus.size(); ++i) min_gap = std::min(min_gap, rec.apdus[i].t - rec.apdus[i - 1].t);
    EXPECT_GE(min_gap, 0.025);
    // The card is powered down when the connection closes, after the final second.
    const double t_last = rec.apdus.back().t;
    auto off = std::find_if(rec.controls.begin(), rec.controls.end(),
                            [&](const test::TagControl& c) { return c.t > t_last && c.code == 0; });
    ASSERT_NE(off, rec.controls.end());
    const double total = off->t - t_header;
    EXPECT_GE(total, 3.05);
    // Before the header the tag cannot see the 0.35 s before connecting and the 0.25 s after.
    EXPECT_GE(wall, 3.65);
    std::printf(
        "[ timing ] send: %.3f s on the tag (header to power-off), %.3f s for vellora-cli send; "
        "smallest gap between data frames %.4f s\n",
        total, wall, min_gap);
}

TEST_F(TagOverPcsc, ReaderWithoutCardFailsAfterThreeAttempts) {
    VirtualTag tag({"--stay-away"});
    ASSERT_TRUE(tag.ready()) << tag.problem();
    test::RunResult r;
    const double wall = seconds_of([&] {
        r = run_command(cli("send " + shell_quote(layout_path()) + " --reader " + shell_quote(test::VIRTUAL_READER)));
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Nicht verbunden: Keine Karte auf dem Reader (0x8010000C)\n");
    // The three attempts really wait between them (a lower bound: load cannot shorten it). How
    // many waits, and how long each, is counted without a clock in AutoConnect.ThreeFailedAttemptsWithWaits.
    EXPECT_GE(wall, 2.55);
    std::printf("[ timing ] reader without card: %.3f s until the error\n", wall);
    EXPECT_EQ(tag.stop().apdus.size(), 0u);
}

// A reader name with a typo said only "Reader nicht gefunden", after three attempts on it.
TEST_F(TagOverPcsc, UnknownReaderIsNamedWithThoseThatArePresent) {
    VirtualTag tag;
    ASSERT_TRUE(tag.ready()) << tag.problem();
    const auto r = run_command(cli("send " + shell_quote(layout_path()) + " --reader Nirgendwo"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        r.err.rfind("Kein Reader „Nirgendwo“ gefunden. Angeschlossen: „" + std::string(test::VIRTUAL_READER) + "“", 0),
        0u)
        << r.err;
    EXPECT_EQ(tag.stop().apdus.size(), 0u);
}

TEST_F(TagOverPcsc, CardGoneAfterTenFramesStopsTheTransfer) {
    VirtualTag tag({"--drop-after", "10"});
    ASSERT_TRUE(tag.ready()) << tag.problem();
    const auto r = run_command(cli("send " + shell_quote(layout_path())));
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_TRUE(kCardGoneTexts.count(r.err.substr(0, r.err.size() - 1))) << r.err;
    const TagRecord rec = tag.stop();
    EXPECT_EQ(rec.apdus.size(), 12u);  // GET DATA, header, 10 data frames
    EXPECT_EQ(rec.summary.value("data_frames", -1), 10);
    EXPECT_EQ(rec.bitmap.size(), 640u);
}

TEST_F(TagOverPcsc, ServiceNotRunning) {
    // Pointing the PC/SC library at a socket nobody listens on is what a stopped pcscd looks like
    // to a program, without taking the service away from the other tests.
    const std::string env = "PCSCLITE_CSOCK_NAME=" + shell_quote((dir / "no-pcscd.comm").string()) + " ";
    const auto readers = run_command(env + cli("readers"));
    EXPECT_EQ(readers.exit_code, 1);
    EXPECT_EQ(readers.err, "PC/SC-Dienst läuft nicht (0x8010001D)\n");
    // That no connection is attempted and nothing waits is counted in
    // AutoConnect.ListingFailureKeepsItsOwnText (the waits recorded, not timed).
    const test::RunResult send = run_command(env + cli("send " + shell_quote(layout_path())));
    EXPECT_EQ(send.exit_code, 1);
    EXPECT_EQ(send.err, "PC/SC-Dienst läuft nicht (0x8010001D)\n");
}

// In-process, with the real PC/SC library underneath and the waits recorded.
class TagLogic : public TagOverPcsc {
protected:
    std::vector<double> sleeps;
    SleepFn record = [this](double s) { sleeps.push_back(s); };
    PcscClient pcsc{[](const std::string&) {}, make_pcsc_lite_transport(), record};
    PlainReaderList list;
    ReaderSelection readers{list, pcsc, record};
    Image picture() const { return build_current_image(load_layout_file(layout_path())); }

    std::string send() {
        readers.refresh();
        list.set_current_text(test::VIRTUAL_READER);
        try {
            readers.send_inkbridge([&] { return picture(); }, nullptr);
        } catch (const Error& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(TagLogic, ErrorStatusWordsAreIgnored) {
    VirtualTag tag({"--status", "6A80"});
    ASSERT_TRUE(tag.ready()) << tag.problem();
    EXPECT_EQ(send(), "");
    EXPECT_FALSE(pcsc.conn);
    EXPECT_TRUE(test::card_free_for_exclusive_use());  // nothing of ours holds the card any more
    const TagRecord rec = tag.stop();
    ASSERT_EQ(rec.apdus.size(), 76u);
    // GET DATA refused as well: the tag goes without a UID and is written all the same.
    for (const auto& a : rec.apdus) EXPECT_EQ(a.response, (Bytes{0x6A, 0x80}));
    EXPECT_EQ(rec.bitmap, image_to_display_bitmap(picture()));
    EXPECT_EQ(sleeps.size(), 2u + 1u + 74u + 1u);
}

TEST_F(TagLogic, CardGoneLeavesNoConnection) {
    VirtualTag tag({"--drop-after", "10"});
    ASSERT_TRUE(tag.ready()) << tag.problem();
    const std::string error = send();
    EXPECT_TRUE(kCardGoneTexts.count(error)) << error;
    EXPECT_FALSE(pcsc.conn);
    EXPECT_EQ(tag.stop().apdus.size(), 12u);
}

TEST_F(TagLogic, NoCardLeavesNoConnection) {
    ASSERT_TRUE(test::wait_for_card(false));
    EXPECT_EQ(send(), "Nicht verbunden: Keine Karte auf dem Reader (0x8010000C)");
    EXPECT_FALSE(pcsc.conn);
    EXPECT_EQ(sleeps, (std::vector<double>{0.35, 0.5, 0.35, 0.5, 0.35, 0.5}));
}

TEST_F(TagLogic, ConnectLogsAtrOfTheCard) {
    VirtualTag tag({"--atr", "3B8F8001804F0CA000000306030001000000006A"});
    ASSERT_TRUE(tag.ready()) << tag.problem();
    std::vector<std::string> log;
    PcscClient client([&](const std::string& m) { log.push_back(m); });
    client.connect(test::VIRTUAL_READER);
    client.disconnect();
    EXPECT_EQ(log, (std::vector<std::string>{"Verbunden",
                                             "ATR: 3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A"}));
    EXPECT_EQ(client.reader, test::VIRTUAL_READER);
    EXPECT_THROW(client.connect("Virtual PCD 00 0"), Error);
}

// The tag's identity is read before the header; a tag that refuses it is written all the same.
TEST_F(TagLogic, UidIsReadBeforeTheHeaderAndARefusalOnlyNotesIt) {
    struct Case {
        std::vector<std::string> options;
        std::optional<Bytes> uid;
        std::string log_line;
    };
    const Case cases[] = {
        {{"--uid", "04A1B2C3D4E5F6"}, Bytes{0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}, "UID: 04A1B2C3D4E5F6"},
        {{"--refuse-uid"}, std::nullopt, "UID nicht lesbar: Status 6A81"},
    };
    for (const Case& c : cases) {
        VirtualTag tag(c.options);
        ASSERT_TRUE(tag.ready()) << tag.problem();
        std::vector<std::string> log;
        PcscClient client([&](const std::string& m) { log.push_back(m); }, make_pcsc_lite_transport(), record);
        PlainReaderList names;
        ReaderSelection selection(names, client, record);
        selection.refresh();
        names.set_current_text(test::VIRTUAL_READER);
        std::string why;
        const auto t0 = std::chrono::steady_clock::now();
        const std::optional<Bytes> uid = selection.connect_and_identify(&why);
        const double uid_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(uid, c.uid);
        EXPECT_EQ(why.empty(), c.uid.has_value()) << why;
        client.send_inkbridge_image(image_to_display_bitmap(picture()));
        client.disconnect();
        EXPECT_NE(std::find(log.begin(), log.end(), c.log_line), log.end()) << c.log_line;
        const TagRecord rec = tag.stop();
        ASSERT_EQ(rec.apdus.size(), 76u);
        EXPECT_EQ(rec.apdus[0].frame, "uid");
        EXPECT_EQ(rec.bitmap, image_to_display_bitmap(picture()));
        std::printf("[ timing ] connect, 0.25 s and UID: %.1f ms\n", uid_ms);
    }
}

TEST_F(TagOverPcsc, BitmapCommand) {
    const auto out = dir / "out.bin";
    const auto r = run_command(cli("bitmap " + shell_quote(layout_path()) + " " + shell_quote(out.string())));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string s = test::read_text_file(out);
    ASSERT_EQ(s.size(), DISPLAY_BITMAP_BYTES);
    expect_layout_pixels(Bytes(s.begin(), s.end()));

    const auto missing =
        run_command(cli("bitmap " + shell_quote((dir / "none.vellora").string()) + " " + shell_quote(out.string())));
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err.rfind("Layout konnte nicht geladen werden: ", 0), 0u) << missing.err;

    const auto unwritable = run_command(
        cli("bitmap " + shell_quote(layout_path()) + " " + shell_quote((dir / "no-such-dir" / "x.bin").string())));
    EXPECT_EQ(unwritable.exit_code, 1);
    EXPECT_EQ(unwritable.err.rfind("Bitmap konnte nicht geschrieben werden: ", 0), 0u) << unwritable.err;
}

TEST_F(TagOverPcsc, WrongUsageExitsWith2) {
    for (const char* args : {"bitmap", "bitmap a.vellora", "bitmap a b c", "send", "send a b", "send a --reader",
                             "send a --speed 3", "send --reader X", "send a --reader X --reader Y"}) {
        const auto r = run_command(cli(args));
        EXPECT_EQ(r.exit_code, 2) << args;
        EXPECT_NE(r.err.find("Aufruf: vellora-cli"), std::string::npos) << args;
    }
}

}  // namespace
}  // namespace vellora
