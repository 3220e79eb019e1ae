// The barcode renderer: Zint supplies the module pattern, check digits and the human-readable
// number; the 300 dpi raster is drawn here, because Zint's own raster only knows whole pixels
// per module and 0.26 mm is 3.07 pixels.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/arith.h"
#include "common/error.h"
#include "common/utf8.h"
#include "render/render.h"
#include "render/text.h"

#ifdef VELLORA_HAVE_BARCODE
#include <zint.h>
#endif

namespace vellora {

namespace {

// ---- geometry of the natural raster --------------------------------------------------------
constexpr double PX_PER_MM = 300.0 / 25.4;
constexpr double BAR_HEIGHT_MM = 12.0;
constexpr double QUIET_ZONE_MM = 1.0;
// White above and below the bars, as wide as the quiet zone; the renderer crops it away again,
// it only gives the natural height its share of margin for the height interpolation.
constexpr double MARGIN_MM = 1.0;
constexpr int TEXT_GAP = 3;

// Rows of modules as Zint encoded them.
struct ModulePattern {
    int width = 0;                         // modules per row
    std::vector<std::vector<bool>> rows;   // dark modules
    std::string text;                      // Zint's human-readable text
};

// Pixel layout of the natural raster. Module i spans [edge(i), edge(i + 1)) with
// edge(i) = quiet + round(i * module_px) (ties to even): every edge sits on the pixel boundary
// nearest to its exact position, so no error accumulates along the code and each module is
// floor or ceil of module_px wide. Bars run the full bar height; rows of a stacked symbol split
// it the same way.
struct RasterGeometry {
    double module_px = 0;
    int quiet = 0;
    int margin = 0;
    int bar_h = 0;
    int width = 0;
    int height = 0;
    int edge(int i) const { return quiet + static_cast<int>(round_half_even(i * module_px)); }
};

[[maybe_unused]] RasterGeometry raster_geometry(int modules, double module_mm) {
    RasterGeometry g;
    g.module_px = module_mm * PX_PER_MM;
    g.quiet = static_cast<int>(round_half_even(QUIET_ZONE_MM * PX_PER_MM));
    g.margin = static_cast<int>(round_half_even(MARGIN_MM * PX_PER_MM));
    g.bar_h = static_cast<int>(round_half_even(BAR_HEIGHT_MM * PX_PER_MM));
    g.width = g.edge(modules) + g.quiet;
    g.height = 2 * g.margin + g.bar_h;
    return g;
}

[[maybe_unused]] Image draw_natural_raster(const ModulePattern& p, const RasterGeometry& g) {
    check_image_size(g.width, g.height);
    Image img(g.width, g.height, PixelFormat::L, OPAQUE_WHITE);
    const int n_rows = std::max<int>(1, static_cast<int>(p.rows.size()));
    for (int r = 0; r < static_cast<int>(p.rows.size()); ++r) {
        const int y1 = g.margin + static_cast<int>(round_half_even(static_cast<double>(r) * g.bar_h / n_rows));
        const int y2 = g.margin + static_cast<int>(round_half_even(static_cast<double>(r + 1) * g.bar_h / n_rows));
        if (y2 <= y1) continue;
        std::uint8_t* line = img.pixel(0, y1);
        for (int i = 0; i < p.width; ++i) {
            if (!p.rows[r][i]) continue;
            std::fill(line + g.edge(i), line + g.edge(i + 1), std::uint8_t{0});
        }
        for (int y = y1 + 1; y < y2; ++y) std::copy(line, line + img.stride(), img.pixel(0, y));
    }
    return img;
}

// ---- symbologies ---------------------------------------------------------------------------
enum class Kind { Code128, Code39, Ean, Itf };

struct Symbology {
    Kind kind;
    const char* label;   // for error messages
    double module_mm;
};

// By the prepared type name, exactly as stored. Names we do not know draw Code 128, but with
// the narrow module of the other types (only a genuine "code128" gets the wider one).
[[maybe_unused]] Symbology symbology_for(const std::string& type) {
    if (type == "code128") return {Kind::Code128, "Code 128", 0.26};
    if (type == "code39") return {Kind::Code39, "Code 39", 0.2};
    if (type == "ean13") return {Kind::Ean, "EAN-13", 0.2};
    if (type == "ean8") return {Kind::Ean, "EAN-8", 0.2};
    if (type == "itf") return {Kind::Itf, "ITF", 0.2};
    return {Kind::Code128, "Code 128", 0.2};
}

std::string invalid_prefix(const Symbology& s) { return std::string("Barcode-Inhalt ungültig für ") + s.label + ": "; }

std::string quote_char(char32_t c) {
    if (c < 0x20 || c == 0x7F) {
        static const char* hex = "0123456789ABCDEF";
        std::string s = "Steuerzeichen 0x";
        s += hex[(c >> 4) & 0xF];
        s += hex[c & 0xF];
        return s;
    }
    return "„" + u32_to_utf8(std::u32string(1, c)) + "“";
}

bool is_code39_char(char32_t c) {
    if (c >= U'0' && c <= U'9') return true;
    if (c >= U'A' && c <= U'Z') return true;
    return c == U' ' || c == U'-' || c == U'.' || c == U'$' || c == U'/' || c == U'+' || c == U'%';
}

// Checks we do ourselves before Zint sees the data: Zint upper-cases Code 39 silently, and for
// Code 128 its message does not say which character was the problem.
[[maybe_unused]] void check_charset(const Symbology& s, const std::string& content) {
    const std::u32string u = utf8_to_u32(content);
    for (char32_t c : u) {
        if (s.kind == Kind::Code39 && !is_code39_char(c))
            throw Error(invalid_prefix(s) + "Das Zeichen " + quote_char(c) +
                        " ist nicht erlaubt (erlaubt sind 0–9, A–Z, Leerzeichen und - . $ / + %).");
        if (s.kind == Kind::Code128 && c > 0xFF)
            throw Error(invalid_prefix(s) + "Das Zeichen " + quote_char(c) +
                        " lässt sich nicht kodieren (nur Zeichen aus ISO 8859-1).");
    }
}

#ifdef VELLORA_HAVE_BARCODE
struct ZintDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// Encodes the prepared content. code39_check: append the modulo-43 check character.
ModulePattern encode_symbol(const Symbology& s, const std::string& content, bool code39_check) {
    check_charset(s, content);
    std::unique_ptr<zint_symbol, ZintDeleter> sym(ZBarcode_Create());
    if (!sym) throw Error("Der Barcode-Generator konnte nicht gestartet werden.");
    switch (s.kind) {
        case Kind::Code128: sym->symbology = BARCODE_CODE128; break;
        case Kind::Code39: sym->symbology = BARCODE_CODE39; break;
        case Kind::Ean: sym->symbology = BARCODE_EANX; break;
        case Kind::Itf: sym->symbology = BARCODE_C25INTER; break;
    }
    sym->input_mode = s.kind == Kind::Code128 ? UNICODE_MODE : DATA_MODE;
    sym->option_2 = (s.kind == Kind::Code39 && code39_check) ? 1 : 0;
    sym->show_hrt = 0;
    const int rc = ZBarcode_Encode(sym.get(), reinterpret_cast<const unsigned char*>(content.data()),
                                   static_cast<int>(content.size()));
    if (rc >= ZINT_ERROR) {
        std::string msg = invalid_prefix(s) + "Der Barcode-Generator lehnt den Inhalt ab";
        if (sym->errtxt[0]) msg += std::string(" (") + sym->errtxt + ")";
        throw Error(msg + ".");
    }
    if (sym->width <= 0 || sym->rows <= 0 || sym->width > 144 * 8 || sym->rows > 200)
        throw Error(invalid_prefix(s) + "Der Barcode-Generator lieferte kein Balkenmuster.");
    ModulePattern p;
    p.width = sym->width;
    p.rows.assign(sym->rows, std::vector<bool>(sym->width, false));
    // Zint keeps module x of row y in bit (x mod 8) of encoded_data[y][x / 8].
    for (int y = 0; y < sym->rows; ++y)
        for (int x = 0; x < sym->width; ++x) p.rows[y][x] = (sym->encoded_data[y][x >> 3] >> (x & 7)) & 1;
    p.text.assign(reinterpret_cast<const char*>(sym->text));
    return p;
}
#endif

// The full EAN number as Zint reports it, when it is what we expect (all digits, 13 or 8).
[[maybe_unused]] std::optional<std::string> ean_full_number(const std::string& type, const std::string& hrt) {
    const std::size_t want = type == "ean13" ? 13 : 8;
    if (hrt.size() != want) return std::nullopt;
    if (!std::all_of(hrt.begin(), hrt.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return hrt;
}

struct MinWidthRow {
    double factor;
    int absolute_min;
};

MinWidthRow min_width_row(std::string type) {
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (type == "ean13") return {0.5, 42};
    if (type == "ean8") return {0.48, 38};
    if (type == "itf") return {0.44, 34};
    if (type == "code39") return {0.46, 36};
    return {0.56, 44};
}

bool generator_available() {
#ifdef VELLORA_HAVE_BARCODE
    return components().barcode_generator;
#else
    return false;
#endif
}

// Positions from a file can be anything; keep the box arithmetic inside int.
int clamp_coord(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -(1LL << 30), 1LL << 30)); }

std::int64_t read_width_scale(const Record& rec) {
    if (has_key(rec, "width_scale")) return read_int(rec, "width_scale", 100);
    return read_int(rec, "scale", 100);
}

}  // namespace

std::optional<PreparedBarcode> _barcode_prepare(const std::string& content, const std::string& type) {
    auto digits = [&] {
        std::string d;
        for (char c : content)
            if (c >= '0' && c <= '9') d += c;
        return d;
    };
    if (type == "ean13" || type == "ean8") {
        const std::size_t n = type == "ean13" ? 12 : 7;
        std::string d = digits();
        if (d.size() < n) return std::nullopt;
        return PreparedBarcode{d.substr(0, n), type};
    }
    if (type == "itf") {
        std::string d = digits();
        if (d.size() < 2 || d.size() % 2 != 0) return std::nullopt;
        return PreparedBarcode{d, type};
    }
    return PreparedBarcode{content, type};
}

int get_barcode_min_width_scale(const Record& rec, std::optional<int> natural_width) {
    const std::string type = read_text(rec, "barcode_type", "code128");
    std::int64_t width = 0;
    if (natural_width) {
        width = *natural_width;
    } else {
        if (!generator_available()) return 8;
        const std::string content = strip_unicode(read_text(rec, "content", ""));
        const auto prepared = _barcode_prepare(content, type);
        if (!prepared || prepared->content.empty()) return 8;
#ifdef VELLORA_HAVE_BARCODE
        // Measured with the narrow module for every type and with the Code 39 check character,
        // so the limit does not depend on which module width the renderer picks.
        Symbology s = symbology_for(prepared->type);
        s.module_mm = 0.2;
        const ModulePattern p = encode_symbol(s, prepared->content, true);
        width = raster_geometry(p.width, s.module_mm).width;
#else
        return 8;
#endif
    }
    const double base = static_cast<double>(std::max<std::int64_t>(1, width));
    const MinWidthRow row = min_width_row(type);
    const double floor_px = std::max<double>(row.absolute_min, static_cast<double>(round_half_even(base * row.factor)));
    const double pct = std::ceil(floor_px / base * 100.0);
    return static_cast<int>(std::max(8.0, pct));
}

RenderResult render_barcode_object(const Record& rec) {
    if (!generator_available()) return std::nullopt;
    const std::string content = strip_unicode(read_text(rec, "content", ""));
    if (content.empty()) return std::nullopt;
    const auto prepared = _barcode_prepare(content, read_text(rec, "barcode_type", "code128"));
    if (!prepared) return std::nullopt;
#ifdef VELLORA_HAVE_BARCODE
    // Bars: the natural raster B, its ink mask M and the recoloured bars R.
    const Symbology sym = symbology_for(prepared->type);
    const ModulePattern pattern = encode_symbol(sym, prepared->content, false);
    const RasterGeometry geo = raster_geometry(pattern.width, sym.module_mm);
    const Image bars_grey = draw_natural_raster(pattern, geo);
    const std::string background_mode = read_text(rec, "background_mode", "transparent");
    const bool invert = read_flag(rec, "invert", false);
    Image mask = ink_mask(bars_grey);
    Image bars = ink_recolour(bars_grey, mask, background_mode, invert);

    std::string text_value = prepared->content;
    if (prepared->type == "ean13" || prepared->type == "ean8") {
        if (auto full = ean_full_number(prepared->type, pattern.text)) text_value = *full;
    }
    const std::u32string text_u32 = utf8_to_u32(text_value);

    const std::int64_t text_size_raw = std::max<std::int64_t>(8, read_int(rec, "text_size", 12));
    const int text_size = static_cast<int>(std::min<std::int64_t>(text_size_raw, 1 << 24));
    const std::shared_ptr<Font> font = get_font(text_size, "Arial", false, false);
    const TextBox box = font->measure(text_u32);
    const int text_w = std::max(1, box.right - box.left);
    const int text_h = std::max(1, box.bottom - box.top);

    // Target size: from the minimum bar width up to the natural width between the minimum width
    // scale and 100 %, proportional beyond.
    const int base_w = std::max(1, geo.width);
    const int base_h = std::max(1, geo.height);
    const int min_scale = get_barcode_min_width_scale(rec, base_w);
    const double min_bar_w = static_cast<double>(
        std::max<std::int64_t>(28, round_half_even(base_w * (min_scale / 100.0))));

    const double width_scale = static_cast<double>(std::max<std::int64_t>(min_scale, read_width_scale(rec)));
    const double wide = std::max<double>(min_bar_w, base_w);
    double target_w;
    if (width_scale <= 100) {
        const double t = std::clamp((width_scale - min_scale) / std::max(1.0, 100.0 - min_scale), 0.0, 1.0);
        target_w = static_cast<double>(round_half_even(min_bar_w + (wide - min_bar_w) * t));
    } else {
        target_w = static_cast<double>(round_half_even(wide * width_scale / 100.0));
    }

    const double height_scale = static_cast<double>(std::max<std::int64_t>(12, read_int(rec, "height_scale", 100)));
    const double tall = std::max(12, base_h);
    double target_h;
    if (height_scale <= 100) {
        const double t = std::clamp((height_scale - 12.0) / 88.0, 0.0, 1.0);
        target_h = static_cast<double>(round_half_even(12.0 + (tall - 12.0) * t));
    } else {
        target_h = static_cast<double>(round_half_even(tall * height_scale / 100.0));
    }
    target_w = std::max(min_bar_w, target_w);
    target_h = std::max(12.0, target_h);
    // A wild scale from a file must fail here, before anything that large is allocated.
    check_image_size(static_cast<long long>(std::min(target_w, 9e18)), static_cast<long long>(std::min(target_h, 9e18)));
    const int tw = static_cast<int>(target_w);
    const int th = static_cast<int>(target_h);
    if (tw != bars.width() || th != bars.height()) {
        bars = resize(bars, tw, th, Resample::Nearest);
        mask = resize(mask, tw, th, Resample::Nearest);
    }
    if (const auto ink = tight_box(mask)) bars = crop(bars, Rect{ink->x1, ink->y1, ink->x2, ink->y2});

    Image layer;
    if (read_flag(rec, "show_text", true)) {
        const int canvas_w = std::max(bars.width(), text_w);
        const long long canvas_h = static_cast<long long>(bars.height()) + TEXT_GAP + text_h;
        check_image_size(canvas_w, canvas_h);
        const Rgba canvas_fill = background_mode == "white"   ? OPAQUE_WHITE
                                 : background_mode == "black" ? OPAQUE_BLACK
                                                              : TRANSPARENT_BLACK;
        layer = Image(canvas_w, static_cast<int>(canvas_h), PixelFormat::RGBA, canvas_fill);
        alpha_composite(layer, bars, static_cast<int>(floor_div(canvas_w - bars.width(), 2)), 0);
        Image text_img(text_w, text_h, PixelFormat::RGBA, TRANSPARENT_BLACK);
        font->draw(text_img, 0, -box.top, text_u32, invert ? OPAQUE_WHITE : OPAQUE_BLACK);
        alpha_composite(layer, text_img, static_cast<int>(floor_div(canvas_w - text_w, 2)), bars.height() + TEXT_GAP);
    } else {
        layer = std::move(bars);
    }

    layer = rotate_for_record(layer, read_float(rec, "rotation", 0.0), background_fill(background_mode));
    const int x = clamp_coord(read_int(rec, "x", 0));
    const int y = clamp_coord(read_int(rec, "y", 0));
    const BBox bbox{x, y, x + layer.width(), y + layer.height()};
    return Layer{std::move(layer), bbox};
#else
    return std::nullopt;
#endif
}

}  // namespace vellora
