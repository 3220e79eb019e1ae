// One send from the window's send button through the real pcscd to the virtual tag: the tag
// receives the same bitmap as `vellora-cli bitmap` writes for the layout.
#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vellora
