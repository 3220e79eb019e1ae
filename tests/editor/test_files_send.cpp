// Save, load and export against scripted dialog answers with real files, the reader poll and
// the send command over the scripted PC/SC transport.
#include <filesystem>

#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "file/layout_file.h"
#include "store/tag_store.h"
#include "support/test_support.h"
#include "tag/bitmap.h"

namespace vellora {
namespace {

using test::EditorFixture;
using test::rect_at;
using Calls = std::vector<std::string>;

// The PNG holds zero bytes, so the view is built from pointer and size; a plain char pointer would
// end at the first zero. It points into png, which has to stay alive until the write returns.
void write_png(const std::filesystem::path& p, const Image& img) {
    const Bytes png = encode_png(img);
    write_file_atomically(p.string(), std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

// Files of the build before undo, dithering and tables: opened and saved again they come out byte
// for byte as that build saved them, and their export is that build's PNG byte for byte. The
// references were written by that build.
TEST(OldLayouts, SaveAndExportExactlyAsTheBuildBefore) {
    const std::string src = VELLORA_SOURCE_DIR;
    const std::string fixtures = VELLORA_TEST_FIXTURES;
    // For the first two cases saved names the layout file itself, so loading and saving must give
    // back the same bytes. The third has a reference of its own, because its saved form is kept
    // apart from its input.
    struct Case {
        std::string layout, saved, exported;
    };
    const Case cases[] = {
        {src + "/docs/all_kinds.vellora", src + "/docs/all_kinds.vellora", fixtures + "/render/all_kinds.png"},
        {src + "/bench/layouts/mixed.vellora", src + "/bench/layouts/mixed.vellora", fixtures + "/render/mixed.png"},
        {fixtures + "/render/old_pictures.vellora", fixtures + "/file/old_pictures.saved.vellora",
         fixtures + "/render/old_pictures.png"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        // A new editor per case keeps the recorded dialogs and the document of one layout out of
        // the next.
        EditorFixture f;
        f.files.load_layout_from(c.layout);
        // The streamed message is evaluated only when the assertion fails, and then calls has an
        // element 0. The same holds for the later checks that print the first dialog.
        ASSERT_TRUE(f.dialogs.calls.empty()) << f.dialogs.calls[0].text;
        const auto saved = dir / "saved.vellora";
        const auto exported = dir / "export.png";
        // The name is queued before the call that opens the dialog. With nothing queued the
        // scripted dialog acts as if cancelled, which other tests here use on purpose.
        f.dialogs.file_names.push_back(saved.string());
        f.files.save_layout();
        f.dialogs.file_names.push_back(exported.string());
        f.files.export_image();
        // Comparing inside EXPECT_TRUE keeps a mismatch to one short message; EXPECT_EQ would
        // print both whole files.
        EXPECT_TRUE(test::read_text_file(saved) == test::read_text_file(c.saved)) << "saved file differs";
        EXPECT_TRUE(test::read_text_file(exported) == test::read_text_file(c.exported)) << "export differs";
    }
}

// Three saves on one editor: with no objects a message replaces the dialog, with one object the
// dialog opens and is cancelled, and with a queued name the file is written. The recorded calls
// add up over the test, so they are checked at 1, 2 and 3.
TEST(SaveLayout, EmptyLayoutCancelAndSave) {
    test::TempDir dir;
    EditorFixture f;
    f.files.save_layout();
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    EXPECT_EQ(f.dialogs.calls[0].kind, "info");
    EXPECT_EQ(f.dialogs.calls[0].title, "Speichern");
    EXPECT_EQ(f.dialogs.calls[0].text, "Keine Objekte vorhanden.");

    f.add(rect_at(1, 2, 30, 40));
    f.files.save_layout();  // cancelled
    ASSERT_EQ(f.dialogs.calls.size(), 2u);
    // A reference into the recorded calls, so it is read before the next dialog adds to them.
    const auto& ask = f.dialogs.calls[1];
    EXPECT_EQ(ask.kind, "save");
    EXPECT_EQ(ask.title, "Layout speichern");
    EXPECT_EQ(ask.default_suffix, "vellora");
    EXPECT_EQ(ask.text, "");
    EXPECT_EQ(ask.filters,
              (std::vector<FileFilter>{{"Vellora Layout", "*.vellora"}, {"JSON", "*.json"}, {"Alle Dateien", "*.*"}}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    const auto path = dir / "a.vellora";
    f.dialogs.file_names.push_back(path.string());
    f.files.save_layout();
    EXPECT_EQ(f.dialogs.calls.size(), 3u);  // no message on success
    const Document back = load_layout_file(path.string());
    // Objects and their order are separate members of the document, so the round trip has to be
    // compared for both.
    EXPECT_EQ(back.objects, f.editor.document().objects);
    EXPECT_EQ(back.object_order, f.editor.document().object_order);
}

// The record names its picture by path, and saving needs the picture's content. The save dialog
// therefore comes first and the error second, and the target file must still hold its old text.
TEST(SaveLayout, UnreadablePictureLeavesTheExistingFile) {
    test::TempDir dir;
    const auto pic = dir / "pic.png";
    write_png(pic, Image(4, 4, PixelFormat::RGB, OPAQUE_BLACK));
    const auto path = dir / "a.vellora";
    test::write_text_file(path, "alt");
    EditorFixture f;
    f.add(make_image_record(pic.string(), 4, 4));
    // The picture exists while it is added and is gone before the save, so the save is the step
    // that fails.
    std::filesystem::remove(pic);
    f.dialogs.file_names.push_back(path.string());
    f.files.save_layout();
    ASSERT_EQ(f.dialogs.calls.size(), 2u);
    EXPECT_EQ(f.dialogs.calls[1].title, "Fehler");
    // rfind with position 0 tests for a prefix: it gives 0 if the text starts so and npos
    // otherwise. The reason after the colon is left open. The load and export tests check their
    // messages the same way.
    EXPECT_EQ(f.dialogs.calls[1].text.rfind("Layout konnte nicht gespeichert werden: ", 0), 0u);
    EXPECT_EQ(test::read_text_file(path), "alt");
}

// Three rounds on one editor: the question refused, the question accepted but the file dialog
// cancelled, and both answered. They add one, two and two dialogs, hence the counts 1, 3 and 5; a
// message after the successful load would make six.
TEST(LoadLayout, QuestionDialogReplacementPanelAndRefresh) {
    test::TempDir dir;
    const auto path = dir / "l.vellora";
    {
        Document d;
        d.add(make_rect_record());
        d.add(make_barcode_record());  // front-most: selected after the load
        save_layout_file(d, path.string());
    }
    EditorFixture f;
    // add returns a reference to the record in the document; the id is copied into a string of its
    // own, so it does not depend on the document staying as it is.
    const std::string old = f.add(rect_at(0, 0, 5, 5))["id"];

    f.files.load_layout();  // answered no
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    EXPECT_EQ(f.dialogs.calls[0].kind, "question");
    EXPECT_EQ(f.dialogs.calls[0].title, "Laden");
    EXPECT_EQ(f.dialogs.calls[0].text, "Aktuelles Layout durch geladenes Layout ersetzen?");
    EXPECT_EQ(f.selected(), old);

    // One answer is queued per round; without one the question counts as refused, as in the round
    // above.
    f.dialogs.answers.push_back(true);
    f.files.load_layout();  // yes, then cancelled
    ASSERT_EQ(f.dialogs.calls.size(), 3u);
    EXPECT_EQ(f.dialogs.calls[2].kind, "open");
    EXPECT_EQ(f.dialogs.calls[2].title, "Layout laden");
    EXPECT_EQ(f.dialogs.calls[2].filters,
              (std::vector<FileFilter>{{"Vellora Layout", "*.vellora;*.json"}, {"Alle Dateien", "*.*"}}));
    EXPECT_EQ(f.selected(), old);
    // Neither the refusal nor the cancelled dialog may touch the view, and adding the rectangle
    // has left no call there either.
    EXPECT_TRUE(f.view.calls.empty());

    f.dialogs.answers.push_back(true);
    f.dialogs.file_names.push_back(path.string());
    f.files.load_layout();
    EXPECT_EQ(f.dialogs.calls.size(), 5u);
    ASSERT_EQ(f.editor.document().objects.size(), 2u);
    EXPECT_EQ(f.editor.selected_record()->at("type"), "barcode");
    // take hands over the recorded view calls and empties the list. The order matters: the panel
    // for the selected kind is shown before it is filled, and the repaint comes last.
    EXPECT_EQ(f.view.take(), (Calls{"show barcode", "fill barcode", "repaint"}));
    // A box for both objects shows that the load also composed the new layout, not just replaced
    // the document.
    EXPECT_EQ(f.editor.rendered_bboxes().size(), 2u);
}

TEST(LoadLayout, FailuresKeepTheCurrentLayout) {
    test::TempDir dir;
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file at all
    };
    // The cases fail at successive stages: reading the file, parsing it, its top-level shape, the
    // Base64 text and the picture itself. The text in the fourth has five characters, while padded
    // Base64 comes in groups of four.
    const Case cases[] = {
        {"missing file", nullptr},
        {"not JSON", "{ kaputt"},
        {"top level not an object", "[1, 2]"},
        {"broken Base64", R"({"objects": [{"id": "a", "type": "image", "image_src": "QUJD="}]})"},
        // Decodes as Base64 but is no picture: refused before it replaces anything.
        {"picture that does not decode", R"({"objects": [{"id": "a", "type": "image", "image_src": "aGFsbG8="}]})"}};
    for (const Case& c : cases) {
        EditorFixture f;
        // A copy, not a reference, so the comparison after the failed load is against the record
        // as it was before.
        const Record kept = f.add(rect_at(3, 4, 5, 6));
        const auto path = dir / "bad.vellora";
        // The cases share one directory, so a file left by the case before would spoil the one
        // that wants none. Removing a file that does not exist is no error for
        // std::filesystem::remove.
        std::filesystem::remove(path);
        if (c.content) test::write_text_file(path, c.content);
        f.files.load_layout_from(path.string());
        ASSERT_EQ(f.dialogs.calls.size(), 1u) << c.what;
        EXPECT_EQ(f.dialogs.calls[0].title, "Fehler");
        EXPECT_EQ(f.dialogs.calls[0].text.rfind("Layout konnte nicht geladen werden: ", 0), 0u) << c.what;
        ASSERT_EQ(f.editor.document().objects.size(), 1u) << c.what;
        EXPECT_EQ(f.editor.document().objects[0], kept) << c.what;
        EXPECT_TRUE(f.view.calls.empty()) << c.what;
    }
}

// Both contents are valid layouts, so nothing is reported. An empty object gives no selection; an
// object of unknown type is kept and selected, but has no panel, so the view is cleared in both
// cases. load_layout_from itself asks no question, although a rectangle is being replaced.
TEST(LoadLayout, EmptyFileAndAnUnknownKindClearTheEditor) {
    test::TempDir dir;
    const std::pair<const char*, const char*> files[] = {
        {"{}", ""}, {R"({"objects": [{"id": "ab", "type": "sticker", "text": "x"}]})", "ab"}};
    for (const auto& [content, selected] : files) {
        EditorFixture f;
        f.add(rect_at(0, 0, 5, 5));
        const auto path = dir / "x.vellora";
        test::write_text_file(path, content);
        f.files.load_layout_from(path.string());
        EXPECT_TRUE(f.dialogs.calls.empty());
        EXPECT_EQ(f.selected(), selected);
        EXPECT_EQ(f.view.take(), (Calls{"clear", "repaint"}));
    }
}

TEST(ExportImage, ComposesFirstThenAsksAndWritesPng) {
    test::TempDir dir;
    EditorFixture f;
    f.add(rect_at(0, 0, 10, 10));
    const auto path = dir / "bild.jpg";  // PNG content whatever the name says
    f.dialogs.file_names.push_back(path.string());
    f.files.export_image();
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    const auto& ask = f.dialogs.calls[0];
    EXPECT_EQ(ask.kind, "save");
    EXPECT_EQ(ask.title, "Bild exportieren");
    EXPECT_EQ(ask.default_suffix, "png");
    // For the export the dialog's text carries a suggested file name; for saving a layout that has
    // no file yet it is empty.
    EXPECT_EQ(ask.text, "tag-export.png");
    EXPECT_EQ(ask.filters, (std::vector<FileFilter>{{"PNG", "*.png"}, {"Alle Dateien", "*.*"}}));
    const Image written = decode_image_file(path.string());
    EXPECT_EQ(written.width(), DISPLAY_W);
    EXPECT_EQ(written.height(), DISPLAY_H);
    EXPECT_EQ(written.format(), PixelFormat::RGB);
    // The file is written as RGB whatever format composing yields, so the composed picture is
    // converted before the two are compared.
    EXPECT_EQ(written, to_rgb(build_current_image(f.editor.document())));

    // A renderer's error comes before any dialog.
    const auto pic = dir / "weg.png";
    write_png(pic, Image(4, 4, PixelFormat::RGB, OPAQUE_BLACK));
    f.add(make_image_record(pic.string(), 4, 4));
    std::filesystem::remove(pic);
    // Clearing makes the next count cover the second export alone. It also ends the use of ask,
    // which refers into this list.
    f.dialogs.calls.clear();
    f.files.export_image();
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    // The one recorded call is the error. If the file were asked for before composing, a save
    // dialog would stand here first.
    EXPECT_EQ(f.dialogs.calls[0].kind, "error");
    EXPECT_EQ(f.dialogs.calls[0].text.rfind("Export Fehler: ", 0), 0u);
}

// --- readers and send ------------------------------------------------------------------------------

TEST(Readers, StartUpAndPollTitleRule) {
    // The title is set by the periodic poll alone, and just when the list differs from the last
    // one. The steps run on one fixture, each building on the list and the chosen text left by the
    // step before.
    EditorFixture f;
    f.transport->readers = {"Reader A", "Reader B"};
    f.sender.refresh_readers_at_start();
    EXPECT_EQ(f.readers.values, (std::vector<std::string>{"Reader A", "Reader B"}));
    EXPECT_EQ(f.readers.text, "Reader A");
    EXPECT_TRUE(f.view.calls.empty());  // the start-up refresh sets no title

    f.sender.refresh_readers_periodic();  // unchanged: no title
    EXPECT_TRUE(f.view.calls.empty());
    // Writing the field directly stands for the user's choice. The poll compares the lists, not
    // the chosen text, so no title follows.
    f.readers.text = "Reader B";  // chosen by hand: still no title
    f.sender.refresh_readers_periodic();
    EXPECT_TRUE(f.view.calls.empty());

    f.transport->readers = {"Reader B", "Reader A"};  // another order counts as a change
    f.sender.refresh_readers_periodic();
    EXPECT_EQ(f.view.take(), Calls{"title Vellora by korvel.example - Reader B"});

    // A failing query is not the same as an empty list: the chosen reader stays and no title is
    // set. Further down the query works again and returns no readers, which is a change, so the
    // text is emptied and the title loses its reader part.
    f.transport->list_code = 0x8010001D;  // service gone: swallowed, nothing changes
    EXPECT_NO_THROW(f.sender.refresh_readers_periodic());
    EXPECT_NO_THROW(f.sender.refresh_readers_at_start());
    EXPECT_TRUE(f.view.calls.empty());
    EXPECT_EQ(f.readers.text, "Reader B");

    f.transport->list_code = PCSC_OK;
    f.transport->readers = {};
    f.sender.refresh_readers_periodic();
    EXPECT_EQ(f.view.take(), Calls{"title Vellora by korvel.example"});
    EXPECT_EQ(f.readers.text, "");
}

TEST(Send, TransfersWithItsWaitsProgressAndRefresh) {
    EditorFixture f;
    f.add(rect_at(10, 10, 100, 50));
    std::vector<std::pair<int, int>> progress;
    f.sender.refresh_readers_at_start();
    // Drops what the reader refresh recorded, so the waits and exchanges below belong to the send
    // alone.
    f.events.clear();
    f.sender.send_inkbridge_ui([&](int sent, int total) { progress.emplace_back(sent, total); });

    EXPECT_TRUE(f.dialogs.calls.empty());  // a successful send says nothing
    // The waits in order: three around connecting and the header, one of 0.025 for each of the 74
    // data frames, and a last one of 1.0. Comparing doubles for equality works here because the
    // values are literals handed through, not results of arithmetic.
    std::vector<double> expect_sleeps{0.35, 0.25, 0.2};
    for (int i = 0; i < 74; ++i) expect_sleeps.push_back(0.025);
    expect_sleeps.push_back(1.0);
    EXPECT_EQ(f.sleeps(), expect_sleeps);

    std::vector<Bytes> apdus;
    for (const auto& e : f.events)
        if (e.what == "transmit") apdus.push_back(e.apdu);
    // GET DATA for the UID before the header.
    ASSERT_EQ(apdus.size(), 76u);
    EXPECT_EQ(apdus[0], test::FakeTransport::GET_UID);
    // The data frames carry the bitmap of the composed picture.
    const Bytes bitmap = image_to_display_bitmap(build_current_image(f.editor.document()));
    Bytes carried;
    for (std::size_t i = 2; i < apdus.size(); ++i) {
        // The fifth byte is the length of what follows: 0x43 is 67. Three of these bytes precede
        // the picture data, which leaves 64 from offset 8 on, and 74 frames of 64 bytes carry 4736
        // bytes of bitmap.
        ASSERT_EQ(Bytes(apdus[i].begin(), apdus[i].begin() + 5), (Bytes{0xFF, 0x00, 0x00, 0x00, 0x43}));
        carried.insert(carried.end(), apdus[i].begin() + 8, apdus[i].end());
    }
    EXPECT_EQ(carried, bitmap);

    // Progress counts data frames only, from 1 to 74; GET DATA and the header are not reported.
    ASSERT_EQ(progress.size(), 74u);
    EXPECT_EQ(progress.front(), (std::pair<int, int>{1, 74}));
    EXPECT_EQ(progress.back(), (std::pair<int, int>{74, 74}));
    EXPECT_EQ(f.view.calls.back(), "repaint");  // the preview is refreshed after the transfer
    // No handle left open and no reader connected: the send gives its connection back when it is
    // done.
    EXPECT_EQ(f.transport->open_handles, 0);
    EXPECT_FALSE(f.sender.reader_connected());
}

// Three stages of failure, each on its own fixture: no reader, no connection, and a transfer that
// breaks off. In each the user sees exactly one dialog, and the reader list is not refreshed
// beforehand, so the send looks for its reader itself.
TEST(Send, FailuresShowTheErrorTextAlone) {
    {
        EditorFixture f;
        f.transport->readers = {};
        f.sender.send_inkbridge_ui();
        ASSERT_EQ(f.dialogs.calls.size(), 1u);
        EXPECT_EQ(f.dialogs.calls[0].title, "Fehler");
        EXPECT_EQ(f.dialogs.calls[0].text, "Kein Reader gefunden");
        EXPECT_TRUE(f.sleeps().empty());  // no connection attempt, no wait
    }
    {
        EditorFixture f;
        // One code for each of the three connection attempts. Each attempt waits 0.35 before and
        // 0.5 after its failure, the last one included, which gives the six waits below.
        for (int i = 0; i < 3; ++i) f.transport->connect_codes.push_back(0x8010000C);  // no card
        f.sender.send_inkbridge_ui();
        ASSERT_EQ(f.dialogs.calls.size(), 1u);
        EXPECT_EQ(f.dialogs.calls[0].text, "Nicht verbunden: " + pcsc_error_text(0x8010000C));
        EXPECT_EQ(f.sleeps(), (std::vector<double>{0.35, 0.5, 0.35, 0.5, 0.35, 0.5}));
        EXPECT_EQ(f.transport->open_handles, 0);
    }
    {
        // The tag goes away after a few frames: the frames sent are not repeated.
        EditorFixture f;
        // Counts all exchanges, GET DATA and header included. Five succeed, so the sixth, the
        // fourth data frame, is the one that fails; a count of 6 at the end proves that nothing
        // was sent again.
        int frames = 0;
        f.transport->on_transmit = [&](const Bytes&, Bytes& response) -> PcscCode {
            if (++frames > 5) return 0x80100069;  // card removed
            response = {0x90, 0x00};
            return PCSC_OK;
        };
        f.sender.send_inkbridge_ui();
        ASSERT_EQ(f.dialogs.calls.size(), 1u);
        EXPECT_EQ(f.dialogs.calls[0].text, pcsc_error_text(0x80100069));
        EXPECT_EQ(frames, 6);
        EXPECT_EQ(f.transport->open_handles, 0);
    }
}

// --- the single send's record in the tag memory ---------------------------------------------------

// The sender over a tag memory file of its own; the layout as if saved as preis.vellora.
struct RecordedSend {
    EditorFixture f;
    test::TempDir dir;
    std::string store_file = (dir / "tags.sqlite").string();
    std::vector<std::string> log;
    RecordedSend() {
        // The path is read when the sender asks for it, not when the hook is set, so a test can
        // still change store_file or the file's content after construction.
        f.sender.store_location = [this] { return parse_store_location(store_file); };
        f.sender.layout_file = [] { return std::optional<std::string>("/irgendwo/preis.vellora"); };
        f.sender.log = [this](const std::string& line) { log.push_back(line); };
        f.add(rect_at(10, 10, 100, 50));
        f.sender.refresh_readers_at_start();
    }
    // Opens the memory anew on each call, so a test sees what has really reached the file, even in
    // the middle of a send.
    std::vector<TransferRecord> records() { return TagStore::open(parse_store_location(store_file))->all_records(); }
    std::optional<TransferRecord> last() {
        return TagStore::open(parse_store_location(store_file))->last_for_tag(uid_text(test::FakeTransport::UID));
    }
};

TEST(SendRecord, BegunBeforeTheHeaderDoneAfterTheLastFrameWithLayoutTableAndRow) {
    RecordedSend s;
    // What the memory says while the tag receives its header frame (the exchange after GET DATA).
    std::optional<TransferRecord> at_header;
    int exchanges = 0;
    // Keeps a copy of the fixture's handler, because the replacement below passes its exchanges on
    // to it.
    const auto plain = s.f.transport->on_transmit;
    s.f.transport->on_transmit = [&](const Bytes& apdu, Bytes& response) {
        // Exchange 1 is GET DATA and exchange 2 the header. The memory is read before the header
        // is answered, so the record must already be there. The counter runs on through the later
        // sends, so this happens once.
        if (++exchanges == 2) at_header = s.last();
        return plain(apdu, response);
    };
    s.f.sender.send_inkbridge_ui();
    EXPECT_TRUE(s.f.dialogs.calls.empty()) << s.f.dialogs.calls.front().text;
    ASSERT_TRUE(at_header);
    EXPECT_EQ(at_header->outcome, TransferOutcome::Begun);
    const std::optional<TransferRecord> done = s.last();
    ASSERT_TRUE(done);
    // The same id before and after: the send updates the record it began instead of adding a
    // second one.
    EXPECT_EQ(done->id, at_header->id);
    EXPECT_EQ(done->outcome, TransferOutcome::Done);
    EXPECT_EQ(done->uid, "04112233445566");
    EXPECT_EQ(done->reader, "Reader A");
    EXPECT_EQ(done->layout_name, "preis.vellora");
    EXPECT_EQ(done->layout_hash, content_hash(layout_to_text(s.f.editor.document())));
    EXPECT_EQ(done->bitmap, image_to_display_bitmap(build_current_image(s.f.editor.document())));
    EXPECT_EQ(done->bitmap_hash, bitmap_hash(done->bitmap));
    // Without a table the name is empty and the row is 0. Rows of a table are recorded from 1, so
    // 0 cannot be mistaken for one.
    EXPECT_EQ(done->table_name, "");
    EXPECT_EQ(done->row, 0);
    EXPECT_EQ(s.log, (std::vector<std::string>{"Reader A: Tag 04112233445566 beschrieben"}));

    // With a table the filled row is the tag's article, under the key column a series would use.
    Record price = make_text_record(Document{});
    price["text"] = "{Preis}";
    s.f.add(price);
    const auto csv = s.dir / "artikel.csv";
    test::write_text_file(csv, "Artikel;EAN;Preis\nBrot;4000000000011;2,49\nKäse;4000000000012;3,99\n");
    ASSERT_TRUE(s.f.editor.attach_table_from(csv.string()));
    // The editor counts rows from 0, so 1 is the second data row, Käse. The record below counts
    // from 1 and says 2.
    s.f.editor.set_current_row(1);
    // Composed with the row filled in and before the send, as the expected bitmap for the record.
    const Bytes shown = image_to_display_bitmap(s.f.editor.compose_for_tag());
    s.f.sender.send_inkbridge_ui();
    EXPECT_TRUE(s.f.dialogs.calls.empty()) << s.f.dialogs.calls.front().text;
    const std::optional<TransferRecord> row = s.last();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->outcome, TransferOutcome::Done);
    EXPECT_EQ(row->table_name, "artikel.csv");
    // With no choice made the key is EAN, although Artikel is the first column of the table.
    EXPECT_EQ(row->key_column, "EAN");
    EXPECT_EQ(row->key_value, "4000000000012");
    EXPECT_EQ(row->row, 2);
    EXPECT_EQ(row->bitmap, shown);
    // The layout's hash is that of the template, not of the filled copy.
    EXPECT_EQ(row->layout_hash, content_hash(layout_to_text(s.f.editor.document())));
    // The key column chosen in the series card.
    s.f.editor.set_key_choice("Artikel");
    s.f.sender.send_inkbridge_ui();
    const std::optional<TransferRecord> chosen = s.last();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->key_column, "Artikel");
    EXPECT_EQ(chosen->key_value, "Käse");

    // A transfer that breaks off is recorded as failed, with its reason.
    int frames = 0;
    s.f.transport->on_transmit = [&](const Bytes& apdu, Bytes& response) -> PcscCode {
        // The comparison comes first, so GET DATA does not raise the counter. The header and four
        // data frames pass, and the fifth data frame fails, after the record was begun.
        if (apdu != test::FakeTransport::GET_UID && ++frames > 5) return 0x80100069;  // card removed
        return plain(apdu, response);
    };
    s.f.sender.send_inkbridge_ui();
    ASSERT_EQ(s.f.dialogs.calls.size(), 1u);
    EXPECT_EQ(s.f.dialogs.calls[0].text, pcsc_error_text(0x80100069));
    const std::optional<TransferRecord> broken = s.last();
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->outcome, TransferOutcome::Failed);
    EXPECT_EQ(broken->error, pcsc_error_text(0x80100069));
    // One record for each of the four sends: without a table, with the EAN key, with the Artikel
    // key, and the one broken off. The log has a line for the first three.
    EXPECT_EQ(s.records().size(), 4u);
    EXPECT_EQ(s.log.size(), 3u);  // a failed send has no line of its own: its error is shown
}

// A memory that cannot be opened is said before any reader is touched; the user may go without.
TEST(SendRecord, BrokenMemoryAsksBeforeAnyReaderIsTouched) {
    RecordedSend s;
    // A text file at the memory's path, so opening it as a database fails. It is written after the
    // constructor and before the first send.
    test::write_text_file(s.dir / "tags.sqlite", "Einkaufsliste\n");
    s.f.events.clear();
    s.f.sender.send_inkbridge_ui();  // "no"
    ASSERT_EQ(s.f.dialogs.calls.size(), 1u);
    EXPECT_EQ(s.f.dialogs.calls[0].kind, "question");
    EXPECT_EQ(s.f.dialogs.calls[0].title, "Senden");
    EXPECT_EQ(s.f.dialogs.calls[0].text, "„" + s.store_file +
                                             "“ ist kein Tag-Speicher von Vellora (keine SQLite-Datenbank); die Datei "
                                             "bleibt unverändert\n\nOhne Tag-Speicher senden?");
    // The refusal must end the send before any event whose name starts with connect. The events
    // were cleared above, so the refresh in the constructor cannot count.
    for (const auto& e : s.f.events) EXPECT_NE(e.what.rfind("connect", 0), 0u) << e.what;
    EXPECT_TRUE(s.log.empty());

    s.f.dialogs.answers = {true};
    s.f.sender.send_inkbridge_ui();
    // The second send asks again: the earlier refusal is not remembered, and after the yes no
    // further dialog appears.
    EXPECT_EQ(s.f.dialogs.calls.size(), 2u);  // only the question again
    int transmits = 0;
    for (const auto& e : s.f.events) transmits += e.what == "transmit";
    // The events of both sends are counted together. The refused one sent nothing, so all 76
    // belong to the second, which is a complete transfer.
    EXPECT_EQ(transmits, 76);
    EXPECT_EQ(test::read_text_file(s.dir / "tags.sqlite"), "Einkaufsliste\n");
    EXPECT_EQ(s.log, (std::vector<std::string>{"Reader A: Tag 04112233445566 beschrieben"}));
}

// A tag that refuses GET DATA is written as before; with a memory in use the user hears that it
// cannot know the tag, without one there is nothing to say.
TEST(SendRecord, TagWithoutUidIsWrittenWithANote) {
    for (const bool with_memory : {true, false}) {
        SCOPED_TRACE(with_memory ? "with memory" : "without memory");
        RecordedSend s;
        // With this value no memory is used. It takes effect although the hook is already set,
        // because the hook reads store_file at each call.
        if (!with_memory) s.store_file = "ohne";
        s.f.transport->on_transmit = [](const Bytes& apdu, Bytes& response) {
            // Only GET DATA is refused, with the status 6A81 that the note quotes; the header and
            // the data frames get the success status 9000.
            response = apdu == test::FakeTransport::GET_UID ? Bytes{0x6A, 0x81} : Bytes{0x90, 0x00};
            return PCSC_OK;
        };
        s.f.sender.send_inkbridge_ui();
        const std::string note = "Reader A: Tag ohne UID (Status 6A81), der Tag-Speicher kennt ihn nicht";
        int transmits = 0;
        for (const auto& e : s.f.events) transmits += e.what == "transmit";
        // The refused GET DATA is not repeated and does not stop the send: it is one exchange,
        // followed by the header and 74 data frames.
        EXPECT_EQ(transmits, 76);
        // The note takes the place of the usual line about the written tag, and it is logged with
        // or without a memory.
        EXPECT_EQ(s.log, std::vector<std::string>{note});
        if (with_memory) {
            ASSERT_EQ(s.f.dialogs.calls.size(), 1u);
            EXPECT_EQ(s.f.dialogs.calls[0].kind, "info");
            EXPECT_EQ(s.f.dialogs.calls[0].text, note);
            // The transfer went through, but without a UID there is no tag to file it under, so
            // the memory stays empty.
            EXPECT_TRUE(s.records().empty());
        } else {
            EXPECT_TRUE(s.f.dialogs.calls.empty());
            // The path the fixture would have used is checked, to show that a send without a
            // memory does not create one there.
            EXPECT_FALSE(std::filesystem::exists(s.dir / "tags.sqlite"));
        }
    }
}

}  // namespace
}  // namespace vellora
