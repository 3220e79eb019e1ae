#pragma once
// The test photo of the benchmarks that work on a large picture.
#include <cmath>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "document/record.h"

namespace vellora {

// A 4000 x 3000 photo-like JPEG (gradients, rings and noise-like texture, so the codec and the
// scaler have real work), made here rather than kept in the tree. Another `seed` shifts the
// pattern, so several photos are several pictures to a cache; `quality` sets the file size.
inline Bytes twelve_megapixel_jpeg(int seed = 0, int quality = 90) {
    QImage img(4000, 3000, QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            const double d = std::hypot(x - 2100.0 - 37 * seed, y - 1400.0 + 23 * seed);
            const int ring = static_cast<int>(d / 37.0) & 1;
            row[3 * x + 0] = static_cast<uchar>((x / 16 + ring * 90 + ((x * 31) ^ (y * (17 + seed))) % 40) & 0xFF);
            row[3 * x + 1] = static_cast<uchar>((y / 12 + ring * 60) & 0xFF);
            row[3 * x + 2] = static_cast<uchar>((255 - static_cast<int>(d) / 20) & 0xFF);
        }
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", quality);
    return Bytes(data.begin(), data.end());
}

}  // namespace vellora
