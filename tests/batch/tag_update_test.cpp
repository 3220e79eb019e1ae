// The update plan of remembered tags against a table, and the key findings added to a row check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "batch/tag_update.h"
#include "common/display.h"
#include "common/error.h"
#include "support/test_support.h"

namespace vellora {
namespace {

TagStatus status(const std::string& uid, TagState state, std::size_t row, const std::string& article = {}) {
    TagStatus s;
    s.last.uid = uid;
    s.last.key_value = "K" + std::to_string(row);
    s.state = state;
    s.row = state == TagState::NotInTable ? 0 : row;
    s.article = article;
    return s;
}

// Which tag is written, and what is said of each of the others; rows no tag holds are offered.
TEST(UpdatePlan, WritesOutdatedAndUnknownTagsOfAllowedRowsAndNotesTheRest) {
    const std::vector<TagStatus> statuses = {
        status("A", TagState::Current, 1, "Äpfel"),   status("B", TagState::Outdated, 2, "Birnen"),
        status("C", TagState::Unknown, 3, "Käse"),    status("D", TagState::Outdated, 4, "Brot"),
        status("E", TagState::Outdated, 2, "Birnen"),  // a second facing of row 2
        status("F", TagState::NotInTable, 9),
    };
    const std::vector<std::size_t> allowed{1, 2, 3, 5, 6};  // row 4 held back
    const struct {
        bool write_current;
        std::function<std::string(std::size_t)> held_back;
        std::vector<std::size_t> rows;
        std::vector<std::string> uids, articles;
        std::string note_of_a, note_of_d;
    } cases[] = {
        {false,
         {},
         {2, 3, 2},
         {"B", "C", "E"},
         {"Birnen", "Käse (Inhalt unbekannt)", "Birnen"},
         "aktuell",
         "Zeile 4 hat Fehler"},
        {true,
         [](std::size_t row) { return "Zeile " + std::to_string(row) + " ist nicht gewählt"; },
         {1, 2, 3, 2},
         {"A", "B", "C", "E"},
         {"Äpfel", "Birnen", "Käse (Inhalt unbekannt)", "Birnen"},
         UNKNOWN_TAG_NOTE,
         "Zeile 4 ist nicht gewählt"},
    };
    for (const auto& c : cases) {
        const UpdatePlan plan = plan_update(statuses, allowed, c.write_current, c.held_back);
        EXPECT_EQ(plan.rows, c.rows) << c.write_current;
        EXPECT_EQ(plan.row_uids, c.uids);
        EXPECT_EQ(plan.outdated_articles(), c.articles);
        const auto note = plan.untargeted();
        EXPECT_EQ(note("A"), c.note_of_a);
        EXPECT_EQ(note("D"), c.note_of_d);
        EXPECT_EQ(note("F"), "nicht mehr in der Tabelle (Schlüssel „K9“)");
        EXPECT_EQ(note("Z"), UNKNOWN_TAG_NOTE);
        EXPECT_EQ(plan.untagged, (std::vector<std::size_t>{5, 6}));
    }
}

// Key findings join the check at their rows; a row is counted once however many errors it has,
// and rows outside the check are left out.
TEST(UpdatePlan, KeyFindingsJoinTheCheckAtTheirRows) {
    SeriesCheck check;
    check.rows = {3, 1, 2};
    check.findings = {{3, "x", "{Preis}", FindingLevel::error, "zu lang"},
                      {2, "x", "{Preis}", FindingLevel::warning, "leer"}};
    check.rows_with_errors = 1;
    check.warnings = 1;
    const std::vector<RowFinding> keys = {{1, "", "{EAN}", FindingLevel::error, "leer"},
                                          {3, "", "{EAN}", FindingLevel::error, "doppelt"},
                                          {2, "", "{EAN}", FindingLevel::warning, "doppelt"},
                                          {7, "", "{EAN}", FindingLevel::error, "doppelt"}};
    add_findings(check, keys);
    EXPECT_EQ(check.rows_with_errors, 2u);
    EXPECT_EQ(check.warnings, 2u);
    std::vector<std::pair<std::size_t, std::string>> order;
    for (const RowFinding& f : check.findings) order.emplace_back(f.row, f.text);
    EXPECT_EQ(order, (std::vector<std::pair<std::size_t, std::string>>{
                         {3, "zu lang"}, {3, "doppelt"}, {1, "leer"}, {2, "leer"}, {2, "doppelt"}}));
    EXPECT_EQ(check.rows_without_errors(), (std::vector<std::size_t>{2}));
}

// The rows are drawn on every core; of several rows that cannot be drawn, the first one is
// reported, as on one thread, whichever thread fails first. The first waits here until a later
// one has failed (a give-up budget only, for a machine with one core), which made the later
// one's error the reported one.
TEST(TagStatuses, TheFirstRowThatCannotBeDrawnIsReported) {
    std::vector<std::vector<std::string>> cells{{"EAN"}};
    std::vector<TransferRecord> tags;
    for (int i = 1; i <= 40; ++i) {
        cells.push_back({"40" + std::to_string(i)});
        TransferRecord tag;
        tag.uid = "04" + std::to_string(i);
        tag.key_column = "EAN";
        tag.key_value = cells.back()[0];
        tag.outcome = TransferOutcome::Done;
        tags.push_back(tag);
    }
    const Table table = make_table(std::move(cells));
    std::atomic<bool> later_failed{false};
    const auto bitmap_of = [&](std::size_t row) -> Bytes {
        if (row == 3) {
            for (int i = 0; i < 200 && !later_failed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            throw Error("Zeile 3 passt nicht");
        }
        if (row == 30) {
            later_failed = true;
            throw Error("Zeile 30 passt nicht");
        }
        return Bytes(DISPLAY_BITMAP_BYTES, 0xFF);
    };
    EXPECT_EQ(test::error_of([&] { tag_statuses(tags, table, 0, bitmap_of); }), "Zeile 3 passt nicht");
}

}  // namespace
}  // namespace vellora
