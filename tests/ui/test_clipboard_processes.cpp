// The clipboard between two programs on one X display: what another program offers reaches us
// as it was put there, whatever its type.
#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document/record.h"
#include "raster/image.h"
#include "support/test_support.h"
#include "x_display.h"

namespace vellora {
namespace {

const QString PEER = VELLORA_CLIPBOARD_PEER;

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

Bytes jpeg_of(int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(Qt::darkGray);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG");
    return Bytes(data.begin(), data.end());
}

TEST(ClipboardOfAnotherProgram, ArrivesAsItWasPut) {
    test::XDisplay x;
    ASSERT_TRUE(x.ok()) << x.problem().toStdString();
    test::TempDir dir;
    const Bytes png = encode_png(Image(40, 30, PixelFormat::RGB, OPAQUE_BLACK));
    const Bytes jpeg = jpeg_of(50, 20);
    test::write_bytes(dir / "a.png", png);
    test::write_bytes(dir / "b.jpg", jpeg);
    test::write_text_file(dir / "text.txt", "Grüße\nZeile 2");
    test::write_text_file(dir / "urls.txt", (dir / "a.png").string() + "\n");

    struct Case {
        const char* name;
        QStringList put;
        nlohmann::json expected;  // the keys of the offer that must be there, with their values
    };
    const Case cases[] = {
        {"a PNG", {"image/png", q(dir / "a.png")}, {{"picture_bytes", png.size()}, {"picture_head", "89504e47"}}},
        {"a JPEG", {"image/jpeg", q(dir / "b.jpg")}, {{"picture_bytes", jpeg.size()}, {"picture_head", "ffd8ffe0"}}},
        {"a text", {"text/plain", q(dir / "text.txt")}, {{"text", "Grüße\nZeile 2"}}},
        {"a file of a file manager", {"text/uri-list", q(dir / "urls.txt")}, {{"files", {(dir / "a.png").string()}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString said;
        auto owner = x.start(PEER, QStringList{"put"} + c.put, &said);
        ASSERT_TRUE(owner) << said.toStdString();
        const auto got = x.run(PEER, {"offer"});
        test::XDisplay::stop(*owner);
        ASSERT_EQ(got.exit_code, 0) << got.out.toStdString();
        const auto offer = nlohmann::json::parse(got.out.toStdString());
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(offer.value(key, nlohmann::json()), value) << key;
    }
}

}  // namespace
}  // namespace vellora
