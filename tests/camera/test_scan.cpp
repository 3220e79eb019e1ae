// The scan commands end to end: virtual camera, chooser, scan window, the editor's record.
// Needs the camera library and the decoder of this build.
#if defined(VELLORA_HAVE_OPENCV) && defined(VELLORA_HAVE_ZBAR)
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>

#include "camera/camera_fixture.h"
#include "camera/camera_scanner.h"
#include "camera/chooser.h"
#include "camera/scan_window.h"
#include "editor/editor.h"
#include "support/scripted_dialogs.h"

namespace vellora {
namespace {

using test::CameraSources;
using test::ComponentOff;
using test::ModalDriver;
using test::Placed;
using test::TempDir;

// Members are built in the order written and torn down in reverse, so the view and dialogs must
// stay above the editor that holds them, and the editor above the scanner. Messages land in
// `dialogs.calls` for the tests to read. googletest makes a new fixture for each test, but a test
// that loops over cases keeps one editor and one call list for all of them.
class Scan : public ::testing::Test {
protected:
    NullEditorView view;
    ScriptedDialogs dialogs;
    Editor editor{view, dialogs};
    CameraScanner scanner{editor, dialogs, nullptr};
    TempDir dir;
    // What the last scan window showed and found.
    std::optional<Detection> seen;
    QImage seen_picture;
    // Counts the calls of the hook set in SetUp. It stays at 0 when a scan ends before its window
    // ran: chooser cancelled, camera not opened, component off.
    int windows = 0;

    void SetUp() override {
        // Runs once per finished scan window. The results are copied out because the tests look at
        // them after the scan command has returned. `seen` is set even if no code was read; its
        // text is then empty.
        scanner.on_scan_finished = [this](ScanWindow& w) {
            ++windows;
            seen = w.last_detection();
            seen_picture = w.shown_picture();
        };
    }

    // Adds the record through the editor and relies on it being the selected one afterwards, since
    // the scan commands work on the selection. It returns a reference and no copy, so a test that
    // compares before and after must copy the record first.
    const Record& select(Record rec) {
        editor.change([&](Document& d) {
            d.add(std::move(rec));
            return false;
        });
        return *editor.selected_record();
    }
    // Looks up the selected record anew at each call, so it gives the state after the scan.
    std::string content() { return read_text(*editor.selected_record(), "content", ""); }
    std::string type() { return read_text(*editor.selected_record(), "barcode_type", ""); }

    // A source: `blank` empty pictures, then `coded` pictures with the codes.
    std::string source(const std::string& name, int blank, const std::vector<Placed>& codes = {}, int coded = 3) {
        // The blank pictures come first, so a scan has to go on past pictures without a code. With
        // `blank` 3 and the default `coded` 3 the source has six pictures; without codes it has
        // only the blank ones and then ends.
        std::vector<Image> frames = test::repeat(test::camera_frame(640, 480), blank);
        if (!codes.empty())
            for (const Image& f : test::repeat(test::camera_frame(640, 480, codes), coded)) frames.push_back(f);
        // `name` is also the directory below `dir`, so it must differ between sources in one test.
        // CameraGoneBetweenChoiceAndScan removes the directory by that name.
        return test::write_sequence(dir, name, frames);
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        // Title and text are joined, which is why the expected messages start with "Fehler: ".
        for (const auto& c : dialogs.calls) out.push_back(c.title + ": " + c.text);
        return out;
    }
};

TEST_F(Scan, QrTextIsStoredExactly) {
    // Umlauts, a double space, a dash and a four-byte UTF-8 character: trimming, collapsing spaces
    // or a wrong text encoding would each change the stored content.
    const std::string text = "Grüße,  Straße 7 – 😀";
    CameraSources sources({source("qr", 3, {{test::qr_record(text), 180, 100, 3}})});
    select(make_qr_record());
    scanner.scan_qr_with_camera();
    // The streamed part is evaluated only when the expectation fails, so `front()` is not called
    // on an empty list.
    EXPECT_TRUE(dialogs.calls.empty()) << errors().front();
    EXPECT_EQ(content(), text);
    EXPECT_EQ(editor.preferred_camera_index(), 0);  // the only camera: taken without asking, and remembered
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->label, "QR erkannt");
    EXPECT_EQ(seen_picture.size(), QSize(640, 480));
}

TEST_F(Scan, BarcodeResultsByKind) {
    struct Case {
        const char* name;
        std::string start_type;
        Record code;
        std::string content, type;
    };
    // The decoder's text includes the check digit: 590123412345 is drawn as 5901234123457 and
    // 9638507 as 96385074, and the last digit goes again. 003600029145 gets check digit 2, which
    // makes 0036000291452; with its leading zero it is a UPC-A code, stored as the 12 digits
    // 036000291452 with the kind left as it was.
    const Case cases[] = {
        {"EAN-13 drops its check digit", "code128", test::barcode_record("ean13", "590123412345"), "590123412345",
         "ean13"},
        {"EAN-8 drops its check digit", "code128", test::barcode_record("ean8", "9638507"), "9638507", "ean8"},
        {"Code 39 switches the kind", "ean13", test::barcode_record("code39", "AB-12 $"), "AB-12 $", "code39"},
        {"UPC-A keeps the kind, content filtered for it", "code39", test::barcode_record("ean13", "003600029145"),
         "036000291452", "code39"},
        {"UPC-A on an EAN-13 object keeps 12 digits", "ean13", test::barcode_record("ean13", "003600029145"),
         "036000291452", "ean13"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter gives each case its own directory (bc0, bc1, ...). Each case has one camera,
        // so index 0 remembered from the first case still fits the later ones.
        CameraSources sources({source("bc" + std::to_string(n++), 2, {{c.code, 60, 120, 2}})});
        Record rec = make_barcode_record();
        // Start kind and empty content are set per case, so a matching result shows what this scan
        // changed or kept.
        rec["barcode_type"] = c.start_type;
        rec["content"] = "";
        select(rec);
        // The dialogs outlive the loop pass; without clearing, a message from one case would be
        // blamed on the next.
        dialogs.calls.clear();
        scanner.scan_barcode_with_camera();
        EXPECT_TRUE(dialogs.calls.empty()) << c.name;
        EXPECT_EQ(content(), c.content) << c.name;
        EXPECT_EQ(type(), c.type) << c.name;
    }
}

TEST_F(Scan, TwoBarcodesInOnePictureTheFirstWins) {
    CameraSources sources({source("two", 1,
                                  {{test::barcode_record("code128", "OBEN"), 20, 60, 2},
                                   {test::barcode_record("code128", "UNTEN"), 200, 300, 2}})});
    select(make_barcode_record());
    scanner.scan_barcode_with_camera();
    ASSERT_TRUE(seen);
    // One rectangle shows that the second code is dropped from the detection as well as from the
    // text. Which code comes first is left to the decoder, so either text is accepted below.
    ASSERT_EQ(seen->rectangles.size(), 1u);
    EXPECT_EQ(content(), seen->text);
    EXPECT_TRUE(seen->text == "OBEN" || seen->text == "UNTEN");
}

TEST_F(Scan, PreferredCameraIsUsedWithoutAsking) {
    CameraSources sources({source("a", 1, {{test::qr_record("von A"), 100, 100, 3}}),
                           source("b", 1, {{test::qr_record("von B"), 100, 100, 3}})});
    select(make_qr_record());
    // Indexes count from 0, so 1 means the second source, and "von B" proves that it was used.
    editor.preferred_camera_index() = 1;
    ModalDriver driver(5000);
    bool chooser_seen = false;
    // A safety net: should the chooser open after all, it is cancelled and noted, so the test
    // fails instead of waiting for a click.
    driver.when_open<CameraChooser>([&](CameraChooser& d) {
        chooser_seen = true;
        d.cancel_button()->click();
    });
    scanner.scan_qr_with_camera();
    EXPECT_FALSE(chooser_seen);
    EXPECT_EQ(content(), "von B");
}

TEST_F(Scan, ChooserPicksAndIsRememberedOrCancelled) {
    CameraSources sources({source("a", 1, {{test::qr_record("von A"), 100, 100, 3}}),
                           source("b", 1, {{test::qr_record("von B"), 100, 100, 3}})});
    select(make_qr_record());
    // Two sources have the indexes 0 and 1. The cancelled scan has to come first: it leaves 4 in
    // place, so the second scan asks again, while a pick stores a valid index.
    editor.preferred_camera_index() = 4;  // no longer there: the chooser opens
    {
        ModalDriver driver;
        driver.when_open<CameraChooser>([](CameraChooser& d) { d.cancel_button()->click(); });
        scanner.scan_qr_with_camera();
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(editor.preferred_camera_index(), 4);
        EXPECT_EQ(windows, 0);
        EXPECT_TRUE(dialogs.calls.empty());
        EXPECT_NE(content(), "von A");
    }
    {
        ModalDriver driver;
        driver.when_open<CameraChooser>([](CameraChooser& d) {
            d.camera_list()->setCurrentRow(0);
            d.ok_button()->click();
        });
        scanner.scan_qr_with_camera();
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(editor.preferred_camera_index(), 0);
        EXPECT_EQ(content(), "von A");
    }
}

TEST_F(Scan, CameraGoneBetweenChoiceAndScan) {
    const std::string gone = source("gone", 1, {{test::qr_record("nie"), 100, 100, 3}});
    // Two sources are needed for the chooser to open. The first has no code, so a scan that fell
    // back to it could not store one.
    CameraSources sources({source("a", 4), gone});
    select(make_qr_record());
    ModalDriver driver;
    driver.when_open<CameraChooser>([&](CameraChooser& d) {
        // By now the chooser has its list, so removing the pictures before OK hits the gap between
        // listing and opening.
        std::filesystem::remove_all(dir / "gone");
        d.camera_list()->setCurrentRow(1);
        d.ok_button()->click();
    });
    scanner.scan_qr_with_camera();
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Fehler: QR-Scan fehlgeschlagen: Kamera konnte nicht geöffnet werden."}));
    EXPECT_EQ(windows, 0);
}

TEST_F(Scan, SourceEndingMidScanFails) {
    CameraSources sources({source("short", 5)});
    const Record& rec = select(make_barcode_record());
    // A real copy: `rec` refers to the editor's record, and comparing that with itself would prove
    // nothing.
    const Record before = rec;
    scanner.scan_barcode_with_camera();
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Fehler: Barcode-Scan fehlgeschlagen: Die Kamera liefert keine Bilder mehr."}));
    EXPECT_EQ(*editor.selected_record(), before);
    // The hook ran, so this failure came while the window was up, unlike a camera that cannot be
    // opened.
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->text.empty());
}

// Keys and closing while the scan window runs; the source has a code only from picture 40 on.
struct Interruption {
    const char* name;
    std::function<void(ScanWindow&)> act;
    // Tells the driver when to run `act`.
    std::function<bool(ScanWindow&)> when;
    // Whether the record holds the code's text afterwards.
    bool applied;
};

TEST_F(Scan, EscQAndClosingEndTheScan) {
    // Two passes are far from the end of the 40 blank pictures, so the key ends the scan and no
    // code can.
    const auto early = [](ScanWindow& w) { return w.passes() >= 2; };
    // Esc or closing does not discard a code that was already read: these cases expect it in the
    // record.
    const auto on_code = [](ScanWindow& w) { return !w.last_detection().text.empty(); };
    const Interruption cases[] = {
        {"Esc", [](ScanWindow& w) { test::press_key(w, Qt::Key_Escape); }, early, false},
        {"q", [](ScanWindow& w) { test::press_key(w, Qt::Key_Q, "q"); }, early, false},
        {"Q", [](ScanWindow& w) { test::press_key(w, Qt::Key_Q, "Q"); }, early, false},
        {"window closed", [](ScanWindow& w) { w.close(); }, early, false},
        {"Esc in the pass that read a code", [](ScanWindow& w) { test::press_key(w, Qt::Key_Escape); }, on_code, true},
        {"closed in the pass that read a code", [](ScanWindow& w) { w.close(); }, on_code, true},
    };
    int n = 0;
    for (const Interruption& c : cases) {
        CameraSources sources({source("keys" + std::to_string(n++), 40, {{test::qr_record("gefunden"), 100, 100, 3}})});
        Record rec = make_qr_record();
        // A known old text tells "left alone" from "overwritten".
        rec["content"] = "vorher";
        select(rec);
        dialogs.calls.clear();
        ModalDriver driver;
        driver.when_open<ScanWindow>(c.act, c.when);
        scanner.scan_qr_with_camera();
        EXPECT_TRUE(driver.acted()) << c.name;
        EXPECT_TRUE(dialogs.calls.empty()) << c.name;
        EXPECT_EQ(content(), c.applied ? "gefunden" : "vorher") << c.name;
        EXPECT_FALSE(driver.watchdog_fired()) << c.name;
    }
}

TEST_F(Scan, StartChecks) {
    const std::string camera_missing =
        "Fehler: OpenCV ist nicht installiert.\nBitte installieren mit:\n"
        "sudo apt-get install libopencv-core-dev libopencv-imgproc-dev libopencv-videoio-dev";
    const std::string decoder_missing =
        "Fehler: zbar ist nicht installiert.\nBitte installieren mit:\nsudo apt-get install libzbar-dev";
    CameraSources sources({source("ok", 3, {{test::qr_record("x"), 100, 100, 3}})});
    struct Case {
        const char* name;
        // A pointer to member, so each row can name the flag to switch off.
        bool Components::*off;
        bool qr;
        std::string message;
    };
    const Case cases[] = {
        {"QR without OpenCV", &Components::camera, true, camera_missing},
        {"barcode without OpenCV", &Components::camera, false, camera_missing},
        {"QR without zbar", &Components::barcode_decoder, true, decoder_missing},
        {"barcode without zbar", &Components::barcode_decoder, false, decoder_missing},
    };
    for (const Case& c : cases) {
        // Lives for one pass, so each scan runs with just its own row's component off.
        ComponentOff off(c.off);
        select(c.qr ? make_qr_record() : make_barcode_record());
        dialogs.calls.clear();
        // `qr` picks both the object and the command, so the selection fits and only the component
        // can stop the scan.
        c.qr ? scanner.scan_qr_with_camera() : scanner.scan_barcode_with_camera();
        EXPECT_EQ(errors(), std::vector<std::string>{c.message}) << c.name;
    }
    EXPECT_EQ(windows, 0);
}

TEST_F(Scan, NothingHappensWithoutAFittingObject) {
    // The source has a readable code, so the silence below comes from the selection and not from
    // the camera.
    CameraSources sources({source("ok", 3, {{test::qr_record("x"), 100, 100, 3}})});
    scanner.scan_qr_with_camera();  // nothing selected
    select(make_rect_record());
    scanner.scan_qr_with_camera();
    scanner.scan_barcode_with_camera();
    select(make_qr_record());
    scanner.scan_barcode_with_camera();  // a QR object is no barcode
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(windows, 0);
}

TEST_F(Scan, NoCameraFound) {
    // Neither source can serve as a camera: one directory was never created, the other is written
    // as undecodable. Both together must give the one message that no camera was found.
    CameraSources sources({(dir / "missing" / "%03d.png").string(), test::write_undecodable_source(dir, "silent")});
    select(make_barcode_record());
    scanner.scan_barcode_with_camera();
    EXPECT_EQ(errors(), std::vector<std::string>{"Fehler: Keine Kamera gefunden."});
    EXPECT_EQ(windows, 0);
}

}  // namespace
}  // namespace vellora

#endif
