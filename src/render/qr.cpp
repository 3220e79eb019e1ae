#include <algorithm>
#include <cerrno>

#include "common/utf8.h"
#include "render/placement.h"

#ifdef VELLORA_HAVE_QR
#include <qrencode.h>
#endif

namespace vellora {

namespace {

constexpr int QR_MODULE_PX = 8;
constexpr int QR_BORDER_MODULES = 1;
constexpr int QR_BOTTOM_TRIM = 4;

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

RenderResult render_qr_object(const Record& rec) {
#ifdef VELLORA_HAVE_QR
    if (!components().qr_encoder) return std::nullopt;
    const std::string content = strip_unicode(read_text(rec, "content", ""));
    if (content.empty()) return std::nullopt;

    const std::string mode = read_text(rec, "background_mode", "transparent");
    const bool invert = read_flag(rec, "invert", false);
    const std::int64_t s = std::max<std::int64_t>(1, read_int(rec, "scale", 50));
    const bool show_text = read_flag(rec, "show_text", true);
    const double rotation = detail::read_rotation(rec);
    const int x = detail::read_position(rec, "x", 0);
    const int y = detail::read_position(rec, "y", 0);

    const Image grey = qr_raster(content);
    const int w = grey.width(), h = grey.height();
    std::int64_t nw = w, nh = h;
    if (s != 100) {
        nw = detail::scaled_side(w, s);
        nh = detail::scaled_side(h, s);
    }
    detail::check_rotated_size(nw, nh, rotation);

    Image layer = ink_recolour(grey, ink_mask(grey), mode, invert);
    // Nearest keeps the modules crisp; they may differ by a pixel in size.
    if (s != 100) layer = resize(layer, static_cast<int>(nw), static_cast<int>(nh), Resample::Nearest);

    Image out = rotate_for_record(layer, rotation, background_fill(mode));
    // The reported box leaves out the bottom rows; the layer itself is drawn whole.
    const int trim = show_text ? QR_BOTTOM_TRIM : 0;
    const BBox box{x, y, x + out.width(), y + std::max(1, out.height() - trim)};
    return Layer{std::move(out), box};
#else
    (void)rec;
    return std::nullopt;
#endif
}

}  // namespace vellora
