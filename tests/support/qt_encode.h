#pragma once
// Picture files as another program writes them: encoded by Qt's image writers, not by ours.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vellora::test {

// The bytes of `image` in `format` ("JPEG", "BMP", ...); `quality` -1 is the writer's default.
inline std::vector<std::uint8_t> qt_encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality)) << format;
    return {data.begin(), data.end()};
}

// A w x h JPEG of one colour.
inline std::vector<std::uint8_t> plain_jpeg(int w, int h, Qt::GlobalColor colour) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(colour);
    return qt_encoded(image, "JPEG");
}

}  // namespace vellora::test
