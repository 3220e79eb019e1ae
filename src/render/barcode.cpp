// The barcode renderer: Zint supplies the module pattern, check digits and the human-readable
// number; the 300 dpi raster is drawn here, because Zint's own raster only knows whole pixels
// per module and 0.26 mm is 3.07 pixels.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/arith.h"
#include "common/error.h"
#include "common/utf8.h"
#include "document/field_table.h"
#include "render/kit.h"
#include "render/render.h"
#include "render/text.h"

#ifdef VELLORA_HAVE_BARCODE
#include <zint.h>
#endif

namespace vellora {

namespace {

struct MinWidthRow {
    double factor;
    int absolute_min;
};

// By the type name in any letter case.
MinWidthRow min_width_row(BarcodeType type) {
    switch (type) {
        case BarcodeType::ean13: return {0.5, 42};
        case BarcodeType::ean8: return {0.48, 38};
        case BarcodeType::itf: return {0.44, 34};
        case BarcodeType::code39: return {0.46, 36};
        case BarcodeType::code128:
        case BarcodeType::other: break;
    }
    return {0.56, 44};
}

bool generator_available() {
#ifdef VELLORA_HAVE_BARCODE
    return components().barcode_generator;
#else
    return false;
#endif
}

#ifdef VELLORA_HAVE_BARCODE

// ---- symbologies ---------------------------------------------------------------------------
enum class Kind { Code128, Code39, Ean, Itf };

struct Symbology {
    Kind kind;
    const char* label;  // for error messages
    double module_mm;
};

// By the prepared type name, exactly as stored. Names we do not know draw Code 128, but with
// the narrow module of the other types (only a genuine "code128" gets the wider one).
Symbology symbology_for(BarcodeType type) {
    switch (type) {
        case BarcodeType::code128: return {Kind::Code128, "Code 128", 0.26};
        case BarcodeType::code39: return {Kind::Code39, "Code 39", 0.2};
        case BarcodeType::ean13: return {Kind::Ean, "EAN-13", 0.2};
        case BarcodeType::ean8: return {Kind::Ean, "EAN-8", 0.2};
        case BarcodeType::itf: return {Kind::Itf, "ITF", 0.2};
        case BarcodeType::other: break;
    }
    return {Kind::Code128, "Code 128", 0.2};
}

// ---- the raster -----------------------------------------------------------------------------
constexpr double PX_PER_MM = 300.0 / 25.4;
constexpr double BAR_HEIGHT_MM = 12.0;
constexpr double QUIET_ZONE_MM = 1.0;
// White above and below the bars, as deep as the quiet zone. Cropping removes it again; it only
// gives the natural height the margin that the height interpolation scales along.
constexpr double MARGIN_MM = 1.0;
constexpr int TEXT_GAP = 3;

// Rows of modules as Zint encoded them.
struct ModulePattern {
    int width = 0;                        // modules per row
    std::vector<std::vector<bool>> rows;  // dark modules
    std::string text;                     // Zint's human-readable text
};

// How modules become pixels - one rule for the natural raster and for every target size:
// - Decoders do not read single modules: they measure the sum of a bar and a space against the
//   width of the whole character (7 modules in EAN, 11 in Code 128) and round the ratio. So the
//   character edges are put where they belong, on the pixel boundary nearest to their exact
//   position (the first pixel whose centre lies at or past it), and the module edges inside a
//   character are spread over the pixels that character actually got. The error of any bar and
//   space pair against its character then stays under one pixel of that character's own width,
//   which Code 128 and EAN tolerate from about 2.3 pixels per module on. Rounding each module
//   edge on its own is not enough there: the pair and the character width can err in opposite
//   directions, and at 2.84 pixels per module zbar misread an EAN-13 drawn that way.
// - Below that (module_snap_limit) every module gets the same whole number of pixels instead:
//   the module width rounded down, at least 1, the bars centred on the canvas. On a 1-bit
//   display a module of 1.1 to 2.2 pixels cannot keep its proportions, and zbar read about half
//   of such codes wrongly or not at all; whole-pixel modules always read. Rounding up instead
//   would make the bars wider than the target width: a ten-character Code 128 at its minimum
//   width then ran off the display.
// - At a target width T the pattern is laid out afresh at module_px * T / W, with the quiet
//   zone scaled alike, instead of resampling the already rounded natural raster (which would
//   round every edge twice). Rows are sampled at their centres: heights scale by plain nearest
//   neighbour.
// - All bars have the same height, EAN guard bars included: the number is our own text line,
//   set below the bars, so there is no gap in it for longer guards to reach into.
struct RasterGeometry {
    double module_px = 0;  // at the natural size
    int modules = 0;
    int quiet = 0;
    int margin = 0;
    int bar_h = 0;
    int width = 0;   // natural W
    int height = 0;  // natural H
};

// Modules below this width (in pixels) are drawn as whole pixels. It lies under the 2.36 pixels
// of a 0.2 mm module, so every natural raster keeps its true module width.
constexpr double MODULE_SNAP_LIMIT = 2.3;

// 0 for fractional modules, else the whole number of pixels per module.
int snapped_module(double module_px) {
    if (module_px >= MODULE_SNAP_LIMIT) return 0;
    return std::max(1, static_cast<int>(module_px));
}

// Module indices where characters start, with 0 and the module count at the ends. A layout
// other than the expected one (another Zint version, say) falls back to single modules.
std::vector<int> character_edges(Kind kind, int n) {
    std::vector<int> e{0};
    auto run = [&](int len, int count) {
        for (int i = 0; i < count; ++i) e.push_back(e.back() + len);
    };
    if (kind == Kind::Code128 && n >= 24 && (n - 13) % 11 == 0) {
        run(11, (n - 13) / 11);  // start, data and check characters
        run(13, 1);              // stop with its termination bar
    } else if (kind == Kind::Ean && (n == 95 || n == 67)) {
        const int half = n == 95 ? 6 : 4;
        run(3, 1), run(7, half), run(5, 1), run(7, half), run(3, 1);
    } else if (kind == Kind::Code39 && n >= 12 && (n + 1) % 13 == 0) {
        run(13, (n + 1) / 13 - 1);  // each character with its gap
        run(12, 1);
    } else if (kind == Kind::Itf && n >= 9 && (n - 9) % 18 == 0) {
        run(4, 1), run(18, (n - 9) / 18), run(5, 1);  // start, digit pairs, stop
    } else {
        run(1, n);
    }
    return e;
}

RasterGeometry raster_geometry(int modules, const Symbology& s) {
    RasterGeometry g;
    g.module_px = s.module_mm * PX_PER_MM;
    g.modules = modules;
    g.quiet = static_cast<int>(round_half_even(QUIET_ZONE_MM * PX_PER_MM));
    g.margin = static_cast<int>(round_half_even(MARGIN_MM * PX_PER_MM));
    g.bar_h = static_cast<int>(round_half_even(BAR_HEIGHT_MM * PX_PER_MM));
    const int k = snapped_module(g.module_px);
    // Fractional: the pixels whose centres lie on the modules.
    const long long span =
        k ? static_cast<long long>(modules) * k : static_cast<long long>(std::ceil(modules * g.module_px - 0.5));
    check_image_size(span + 2LL * g.quiet, 2LL * g.margin + g.bar_h);
    g.width = static_cast<int>(span) + 2 * g.quiet;
    g.height = 2 * g.margin + g.bar_h;
    return g;
}

// Code 39 tells its narrow and wide elements apart by their ratio alone, which must stay at
// least 2 (Zint draws exactly 2). Spread over the pixels of a character, a 3.45-pixel module gave
// narrow elements of 4 and wide ones of 6 pixels, and zxing-cpp read nothing. So each character
// is drawn from its exact start in whole-pixel elements, narrow n and wide w with 2n <= w <= 3n,
// as close to the exact character width as that allows; the gap between characters, which no
// decoder measures against the character, takes up the difference and stays at least n wide.
// False (nothing set) when the pattern is not the Code 39 layout this expects.
template <class At>
bool code39_whole_elements(const ModulePattern& p, const std::vector<int>& chars, double module_px, At at,
                           std::vector<long long>& edge) {
    const int n_modules = static_cast<int>(edge.size()) - 1;
    if (p.rows.size() != 1 || chars.size() < 3 || (n_modules + 1) % 13 != 0 ||
        static_cast<int>(chars.size()) != (n_modules + 1) / 13 + 1)
        return false;
    const std::vector<bool>& row = p.rows[0];
    // Each character: 12 modules of 5 bars and 4 spaces, 3 of the 9 two modules wide.
    for (std::size_t c = 0; c + 1 < chars.size(); ++c) {
        int elements = 0, wide = 0;
        for (int i = chars[c]; i < chars[c] + 12;) {
            int len = 1;
            while (i + len < chars[c] + 12 && row[i + len] == row[i]) ++len;
            if (len > 2) return false;
            ++elements;
            wide += len == 2;
            i += len;
        }
        if (elements != 9 || wide != 3) return false;
    }
    const double exact = 12 * module_px;  // a character without its gap
    int narrow = 0, broad = 0;
    for (int nw = std::max(1, static_cast<int>(std::lround(module_px))); nw >= 1 && !narrow; --nw) {
        for (int w = std::min(3 * nw, static_cast<int>(std::lround((exact - 6.0 * nw) / 3.0))); w >= 2 * nw; --w)
            if (6 * nw + 3 * w + nw <= 13 * module_px) {
                narrow = nw;
                broad = w;
                break;
            }
    }
    if (!narrow) return false;
    for (std::size_t c = 0; c + 1 < chars.size(); ++c) {
        long long x = at(chars[c]);
        for (int i = chars[c]; i < chars[c] + 12;) {
            const bool two = i + 1 < chars[c] + 12 && row[i + 1] == row[i];
            edge[i] = x;
            if (two) {
                edge[i + 1] = x + broad / 2;
                x += broad;
                i += 2;
            } else {
                x += narrow;
                i += 1;
            }
        }
        if (chars[c] + 12 < n_modules) edge[chars[c] + 12] = x;  // the gap runs to the next character
        else edge[n_modules] = x;
    }
    return true;
}

// The bars on white for a canvas of target_w x target_h (the natural size or a scaled one);
// grey, 0 for bars and 255 elsewhere. Whole-pixel modules fit the target width; only a code
// whose modules would be thinner than one pixel gets a wider canvas.
Image draw_bars(const ModulePattern& p, const Symbology& s, const RasterGeometry& g, int target_w, int target_h) {
    const double fx = static_cast<double>(target_w) / g.width;
    const double module_px = g.module_px * fx;
    const int k = snapped_module(module_px);
    const int n = g.modules;

    // Left edge of every module, in canvas pixels; edge[n] is the end of the bars.
    std::vector<long long> edge(n + 1);
    long long canvas_w = target_w;
    if (k) {
        canvas_w = std::max<long long>(target_w, static_cast<long long>(n) * k);
        const long long left = (canvas_w - static_cast<long long>(n) * k) / 2;
        for (int i = 0; i <= n; ++i) edge[i] = left + static_cast<long long>(i) * k;
    } else {
        const double origin = g.quiet * fx;
        auto at = [&](int i) { return static_cast<long long>(std::ceil(origin + i * module_px - 0.5)); };
        const std::vector<int> chars = character_edges(s.kind, n);
        if (!code39_whole_elements(p, chars, module_px, at, edge)) {
            for (std::size_t c = 0; c + 1 < chars.size(); ++c) {
                const int a = chars[c], b = chars[c + 1];
                const long long pa = at(a), pb = at(b);
                for (int i = a; i < b; ++i)
                    edge[i] = pa + round_half_even(static_cast<double>(i - a) * (pb - pa) / (b - a));
            }
            edge[n] = at(n);
        }
    }
    check_image_size(canvas_w, target_h);
    const int cw = static_cast<int>(canvas_w);

    // One line of pixels per pattern row.
    std::vector<std::vector<std::uint8_t>> lines(p.rows.size(), std::vector<std::uint8_t>(cw, 255));
    for (std::size_t r = 0; r < p.rows.size(); ++r)
        for (int i = 0; i < n; ++i) {
            if (!p.rows[r][i]) continue;
            const long long x1 = std::clamp<long long>(edge[i], 0, cw);
            const long long x2 = std::clamp<long long>(edge[i + 1], 0, cw);
            std::fill(lines[r].begin() + x1, lines[r].begin() + x2, std::uint8_t{0});
        }
    Image img(cw, target_h, PixelFormat::L, OPAQUE_WHITE);
    const double fy = static_cast<double>(g.height) / target_h;
    const int n_rows = static_cast<int>(p.rows.size());
    for (int y = 0; y < target_h; ++y) {
        const double v = (y + 0.5) * fy - g.margin;
        if (v < 0 || v >= g.bar_h || n_rows == 0) continue;
        const int r = std::min(n_rows - 1, static_cast<int>(v * n_rows / g.bar_h));
        std::copy(lines[r].begin(), lines[r].end(), img.pixel(0, y));
    }
    return img;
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
void check_charset(const Symbology& s, const std::string& content) {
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

// The full EAN number as Zint reports it, when it is what we expect (all digits, 13 or 8).
std::optional<std::string> ean_full_number(BarcodeType type, const std::string& hrt) {
    const std::size_t want = type == BarcodeType::ean13 ? 13 : 8;
    if (hrt.size() != want) return std::nullopt;
    if (!std::all_of(hrt.begin(), hrt.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return hrt;
}

std::int64_t read_width_scale(const Record& rec) {
    if (has_key(rec, fields::BARCODE_WIDTH_SCALE.key)) return read_field(rec, fields::BARCODE_WIDTH_SCALE);
    return read_int(rec, "scale", fields::BARCODE_WIDTH_SCALE.fallback);
}

#endif  // VELLORA_HAVE_BARCODE

}  // namespace

std::optional<PreparedBarcode> barcode_prepare(const std::string& content, const std::string& type) {
    auto digits = [&] {
        std::string d;
        for (char c : content)
            if (c >= '0' && c <= '9') d += c;
        return d;
    };
    const BarcodeType kind = barcode_type_from_name(type);
    if (kind == BarcodeType::ean13 || kind == BarcodeType::ean8) {
        const std::size_t n = kind == BarcodeType::ean13 ? 12 : 7;
        std::string d = digits();
        if (d.size() < n) return std::nullopt;
        return PreparedBarcode{d.substr(0, n), type};
    }
    if (kind == BarcodeType::itf) {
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
        const auto prepared = barcode_prepare(content, type);
        if (!prepared || prepared->content.empty()) return 8;
#ifdef VELLORA_HAVE_BARCODE
        // Measured with the narrow module for every type and with the Code 39 check character,
        // so the limit does not depend on which module width the renderer picks.
        Symbology s = symbology_for(barcode_type_from_name(prepared->type));
        s.module_mm = 0.2;
        const ModulePattern p = encode_symbol(s, prepared->content, true);  // refusals reach the caller
        try {
            width = raster_geometry(p.width, s).width;
        } catch (const Error&) {
            return 8;  // a raster we could not make has no minimum either
        }
#else
        return 8;
#endif
    }
    const double base = static_cast<double>(std::max<std::int64_t>(1, width));
    const MinWidthRow row = min_width_row(barcode_type_from_name(type, NameCase::any));
    const double floor_px = std::max<double>(row.absolute_min, static_cast<double>(round_half_even(base * row.factor)));
    const double pct = std::ceil(floor_px / base * 100.0);
    return static_cast<int>(std::max(8.0, pct));
}

namespace {

#ifdef VELLORA_HAVE_BARCODE
// Steps shared by the renderer and barcode_sizes: the prepared content, its pattern and the
// natural raster geometry.
struct Prepared {
    PreparedBarcode prepared;
    BarcodeType type;  // of the prepared name, exactly as stored
    Symbology sym;
    ModulePattern pattern;
    RasterGeometry geo;
};

std::optional<Prepared> prepare_symbol(const Record& rec) {
    if (!generator_available()) return std::nullopt;
    const std::string content = strip_unicode(read_text(rec, "content", ""));
    if (content.empty()) return std::nullopt;
    auto prepared = barcode_prepare(content, read_text(rec, "barcode_type", "code128"));
    if (!prepared) return std::nullopt;
    const BarcodeType type = barcode_type_from_name(prepared->type);
    const Symbology sym = symbology_for(type);
    ModulePattern pattern = encode_symbol(sym, prepared->content, false);
    const RasterGeometry geo = raster_geometry(pattern.width, sym);
    return Prepared{std::move(*prepared), type, sym, std::move(pattern), geo};
}

// Width runs from the minimum bar width (at the minimum width scale) to the natural width
// (at 100 %) and grows in proportion beyond; height likewise from 12 pixels.
BarcodeSizes target_sizes(const Record& rec, const RasterGeometry& geo) {
    BarcodeSizes z;
    z.natural_w = geo.width;
    z.natural_h = geo.height;
    const int base_w = std::max(1, geo.width);
    const int base_h = std::max(1, geo.height);
    const int min_scale = get_barcode_min_width_scale(rec, base_w);
    const double min_bar_w =
        static_cast<double>(std::max<std::int64_t>(28, round_half_even(base_w * (min_scale / 100.0))));

    const double width_scale = static_cast<double>(std::max<std::int64_t>(min_scale, read_width_scale(rec)));
    const double wide = std::max<double>(min_bar_w, base_w);
    double target_w;
    if (width_scale <= 100) {
        const double t = std::clamp((width_scale - min_scale) / std::max(1.0, 100.0 - min_scale), 0.0, 1.0);
        target_w = static_cast<double>(round_half_even(min_bar_w + (wide - min_bar_w) * t));
    } else {
        target_w = static_cast<double>(round_half_even(wide * width_scale / 100.0));
    }

    const double height_scale =
        static_cast<double>(std::max<std::int64_t>(12, read_field(rec, fields::BARCODE_HEIGHT_SCALE)));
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
    // A wild scale from a file fails here, before anything that large is allocated.
    check_image_size(static_cast<long long>(std::min(target_w, 9e18)),
                     static_cast<long long>(std::min(target_h, 9e18)));
    z.min_width_scale = min_scale;
    z.min_bar_width = static_cast<int>(min_bar_w);
    z.target_w = static_cast<int>(target_w);
    z.target_h = static_cast<int>(target_h);
    return z;
}
#endif

}  // namespace

std::optional<BarcodeSizes> barcode_sizes(const Record& rec) {
#ifdef VELLORA_HAVE_BARCODE
    const auto p = prepare_symbol(rec);
    if (!p) return std::nullopt;
    return target_sizes(rec, p->geo);
#else
    (void)rec;
    return std::nullopt;
#endif
}

namespace detail {

std::optional<Image> flat_barcode(const Record& rec, Kit& kit) {
#ifdef VELLORA_HAVE_BARCODE
    const auto p = prepare_symbol(rec);
    if (!p) return std::nullopt;
    const ColourMode background_mode = read_colour_mode(rec, "background_mode", ColourMode::transparent);
    const bool invert = read_flag(rec, "invert", false);

    // The text line: the prepared content, for EAN the full number with Zint's check digit.
    std::string text_value = p->prepared.content;
    if (p->type == BarcodeType::ean13 || p->type == BarcodeType::ean8) {
        if (auto full = ean_full_number(p->type, p->pattern.text)) text_value = *full;
    }
    const std::u32string text_u32 = utf8_to_u32(text_value);
    const std::int64_t text_size = std::clamp<std::int64_t>(read_field(rec, fields::BARCODE_TEXT_SIZE), 8, 1 << 24);
    const std::shared_ptr<Font> font = kit.font(static_cast<int>(text_size), "Arial", false, false).font;
    const TextBox box = font->measure(text_u32);
    const int text_w = std::max(1, box.right - box.left);
    const int text_h = std::max(1, box.bottom - box.top);

    // The bars are drawn straight at the target size from the module pattern (see draw_bars):
    // the nearest-neighbour scaling of the natural raster, without rounding module edges twice.
    const BarcodeSizes z = target_sizes(rec, p->geo);
    kit.charge(static_cast<std::uint64_t>(z.target_w) * static_cast<std::uint64_t>(z.target_h));
    const Image bars_grey = draw_bars(p->pattern, p->sym, p->geo, z.target_w, z.target_h);
    const Image mask = ink_mask(bars_grey);
    Image bars = ink_recolour(bars_grey, mask, background_mode, invert);
    if (const auto ink = tight_box(mask)) bars = crop(bars, *ink);

    Image layer;
    if (read_flag(rec, "show_text", true)) {
        const int canvas_w = std::max(bars.width(), text_w);
        const long long canvas_h = static_cast<long long>(bars.height()) + TEXT_GAP + text_h;
        check_image_size(canvas_w, canvas_h);
        kit.charge(static_cast<std::uint64_t>(canvas_w) * static_cast<std::uint64_t>(canvas_h));
        layer = Image(canvas_w, static_cast<int>(canvas_h), PixelFormat::RGBA, mode_colour(background_mode));
        alpha_composite(layer, bars, static_cast<int>(floor_div(canvas_w - bars.width(), 2)), 0);
        Image text_img(text_w, text_h, PixelFormat::RGBA, TRANSPARENT_BLACK);
        font->draw(text_img, 0, -box.top, text_u32, invert ? OPAQUE_WHITE : OPAQUE_BLACK);
        alpha_composite(layer, text_img, static_cast<int>(floor_div(canvas_w - text_w, 2)), bars.height() + TEXT_GAP);
    } else {
        layer = std::move(bars);
    }

    return layer;
#else
    (void)rec;
    (void)kit;
    return std::nullopt;
#endif
}

}  // namespace detail

}  // namespace vellora
