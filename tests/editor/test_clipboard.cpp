// The clipboard without the toolkit: what a copy writes, where pasted objects land, what becomes
// of other programs' pictures and texts, and what is refused with which message.
#include <gtest/gtest.h>

#include "common/display.h"
#include "editor/clipboard.h"
#include "editor_fixture.h"
#include "file/layout_file.h"
#include "raster/image.h"
#include "render/context.h"
#include "support/hand_pictures.h"
#include "support/qt_encode.h"
#include "support/test_support.h"

namespace vellora {
namespace {

using test::error_of;

Bytes png(int w, int h) {
    Image img(w, h, PixelFormat::RGB, OPAQUE_WHITE);
    fill_rect(img, 0, 0, w / 2, h / 2, OPAQUE_BLACK);
    return encode_png(img);
}

Record text_at(const std::string& text, int x, int y) {
    Document none;
    Record r = make_text_record(none);
    r["text"] = text;
    r["x"] = x;
    r["y"] = y;
    return r;
}

Record rect_at(int x, int y) {
    Record r = make_rect_record();
    r["x"] = x;
    r["y"] = y;
    return r;
}

Record picture_at(int x, int y) {
    Record r = make_image_record("logo.png", 30, 20);
    r["image_src"] = make_binary(png(30, 20));
    r["x"] = x;
    r["y"] = y;
    return r;
}

// Text, rectangle and picture; the picture is front-most, the text back-most.
Document three() {
    Document doc;
    doc.add(text_at("Preis", 10, 40));
    doc.add(rect_at(100, 5));
    doc.add(picture_at(200, 80));
    return doc;
}

ClipboardOffer objects_offer(const std::string& objects) {
    ClipboardOffer o;
    o.objects = objects;
    return o;
}
ClipboardOffer picture_offer(const Bytes& bytes) {
    ClipboardOffer o;
    o.picture = bytes;
    return o;
}
ClipboardOffer text_offer(const std::string& text, std::vector<std::string> files = {}) {
    ClipboardOffer o;
    o.text = text;
    o.files = std::move(files);
    return o;
}

std::string id_of(const Record& r) { return r["id"].get<std::string>(); }

// Equal but for the id and a shift of the place.
void expect_copy_of(const Record& copy, const Record& source, int shift) {
    Record a = copy, b = source;
    EXPECT_NE(id_of(a), id_of(b));
    EXPECT_EQ(read_int(a, "x", 0), read_int(b, "x", 0) + shift);
    EXPECT_EQ(read_int(a, "y", 0), read_int(b, "y", 0) + shift);
    for (Record* r : {&a, &b})
        for (const char* key : {"id", "x", "y"}) r->erase(key);
    // As the file would have them.
    EXPECT_EQ(a.dump(), b.dump());
}

// Puts the pasted records front-most, as the editor does.
void put(Document& doc, const std::vector<Record>& pasted) {
    for (auto it = pasted.rbegin(); it != pasted.rend(); ++it) doc.add(*it);
}

TEST(Clipboard, CopyAndPasteKeepsStackingOrderPlaceAndPictures) {
    Document doc = three();
    const std::string text_id = doc.object_order[2], picture_id = doc.object_order[0];
    // The order of the ids asked for does not matter; the stacking order does.
    const auto copied = copy_objects(doc, {text_id, picture_id, "gone"});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->plain_text, "Preis\nBild");

    // Into another layout: at their place, front-most first, the picture's bytes with them.
    Document other;
    other.add(rect_at(0, 0));
    const auto pasted = paste_records(objects_offer(copied->objects), other);
    ASSERT_EQ(pasted.size(), 2u);
    expect_copy_of(pasted[0], *doc.get_object(picture_id), 0);
    expect_copy_of(pasted[1], *doc.get_object(text_id), 0);

    // Where the originals lie: 10 right and down; once more over those copies: 20.
    auto again = paste_records(objects_offer(copied->objects), doc);
    ASSERT_EQ(again.size(), 2u);
    expect_copy_of(again[0], *doc.get_object(picture_id), PASTE_OFFSET);
    put(doc, again);
    again = paste_records(objects_offer(copied->objects), doc);
    expect_copy_of(again[1], *doc.get_object(text_id), 2 * PASTE_OFFSET);
    // Every id is new and unique in the layout.
    put(doc, again);
    std::set<std::string> ids;
    for (const Record& r : doc.objects) EXPECT_TRUE(ids.insert(id_of(r)).second);

    // Nothing asked for that exists: nothing to copy.
    EXPECT_FALSE(copy_objects(doc, {"gone"}));
}

TEST(Clipboard, OnlyACopyOfTheSameObjectPushesThePasteAside) {
    Document doc;
    doc.add(rect_at(100, 5));
    const auto copied = copy_objects(doc, {doc.object_order[0]});
    ASSERT_TRUE(copied);
    // The original moved away and another object sits at its place: pasted in place.
    doc.objects[0]["x"] = 150;
    Record other = rect_at(100, 5);
    other["fill_mode"] = "white";
    doc.add(other);
    const auto pasted = paste_records(objects_offer(copied->objects), doc);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(read_int(pasted[0], "x", 0), 100);
}

TEST(Clipboard, APictureGivenByPathIsCopiedWithItsBytes) {
    test::TempDir dir;
    const auto path = dir / "logo.png";
    test::write_bytes(path, png(30, 20));
    Document doc;
    Record r = make_image_record(path.string(), 30, 20);
    doc.add(r);
    const auto copied = copy_objects(doc, {id_of(r)});
    ASSERT_TRUE(copied);
    std::filesystem::remove(path);  // the file may go: the clipboard has the picture
    const auto pasted = paste_records(objects_offer(copied->objects), Document{});
    ASSERT_EQ(pasted.size(), 1u);
    ASSERT_TRUE(read_bytes(pasted[0], "image_src"));
    EXPECT_EQ(*read_bytes(pasted[0], "image_src"), png(30, 20));
    EXPECT_EQ(pasted[0]["image_name"], "logo.png");
}

TEST(Clipboard, ForeignPicturesAreFittedIntoTheDisplay) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::int64_t scale;
        int x, y;  // centred
    };
    const Case cases[] = {
        {"small PNG at its own size", png(50, 40), 100, 123, 44},
        {"800 x 600 PNG scaled down to fit the height", png(800, 600), 21, 64, 1},
        {"wide JPEG scaled down to fit the width", test::plain_jpeg(1000, 100, Qt::black), 29, 3, 49},
        {"display-sized PNG as it is", png(DISPLAY_W, DISPLAY_H), 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pasted = paste_records(picture_offer(c.bytes), Document{});
        ASSERT_EQ(pasted.size(), 1u);
        const Record& r = pasted[0];
        EXPECT_EQ(r["type"], "image");
        EXPECT_EQ(read_int(r, "scale", 0), c.scale);
        EXPECT_EQ(read_int(r, "x", -999), c.x);
        EXPECT_EQ(read_int(r, "y", -999), c.y);
        EXPECT_EQ(*read_bytes(r, "image_src"), c.bytes);
        EXPECT_EQ(r["image_name"], "Bild");
    }
    // A dropped picture is centred on the drop point instead.
    const Record dropped = picture_record_from_bytes(png(50, 40), "a.png", std::pair{10, 100});
    EXPECT_EQ(read_int(dropped, "x", 0), -15);
    EXPECT_EQ(read_int(dropped, "y", 0), 80);
}

TEST(Clipboard, PictureFilesOfFileUrlsBecomePictureObjects) {
    test::TempDir dir;
    test::write_bytes(dir / "a.PNG", png(20, 10));
    test::write_text_file(dir / "notes.pdf", "%PDF");
    const auto pasted =
        paste_records(text_offer("x", {(dir / "notes.pdf").string(), (dir / "a.PNG").string()}), Document{});
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0]["image_name"], "a.PNG");
    EXPECT_EQ(*read_bytes(pasted[0], "image_src"), png(20, 10));
    // No picture among the files: the text the file manager put beside them.
    const auto text = paste_records(text_offer("notes.pdf", {(dir / "notes.pdf").string()}), Document{});
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0]["text"], "notes.pdf");
}

TEST(Clipboard, PlainTextBecomesATextObject) {
    Document doc;
    doc.add(text_at("a", 0, 0));
    const auto pasted = paste_records(text_offer("Zeile 1\r\nZeile 2\n"), doc);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0]["type"], "text");
    EXPECT_EQ(pasted[0]["text"], "Zeile 1\nZeile 2");
    EXPECT_EQ(read_int(pasted[0], "x", 0), 30);  // the place of a second text object
    EXPECT_TRUE(paste_records(text_offer(" \n\t"), doc).empty());
    EXPECT_TRUE(paste_records({}, doc).empty());
    // Our objects come first, then a picture, then the text.
    const Document source = three();
    const auto copied = copy_objects(source, {source.object_order[2]});
    ClipboardOffer all = text_offer("t");
    all.picture = png(5, 5);
    EXPECT_EQ(paste_records(all, doc).at(0)["image_name"], "Bild");
    all.objects = copied->objects;
    EXPECT_EQ(paste_records(all, doc).at(0)["text"], "Preis");
}

TEST(Clipboard, RefusedOffersSayWhyInGerman) {
    const std::string picture = "Bild konnte nicht eingefügt werden: ";
    const std::string objects = "Die Objekte der Zwischenablage können nicht eingefügt werden: ";
    struct Case {
        const char* name;
        ClipboardOffer offer;
        std::string starts;
        std::string contains;
    };
    Bytes cut = png(100, 100);
    cut.resize(cut.size() / 2);
    Document broken_picture_doc;
    broken_picture_doc.add(picture_at(0, 0));
    std::string broken_picture = layout_to_text(broken_picture_doc);
    broken_picture.replace(broken_picture.find("iVBOR"), 5, "AAAAA");
    const Case cases[] = {
        {"a picture larger than any the program takes", picture_offer(test::bmp(20000, 1)), picture, "20000"},
        {"picture bytes that are no picture", picture_offer(Bytes{'n', 'o', 'p', 'e'}), picture, ""},
        {"a cut PNG", picture_offer(cut), picture, ""},
        {"our type with no JSON in it", objects_offer("{\"objects\": ["), objects, "JSON"},
        {"an object without a type", objects_offer(R"({"objects": [{"id": "a"}]})"), objects, "type"},
        {"a picture inside our objects that cannot be read", objects_offer(broken_picture), objects, "Bild"},
        {"a text longer than a text object takes", text_offer(std::string(MAX_PASTED_TEXT_BYTES + 1, 'x')),
         "Der Text ist zu lang", "64 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = error_of([&] { (void)paste_records(c.offer, Document{}); });
        EXPECT_EQ(message.substr(0, c.starts.size()), c.starts) << message;
        EXPECT_NE(message.find(c.contains), std::string::npos) << message;
        EXPECT_GT(message.size(), c.starts.size()) << "no reason given";
    }
}

// Checking a picture is decoding it, and the refresh that shows it draws it again: the check goes
// through the editor's render context and keeps what it decoded there, so a large photo is decoded
// once on its way to the preview, whichever way it came.
TEST(Clipboard, APastedOrDroppedPictureIsDecodedOnceOnItsWayToThePreview) {
    test::TempDir dir;
    const Bytes photo = png(900, 700);
    test::write_bytes(dir / "foto.png", photo);
    Document holder;
    holder.add(picture_at(5, 5));
    holder.objects[0]["image_src"] = make_binary(photo);
    const auto copied = copy_objects(holder, holder.object_order);
    ASSERT_TRUE(copied);
    struct Case {
        const char* name;
        std::function<std::vector<Record>(RenderContext&)> bring;
    };
    const Case cases[] = {
        {"picture bytes of another program",
         [&](RenderContext& c) { return paste_records(picture_offer(photo), Document{}, &c); }},
        {"a file URL",
         [&](RenderContext& c) {
             return paste_records(text_offer("", {(dir / "foto.png").string()}), Document{}, &c);
         }},
        {"our objects",
         [&](RenderContext& c) { return paste_records(objects_offer(copied->objects), Document{}, &c); }},
        {"a dropped file",
         [&](RenderContext& c) {
             return std::vector<Record>{picture_record_from_bytes(photo, "foto.png", std::pair{100, 50}, &c)};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderContext context;
        Document doc;
        put(doc, c.bring(context));
        ASSERT_EQ(doc.objects.size(), 1u);
        EXPECT_EQ(context.counters().pictures_decoded, 1u);  // the check
        const Image shown = context.compose(doc);
        EXPECT_EQ(context.counters().pictures_decoded, 1u);  // the refresh found it
        RenderContext fresh;
        EXPECT_EQ(shown, fresh.compose(doc));
    }
    // In the editor the same: the paste and its refresh decode the photo once.
    test::EditorFixture f;
    f.editor.paste(picture_offer(photo));
    ASSERT_TRUE(f.dialogs.calls.empty());
    EXPECT_EQ(f.editor.rendered_bboxes().count(f.editor.document().object_order.at(0)), 1u);
    EXPECT_EQ(f.editor.render_context().counters().pictures_decoded, 1u);
}

TEST(DroppedFiles, AreTakenForWhatTheirExtensionSays) {
    const std::pair<const char*, DroppedFile> cases[] = {
        {"/a/b/Preis.vellora", DroppedFile::layout},
        {"x.VELLORA", DroppedFile::layout},
        {"etikett.json", DroppedFile::layout},  // saved with the dialog's JSON filter
        {"foto.JPG", DroppedFile::picture},
        {"logo.png", DroppedFile::picture},
        {"a.webp", DroppedFile::picture},
        {"preise.csv", DroppedFile::table},
        {"preise.xlsx", DroppedFile::table},
        {"preise.ods", DroppedFile::table},
        {"brief.pdf", DroppedFile::other},
        {"ohne_endung", DroppedFile::other},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(classify_dropped_file(path), kind) << path;
}

}  // namespace
}  // namespace vellora
