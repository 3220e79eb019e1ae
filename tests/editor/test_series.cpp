// A table attached to the layout in the editor core: rows, the filled preview, PNG export and
// single send of the current row, the hints of a row, drags over filled objects, and
// "Alle exportieren…", against real table files and the scripted PC/SC transport.
#include <filesystem>

#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "file/layout_file.h"
#include "support/test_support.h"
#include "tag/bitmap.h"

namespace vellora {
namespace {

using test::EditorFixture;

// Three rows; the third has a name far wider than the display and an EAN with too few digits.
const char* const CSV =
    "Artikel;Preis;EAN\n"
    "Äpfel;2,49 €;400638133393\n"
    "Brot;1,89 €;401234567890\n"
    "Ein Artikel mit einem Namen, der auf keinem Etikett Platz findet;9,99 €;4001\n";

Record text_at(const std::string& text, int x, int y) {
    Record r = make_text_record(Document{});
    r["text"] = text;
    r["x"] = x;
    r["y"] = y;
    return r;
}

Record ean_at(const std::string& content, int x, int y) {
    Record r = make_barcode_record();
    r["barcode_type"] = "ean13";
    r["content"] = content;
    r["x"] = x;
    r["y"] = y;
    return r;
}

struct SeriesFixture : EditorFixture {
    test::TempDir dir;
    std::filesystem::path csv = dir / "artikel.csv";
    SeriesFixture() {
        test::write_text_file(csv, CSV);
        add(ean_at("{EAN}", 4, 60));
        add(text_at("{Preis}", 200, 10));
        add(text_at("{Artikel}", 4, 4));  // selected
    }
    // The layout as a user would have typed row `row` by hand.
    Document by_hand(int row) const {
        static const char* const names[] = {"Äpfel", "Brot",
                                            "Ein Artikel mit einem Namen, der auf keinem Etikett Platz findet"};
        static const char* const prices[] = {"2,49 €", "1,89 €", "9,99 €"};
        static const char* const eans[] = {"400638133393", "401234567890", "4001"};
        Document d = editor.document();
        for (Record& r : d.objects) {
            const std::string t = read_text(r, "text", read_text(r, "content", ""));
            if (t == "{Artikel}") r["text"] = names[row];
            if (t == "{Preis}") r["text"] = prices[row];
            if (t == "{EAN}") r["content"] = eans[row];
        }
        return d;
    }
    Image preview_of(const Document& d) const {
        return resize(to_rgb(build_current_image(d)), PREVIEW_W, PREVIEW_H, Resample::Bicubic);
    }
    void attach() {
        ASSERT_TRUE(editor.attach_table_from(csv.string())) << (dialogs.calls.empty() ? "" : dialogs.calls.back().text);
    }
};

TEST(Series, RowsFillThePreviewWhileTheDocumentKeepsTheTemplate) {
    SeriesFixture f;
    const Document templ = f.editor.document();
    const auto steps = f.editor.history().serial();
    const bool unsaved = f.editor.has_unsaved_changes();
    f.attach();
    ASSERT_NE(f.editor.table(), nullptr);
    EXPECT_EQ(f.editor.current_row(), 0u);
    EXPECT_TRUE(f.editor.preview_image() == f.preview_of(f.by_hand(0)));

    // Row moves: clamped at both ends; the jump entry takes row numbers from 1 and nothing else.
    struct Move {
        std::function<void()> act;
        std::size_t row;
    };
    const std::vector<Move> moves{
        {[&] { f.editor.previous_row(); }, 0},     {[&] { f.editor.next_row(); }, 1},
        {[&] { f.editor.next_row(); }, 2},         {[&] { f.editor.next_row(); }, 2},
        {[&] { f.editor.jump_to_row(" 1 "); }, 0}, {[&] { f.editor.jump_to_row("0"); }, 0},
        {[&] { f.editor.jump_to_row("4"); }, 0},   {[&] { f.editor.jump_to_row("2,5"); }, 0},
        {[&] { f.editor.jump_to_row("-1"); }, 0},  {[&] { f.editor.jump_to_row(""); }, 0},
        {[&] { f.editor.jump_to_row("2"); }, 1},   {[&] { f.editor.set_current_row(99); }, 2},
    };
    for (std::size_t i = 0; i < moves.size(); ++i) {
        moves[i].act();
        EXPECT_EQ(f.editor.current_row(), moves[i].row) << "move " << i;
    }
    EXPECT_TRUE(f.editor.preview_image() == f.preview_of(f.by_hand(2)));

    // None of it is a change of the layout: no step, nothing to save, the panels' record unchanged.
    EXPECT_EQ(f.editor.document().objects, templ.objects);
    EXPECT_EQ(f.editor.history().serial(), steps);
    EXPECT_EQ(f.editor.has_unsaved_changes(), unsaved);
    EXPECT_EQ(read_text(*f.editor.selected_record(), "text", ""), "{Artikel}");

    // Saving writes the template: the same bytes as the layout saved without a table.
    const auto with_table = f.dir / "with.vellora", without = f.dir / "without.vellora";
    f.dialogs.file_names.push_back(with_table.string());
    ASSERT_TRUE(f.files.save_layout());
    f.editor.close_table();
    EXPECT_EQ(f.editor.table(), nullptr);
    f.dialogs.file_names.push_back(without.string());
    ASSERT_TRUE(f.files.save_layout());
    EXPECT_EQ(test::read_text_file(with_table), test::read_text_file(without));

    // Closed: the braces show again, as they are typed.
    EXPECT_TRUE(f.editor.preview_image() == f.preview_of(templ));
    f.editor.next_row();  // nothing without a table
    EXPECT_EQ(f.editor.current_row(), 0u);
}

// Only the records that use fields take the row: the others, before and after one that does, are
// drawn as they stand, in the preview and for the tag.
TEST(Series, OnlyRecordsWithFieldsTakeTheRow) {
    struct Case {
        std::vector<std::string> typed, drawn;
    };
    const std::vector<Case> cases{
        {{"Preis:", "{Artikel}", "Stück"}, {"Preis:", "Äpfel", "Stück"}},
        {{"Preis:", "Brot"}, {"Preis:", "Brot"}},  // nothing filled at all
    };
    for (const Case& c : cases) {
        EditorFixture f;
        test::TempDir dir;
        test::write_text_file(dir / "artikel.csv", CSV);
        for (std::size_t i = 0; i < c.typed.size(); ++i) f.add(text_at(c.typed[i], 4, 4 + 30 * static_cast<int>(i)));
        ASSERT_TRUE(f.editor.attach_table_from((dir / "artikel.csv").string()));
        Document drawn = f.editor.document();
        for (std::size_t i = 0; i < c.drawn.size(); ++i) drawn.objects[i]["text"] = c.drawn[i];
        const Image tag = build_current_image(drawn);
        EXPECT_TRUE(f.editor.preview_image() == resize(to_rgb(tag), PREVIEW_W, PREVIEW_H, Resample::Bicubic))
            << c.typed[1];
        EXPECT_TRUE(f.editor.compose_for_tag() == tag) << c.typed[1];
    }
}

TEST(Series, BadTablesShowTheirErrorAndChangeNothing) {
    SeriesFixture f;
    f.attach();
    f.editor.next_row();
    const Image before = f.editor.preview_image();

    const auto lacks = f.dir / "lacks.csv";
    test::write_text_file(lacks, "Artikel;Preis\nÄpfel;2,49 €\n");
    const auto empty = f.dir / "empty.csv";
    test::write_text_file(empty, "");
    const auto missing = f.dir / "gibt-es-nicht.csv";
    struct Case {
        std::filesystem::path path;
        std::string expected;  // the start of the message
        std::string names;     // further text it holds
    } cases[] = {
        {lacks, "Tabelle konnte nicht geladen werden: Das Feld {EAN} gibt es in der Tabelle nicht.", "Preis"},
        {empty, "Tabelle konnte nicht geladen werden: ", ""},
        {missing, "Tabelle konnte nicht geladen werden: ", ""},
    };
    for (const Case& c : cases) {
        f.dialogs.calls.clear();
        f.dialogs.file_names.push_back(c.path.string());
        f.editor.load_table();
        ASSERT_EQ(f.dialogs.calls.size(), 2u) << c.path;
        EXPECT_EQ(f.dialogs.calls[1].title, "Fehler");
        EXPECT_EQ(f.dialogs.calls[1].text.rfind(c.expected, 0), 0u) << f.dialogs.calls[1].text;
        EXPECT_NE(f.dialogs.calls[1].text.find(c.names), std::string::npos) << f.dialogs.calls[1].text;
        // The table before, at its row, still stands.
        ASSERT_NE(f.editor.table(), nullptr);
        EXPECT_EQ(f.editor.table()->source, f.csv.string());
        EXPECT_EQ(f.editor.current_row(), 1u);
        EXPECT_TRUE(f.editor.preview_image() == before);
    }

    // The dialog: its title and the three kinds of table.
    const auto& open = f.dialogs.calls[0];
    EXPECT_EQ(open.kind, "open");
    EXPECT_EQ(open.title, "Tabelle laden");
    std::string patterns;
    for (const FileFilter& filter : open.filters) patterns += filter.patterns + ";";
    for (const char* p : {"*.csv", "*.xlsx", "*.ods"}) EXPECT_NE(patterns.find(p), std::string::npos) << p;
}

TEST(Series, ExportAndSendShowTheCurrentRow) {
    SeriesFixture f;
    f.attach();
    f.editor.next_row();

    const auto png = f.dir / "zeile.png";
    f.dialogs.file_names.push_back(png.string());
    f.files.export_image();
    ASSERT_EQ(f.dialogs.calls.size(), 1u);  // the save dialog only
    EXPECT_TRUE(decode_image_file(png.string()) == to_rgb(build_current_image(f.by_hand(1))));

    f.sender.send_inkbridge_ui();
    EXPECT_EQ(f.dialogs.calls.size(), 1u);  // no error
    Bytes carried;
    std::size_t frames = 0;
    for (const auto& e : f.events) {
        if (e.what != "transmit") continue;
        if (frames++ > 1) carried.insert(carried.end(), e.apdu.begin() + 8, e.apdu.end());
    }
    EXPECT_EQ(carried, image_to_display_bitmap(build_current_image(f.by_hand(1))));

    // A field the table lacks, typed after the table was attached, stops both before anything
    // is written or connected; the preview shows that text as typed.
    f.editor.select_object(f.editor.document().object_order.front());
    f.editor.sync_free_text("{Farbe}\n");
    f.events.clear();
    f.dialogs.calls.clear();
    f.sender.send_inkbridge_ui();
    f.dialogs.file_names.push_back((f.dir / "nie.png").string());
    f.files.export_image();
    ASSERT_EQ(f.dialogs.calls.size(), 2u);
    EXPECT_EQ(f.dialogs.calls[0].text.rfind("Das Feld {Farbe} gibt es in der Tabelle nicht.", 0), 0u)
        << f.dialogs.calls[0].text;
    EXPECT_EQ(f.dialogs.calls[1].text.rfind("Export Fehler: Das Feld {Farbe}", 0), 0u) << f.dialogs.calls[1].text;
    EXPECT_TRUE(f.events.empty());
    EXPECT_FALSE(std::filesystem::exists(f.dir / "nie.png"));
    EXPECT_NE(f.editor.row_hint_for(f.editor.selected_id()).find("{Farbe}"), std::string::npos);
}

TEST(Series, HintsNameWhatDoesNotFitInTheRow) {
    SeriesFixture f;
    EXPECT_TRUE(f.editor.row_hints().empty());
    f.attach();
    const std::string ean_id = read_text(f.editor.document().objects[0], "id", "");
    const std::string name_id = read_text(f.editor.document().objects[2], "id", "");
    EXPECT_TRUE(f.editor.row_hints().empty());  // row 1 fits

    f.editor.set_current_row(2);
    EXPECT_EQ(f.editor.row_hint_for(ean_id), "Barcode in dieser Zeile leer: 8 fehlend");
    EXPECT_EQ(f.editor.row_hint_for(name_id).rfind("Text in dieser Zeile breiter als das Display (", 0), 0u)
        << f.editor.row_hint_for(name_id);
    EXPECT_EQ(f.editor.row_hints().size(), 2u);

    f.editor.close_table();
    EXPECT_TRUE(f.editor.row_hints().empty());
}

TEST(Series, DragsFollowTheFilledObjectAndWriteOnlyTheTemplate) {
    SeriesFixture f;
    f.attach();
    f.editor.set_current_row(1);  // "Brot": far narrower than its template "{Artikel}"
    const Record& templ = *f.editor.selected_record();
    const std::string id = read_text(templ, "id", "");
    const Document filled = f.by_hand(1);
    const Record* shown = filled.get_object(id);
    const BBox box = f.editor.rendered_bboxes().at(id);
    const auto g = selection_geometry(f.editor.render_context(), shown, box);
    ASSERT_TRUE(g && f.editor.overlay());
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(f.editor.overlay()->corners[i].x, g->corners_preview[i].x, 1e-9);
        EXPECT_NEAR(f.editor.overlay()->corners[i].y, g->corners_preview[i].y, 1e-9);
    }

    // Resize from the bottom-right handle of what is drawn: the top-left corner stays where the
    // filled text has it, and the template keeps its field.
    const PointF br = g->corners_preview[2];
    ASSERT_EQ(f.editor.get_preview_handle_hit(br.x, br.y), Handle::br);
    f.editor.on_preview_down(br.x, br.y);
    ASSERT_EQ(f.editor.drag_mode(), DragMode::resize);
    f.drag(g->corners[2].x + 30, g->corners[2].y + 15);
    f.editor.on_preview_up();
    const Record& after = *f.editor.selected_record();
    EXPECT_EQ(read_text(after, "text", ""), "{Artikel}");
    EXPECT_GT(read_int(after, "font_size", 0), read_int(templ, "font_size", 0) - 1);
    const BBox grown = f.editor.rendered_bboxes().at(id);
    EXPECT_NEAR(grown.x1, box.x1, 1);
    EXPECT_NEAR(grown.y1, box.y1, 1);

    // Rotating turns the drawn object about its own centre.
    const auto g2 = f.editor.get_selection_geometry(id);
    ASSERT_TRUE(g2);
    f.editor.on_preview_down(g2->rotate_preview.x, g2->rotate_preview.y);
    ASSERT_EQ(f.editor.drag_mode(), DragMode::rotate);
    const PointF c = g2->center;
    f.drag(c.x + 60, c.y);  // to the right of the centre: 270
    f.editor.on_preview_up();
    const BBox turned = f.editor.rendered_bboxes().at(id);
    EXPECT_NEAR((turned.x1 + turned.x2) / 2.0, c.x, 1.0);
    EXPECT_NEAR((turned.y1 + turned.y2) / 2.0, c.y, 1.0);
    EXPECT_EQ(read_text(*f.editor.selected_record(), "text", ""), "{Artikel}");

    // With another object selected too, the turned text's thin frame is that of what is drawn.
    f.editor.select_objects({id, f.editor.document().object_order.back()}, id);
    const Document drawn = f.by_hand(1);
    const auto g3 = selection_geometry(f.editor.render_context(), drawn.get_object(id), turned);
    ASSERT_TRUE(g3);
    const auto& frames = f.editor.selection_marks().frames;
    ASSERT_EQ(frames.size(), 2u);
    const auto is_drawn_frame = [&](const std::array<PointF, 4>& frame) {
        for (int i = 0; i < 4; ++i)
            if (std::abs(frame[i].x - g3->corners_preview[i].x) > 1e-9 ||
                std::abs(frame[i].y - g3->corners_preview[i].y) > 1e-9)
                return false;
        return true;
    };
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), is_drawn_frame));
}

TEST(Series, ExportAllWritesOneFilePerRowAndReportsIt) {
    SeriesFixture f;
    f.attach();
    // A folder whose name has braces: they are part of the name, no fields.
    const auto out = f.dir / "Ausgabe {neu}";
    std::filesystem::create_directories(out);
    const auto run = [](const SeriesExportJob& job) { return job.run(); };
    // The rows with errors (the third row's long name and short EAN, the empty and short EANs of
    // leer.csv) are written anyway; the summary before it is tested on its own.
    const auto export_all = [&] {
        f.dialogs.check_choices = {Dialogs::CheckChoice::all};
        f.editor.export_all_rows(run);
        std::erase_if(f.dialogs.calls, [](const ScriptedDialogs::Call& c) { return c.kind == "check"; });
    };

    // Cancelling either question writes nothing.
    export_all();
    f.dialogs.file_names.push_back(out.string());
    export_all();
    EXPECT_TRUE(std::filesystem::is_empty(out));
    ASSERT_EQ(f.dialogs.calls.size(), 3u);
    EXPECT_EQ(f.dialogs.calls[0].kind, "folder");
    EXPECT_EQ(f.dialogs.calls[2].kind, "text");
    EXPECT_EQ(f.dialogs.calls[2].text, "Dateiname je Zeile:|{Zeile}.png");  // the default pattern

    f.dialogs.calls.clear();
    f.dialogs.file_names.push_back(out.string());
    f.dialogs.texts.push_back("{Zeile}.png");
    export_all();
    ASSERT_EQ(f.dialogs.calls.size(), 3u);
    EXPECT_EQ(f.dialogs.calls[2].kind, "info");
    EXPECT_EQ(f.dialogs.calls[2].text, "3 Dateien geschrieben.");
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(decode_image_file((out / (std::to_string(row + 1) + ".png")).string()) ==
                    to_rgb(build_current_image(f.by_hand(row))))
            << row;

    // A row whose file name comes out empty is reported; the others are written.
    test::write_text_file(f.dir / "leer.csv", "Artikel;Preis;EAN;Name\nA;1;1;x\nB;2;2;\n");
    ASSERT_TRUE(f.editor.attach_table_from((f.dir / "leer.csv").string()));
    const auto out2 = f.dir / "b";
    f.dialogs.calls.clear();
    f.dialogs.file_names.push_back(out2.string());
    f.dialogs.texts.push_back("{Name}");
    export_all();
    ASSERT_EQ(f.dialogs.calls.size(), 3u);
    EXPECT_EQ(f.dialogs.calls[2].kind, "error");
    EXPECT_EQ(f.dialogs.calls[2].title, "Alle exportieren");
    EXPECT_EQ(f.dialogs.calls[2].text, "1 Datei geschrieben.\n\nNicht geschrieben:\nZeile 2: Der Dateiname ist leer.");
    EXPECT_TRUE(std::filesystem::exists(out2 / "x"));

    // An error before anything is written: two rows with one file name.
    f.dialogs.calls.clear();
    f.dialogs.file_names.push_back((f.dir / "c").string());
    f.dialogs.texts.push_back("gleich.png");
    export_all();
    ASSERT_EQ(f.dialogs.calls.size(), 3u);
    EXPECT_EQ(f.dialogs.calls[2].title, "Fehler");
    EXPECT_EQ(f.dialogs.calls[2].text.rfind("Export Fehler: Zeile 1 und Zeile 2 ergäben dieselbe Datei", 0), 0u)
        << f.dialogs.calls[2].text;
    EXPECT_FALSE(std::filesystem::exists(f.dir / "c" / "gleich.png"));
}

// The layout's own file in the export folder: saved or opened, a row may not write over it, while
// a new layout that has no file yet leaves that name free.
TEST(Series, ExportAllNeverWritesOverTheLayoutsOwnFile) {
    SeriesFixture f;
    const auto layout = f.dir / "etikett.vellora";
    test::write_text_file(f.dir / "namen.csv", "Artikel;Preis;EAN\netikett.vellora;1;1\n");
    ASSERT_TRUE(f.editor.attach_table_from((f.dir / "namen.csv").string()));
    const auto export_all = [&] {
        f.dialogs.calls.clear();
        f.dialogs.check_choices = {Dialogs::CheckChoice::all};
        f.dialogs.file_names.push_back(f.dir.path().string());
        f.dialogs.texts.push_back("{Artikel}");
        f.editor.export_all_rows([](const SeriesExportJob& job) { return job.run(); });
        std::erase_if(f.dialogs.calls, [](const ScriptedDialogs::Call& c) { return c.kind == "check"; });
        return f.dialogs.calls.empty() ? std::string() : f.dialogs.calls.back().text;
    };
    const auto kept = [&] {
        f.dialogs.file_names.push_back(layout.string());
        ASSERT_TRUE(f.files.save_layout());
        const std::string saved = test::read_text_file(layout);
        const std::string message = export_all();
        EXPECT_NE(message.find("Zeile 1 ergäbe die Datei „" + layout.string() + "“, aus der gelesen wird"),
                  std::string::npos)
            << message;
        EXPECT_EQ(test::read_text_file(layout), saved);
    };
    kept();
    f.files.load_layout_from(layout.string());
    kept();
    // "Neu": the layout has no file any more, so the name is the row's like any other.
    f.dialogs.answers.push_back(true);
    f.files.new_layout();
    f.add(text_at("{Artikel}", 4, 4));
    EXPECT_EQ(export_all(), "1 Datei geschrieben.");
    EXPECT_EQ(test::read_text_file(layout).substr(1, 3), "PNG");
}

}  // namespace
}  // namespace vellora
