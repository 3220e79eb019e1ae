#include "support/big_layout.h"

#include <array>
#include <random>

#include "document/document.h"
#include "file/layout_file.h"

namespace vellora::test {

namespace {

std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, crc32(png.data() + from, png.size() - from));
}

// An RGB PNG whose image data are stored deflate blocks: as big as its pixels, quick to decode.
Bytes stored_png(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes raw;
    raw.reserve(static_cast<std::size_t>(h) * (w * 3 + 1));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < w * 3; ++x) raw.push_back(static_cast<std::uint8_t>(rng()));
    }
    Bytes z = {0x78, 0x01};
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, static_cast<std::uint32_t>(w));
    put32(header, static_cast<std::uint32_t>(h));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

}  // namespace

std::string big_layout_text(std::uint64_t max_bytes) {
    constexpr int kPictures = 3, kWidth = 3000;
    // Base64 makes 4 characters of 3 bytes; the rest of the file is a few hundred bytes.
    const std::uint64_t per_picture = (max_bytes - 4096) / 4 * 3 / kPictures;
    const int h = static_cast<int>(per_picture / (kWidth * 3 + 1) * 65535 / 65540) - 1;
    Document doc;
    for (int i = 0; i < kPictures; ++i) {
        Record image = Record::object();
        image["id"] = "0000000" + std::to_string(i);
        image["type"] = "image";
        image["x"] = 10 * i;
        image["y"] = 0;
        image["image_src"] = make_binary(stored_png(kWidth, h, static_cast<unsigned>(i)));
        image["image_name"] = "foto" + std::to_string(i) + ".png";
        doc.objects.push_back(std::move(image));
        doc.object_order.push_back("0000000" + std::to_string(i));
    }
    return layout_to_text(doc);
}

}  // namespace vellora::test
