// The button factory against real icon folders: extension order, the SVG switch, NUL bytes in SVG
// files, the exact icon size, the fallback text and the icon store.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/buttons.h"

namespace vellora {
namespace {

// The tests write tiny icon files in known colours into a temporary folder, point a ButtonFactory
// at it and judge the result by size, pixel colour and button state. The fixture supplies the
// folder and a parent widget, while each test builds its own factory, because the folder and the
// SVG switch are constructor arguments. Files have to be on disk before an icon is loaded or
// applied. The last test leaves the temporary folder aside and reads the icons in the source tree.
const char* kSquareSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10">)"
                         R"(<rect x="0" y="0" width="20" height="10" fill="#ff0000"/></svg>)";

// A failed ASSERT returns from this helper alone, so the calling test carries on with the failure
// recorded. The QFile closes when it leaves scope, which flushes the bytes before the factory
// reads them.
void write_bytes(const std::filesystem::path& p, const QByteArray& bytes) {
    QFile f(QString::fromStdString(p.string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// PNG is lossless, so a solid fill comes back with exactly the same colour and can be compared
// without a tolerance.
void write_png(const std::filesystem::path& p, QSize size, QColor colour) {
    QImage img(size, QImage::Format_RGBA8888);
    img.fill(colour);
    ASSERT_TRUE(img.save(QString::fromStdString(p.string()), "PNG"));
}

QString dir_of(const test::TempDir& d) { return QString::fromStdString(d.path().string()); }

// The parent outlives a factory created inside a test body, so buttons may still exist after their
// factory has gone. Tests hold plain pointers to them and never delete them.
struct ButtonFactoryTest : ::testing::Test {
    test::TempDir dir;
    QWidget parent;
};

TEST_F(ButtonFactoryTest, MadeButtonHasTheCommonLookAndNeverTakesTheFocus) {
    ButtonFactory f(dir_of(dir), true);
    int clicks = 0;
    QPushButton* b = f.make_icon_button(&parent, "N", [&] { ++clicks; });
    EXPECT_EQ(b->size(), QSize(44, 44));
    EXPECT_EQ(b->text(), "N");
    EXPECT_TRUE(b->font().bold());
    EXPECT_EQ(b->font().pointSize(), 11);
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(b->isFlat());
    // click() emits its signal synchronously, so the counter can be checked without running an
    // event loop.
    b->click();
    EXPECT_EQ(clicks, 1);
    // A button without a command is harmless.
    QPushButton* none = f.make_icon_button(&parent, "X", nullptr, false, 60, 30);
    EXPECT_EQ(none->size(), QSize(60, 30));
    // Nothing is compared afterwards; the check is that the call returns.
    none->click();
}

// Which file of an icon is used, by what the folder holds and whether SVG is available.
TEST_F(ButtonFactoryTest, CandidateOrderAndTheSvgSwitch) {
    // The centre colour tells which file was used: red for an SVG, blue for a PNG, green for the
    // PNG beside the broken SVG.
    write_bytes(dir / "both.svg", kSquareSvg);
    write_png(dir / "both.png", {7, 3}, QColor(0, 0, 255));
    write_bytes(dir / "svgonly.svg", kSquareSvg);
    write_png(dir / "pngonly.png", {100, 13}, QColor(0, 0, 255));
    write_bytes(dir / "broken.svg", "not an svg at all");
    write_png(dir / "broken.png", {5, 5}, QColor(0, 255, 0));
    // The only candidate of its name, so once it fails to decode there is nothing to move on to
    // and no image results.
    write_bytes(dir / "garbage.png", "no png");

    struct Case {
        const char* icon;
        bool svg;
        std::optional<QColor> expected;  // none: no icon
    };
    const Case cases[] = {
        {"both", true, QColor(255, 0, 0)},   // .svg comes first
        {"both", false, QColor(0, 0, 255)},  // without SVG the PNG beside it
        {"svgonly", true, QColor(255, 0, 0)},
        {"svgonly", false, std::nullopt},      // SVG alone while SVG is off: fallback text
        {"pngonly", true, QColor(0, 0, 255)},  // any raster size comes out at 40 x 40
        {"broken", true, QColor(0, 255, 0)},   // a bad candidate moves on to the next
        {"garbage", true, std::nullopt},
        {"missing", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.icon) + (c.svg ? " svg" : " no svg"));
        ButtonFactory f(dir_of(dir), c.svg);
        auto img = f.load_icon_image(c.icon, QSize(40, 40));
        // Has to be an ASSERT: past it, both optionals are filled or both are empty, so the single
        // test of img also guards the access to c.expected.
        ASSERT_EQ(img.has_value(), c.expected.has_value());
        if (!img) continue;
        EXPECT_EQ(img->size(), QSize(40, 40));
        const QColor mid = img->pixelColor(20, 20);
        // QColor::rgb() reports an opaque alpha whatever the pixel holds, so this compares colour
        // alone; opacity is checked separately at the corner.
        EXPECT_EQ(mid.rgb(), c.expected->rgb());
        // The 20 x 10 SVG shows the difference: with its proportions kept it would fill only 40 x
        // 20 of the 40 x 40 image, leaving the corner uncovered.
        EXPECT_EQ(img->pixelColor(0, 0).alpha(), 255);  // stretched: no empty border
    }
}

TEST_F(ButtonFactoryTest, NulBytesInAnSvgAreIgnored) {
    QByteArray with_nuls(kSquareSvg);
    // Index 10 is the equals sign after xmlns, so the three NULs sit inside the opening tag,
    // before a parser could have finished the root element.
    with_nuls.insert(10, QByteArray(3, '\0'));
    with_nuls.append(QByteArray(16, '\0'));
    write_bytes(dir / "nul.svg", with_nuls);
    write_bytes(dir / "clean.svg", kSquareSvg);
    ButtonFactory f(dir_of(dir), true);
    auto a = f.load_icon_image("nul", QSize(40, 40));
    auto b = f.load_icon_image("clean", QSize(40, 40));
    ASSERT_TRUE(a && b);
    // Compares the whole images, so the NULs may not change a single pixel.
    EXPECT_EQ(*a, *b);
}

TEST_F(ButtonFactoryTest, AppliedIconReplacesTheTextAndIsKeptInTheStore) {
    write_png(dir / "new.png", {64, 64}, QColor(0, 55, 138));
    ButtonFactory f(dir_of(dir), true);
    QPushButton* b = f.make_icon_button(&parent, "N", nullptr);
    // Same text and same icon name as the first button, so only the button itself can keep the two
    // store entries apart.
    QPushButton* c = f.make_icon_button(&parent, "N", nullptr);
    f.apply_button_icon(b, "new", QString("N"));
    f.apply_button_icon(c, "new", QString("N"));
    EXPECT_TRUE(b->text().isEmpty());
    // The icon shrinks the button from the 44 x 44 it was made with.
    EXPECT_EQ(b->size(), QSize(40, 40));
    EXPECT_EQ(b->iconSize(), QSize(40, 40));
    EXPECT_FALSE(b->icon().isNull());
    // One entry per button, keyed by icon name and the button; applying again replaces it.
    ASSERT_EQ(f.icons().size(), 2u);
    for (const auto& [key, pixmap] : f.icons()) {
        EXPECT_TRUE(key.startsWith("new_"));
        EXPECT_EQ(pixmap.size(), QSize(40, 40));
    }
    f.apply_button_icon(b, "new", QString("N"));
    EXPECT_EQ(f.icons().size(), 2u);

    // No icon: the fallback text (or the text it had, without one) and the 44 x 44 size.
    QPushButton* d = f.make_icon_button(&parent, "", nullptr);
    f.apply_button_icon(d, "nothing", QString("QR"));
    EXPECT_EQ(d->text(), "QR");
    EXPECT_EQ(d->size(), QSize(44, 44));
    QPushButton* e = f.make_icon_button(&parent, "keep", nullptr);
    f.apply_button_icon(e, "nothing", std::nullopt);
    EXPECT_EQ(e->text(), "keep");
    // Still the two entries from before: a lookup that finds no icon adds nothing to the store.
    EXPECT_EQ(f.icons().size(), 2u);
}

TEST_F(ButtonFactoryTest, EveryIconOfTheProgramLoadsFromTheShippedFolder) {
    ButtonFactory f(QString(VELLORA_SOURCE_DIR) + "/Icons", true);
    // Kept by hand, so an icon is covered only once its name is listed here.
    const char* names[] = {"send",
                           "new",
                           "load",
                           "save",
                           "export",
                           "delete",
                           "duplicate",
                           "text",
                           "image",
                           "rectangle",
                           "qr",
                           "barcode",
                           "align_left",
                           "align_center",
                           "align_right",
                           "nudge_left",
                           "nudge_right",
                           "nudge_up",
                           "nudge_down",
                           "valign_top",
                           "valign_middle",
                           "valign_bottom",
                           "layer_front",
                           "layer_forward",
                           "layer_back",
                           "layer_backward",
                           "fill_black",
                           "minus",
                           "plus",
                           "flip_h",
                           "flip_v",
                           "scan_qr",
                           "scan_barcode",
                           "bold",
                           "underline",
                           "italic",
                           "strikethrough",
                           "text_black",
                           "table",
                           "row_previous",
                           "row_next",
                           "export_all",
                           "series_send",
                           "overview",
                           "table_close",
                           "tag_read"};
    for (const char* n : names) {
        auto img = f.load_icon_image(n, QSize(40, 40));
        // Stops at the first name that fails, so later names go unchecked in that run. With SVG
        // on, either file format satisfies it.
        ASSERT_TRUE(img.has_value()) << n;
        EXPECT_EQ(img->size(), QSize(40, 40)) << n;
    }
}

}  // namespace
}  // namespace vellora
