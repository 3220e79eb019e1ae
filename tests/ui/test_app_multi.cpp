// The window's side of working on several objects: the keys (select all, the clipboard, the
// files, the tag view) and their focus guard, Shift+click and the selection frame on the real
// preview, dropped pictures, layouts and tables, and the tag view kept between runs.
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "common/display.h"
#include "editor/tag_view.h"
#include "file/layout_file.h"
#include "support/hand_pictures.h"
#include "support/test_support.h"
#include "ui/panels.h"
#include "ui/preview.h"

namespace vellora {
namespace {

using test::WindowFixture;

void key(App& app, Qt::Key k, Qt::KeyboardModifiers mods = Qt::ControlModifier) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &app;
    QTest::keyClick(target, k, mods);
    QApplication::processEvents();
}

// A press and release on the preview at a display point, with keys held.
void click_preview(App& app, double x, double y, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QPoint at(static_cast<int>(x * SCALE_X) + PreviewCanvas::BORDER,
                    static_cast<int>(y * SCALE_Y) + PreviewCanvas::BORDER);
    QTest::mouseClick(&app.preview(), Qt::LeftButton, mods, at);
    QApplication::processEvents();
}

Record rect_at(int x, int y) {
    Record r = make_rect_record();
    r["x"] = x;
    r["y"] = y;
    r["width"] = 30;
    r["height"] = 20;
    return r;
}

// Two rectangles, added by the core, with the window's focus on itself.
struct TwoRects : WindowFixture {
    std::string a, b;
    TwoRects() {
        app->core().add_object(rect_at(10, 10));
        a = *app->core().selected_id();
        app->core().add_object(rect_at(150, 60));
        b = *app->core().selected_id();
        app->setFocus();
        QApplication::processEvents();
    }
};

void drop(App& app, const std::vector<std::string>& paths, QPoint at) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    mime.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&app, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&app, &event);
    QApplication::processEvents();
}

// The drag as the desktop delivers it: to the window, which finds the widget under the pointer
// that takes drops (the preview itself does not).
void drop_through_window(App& app, const std::vector<std::string>& paths, QPoint at) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    mime.setUrls(urls);
    QWindow* window = app.windowHandle();
    ASSERT_TRUE(window);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    ASSERT_TRUE(move.isAccepted());
    QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
    QApplication::processEvents();
}

QPoint on_preview(App& app, int x, int y) {
    return app.preview().mapTo(&app, QPoint(static_cast<int>(x * SCALE_X) + PreviewCanvas::BORDER,
                                            static_cast<int>(y * SCALE_Y) + PreviewCanvas::BORDER));
}

TEST(WindowSelection, ShiftClickAndSelectAllOnTheRealPreview) {
    TwoRects f;
    App& app = *f.app;
    click_preview(app, 20, 15);
    EXPECT_EQ(app.core().selected_ids(), (std::vector<std::string>{f.a}));
    click_preview(app, 160, 70, Qt::ShiftModifier);
    EXPECT_EQ(app.core().selected_ids(), (std::vector<std::string>{f.b, f.a}));
    click_preview(app, 100, 110);  // empty canvas
    EXPECT_TRUE(app.core().selected_ids().empty());
    key(app, Qt::Key_A);
    EXPECT_EQ(app.core().selected_ids().size(), 2u);
    // Escape clears; Ctrl+A in an entry selects the entry's text, not the objects.
    key(app, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(app.core().selected_ids().empty());
    app.core().select_objects({f.a});
    QApplication::processEvents();
    auto* entry = app.panels().findChild<QLineEdit*>("rect_stroke_entry");
    ASSERT_TRUE(entry);
    entry->setFocus();
    QApplication::processEvents();
    key(app, Qt::Key_A);
    EXPECT_EQ(app.core().selected_ids().size(), 1u);
    EXPECT_EQ(entry->selectedText(), entry->text());
}

// A selection frame dragged with the real mouse from empty canvas: painted while it is drawn,
// and what it touches is selected on release.
TEST(WindowSelection, AFrameDrawnWithTheMouseSelectsWhatItTouches) {
    TwoRects f;
    App& app = *f.app;
    PreviewCanvas& canvas = app.preview();
    const auto at = [](double x, double y) {
        return QPointF(x * SCALE_X + PreviewCanvas::BORDER, y * SCALE_Y + PreviewCanvas::BORDER);
    };
    app.core().select_objects({});
    QApplication::processEvents();
    const QImage before = canvas.grab().toImage();
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, at(100, 5).toPoint());
    for (const QPointF p : {at(60, 30), at(20, 60), at(12, 100)}) {
        QMouseEvent e(QEvent::MouseMove, p, canvas.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &e);
        QApplication::processEvents();
    }
    EXPECT_TRUE(app.core().selected_ids().empty());
    EXPECT_NE(canvas.grab().toImage(), before);  // the frame shows
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, at(12, 100).toPoint());
    QApplication::processEvents();
    // a (10..40) lies under it, b (150..180) does not.
    EXPECT_EQ(app.core().selected_ids(), (std::vector<std::string>{f.a}));
    // With Shift a second frame adds b.
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::ShiftModifier, at(200, 120).toPoint());
    const QPointF end = at(170, 75);
    QMouseEvent e(QEvent::MouseMove, end, canvas.mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&canvas, &e);
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::ShiftModifier, end.toPoint());
    QApplication::processEvents();
    EXPECT_EQ(app.core().selected_ids(), (std::vector<std::string>{f.b, f.a}));
}

// The marks of a multi-selection as the user sees them on the real preview: a thin frame beside
// each selected black rectangle, the guide of a snap while dragging (gone with Alt and with the
// release), and none of it in the picture the tag or the export gets.
TEST(WindowSnap, FramesAndGuidesArePaintedOnThePreviewOnly) {
    TwoRects f;
    App& app = *f.app;
    PreviewCanvas& canvas = app.preview();
    const int border = PreviewCanvas::BORDER;
    const auto shot = [&] { return canvas.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const auto bluish = [](QRgb c) { return qBlue(c) > qRed(c) + 60 && qBlue(c) > 120; };
    const auto guide_pixels = [&](const QImage& img, int column) {
        int n = 0;
        for (int y = border; y < border + PREVIEW_H; ++y)
            for (int x = column - 1; x <= column + 1; ++x) {
                const QRgb c = img.pixel(x, y);
                n += qRed(c) > 160 && qGreen(c) < 110 && qBlue(c) > 60 && qBlue(c) < 160;
            }
        return n;
    };
    const auto move = [&](double x, double y, Qt::KeyboardModifiers mods) {
        const QPointF at(x * SCALE_X + border, y * SCALE_Y + border);
        QMouseEvent e(QEvent::MouseMove, at, canvas.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, mods);
        QApplication::sendEvent(&canvas, &e);
        QApplication::processEvents();
    };

    key(app, Qt::Key_A);
    ASSERT_EQ(app.core().selected_ids().size(), 2u);
    // Left of a's black edge (x 10) on its middle row, the frame stands out.
    {
        const QImage img = shot();
        const int row = border + static_cast<int>(20 * SCALE_Y);
        const int edge = border + static_cast<int>(std::ceil(10 * SCALE_X));
        ASSERT_EQ(qGray(img.pixel(edge + 1, row)), 0) << "a is drawn black there";
        // Beside the object, not over its outermost pixels.
        EXPECT_EQ(img.pixel(edge, row), qRgb(0, 0, 0));
        EXPECT_TRUE(bluish(img.pixel(edge - 1, row)) || bluish(img.pixel(edge - 2, row)) ||
                    bluish(img.pixel(edge - 3, row)));
    }

    // The frame around both (10..180) with its centre two pixels short of the display's 148.
    const QPointF press(25 * SCALE_X + border, 20 * SCALE_Y + border);
    QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, press.toPoint());
    move(40, 20, Qt::NoModifier);
    move(76, 20, Qt::NoModifier);
    const int column = border + static_cast<int>(std::lround(148 * SCALE_X));
    QImage img = shot();
    EXPECT_GT(guide_pixels(img, column), PREVIEW_H / 2);
    EXPECT_EQ(read_int(*app.core().document().get_object(f.a), "x", 0), 63);  // snapped: centre on 148
    // Neither the tag's picture nor the preview picture under the marks has the guide.
    RenderContext fresh;
    const Image tag = fresh.compose(app.core().document());
    EXPECT_EQ(app.core().compose_for_tag(), tag);
    EXPECT_EQ(app.core().preview_image(), resize(to_rgb(tag), PREVIEW_W, PREVIEW_H, Resample::Bicubic));

    move(76, 20, Qt::AltModifier);
    EXPECT_EQ(read_int(*app.core().document().get_object(f.a), "x", 0), 61);
    EXPECT_EQ(guide_pixels(shot(), column), 0);
    move(76, 20, Qt::NoModifier);
    EXPECT_GT(guide_pixels(shot(), column), PREVIEW_H / 2);
    QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(column, press.toPoint().y()));
    QApplication::processEvents();
    EXPECT_EQ(guide_pixels(shot(), column), 0);
    EXPECT_EQ(app.core().selected_ids().size(), 2u);
}

TEST(WindowClipboard, CopyCutAndPasteWithTheKeysAndTheFocusGuard) {
    TwoRects f;
    App& app = *f.app;
    key(app, Qt::Key_A);
    key(app, Qt::Key_C);
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->hasFormat("application/x-vellora-objects"));
    EXPECT_EQ(mime->text(), "Rechteck\nRechteck");
    key(app, Qt::Key_V);
    EXPECT_EQ(app.core().document().objects.size(), 4u);
    EXPECT_EQ(app.core().selected_ids().size(), 2u);  // the copies
    key(app, Qt::Key_X);
    EXPECT_EQ(app.core().document().objects.size(), 2u);

    // In the text box the keys are its own: its text is pasted into it, no object comes.
    app.core().add_textfield();
    QApplication::processEvents();
    auto* box = app.panels().findChild<QPlainTextEdit*>("free_text_widget");
    ASSERT_TRUE(box);
    QApplication::clipboard()->setText("eingefügt");
    box->setFocus();
    QApplication::processEvents();
    const std::size_t objects = app.core().document().objects.size();
    key(app, Qt::Key_V);
    EXPECT_EQ(app.core().document().objects.size(), objects);
    EXPECT_TRUE(box->toPlainText().contains("eingefügt"));
    // With the focus on the window the same text becomes a text object.
    app.setFocus();
    QApplication::processEvents();
    key(app, Qt::Key_V);
    ASSERT_EQ(app.core().document().objects.size(), objects + 1);
    EXPECT_EQ(app.core().selected_record()->at("text"), "eingefügt");
}

TEST(WindowFileKeys, SaveInPlaceOnceTheLayoutHasAFileAndAskFirstWhenChanged) {
    test::TempDir dir;
    TwoRects f;
    App& app = *f.app;
    ScriptedDialogs& d = f.dialogs;
    const auto path = dir / "etikett.vellora";
    // No file yet: Ctrl+S asks as the save button does.
    d.file_names = {path.string()};
    key(app, Qt::Key_S);
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0].kind, "save");
    EXPECT_EQ(layout_to_text(load_layout_file(path.string())), layout_to_text(app.core().document()));
    // From now on into that file, without a question.
    app.core().common_nudge(1, 0);
    key(app, Qt::Key_S);
    EXPECT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(layout_to_text(load_layout_file(path.string())), layout_to_text(app.core().document()));
    EXPECT_FALSE(app.core().has_unsaved_changes());
    // Ctrl+Shift+S always asks.
    key(app, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(d.calls.size(), 2u);
    EXPECT_EQ(d.calls[1].kind, "save");

    // Unchanged: Ctrl+N starts anew without a question.
    key(app, Qt::Key_N);
    EXPECT_TRUE(app.core().document().objects.empty());
    EXPECT_EQ(d.calls.size(), 2u);
    // Changed: the close question first; "cancel" keeps everything.
    app.core().add_rectangle_object();
    d.save_choices = {Dialogs::SaveChoice::cancel};
    key(app, Qt::Key_N);
    EXPECT_EQ(app.core().document().objects.size(), 1u);
    EXPECT_EQ(d.calls.back().kind, "save_question");
    EXPECT_EQ(d.calls.back().title, "Neu");
    // Ctrl+O: "discard", then the file dialog opens the layout saved before.
    d.save_choices = {Dialogs::SaveChoice::discard};
    d.file_names = {path.string()};
    key(app, Qt::Key_O);
    EXPECT_EQ(app.core().document().objects.size(), 2u);
    EXPECT_EQ(f.app->files().file_path(), path.string());
    // Ctrl+E exports.
    d.file_names = {(dir / "etikett.png").string()};
    key(app, Qt::Key_E);
    EXPECT_EQ(d.calls.back().kind, "save");
    EXPECT_TRUE(std::filesystem::exists(dir / "etikett.png"));
}

// A value typed into an entry and not yet confirmed is what the user sees: the file keys take it
// before they write, export or ask whether the layout changed (the buttons keep their rule).
TEST(WindowFileKeys, TakeTheValueStillBeingTypedIntoAnEntry) {
    test::TempDir dir;
    const auto path = dir / "etikett.vellora";
    struct Case {
        const char* name;
        Qt::KeyboardModifiers mods;
        Qt::Key key;
    };
    const Case cases[] = {
        {"Ctrl+S into the layout's file", Qt::ControlModifier, Qt::Key_S},
        {"Ctrl+Shift+S", Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S},
        {"Ctrl+E", Qt::ControlModifier, Qt::Key_E},
        {"Ctrl+N asks first", Qt::ControlModifier, Qt::Key_N},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowFixture f;
        App& app = *f.app;
        app.core().add_textfield();
        f.dialogs.file_names = {path.string()};
        ASSERT_TRUE(app.files().save_layout());
        const std::size_t calls = f.dialogs.calls.size();
        auto* entry = app.panels().findChild<QLineEdit*>("free_font_value_label");
        ASSERT_TRUE(entry);
        entry->setFocus();
        entry->selectAll();
        QTest::keyClicks(entry, "31");
        QApplication::processEvents();
        f.dialogs.file_names = {c.key == Qt::Key_E ? (dir / "etikett.png").string() : path.string()};
        f.dialogs.save_choices = {Dialogs::SaveChoice::cancel};
        key(app, c.key, c.mods);
        EXPECT_EQ(read_int(*app.core().selected_record(), "font_size", 0), 31);
        if (c.key == Qt::Key_N) {
            // The typed value is a change: the question comes, and "cancel" keeps the layout.
            ASSERT_GT(f.dialogs.calls.size(), calls);
            EXPECT_EQ(f.dialogs.calls.back().kind, "save_question");
            EXPECT_EQ(app.core().document().objects.size(), 1u);
        } else if (c.key == Qt::Key_E) {
            RenderContext fresh;
            const Image exported = decode_image_file((dir / "etikett.png").string());
            EXPECT_EQ(exported, to_rgb(fresh.compose(app.core().document())));
        } else {
            EXPECT_EQ(read_int(load_layout_file(path.string()).objects.at(0), "font_size", 0), 31);
            EXPECT_FALSE(app.core().has_unsaved_changes());
        }
    }
}

TEST(WindowDrops, APictureALayoutAndATableDroppedOntoTheWindow) {
    test::TempDir dir;
    TwoRects f;
    App& app = *f.app;
    test::write_bytes(dir / "logo.png", encode_png(Image(40, 20, PixelFormat::RGB, OPAQUE_BLACK)));
    // A picture onto the preview: centred where it was dropped.
    drop(app, {(dir / "logo.png").string()}, on_preview(app, 100, 50));
    const Record* pic = app.core().selected_record();
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->at("type"), "image");
    EXPECT_NEAR(static_cast<double>(read_int(*pic, "x", 0)), 80.0, 1.0);
    EXPECT_NEAR(static_cast<double>(read_int(*pic, "y", 0)), 40.0, 1.0);
    // A file that is no picture: the message of "Bild".
    test::write_text_file(dir / "brief.pdf", "%PDF-1.4");
    drop(app, {(dir / "brief.pdf").string()}, on_preview(app, 10, 10));
    ASSERT_FALSE(f.dialogs.calls.empty());
    EXPECT_EQ(f.dialogs.calls.back().title, "Fehler");
    EXPECT_EQ(f.dialogs.calls.back().text.rfind("Bild konnte nicht geladen werden: ", 0), 0u);

    // A layout: the changed layout asks first ("discard"), then it is open.
    Document other;
    other.add(rect_at(5, 5));
    save_layout_file(other, (dir / "anders.vellora").string());
    f.dialogs.save_choices = {Dialogs::SaveChoice::discard};
    drop(app, {(dir / "anders.vellora").string()}, QPoint(5, 5));
    EXPECT_EQ(f.dialogs.calls.back().kind, "save_question");
    EXPECT_EQ(layout_to_text(app.core().document()),
              layout_to_text(load_layout_file((dir / "anders.vellora").string())));

    // A table: attached (its fields need not be used).
    test::write_text_file(dir / "preise.csv", "Name;Preis\nApfel;1,99\n");
    drop(app, {(dir / "preise.csv").string()}, QPoint(5, 5));
    ASSERT_TRUE(test::wait_until([&] { return app.core().table() != nullptr; }));
    EXPECT_EQ(app.core().table()->rows.size(), 1u);
}

TEST(WindowDrops, OntoThePreviewThroughTheWindowLandsAtThePointer) {
    test::TempDir dir;
    TwoRects f;
    App& app = *f.app;
    test::write_bytes(dir / "logo.png", encode_png(Image(40, 20, PixelFormat::RGB, OPAQUE_BLACK)));
    drop_through_window(app, {(dir / "logo.png").string()}, on_preview(app, 200, 90));
    const Record* pic = app.core().selected_record();
    ASSERT_TRUE(pic);
    ASSERT_EQ(pic->at("type"), "image");
    EXPECT_NEAR(static_cast<double>(read_int(*pic, "x", 0)), 180.0, 1.0);
    EXPECT_NEAR(static_cast<double>(read_int(*pic, "y", 0)), 80.0, 1.0);
    // Below the preview, on the action card: in the middle of the display.
    drop_through_window(app, {(dir / "logo.png").string()}, app.preview().mapTo(&app, QPoint(20, PREVIEW_H + 30)));
    ASSERT_EQ(app.core().document().objects.size(), 4u);
    EXPECT_EQ(read_int(*app.core().selected_record(), "x", 0), (DISPLAY_W - 40) / 2);
    EXPECT_EQ(read_int(*app.core().selected_record(), "y", 0), (DISPLAY_H - 20) / 2);
    EXPECT_TRUE(f.dialogs.calls.empty());
}

// A file the window refuses says what its dialog says for the same file, word for word.
TEST(WindowDrops, RefusedFilesGetTheMessagesOfTheDialogs) {
    test::TempDir dir;
    const Bytes png = encode_png(Image(100, 60, PixelFormat::RGB, OPAQUE_BLACK));
    test::write_bytes(dir / "kaputt.png", Bytes(png.begin(), png.begin() + png.size() / 2));
    test::write_bytes(dir / "riesig.bmp", test::bmp(20000, 1));
    test::write_text_file(dir / "brief.pdf", "%PDF-1.4");
    test::write_text_file(dir / "kaputt.vellora", "{\"objects\": [");
    test::write_text_file(dir / "ohne_art.vellora", R"({"objects": [{"id": "a"}]})");
    test::write_text_file(dir / "kaputt.xlsx", "kein zip");
    test::write_text_file(dir / "leer.csv", "");
    struct Case {
        const char* file;
        const char* button;  // the dialog's button for the same file
        const char* message_start;
    };
    const Case cases[] = {
        {"kaputt.png", "btn_add_image", "Bild konnte nicht geladen werden: "},
        {"riesig.bmp", "btn_add_image", "Bild konnte nicht geladen werden: Bild zu groß"},
        {"brief.pdf", "btn_add_image", "Bild konnte nicht geladen werden: "},
        {"weg.png", "btn_add_image", "Bild konnte nicht geladen werden: "},
        {"kaputt.vellora", "btn_load_layout", "Layout konnte nicht geladen werden: "},
        {"ohne_art.vellora", "btn_load_layout", "Layout konnte nicht geladen werden: "},
        {"kaputt.xlsx", "btn_load_table", ""},
        {"leer.csv", "btn_load_table", ""},
    };
    // The one message the window shows after `act`; a table's comes when its read has ended.
    const auto message_of = [](test::WindowFixture& f, const std::function<void()>& act) -> std::string {
        act();
        const bool shown = test::wait_until([&] {
            for (const auto& c : f.dialogs.calls)
                if (c.kind == "error") return true;
            return false;
        });
        if (!shown) return "(none)";
        for (const auto& c : f.dialogs.calls)
            if (c.kind == "error") return c.title + ": " + c.text;
        return "";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = (dir / c.file).string();
        WindowFixture dropped, chosen;
        const std::string by_drop =
            message_of(dropped, [&] { drop_through_window(*dropped.app, {path}, on_preview(*dropped.app, 50, 50)); });
        chosen.dialogs.file_names = {path};
        const std::string by_dialog = message_of(chosen, [&] {
            auto* b = chosen.app->findChild<QPushButton*>(c.button);
            ASSERT_TRUE(b);
            b->click();
        });
        EXPECT_EQ(by_drop, by_dialog);
        EXPECT_EQ(by_drop.rfind(std::string("Fehler: ") + c.message_start, 0), 0u) << by_drop;
        EXPECT_GT(by_drop.size(), std::string("Fehler: ").size() + std::strlen(c.message_start)) << "no reason";
        // Nothing came of it.
        EXPECT_TRUE(dropped.app->core().document().objects.empty());
        EXPECT_EQ(dropped.app->core().table(), nullptr);
    }
}

TEST(WindowTagView, ToggleButtonAndCtrlTKeptBetweenRuns) {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellora", "Vellora").remove("preview/tag_view");
    {
        TwoRects f;
        App& app = *f.app;
        QPushButton* toggle = app.tag_view_button();
        ASSERT_TRUE(toggle);
        EXPECT_EQ(toggle->toolTip(), QString::fromUtf8("Tag-Ansicht: die Vorschau so, wie der Tag sie zeigt (Strg+T)"));
        EXPECT_FALSE(app.core().tag_view());
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_TRUE(app.core().tag_view());
        // What the canvas shows is the display bitmap, scaled.
        RenderContext fresh;
        const Image expected = tag_view_picture(fresh.compose(app.core().document()), PREVIEW_W, PREVIEW_H);
        const QImage shown = app.preview().preview_photo().convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(shown.size(), QSize(PREVIEW_W, PREVIEW_H));
        int differ = 0;
        for (int y = 0; y < PREVIEW_H; ++y)
            for (int x = 0; x < PREVIEW_W; ++x) {
                const Rgba want = expected.get(x, y);
                const QColor got = shown.pixelColor(x, y);
                if (got.red() != want.r || got.green() != want.g || got.blue() != want.b) ++differ;
            }
        EXPECT_EQ(differ, 0);
    }
    {
        // The next run starts in it; Ctrl+T leaves it.
        TwoRects f;
        EXPECT_TRUE(f.app->core().tag_view());
        key(*f.app, Qt::Key_T);
        EXPECT_FALSE(f.app->core().tag_view());
    }
    TwoRects f;
    EXPECT_FALSE(f.app->core().tag_view());
}

TEST(WindowTooltips, FileButtonsNameTheirKeys) {
    WindowFixture f;
    const std::pair<const char*, const char*> cases[] = {
        {"btn_new_layout", "Neues Layout (Strg+N)"},
        {"btn_load_layout", "Layout laden (Strg+O)"},
        {"btn_save_layout", "Layout speichern (Strg+S, unter neuem Namen Strg+Umschalt+S)"},
        {"btn_export_layout", "Als PNG exportieren (Strg+E)"},
    };
    for (const auto& [name, text] : cases) {
        auto* b = f.app->findChild<QPushButton*>(name);
        ASSERT_TRUE(b) << name;
        EXPECT_EQ(b->toolTip(), QString::fromUtf8(text)) << name;
    }
}

}  // namespace
}  // namespace vellora

namespace vellora {
namespace {

// The picture panel's "Größe": the scale in per cent, in steps of 5, typed or stepped.
TEST(PicturePanel, SizeRowMakesALargePhotoFit) {
    WindowFixture f;
    App& app = *f.app;
    Record photo = make_image_record("", 800, 600);
    photo["image_src"] = make_binary(encode_png(Image(800, 600, PixelFormat::L, OPAQUE_WHITE)));
    app.core().add_object(photo);
    QApplication::processEvents();
    auto* entry = app.panels().findChild<QLineEdit*>("image_scale_entry");
    auto* minus = app.panels().findChild<QPushButton*>("btn_image_scale_minus");
    auto* plus = app.panels().findChild<QPushButton*>("btn_image_scale_plus");
    ASSERT_TRUE(entry && minus && plus);
    EXPECT_TRUE(entry->isVisible());
    EXPECT_EQ(entry->text(), "100");
    EXPECT_EQ(minus->toolTip(), "Bild kleiner");
    EXPECT_EQ(plus->toolTip(), QString::fromUtf8("Bild größer"));
    QTest::mouseClick(minus, Qt::LeftButton);
    EXPECT_EQ(read_int(*app.core().selected_record(), "scale", 0), 95);
    EXPECT_EQ(entry->text(), "95");
    entry->setFocus();
    entry->selectAll();
    QTest::keyClicks(entry, "21");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(read_int(*app.core().selected_record(), "scale", 0), 21);
    // 168 x 126: on the display now.
    const BBox box = app.core().rendered_bboxes().at(*app.core().selected_id());
    EXPECT_EQ(box.x2 - box.x1, 168);
    // One step per press, each undone on its own.
    app.core().undo();
    EXPECT_EQ(read_int(*app.core().selected_record(), "scale", 0), 95);
}

TEST(WindowTooltips, EntriesAndTheReaderListSayWhatTheyHold) {
    WindowFixture f;
    for (const char* name : {"free_font_value_label", "free_gap_value_label", "qr_content_entry",
                             "barcode_content_entry", "image_scale_entry", "rect_stroke_entry", "barcode_font_entry"}) {
        auto* e = f.app->panels().findChild<QLineEdit*>(name);
        ASSERT_TRUE(e) << name;
        EXPECT_FALSE(e->toolTip().isEmpty()) << name;
    }
    EXPECT_FALSE(f.app->panels().findChild<QPlainTextEdit*>("free_text_widget")->toolTip().isEmpty());
    EXPECT_EQ(f.app->reader_combo().toolTip(), QString::fromUtf8("Reader, über den gesendet wird"));
    EXPECT_EQ(f.app->reader_combo().accessibleName(), f.app->reader_combo().toolTip());
}

}  // namespace
}  // namespace vellora
