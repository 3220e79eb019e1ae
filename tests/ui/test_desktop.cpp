// The window as a newcomer meets it: every button names its command, the empty reader list says
// why it is empty, file dialogs start where the user last was, arrow keys place the selection,
// the rotate handle stays on the preview, and a dark desktop or a scaled screen leave the look.
#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStyle>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "common/arith.h"
#include "common/display.h"
#include "document/record.h"
#include "file/layout_file.h"
#include "support/test_support.h"
#include "ui/panels.h"
#include "ui/preview.h"

namespace vellora {
namespace {

using test::WindowFixture;
using test::WindowOptions;

QPushButton* button(App& app, const char* name) {
    auto* b = app.findChild<QPushButton*>(name);
    EXPECT_NE(b, nullptr) << name;
    return b;
}

// ---- command names -------------------------------------------------------------------------

// Walks the whole window, hidden panels included, so a button added later without a name fails.
TEST(CommandNames, EveryButtonHasATooltipThatIsAlsoItsAccessibleName) {
    WindowFixture f;
    const auto all = f.app->findChildren<QAbstractButton*>();
    ASSERT_GT(all.size(), 50);
    for (QAbstractButton* b : all) {
        EXPECT_FALSE(b->toolTip().isEmpty()) << b->objectName().toStdString() << " has no tooltip";
        EXPECT_EQ(b->accessibleName(), b->toolTip()) << b->objectName().toStdString();
    }
    // Buttons of one block run different commands, so no two of them share a name (the two
    // layer buttons that look alike in particular).
    std::map<QWidget*, std::set<QString>> names_per_block;
    for (QAbstractButton* b : all) {
        QWidget* block = b->parentWidget();
        while (block && block->objectName().isEmpty()) block = block->parentWidget();
        EXPECT_TRUE(names_per_block[block].insert(b->toolTip()).second)
            << b->toolTip().toStdString() << " twice in " << (block ? block->objectName().toStdString() : "?");
    }
}

TEST(CommandNames, BoundKeysAreNamedAsAGermanKeyboardShowsThem) {
    WindowFixture f;
    const std::pair<const char*, const char*> cases[] = {
        {"btn_duplicate_object", "Duplizieren (Strg+D)"},
        {"btn_delete_object", "Löschen (Entf)"},
        {"btn_undo", "Rückgängig (Strg+Z)"},
        {"btn_redo", "Wiederholen (Strg+Y)"},
        {"btn_layer_down_main", "Eine Ebene nach hinten"},
        {"btn_layer_back_main", "Ganz nach hinten"},
        {"btn_nudge_left_main", "1 Pixel nach links (←, Umschalt+← 10 Pixel)"},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(button(*f.app, name)->toolTip(), QString::fromUtf8(text)) << name;
}

// ---- the empty reader list -----------------------------------------------------------------

TEST(ReaderPlaceholder, ShowsAndGoesWithTheReaderList) {
    WindowOptions options;
    options.poll = true;
    WindowFixture f(options);
    App& app = *f.app;
    ReaderCombo& combo = app.reader_combo();
    const QString hint = "Kein Reader angeschlossen";
    EXPECT_EQ(combo.currentText(), "Reader A");
    EXPECT_TRUE(combo.placeholderText().isEmpty());

    f.pcsc.transport->readers = {};
    ASSERT_TRUE(test::wait_until([&] { return combo.count() == 0; }));
    EXPECT_EQ(combo.placeholderText(), hint);
    // A hint, not an entry: nothing is chosen, and the title has no reader.
    EXPECT_EQ(combo.current_text(), "");
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(app.windowTitle(), "Vellora by korvel.example");
    // Grey, lighter than the texts of the window.
    const QColor grey = combo.palette().color(QPalette::PlaceholderText);
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_GT(grey.lightness(), combo.palette().color(QPalette::ButtonText).lightness() + 80);

    f.pcsc.transport->readers = {"Reader B", "Reader C"};
    ASSERT_TRUE(test::wait_until([&] { return combo.count() == 2; }));
    EXPECT_TRUE(combo.placeholderText().isEmpty());
    EXPECT_EQ(combo.currentText(), "Reader B");
    EXPECT_EQ(app.windowTitle(), "Vellora by korvel.example - Reader B");
}

// ---- start folders of the file dialogs -----------------------------------------------------

std::string folder_of(const std::filesystem::path& p) { return p.parent_path().string(); }

TEST(StartFolders, EachKindOpensWhereItWasLastUsedAndFirstInTheDocuments) {
    test::TempDir dir;
    for (const char* sub : {"layouts", "pictures", "exports", "tables"}) std::filesystem::create_directory(dir / sub);
    const std::string documents = documents_folder().toStdString();
    ASSERT_NE(documents, QDir::currentPath().toStdString());
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellora", "Vellora").clear();

    const auto layout = dir / "layouts" / "mein.vellora";
    const auto picture = dir / "pictures" / "bild.png";
    const auto exported = dir / "exports" / "etikett.png";
    test::write_text_file(picture, "");
    {
        WindowFixture f;
        LayoutFiles& core = f.app->files();
        ScriptedDialogs& d = f.dialogs;
        // First time: every kind starts in the documents folder.
        core.load_layout();
        core.load_image();
        core.export_image();
        ASSERT_EQ(d.calls.size(), 3u);
        for (const auto& c : d.calls) EXPECT_EQ(c.folder, documents) << c.title;

        // A cancelled dialog remembers nothing; a chosen file remembers its folder for its kind.
        d.calls.clear();
        f.app->core().add_rectangle_object();
        d.file_names = {layout.string(), exported.string()};
        ASSERT_TRUE(core.save_layout());
        core.export_image();
        core.load_image();  // cancelled
        ASSERT_EQ(d.calls.size(), 3u);
        d.calls.clear();
        d.answers = {true};  // replace the layout: yes
        core.load_layout();
        core.save_layout();
        core.export_image();
        core.load_image();
        std::erase_if(d.calls, [](const auto& c) { return c.kind != "open" && c.kind != "save"; });
        ASSERT_EQ(d.calls.size(), 4u);
        EXPECT_EQ(d.calls[0].folder, folder_of(layout));  // load after a save: the same kind
        EXPECT_EQ(d.calls[1].folder, folder_of(layout));
        EXPECT_EQ(d.calls[1].text, "");  // no file name is remembered
        EXPECT_EQ(d.calls[2].folder, folder_of(exported));
        EXPECT_EQ(d.calls[2].text, "tag-export.png");
        EXPECT_EQ(d.calls[3].folder, documents);

        // The tables of a series are a kind of their own.
        d.file_names = {(dir / "tables" / "preise.csv").string()};
        ASSERT_TRUE(d.open_file(FileKind::table, "Tabelle öffnen", {{"Tabellen", "*.csv"}}).has_value());
        EXPECT_EQ(d.calls.back().folder, documents);
        d.open_file(FileKind::table, "Tabelle öffnen", {{"Tabellen", "*.csv"}});
        EXPECT_EQ(d.calls.back().folder, (dir / "tables").string());
    }
    {
        // The next run starts where this one left; a folder that has gone since is no start.
        WindowFixture f;
        std::filesystem::remove_all(dir / "exports");
        f.app->files().load_layout();
        f.app->files().export_image();
        EXPECT_EQ(f.dialogs.calls.at(0).folder, folder_of(layout));
        EXPECT_EQ(f.dialogs.calls.at(1).folder, documents);
    }
    // Folders only in the settings, never a file.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Vellora", "Vellora");
    for (const QString& key : settings.allKeys()) {
        const QString value = settings.value(key).toString();
        EXPECT_TRUE(QFileInfo(value).isDir() || !QFileInfo::exists(value)) << key.toStdString();
        EXPECT_FALSE(value.endsWith(".vellora") || value.endsWith(".png") || value.endsWith(".csv"))
            << value.toStdString();
    }
}

// ---- arrow keys ----------------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> position(App& app) {
    const Record* r = app.core().selected_record();
    return {read_int(*r, "x", -999), read_int(*r, "y", -999)};
}

TEST(ArrowKeys, NudgeOneOrTenPixelsOneUndoStepPerPress) {
    WindowFixture f;
    App& app = *f.app;
    QTest::mouseClick(button(app, "btn_add_rect"), Qt::LeftButton);
    const auto start = position(app);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_EQ(focus, &app);

    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int dx, dy;
    };
    const Key keys[] = {{Qt::Key_Left, Qt::NoModifier, -1, 0},     {Qt::Key_Right, Qt::ShiftModifier, 10, 0},
                        {Qt::Key_Up, Qt::NoModifier, 0, -1},       {Qt::Key_Down, Qt::ShiftModifier, 0, 10},
                        {Qt::Key_Left, Qt::ControlModifier, 0, 0}, {Qt::Key_Down, Qt::KeypadModifier, 0, 1}};
    std::vector<std::pair<std::int64_t, std::int64_t>> after;
    auto expected = start;
    for (const Key& k : keys) {
        QTest::keyClick(focus, k.key, k.mods);
        expected.first += k.dx;
        expected.second += k.dy;
        EXPECT_EQ(position(app), expected) << k.key << " " << k.mods;
        if (k.dx || k.dy) after.push_back(expected);
    }
    // Each press is a step of its own, even in a quick run of presses.
    after.pop_back();
    while (!after.empty()) {
        app.core().undo();
        EXPECT_EQ(position(app), after.back());
        after.pop_back();
    }
    app.core().undo();
    EXPECT_EQ(position(app), start);
}

TEST(ArrowKeys, EntriesTheTextBoxAndTheReaderListKeepTheirKeys) {
    WindowFixture f;
    App& app = *f.app;
    app.core().add_textfield();
    QApplication::processEvents();
    const auto start = position(app);

    auto* box = app.panels().findChild<QPlainTextEdit*>("free_text_widget");
    auto* entry = app.panels().findChild<QLineEdit*>("free_font_value_label");
    ASSERT_TRUE(box && entry);
    box->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(box, "ab");
    QTest::keyClick(box, Qt::Key_Left);
    EXPECT_EQ(box->textCursor().position(), 1);
    QTest::keyClick(box, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(position(app), start);

    entry->setFocus();
    QApplication::processEvents();
    entry->setCursorPosition(2);
    QTest::keyClick(entry, Qt::Key_Left);
    EXPECT_EQ(entry->cursorPosition(), 1);
    // Up and Down mean nothing to an entry and come up to the window: still no nudge.
    QTest::keyClick(entry, Qt::Key_Down);
    QTest::keyClick(entry, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(position(app), start);

    app.reader_combo().setFocus();
    QApplication::processEvents();
    QTest::keyClick(&app.reader_combo(), Qt::Key_Left);
    QTest::keyClick(&app.reader_combo(), Qt::Key_Down);
    EXPECT_EQ(position(app), start);
}

// ---- the rotate handle at the edge ---------------------------------------------------------

using test::mouse;

TEST(RotateHandle, AnObjectAtTheTopEdgeTurnsThroughThePreview) {
    WindowFixture f;
    App& app = *f.app;
    Editor& core = app.core();
    core.add_rectangle_object();
    core.align_selected_top();
    QApplication::processEvents();
    const std::string id = *core.selected_id();
    ASSERT_EQ(read_int(*core.selected_record(), "y", -1), 0);

    const auto& overlay = core.overlay();
    ASSERT_TRUE(overlay);
    // Drawn on the canvas, below the object, its line from the middle of the bottom edge.
    const PointF handle = overlay->rotate;
    EXPECT_GT(handle.y, overlay->corners[3].y);
    EXPECT_LT(handle.y, PREVIEW_H - 5 + 1e-9);
    EXPECT_NEAR(overlay->top_middle.y, overlay->corners[3].y, 1e-9);

    PreviewCanvas* canvas = &app.preview();
    const QPointF at(handle.x + PreviewCanvas::BORDER, handle.y + PreviewCanvas::BORDER);
    mouse(canvas, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(core.drag_mode(), DragMode::rotate);
    // Grabbed where it is drawn, it does not jump; to the right of the centre the bottom edge
    // faces the pointer: a quarter turn counter-clockwise.
    mouse(canvas, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    EXPECT_NEAR(angle_mod_360(read_float(*core.selected_record(), "rotation", -1) + 0.5) - 0.5, 0.0, 1.0);
    const BBox box = core.rendered_bboxes().at(id);
    const QPointF right((box.x2 + 60) * SCALE_X + PreviewCanvas::BORDER,
                        (box.y1 + box.y2) / 2.0 * SCALE_Y + PreviewCanvas::BORDER);
    mouse(canvas, QEvent::MouseMove, right, Qt::NoButton, Qt::LeftButton);
    mouse(canvas, QEvent::MouseButtonRelease, right, Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(read_float(*core.selected_record(), "rotation", -1), 90.0, 1.0);
}

// ---- dark desktop and scaled screen ----------------------------------------------------------

QImage window_picture(App& app) {
    QApplication::processEvents();
    return app.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The same window, with a text object and its panel, under the light and a dark palette.
QImage window_with_text_panel(const QPalette* application_palette) {
    const QPalette before = QApplication::palette();
    if (application_palette) QApplication::setPalette(*application_palette);
    QImage picture;
    {
        WindowFixture f;
        f.app->core().add_textfield();
        f.pcsc.transport->readers = {};
        f.app->sender().refresh_readers_periodic();
        picture = window_picture(*f.app);
    }
    QApplication::setPalette(before);
    return picture;
}

TEST(Looks, ADarkDesktopPaletteLeavesTheWindowAsItIs) {
    QPalette dark;
    for (auto role :
         {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase, QPalette::ToolTipBase})
        dark.setColor(role, QColor("#202124"));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText,
                      QPalette::ToolTipText, QPalette::PlaceholderText})
        dark.setColor(role, QColor("#E8EAED"));
    dark.setColor(QPalette::Highlight, QColor("#8AB4F8"));
    const QImage light = window_with_text_panel(nullptr);
    const QImage darkened = window_with_text_panel(&dark);
    ASSERT_EQ(light.size(), darkened.size());
    EXPECT_TRUE(light == darkened) << "the dark palette reached the window";
    // And the look itself is white: the column's background at the top left.
    EXPECT_EQ(QColor(light.pixel(2, 2)), QColor(Qt::white));
}

// Run only inside the child process of the next test, at QT_SCALE_FACTOR=2.
TEST(DISABLED_ScaledScreen, IconsAtScreenPixelsAndTheColumnUnchanged) {
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    WindowFixture f;
    int icons = 0;
    for (QPushButton* b : f.app->findChildren<QPushButton*>()) {
        if (b->icon().isNull()) continue;
        ++icons;
        const QPixmap pm = b->icon().pixmap(b->iconSize(), 2.0);
        EXPECT_EQ(pm.size(), QSize(80, 80)) << b->objectName().toStdString();
        EXPECT_EQ(pm.devicePixelRatio(), 2.0) << b->objectName().toStdString();
    }
    EXPECT_GT(icons, 40);
    ASSERT_NE(f.app->logo_label(), nullptr);
    EXPECT_EQ(f.app->logo_label()->pixmap().devicePixelRatio(), 2.0);
    EXPECT_EQ(f.app->logo_label()->height(), 40);
    // Nothing clipped: every fallback text fits its button, every visible block fits the column.
    for (QPushButton* b : f.app->findChildren<QPushButton*>()) {
        if (b->text().isEmpty()) continue;
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), b->width()) << b->objectName().toStdString();
    }
    QWidget* column = f.app->main_content();
    for (QWidget* block : column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!block->isVisible()) continue;
        EXPECT_LE(block->geometry().right(), column->width()) << block->objectName().toStdString();
    }
}

TEST(ScaledScreen, RunsTheWindowAtScaleTwo) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "2");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The column test of the window suite runs there as well: the same sizes at scale 2.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests",
                 "--gtest_filter=DISABLED_ScaledScreen.*:Window.ColumnBlocksStandInOrderWithTheirSizes:"
                 "Window.ButtonsShowTheirIconsAt40"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 3 tests")) << out.toStdString();
}

}  // namespace
}  // namespace vellora
