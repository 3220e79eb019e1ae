// "Tag lesen": the tag on the chosen reader (the scripted PC/SC layer) and what a real tag
// memory (a SQLite file in a data folder of the test's own) knows of it.
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <cstdlib>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "store/tag_store.h"
#include "support/test_support.h"
#include "ui/tag_read_dialog.h"

namespace vellora {
namespace {

using test::FakeTransport;
using test::WindowFixture;

// The user's data folder, and so the default tag memory, in a folder of the test's own.
class OwnDataFolder {
public:
    OwnDataFolder() {
        if (const char* d = std::getenv("XDG_DATA_HOME")) before_ = d;
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    ~OwnDataFolder() {
        if (before_) setenv("XDG_DATA_HOME", before_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }

private:
    test::TempDir dir_;
    std::optional<std::string> before_;
};

TEST(TagRead, ShowsTheLastPictureOfTheTagAndMakesItsRowCurrent) {
    OwnDataFolder home;
    Bytes bitmap(DISPLAY_BITMAP_BYTES, 0xFF);
    bitmap[0] = 0x00;  // the bottom right corner black
    {
        auto store = TagStore::open(configured_store_location());
        TransferRecord r;
        r.uid = uid_text(FakeTransport::UID);
        r.reader = "Reader A";
        r.layout_name = "regal.vellora";
        r.table_name = "artikel.csv";
        r.key_column = "EAN";
        r.key_value = "4002";
        r.row = 2;
        r.bitmap = bitmap;
        store->finish_transfer(store->begin_transfer(r), TransferOutcome::Done);
    }
    WindowFixture f;
    f.app->sender().refresh_readers_periodic();
    f.app->core().attach_table(make_table({{"EAN", "Artikel"}, {"4001", "Äpfel"}, {"4002", "Birnen"}}));
    ASSERT_EQ(f.app->core().current_row(), 0u);

    QPushButton* button = f.app->findChild<QPushButton*>("btn_tag_read");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->toolTip().isEmpty());
    QTest::mouseClick(button, Qt::LeftButton);
    QPointer<TagReadDialog> dialog = f.app->findChild<TagReadDialog*>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(test::wait_until([&] { return dialog->picture_label()->isVisible(); }));
    const std::string info = dialog->info_label()->text().toStdString();
    EXPECT_NE(info.find("UID: 04112233445566\n"), std::string::npos) << info;
    EXPECT_NE(info.find("über Reader A"), std::string::npos) << info;
    EXPECT_NE(info.find("Layout: regal.vellora"), std::string::npos) << info;
    EXPECT_NE(info.find("Tabelle: artikel.csv, Zeile 2 (EAN „4002“)"), std::string::npos) << info;
    // At the preview's scale, the black corner where the tag shows it.
    const QImage shown = dialog->picture_label()->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(PREVIEW_W, PREVIEW_H));
    EXPECT_EQ(qGray(shown.pixel(PREVIEW_W - 1, PREVIEW_H - 1)), 0);
    EXPECT_EQ(qGray(shown.pixel(0, 0)), 255);
    EXPECT_EQ(qGray(shown.pixel(PREVIEW_W - 1, 0)), 255);

    ASSERT_TRUE(dialog->row_button()->isVisible());
    QTest::mouseClick(dialog->row_button(), Qt::LeftButton);
    EXPECT_EQ(f.app->core().current_row(), 1u);
    EXPECT_TRUE(test::wait_until([&] { return !dialog; }));
    // The reader connection of the look is closed again.
    EXPECT_EQ(f.pcsc.transport->open_handles, 0);
}

TEST(TagRead, UnknownTagAndTagWithoutUid) {
    OwnDataFolder home;
    WindowFixture f;
    f.app->sender().refresh_readers_periodic();
    TagReadDialog* unknown = f.app->read_tag();
    ASSERT_NE(unknown, nullptr);
    ASSERT_TRUE(unknown->poll());
    EXPECT_EQ(unknown->info_label()->text().toStdString(),
              "UID: 04112233445566\nDer Tag-Speicher kennt diesen Tag nicht.");
    EXPECT_FALSE(unknown->picture_label()->isVisible());
    EXPECT_FALSE(unknown->row_button()->isVisible());
    unknown->close();

    f.pcsc.transport->on_transmit = [](const Bytes&, Bytes& response) {
        response = {0x6A, 0x81};
        return PCSC_OK;
    };
    TagReadDialog* refused = f.app->read_tag();
    ASSERT_NE(refused, nullptr);
    ASSERT_TRUE(refused->poll());
    EXPECT_EQ(refused->info_label()->text().toStdString(),
              "Der Tag gibt keine UID (Status 6A81): der Tag-Speicher kann ihn nicht erkennen.");

    // No tag yet: the dialog keeps waiting.
    f.pcsc.transport->connect_codes = {0x8010000C};
    TagReadDialog* waiting = f.app->read_tag();
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->poll());
    EXPECT_EQ(waiting->info_label()->text().toStdString(), "Tag auf „Reader A“ auflegen…");
}

}  // namespace
}  // namespace vellora
