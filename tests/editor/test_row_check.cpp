// The row check in the editor: the summary before "Alle exportieren…" and before the send of a
// filled row, its three answers, the entry "Zeilen", and the hint of the current row.
#include <gtest/gtest.h>

#include <filesystem>

#include "editor_fixture.h"
#include "file/layout_file.h"
#include "support/font_env.h"
#include "support/test_support.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;
using Choice = Dialogs::CheckChoice;

const fs::path kFixtures = fs::path(VELLORA_TEST_FIXTURES) / "series";

struct CheckFixture : test::EditorFixture {
    CheckFixture() {
        for (Record& r : load_layout_file((kFixtures / "bad_rows.vellora").string()).objects) add(std::move(r));
        EXPECT_TRUE(editor.attach_table_from((kFixtures / "bad_rows.csv").string()));
        dialogs.calls.clear();
    }
    // "Alle exportieren…" into a folder of its own with the answer to the summary.
    std::vector<std::string> export_with(std::optional<Choice> choice, const std::string& folder) {
        if (choice) dialogs.check_choices.push_back(*choice);
        // What a cancelled run did not ask for is not left for this one.
        dialogs.file_names.clear();
        dialogs.texts.clear();
        dialogs.file_names.push_back((dir.path() / folder).string());
        dialogs.texts.push_back("{Zeile}.png");
        editor.export_all_rows([](const SeriesExportJob& job) { return job.run(); });
        std::vector<std::string> names;
        if (fs::exists(dir.path() / folder))
            for (const auto& e : fs::directory_iterator(dir.path() / folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    test::FontEnv fonts;
    test::TempDir dir;
};

TEST(RowCheckInEditor, SummaryBeforeExportAndItsThreeAnswers) {
    CheckFixture f;
    // Cancel: nothing is asked after it and nothing written.
    EXPECT_TRUE(f.export_with(Choice::cancel, "a").empty());
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    const ScriptedDialogs::Call& summary = f.dialogs.calls[0];
    EXPECT_EQ(summary.kind, "check");
    EXPECT_EQ(summary.title, "Alle exportieren");
    EXPECT_EQ(summary.text.rfind("3 Zeilen in Ordnung, 6 mit Fehlern, 2 Warnungen\n"
                                 "Zeile 2, {EAN}: Barcode in dieser Zeile leer: 9 fehlend\n"
                                 "Zeile 3, {EAN}: Zeichen, die EAN-13 nicht kodiert: „A“\n"
                                 "Zeile 4, {EAN}: Prüfziffer 2 falsch, richtig wäre 1\n"
                                 "Zeile 5, {EAN8}: Prüfziffer 5 falsch, richtig wäre 4\n"
                                 "Zeile 6, {Link}: QR-Inhalt ist zu lang",
                                 0),
              0u)
        << summary.text;
    EXPECT_NE(summary.text.find("\nZeile 7, {Name}: Text in dieser Zeile abgeschnitten"), std::string::npos);
    EXPECT_NE(summary.text.find("\nZeile 8, {Name}: Warnung: Feld {Name} ist in dieser Zeile leer"), std::string::npos);

    EXPECT_EQ(f.export_with(Choice::error_free, "b"), (std::vector<std::string>{"1.png", "8.png", "9.png"}));
    f.dialogs.calls.clear();
    // Anyway: every row that can be drawn; the QR code too long cannot, and is reported.
    EXPECT_EQ(f.export_with(Choice::all, "c").size(), 8u);
    ASSERT_FALSE(f.dialogs.calls.empty());
    EXPECT_NE(f.dialogs.calls.back().text.find("Zeile 6: QR-Inhalt ist zu lang"), std::string::npos);
}

TEST(RowCheckInEditor, ChosenRowsAreTheOnlyOnesCheckedAndWritten) {
    CheckFixture f;
    // Rows in order ask nothing.
    f.editor.set_row_choice("1, 8-9");
    EXPECT_EQ(f.editor.chosen_rows(), (std::vector<std::size_t>{1, 8, 9}));
    f.editor.set_row_choice("1");
    f.dialogs.calls.clear();
    EXPECT_EQ(f.export_with(std::nullopt, "a"), (std::vector<std::string>{"1.png"}));
    for (const auto& c : f.dialogs.calls) EXPECT_NE(c.kind, "check");
    // The summary names only the chosen rows; all of them with errors leave nothing to do.
    f.editor.set_row_choice("2-3");
    f.dialogs.calls.clear();
    f.dialogs.check_choices.push_back(Choice::error_free);
    EXPECT_TRUE(f.export_with(std::nullopt, "b").empty());
    ASSERT_EQ(f.dialogs.calls.size(), 2u);
    EXPECT_EQ(f.dialogs.calls[0].text.rfind("0 Zeilen in Ordnung, 2 mit Fehlern, 0 Warnungen\n", 0), 0u);
    EXPECT_EQ(f.dialogs.calls[1].kind, "info");
    EXPECT_EQ(f.dialogs.calls[1].text, "Keine Zeile ist fehlerfrei; es wurde nichts begonnen.");
    // A wrong entry is said before any question.
    f.editor.set_row_choice("1-x");
    f.dialogs.calls.clear();
    f.dialogs.file_names.clear();
    f.dialogs.texts.clear();
    f.editor.export_all_rows([](const SeriesExportJob& job) { return job.run(); });
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    EXPECT_EQ(f.dialogs.calls[0].text,
              "Zeilen: Ungültige Zeilenangabe \"1-x\": erwartet wird VON-BIS, zum Beispiel 5-20");
    // Another table starts with every row again.
    const std::uint64_t generation = f.editor.table_generation();
    ASSERT_TRUE(f.editor.attach_table_from((kFixtures / "bad_rows.csv").string()));
    EXPECT_EQ(f.editor.row_choice(), "");
    EXPECT_NE(f.editor.table_generation(), generation);
}

TEST(RowCheckInEditor, SendOfAFilledRowAsksFirstAndTheHintSaysTheSame) {
    CheckFixture f;
    f.editor.set_current_row(3);  // the wrong check digit
    // The hint under the content row is the summary's finding.
    EXPECT_EQ(f.editor.row_hint_for(std::string("00000002")), "Prüfziffer 2 falsch, richtig wäre 1");
    f.sender.send_inkbridge_ui();
    ASSERT_EQ(f.dialogs.calls.size(), 1u);
    EXPECT_EQ(f.dialogs.calls[0].kind, "check");
    EXPECT_EQ(f.dialogs.calls[0].title, "Senden");
    EXPECT_EQ(f.dialogs.calls[0].text,
              "0 Zeilen in Ordnung, 1 mit Fehlern, 0 Warnungen\nZeile 4, {EAN}: Prüfziffer 2 falsch, richtig wäre 1");
    EXPECT_TRUE(f.events.empty());  // nothing connected

    // "Nur fehlerfreie Zeilen" leaves nothing of this row; "Alle trotzdem" sends it.
    f.dialogs.check_choices.push_back(Choice::error_free);
    f.sender.send_inkbridge_ui();
    EXPECT_TRUE(f.events.empty());
    f.dialogs.check_choices.push_back(Choice::all);
    f.sender.send_inkbridge_ui();
    EXPECT_FALSE(f.events.empty());

    // A row in order sends as before, without a question; a warning shows as a hint.
    f.events.clear();
    f.dialogs.calls.clear();
    f.editor.set_current_row(7);
    EXPECT_EQ(f.editor.row_hint_for(std::string("00000001")), "Warnung: Feld {Name} ist in dieser Zeile leer");
    f.editor.set_current_row(0);
    EXPECT_TRUE(f.editor.row_hints().empty());
    f.sender.send_inkbridge_ui();
    EXPECT_TRUE(f.dialogs.calls.empty());
    EXPECT_FALSE(f.events.empty());
}

// Row 6's QR content is too long to draw. The preview still shows row 6 (its QR code as the
// template), its hint names the QR code, and editing goes on: a new object is drawn with the row.
// The tag gets the row itself, so its send, even with "Alle trotzdem", ends in the error.
TEST(RowCheckInEditor, RowThatCannotBeDrawnIsShownAndLeavesEditingAlone) {
    CheckFixture f;
    f.editor.set_current_row(4);
    const Image row5 = f.editor.preview_image();
    f.editor.set_current_row(5);
    EXPECT_NE(f.editor.preview_image(), row5);  // "Öl", not the "Milch" of the row before
    EXPECT_EQ(f.editor.row_hint_for(std::string("00000004")), "QR-Inhalt ist zu lang für einen QR-Code (2421 Bytes).");
    EXPECT_EQ(f.editor.row_hint_for(std::string("00000003")), "");  // row 5's EAN-8 finding is gone
    EXPECT_TRUE(f.editor.rendered_bboxes().count("00000004"));

    const std::size_t objects = f.editor.document().objects.size();
    f.editor.add_textfield();
    EXPECT_EQ(f.editor.document().objects.size(), objects + 1);
    EXPECT_TRUE(f.dialogs.calls.empty()) << f.dialogs.calls[0].text;
    EXPECT_TRUE(f.editor.rendered_bboxes().count(*f.editor.selected_id()));

    f.dialogs.check_choices.push_back(Choice::all);
    f.sender.send_inkbridge_ui();
    ASSERT_EQ(f.dialogs.calls.size(), 2u);
    EXPECT_EQ(f.dialogs.calls[1].kind, "error");
    EXPECT_NE(f.dialogs.calls[1].text.find("QR-Inhalt ist zu lang"), std::string::npos) << f.dialogs.calls[1].text;
    EXPECT_TRUE(f.events.empty());  // nothing connected
}

}  // namespace
}  // namespace vellora
