#pragma once
// The test photo of the benchmarks that work on a large picture.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "document/document.h"
#include "document/record.h"
#include "file/layout_file.h"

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

// A layout file of `count` different photos, each as large as fits the bound (JPEG quality chosen
// for it), shown at 4 % so that the layers are small and the pictures are the work. Made once per
// process, in the temporary folder.
inline const std::string& photos_at_the_bound(int count) {
    static std::map<int, std::string> paths;
    auto& path = paths[count];
    if (!path.empty()) return path;
    const std::uint64_t per_photo = (MAX_LAYOUT_FILE_BYTES - 65536) / 4 * 3 / static_cast<std::uint64_t>(count);
    int quality = 97;
    while (quality > 50 && twelve_megapixel_jpeg(0, quality).size() > per_photo) quality -= 3;
    Document doc;
    for (int i = 0; i < count; ++i) {
        Record pic = make_image_record("", 4000, 3000);
        pic["image_src"] = make_binary(twelve_megapixel_jpeg(i + 1, quality));
        pic["scale"] = 4;
        pic["x"] = (i % 8) * 36;
        pic["y"] = (i / 8) * 40;
        doc.add(std::move(pic));
    }
    path = (std::filesystem::temp_directory_path() / ("vellora-bench-fotos-" + std::to_string(count) + ".vellora"))
               .string();
    save_layout_file(doc, path);
    return path;
}

}  // namespace vellora
