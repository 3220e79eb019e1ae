#include <algorithm>
#include <cerrno>

#include "common/utf8.h"
#include "document/field_table.h"
#include "render/kit.h"
#include "render/placement.h"

#ifdef VELLORA_HAVE_QR
#include <qrencode.h>
#endif

namespace vellora {

namespace {

constexpr int QR_MODULE_PX = 8;
constexpr int QR_BORDER_MODULES = 1;

#ifdef VELLORA_HAVE_QR
// Black modules on white, 8 px each, one module of quiet border; grey.
Image qr_raster(const std::string& content) {
    // Version 40 at level M holds 2331 bytes. libqrencode only finds that out after building the
    // bit stream of the whole text, which takes gigabytes and many seconds for a huge one.
    constexpr std::size_t kMaxBytes = 2331;
    const auto too_long = [&] {
        return Error("QR-Inhalt ist zu lang für einen QR-Code (" + std::to_string(content.size()) + " Bytes).");
    };
    if (content.size() > kMaxBytes) throw too_long();
    errno = 0;
    // Level M, smallest version (0), the UTF-8 bytes as one 8-bit segment. encodeData takes a
    // length, so a NUL inside the text is encoded rather than cutting it short.
    QRcode* code = QRcode_encodeData(static_cast<int>(content.size()),
                                     reinterpret_cast<const unsigned char*>(content.data()), 0, QR_ECLEVEL_M);
    if (!code) {
        if (errno == ERANGE) throw too_long();
        if (errno == ENOMEM) throw Error("Nicht genug Speicher für den QR-Code.");
        throw Error("QR-Code konnte nicht erzeugt werden.");
    }
    const int n = code->width;
    const int side = (n + 2 * QR_BORDER_MODULES) * QR_MODULE_PX;
    Image raster;
    try {
        raster = Image(side, side, PixelFormat::L, OPAQUE_WHITE);
    } catch (...) {
        QRcode_free(code);
        throw;
    }
    for (int my = 0; my < n; ++my)
        for (int mx = 0; mx < n; ++mx) {
            if (!(code->data[my * n + mx] & 1)) continue;  // bit 0: dark module
            const int px = (mx + QR_BORDER_MODULES) * QR_MODULE_PX;
            const int py = (my + QR_BORDER_MODULES) * QR_MODULE_PX;
            for (int dy = 0; dy < QR_MODULE_PX; ++dy)
                std::fill_n(raster.pixel(px, py + dy), QR_MODULE_PX, std::uint8_t{0});
        }
    QRcode_free(code);
    return raster;
}
#endif

}  // namespace

namespace detail {

std::optional<Image> flat_qr(const Record& rec, Kit& kit) {
#ifdef VELLORA_HAVE_QR
    if (!components().qr_encoder) return std::nullopt;
    const std::string content = strip_unicode(read_text(rec, "content", ""));
    if (content.empty()) return std::nullopt;

    const ColourMode mode = read_colour_mode(rec, "background_mode", ColourMode::transparent);
    const bool invert = read_flag(rec, "invert", false);
    const std::int64_t s = std::max<std::int64_t>(1, read_field(rec, fields::QR_SCALE));
    (void)read_flag(rec, "show_text", true);
    const double rotation = read_rotation(rec);
    (void)read_position(rec, "x", 0);
    (void)read_position(rec, "y", 0);

    // Nearest keeps the modules crisp; they may differ by a pixel in size.
    return ink_layer(qr_raster(content), mode, invert, s, rotation, Resample::Nearest, kit);
#else
    (void)rec;
    (void)kit;
    return std::nullopt;
#endif
}

}  // namespace detail

}  // namespace vellora
