// The clipboard between two programs on one X display: what another program offers reaches us
// as it was put there, whatever its type; objects copied in one window are pasted in another;
// pictures and texts of other programs become objects; a picture too large is refused.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document/record.h"
#include "file/layout_file.h"
#include "raster/image.h"
#include "support/hand_pictures.h"
#include "support/qt_encode.h"
#include "support/test_support.h"
#include "x_display.h"

namespace vellora {
namespace {

const QString PEER = VELLORA_CLIPBOARD_PEER;

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// What a window in its own process held and said after its paste.
struct Pasted {
    Document doc;
    nlohmann::json said;
};

// A display of its own, shared by the programs of a test, and a folder for their files.
class ClipboardPeers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << x.problem().toStdString(); }

    // `bytes`, written into the folder as `name`.
    Bytes file(const std::string& name, Bytes bytes) const {
        test::write_bytes(dir / name, bytes);
        return bytes;
    }
    // Another program that owns the clipboard with `put` (TYPE FILE ...) until it is stopped;
    // none (and a failure) when it did not come up.
    std::unique_ptr<QProcess> owner_of(const QStringList& put) const {
        QString said;
        auto owner = x.start(PEER, QStringList{"put"} + put, &said);
        if (!owner) ADD_FAILURE() << "the clipboard owner did not come up: " << said.toStdString();
        return owner;
    }
    // The paste of a window in its own process.
    Pasted paste_in_window() const {
        const auto out = dir / "pasted.vellora";
        const auto got = x.run(PEER, {"window-paste", q(out)});
        EXPECT_EQ(got.exit_code, 0) << got.out.toStdString();
        Pasted p;
        if (got.exit_code != 0) return p;
        p.said = nlohmann::json::parse(got.out.toStdString());
        p.doc = load_layout_file(out.string());
        return p;
    }

    test::XDisplay x;
    test::TempDir dir;
};
class ClipboardOfAnotherProgram : public ClipboardPeers {};
class ClipboardBetweenWindows : public ClipboardPeers {};

TEST_F(ClipboardOfAnotherProgram, ArrivesAsItWasPut) {
    const Bytes png = file("a.png", encode_png(Image(40, 30, PixelFormat::RGB, OPAQUE_BLACK)));
    const Bytes jpeg = file("b.jpg", test::plain_jpeg(50, 20, Qt::darkGray));
    test::write_text_file(dir / "text.txt", "Grüße\nZeile 2");
    test::write_text_file(dir / "urls.txt", (dir / "a.png").string() + "\n");
    test::write_text_file(dir / "gnome.txt",
                          "copy\nfile://" + (dir / "a.png").string() + "\nfile://" + (dir / "b.jpg").string());

    struct Case {
        const char* name;
        QStringList put;
        nlohmann::json expected;  // the keys of the offer that must be there, with their values
    };
    const Case cases[] = {
        {"a PNG", {"image/png", q(dir / "a.png")}, {{"picture_bytes", png.size()}, {"picture_head", "89504e47"}}},
        {"a JPEG", {"image/jpeg", q(dir / "b.jpg")}, {{"picture_bytes", jpeg.size()}, {"picture_head", "ffd8ffe0"}}},
        {"a text", {"text/plain", q(dir / "text.txt")}, {{"text", "Grüße\nZeile 2"}}},
        {"a file of a file manager", {"text/uri-list", q(dir / "urls.txt")}, {{"files", {(dir / "a.png").string()}}}},
        {"files of GNOME's file manager",
         {"x-special/gnome-copied-files", q(dir / "gnome.txt")},
         {{"files", {(dir / "a.png").string(), (dir / "b.jpg").string()}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto owner = owner_of(c.put);
        ASSERT_TRUE(owner);
        const auto got = x.run(PEER, {"offer"});
        test::XDisplay::stop(*owner);
        ASSERT_EQ(got.exit_code, 0) << got.out.toStdString();
        const auto offer = nlohmann::json::parse(got.out.toStdString());
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(offer.value(key, nlohmann::json()), value) << key;
    }
}

TEST_F(ClipboardBetweenWindows, ObjectsCopiedInOneArePastedInTheOther) {
    Document doc;
    Record text = make_text_record(doc);
    text["text"] = "Preis 1,99";
    doc.add(text);
    doc.add(make_rect_record());
    Record picture = make_image_record("logo.png", 30, 20);
    picture["image_src"] = make_binary(encode_png(Image(30, 20, PixelFormat::RGB, OPAQUE_BLACK)));
    picture["x"] = 200;
    doc.add(picture);
    save_layout_file(doc, (dir / "source.vellora").string());

    QString said;
    auto source = x.start(PEER, {"window-copy", q(dir / "source.vellora")}, &said);
    ASSERT_TRUE(source) << said.toStdString();
    const Pasted pasted = paste_in_window();
    test::XDisplay::stop(*source);
    EXPECT_TRUE(pasted.said["messages"].empty()) << pasted.said.dump();
    EXPECT_EQ(pasted.said["selected"], 3);
    // The same objects in the same stacking order and places, with ids of their own.
    ASSERT_EQ(pasted.doc.objects.size(), 3u);
    const auto originals = doc.list_objects();
    const auto copies = pasted.doc.list_objects();
    for (std::size_t i = 0; i < 3; ++i) {
        Record a = *originals[i], b = *copies[i];
        EXPECT_NE(a["id"], b["id"]);
        a.erase("id");
        b.erase("id");
        EXPECT_EQ(serialize_object(a).dump(), serialize_object(b).dump()) << i;
    }
}

TEST_F(ClipboardBetweenWindows, PicturesAndTextsOfOtherProgramsBecomeObjects) {
    const Bytes png = file("a.png", encode_png(Image(800, 600, PixelFormat::RGB, OPAQUE_WHITE)));
    const Bytes jpeg = file("b.jpg", test::plain_jpeg(120, 40, Qt::darkGray));
    test::write_bytes(dir / "huge.bmp", test::bmp(20000, 1));
    test::write_bytes(dir / "broken.png", Bytes(png.begin(), png.begin() + 100));
    test::write_text_file(dir / "text.txt", "Sonderangebot");
    struct Case {
        const char* name;
        QStringList put;
        std::string kind;     // of the one object pasted; empty: nothing pasted
        std::string message;  // the start of the message shown
    };
    const Case cases[] = {
        {"a PNG from a browser", {"image/png", q(dir / "a.png")}, "image", ""},
        {"a JPEG", {"image/jpeg", q(dir / "b.jpg")}, "image", ""},
        {"a text", {"text/plain", q(dir / "text.txt")}, "text", ""},
        {"a picture too large",
         {"image/bmp", q(dir / "huge.bmp")},
         "",
         "Fehler: Bild konnte nicht eingefügt werden: Bild zu groß"},
        {"a broken picture", {"image/png", q(dir / "broken.png")}, "", "Fehler: Bild konnte nicht eingefügt werden: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto owner = owner_of(c.put);
        ASSERT_TRUE(owner);
        const Pasted pasted = paste_in_window();
        test::XDisplay::stop(*owner);
        if (c.kind.empty()) {
            EXPECT_TRUE(pasted.doc.objects.empty());
            ASSERT_EQ(pasted.said["messages"].size(), 1u) << pasted.said.dump();
            EXPECT_EQ(pasted.said["messages"][0].get<std::string>().rfind(c.message, 0), 0u) << pasted.said.dump();
            continue;
        }
        EXPECT_TRUE(pasted.said["messages"].empty()) << pasted.said.dump();
        ASSERT_EQ(pasted.doc.objects.size(), 1u);
        const Record& r = pasted.doc.objects[0];
        EXPECT_EQ(r["type"], c.kind);
        if (c.kind == "image") {
            const Bytes expected = c.put[0] == "image/png" ? png : jpeg;
            EXPECT_EQ(*read_bytes(r, "image_src"), expected);
        } else {
            EXPECT_EQ(r["text"], "Sonderangebot");
        }
    }
}

}  // namespace
}  // namespace vellora
