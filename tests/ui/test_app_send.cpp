// One send from the window's send button through the real pcscd to the virtual tag: the tag
// receives the same bitmap as `vellora-cli bitmap` writes for the layout.
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "store/tag_store.h"
#include "support/postgres_harness.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"
#include "support/virtual_tag_harness.h"
#include "ui/app.h"

namespace vellora {
namespace {

const char* kLayout = R"({
  "format": "vellora-layout",
  "version": 1,
  "display": {"width": 296, "height": 128},
  "object_order": ["bbbbbbbb", "aaaaaaaa"],
  "objects": [
    {"id": "aaaaaaaa", "type": "rect", "x": 12, "y": 8, "width": 90, "height": 60, "rotation": 0.0,
     "fill_mode": "black", "stroke_mode": "transparent", "stroke_width": 2},
    {"id": "bbbbbbbb", "type": "text", "x": 150, "y": 70, "text": "Vellora", "font_size": 28}
  ]
})";

TEST(WindowSend, SendButtonWritesTheLayoutToTheVirtualTag) {
    test::VirtualReaderLock lock;
    const std::string problem = test::ensure_pcscd();
    ASSERT_TRUE(problem.empty()) << problem;
    test::TempDir dir;
    const auto layout = dir / "layout.vellora";
    const auto bitmap_file = dir / "layout.bin";
    test::write_text_file(layout, kLayout);
    const auto b = test::run_command(
        test::cli("bitmap " + test::shell_quote(layout.string()) + " " + test::shell_quote(bitmap_file.string())));
    ASSERT_EQ(b.exit_code, 0) << b.err;
    const std::string expected = test::read_text_file(bitmap_file);
    ASSERT_EQ(expected.size(), DISPLAY_BITMAP_BYTES);

    test::VirtualTag tag;
    ASSERT_TRUE(tag.ready()) << tag.problem();

    // The program's own PC/SC layer and waits; only the dialogs are scripted.
    ScriptedDialogs dialogs;
    AppOptions options;
    options.icon_dir = QString(VELLORA_SOURCE_DIR) + "/Icons";
    options.dialogs = &dialogs;
    App app(options);
    app.show();
    app.files().load_layout_from(layout.string());
    ASSERT_TRUE(dialogs.calls.empty()) << dialogs.calls.front().text;
    ASSERT_EQ(app.core().document().objects.size(), 2u);
    ASSERT_GE(app.reader_combo().findText(test::VIRTUAL_READER), 0);

    QTest::mouseClick(app.findChild<QPushButton*>("btn_send_top"), Qt::LeftButton);
    // The real waits, on the send's own thread (3.65 s).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.sending(); }, 60000));
    EXPECT_TRUE(dialogs.calls.empty()) << dialogs.calls.front().text;
    EXPECT_EQ(app.send_progress()->value(), 74);
    EXPECT_FALSE(app.sending());

    const test::TagRecord rec = tag.stop();
    EXPECT_EQ(rec.header, "inkbridge&M=1&H=128&W=296&S=1&C=1");
    EXPECT_EQ(std::string(rec.bitmap.begin(), rec.bitmap.end()), expected);
    // The send leaves no connection open.
    EXPECT_FALSE(app.sender().reader_connected());
}

// --- the single send remembered in the tag memory --------------------------------------------------

const char* kShelfLayout = R"({"format": "vellora-layout", "version": 1,
  "object_order": ["0000c0de", "0000beef"], "objects": [
  {"id": "0000c0de", "type": "text", "text": "{Artikel}", "x": 5, "y": 10, "font_size": 30},
  {"id": "0000beef", "type": "text", "text": "{Preis}", "x": 5, "y": 70, "font_size": 40}]})";

std::string shelf_table(const std::string& cheese_price) {
    return "Artikel;EAN;Preis\nBrot;4000000000011;2,49 €\nKäse;4000000000012;" + cheese_price +
           "\nMilch;4000000000013;1,19 €\n";
}

enum class Backend { Sqlite, Postgres };

// The window with a shelf layout and its table, the user's tag memory setting pointing at a store
// of the test's own.
class WindowSendMemory : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        const std::string problem = test::ensure_pcscd();
        ASSERT_TRUE(problem.empty()) << problem;
        test::write_text_file(dir / "regal.vellora", kShelfLayout);
        test::write_text_file(dir / "artikel.csv", shelf_table("3,99 €"));
        if (GetParam() == Backend::Sqlite) {
            store = (dir / "tags.sqlite").string();
        } else {
            ASSERT_EQ(test::ensure_postgres(), "");
            store = test::fresh_postgres_database();
            ASSERT_NE(store, "");
        }
        save_store_setting(store);
        options.icon_dir = QString(VELLORA_SOURCE_DIR) + "/Icons";
        options.dialogs = &dialogs;
    }
    void TearDown() override { save_store_setting(""); }
    std::string path(const std::string& name) const { return test::shell_quote((dir / name).string()); }
    test::RunResult cli(const std::string& args) const {
        return test::run_command(test::cli(args + " --store " + test::shell_quote(store)));
    }
    // Sends the layout with the table's second row from the window's button.
    void send_second_row(App& app) {
        app.files().load_layout_from((dir / "regal.vellora").string());
        ASSERT_TRUE(app.core().attach_table_from((dir / "artikel.csv").string()));
        app.core().set_current_row(1);
        ASSERT_TRUE(dialogs.calls.empty()) << dialogs.calls.front().text;
        QTest::mouseClick(app.findChild<QPushButton*>("btn_send_top"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.sending(); }, 60000));
    }

    test::VirtualReaderLock lock;
    test::TempDir dir;
    std::string store;
    ScriptedDialogs dialogs;
    AppOptions options;
};

// The window's send of a filled row is remembered with its row's key: `tags` lists it, and a price
// change in the table makes it outdated.
TEST_P(WindowSendMemory, SendOfARowIsListedAndBecomesOutdated) {
    test::VirtualTag tag;
    ASSERT_TRUE(tag.ready()) << tag.problem();
    App app(options);
    app.show();
    send_second_row(app);
    EXPECT_TRUE(dialogs.calls.empty()) << dialogs.calls.front().text;
    EXPECT_EQ(tag.stop().bitmap.size(), DISPLAY_BITMAP_BYTES);
    EXPECT_EQ(app.sender().last_sent().uid, "04564C00000001");

    const auto listed = cli("tags");
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("\r\n04564C00000001;4000000000012;regal.vellora;"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(";fertig\r\n"), std::string::npos) << listed.out;
    const auto same = cli("tags --outdated " + path("regal.vellora") + " --data " + path("artikel.csv"));
    EXPECT_EQ(same.exit_code, 0) << same.out << same.err;

    test::write_text_file(dir / "neu.csv", shelf_table("4,49 €"));
    const auto changed = cli("tags --outdated " + path("regal.vellora") + " --data " + path("neu.csv"));
    EXPECT_EQ(changed.exit_code, 4) << changed.err;
    EXPECT_EQ(changed.out, "UID;Schlüssel;Zeile;Artikel;Zustand\r\n04564C00000001;4000000000012;2;Käse;veraltet\r\n");
}

// A memory that does not work is said before the tag is touched: "no" leaves the tag as it was,
// "Ohne Tag-Speicher senden" writes it.
TEST_P(WindowSendMemory, BrokenMemoryAsksBeforeTheTagIsTouched) {
    const std::string broken = GetParam() == Backend::Sqlite ? (dir / "notizen.txt").string()
                                                             : "postgresql://vellora@127.0.0.1:1/vellora_test";
    if (GetParam() == Backend::Sqlite) test::write_text_file(broken, "Einkaufsliste\n");
    save_store_setting(broken);
    test::VirtualTag tag;
    ASSERT_TRUE(tag.ready()) << tag.problem();
    App app(options);
    app.show();
    send_second_row(app);  // "no"
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "question");
    EXPECT_NE(dialogs.calls[0].text.find(broken), std::string::npos) << dialogs.calls[0].text;
    EXPECT_NE(dialogs.calls[0].text.find("\n\nOhne Tag-Speicher senden?"), std::string::npos);

    dialogs.answers = {true};
    QTest::mouseClick(app.findChild<QPushButton*>("btn_send_top"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.sending(); }, 60000));
    EXPECT_EQ(dialogs.calls.size(), 2u) << dialogs.calls.back().text;
    const test::TagRecord rec = tag.stop();
    // Only the second send reached the tag: GET DATA, the header and 74 data frames.
    EXPECT_EQ(rec.apdus.size(), 76u);
    EXPECT_EQ(rec.bitmap.size(), DISPLAY_BITMAP_BYTES);
    if (GetParam() == Backend::Sqlite) {
        EXPECT_EQ(test::read_text_file(broken), "Einkaufsliste\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, WindowSendMemory, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

}  // namespace
}  // namespace vellora
