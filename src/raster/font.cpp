// TrueType text through FreeType.
//
// The layer size of a text object decides hit tests, alignment and centring, so the line box is
// computed by fixed rules rather than by whatever a shaping engine would do: hinted advances,
// kerning from the face's kerning table rounded to whole pixels, glyph control boxes grid-fitted to
// pixels at the rounded pen position, and the pen line on the baseline. All pen arithmetic is in
// 26.6 fixed point.
#include "raster/font.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_SIZES_H

#include "common/error.h"

namespace vellora {

// Generated at build time from DejaVu Sans.
extern const std::uint8_t embedded_default_font[];
extern const std::size_t embedded_default_font_size;

namespace {

constexpr int BUILTIN_PIXEL_SIZE = 10;

// 26.6 to whole pixels, halves up (floor semantics for negative values as well).
constexpr long long to_pixels(FT_Pos v) { return (static_cast<long long>(v) + 32) >> 6; }

int saturate(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// One library for the whole process, created on first use. It is never released: fonts handed out
// may outlive any static object that would own it.
// Faces are made and dropped under this lock: render contexts on different threads share the
// library, and FreeType allows that only if creating and releasing faces is serialised. All else
// works on a context's own faces.
std::mutex& library_lock() {
    static std::mutex lock;
    return lock;
}

FT_Library library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) throw Error("Die Schriftbibliothek konnte nicht gestartet werden.");
        return l;
    }();
    return lib;
}

void check_pixel_size(int pixel_size) {
    if (pixel_size < 1) throw Error("Ungültige Schriftgröße " + std::to_string(pixel_size) + ".");
    if (pixel_size > MAX_FONT_PIXEL_SIZE) throw Error("Schriftgröße " + std::to_string(pixel_size) + " ist zu groß.");
}

struct GlyphInfo {
    FT_UInt index = 0;
    FT_Pos advance = 0;          // hinted horiAdvance, 26.6
    FT_BBox cbox{};              // control box grid-fitted to whole pixels, y up
    FT_Glyph outline = nullptr;  // the hinted glyph, kept so drawing need not load it again
    // Its anti-aliased bitmap, rendered the first time the glyph is drawn.
    mutable FT_Glyph bitmap = nullptr;
    mutable bool bitmap_failed = false;
};

// A glyph of a laid-out line: its metrics and its advance including kerning with the next glyph.
struct Placed {
    const GlyphInfo* glyph;
    FT_Pos advance;
};

}  // namespace

// The parsed file; its sizes hold it, so it goes when the last of them does.
struct FontFile::Face {
    FT_Face face = nullptr;
    ~Face() {
        if (face) {
            const std::lock_guard<std::mutex> hold(library_lock());
            FT_Done_Face(face);
        }
    }
};

FontFile::~FontFile() = default;

struct Font::Impl {
    std::shared_ptr<FontFile::Face> file;  // none for the built-in font, which owns `face`
    FT_Face face = nullptr;
    // This font's own size object on a shared face; none where the face's own size is used.
    FT_Size size = nullptr;
    bool kerning = false;
    // Glyph metrics per character, kept for the life of the font.
    mutable std::unordered_map<char32_t, GlyphInfo> glyphs;

    ~Impl() {
        for (auto& [c, g] : glyphs) {
            if (g.bitmap) FT_Done_Glyph(g.bitmap);
            if (g.outline) FT_Done_Glyph(g.outline);
        }
        if (size) FT_Done_Size(size);
        if (!file && face) {
            const std::lock_guard<std::mutex> hold(library_lock());
            FT_Done_Face(face);
        }
    }

    // Sizes of one face take turns: glyph loading and kerning work on the active one.
    void activate() const {
        if (size && face->size != size) FT_Activate_Size(size);
    }

    const GlyphInfo& glyph(char32_t c) const {
        auto it = glyphs.find(c);
        if (it != glyphs.end()) return it->second;
        activate();
        GlyphInfo g;
        g.index = FT_Get_Char_Index(face, c);
        // A glyph the font cannot load is treated as empty rather than failing the whole text.
        if (FT_Load_Glyph(face, g.index, FT_LOAD_DEFAULT) == 0) {
            g.advance = face->glyph->metrics.horiAdvance;
            FT_Glyph ft_glyph = nullptr;
            if (FT_Get_Glyph(face->glyph, &ft_glyph) == 0) {
                FT_Glyph_Get_CBox(ft_glyph, FT_GLYPH_BBOX_PIXELS, &g.cbox);
                g.outline = ft_glyph;
            }
        }
        return glyphs.emplace(c, g).first->second;
    }

    // The glyph's bitmap (nullptr when it has none), rendered once.
    const FT_BitmapGlyphRec* bitmap_of(const GlyphInfo& g) const {
        if (!g.outline || g.bitmap_failed) return nullptr;
        if (g.outline->format == FT_GLYPH_FORMAT_BITMAP) return reinterpret_cast<const FT_BitmapGlyphRec*>(g.outline);
        if (!g.bitmap) {
            FT_Glyph b = g.outline;
            if (FT_Glyph_To_Bitmap(&b, FT_RENDER_MODE_NORMAL, nullptr, 0) != 0) {
                g.bitmap_failed = true;
                return nullptr;
            }
            g.bitmap = b;
        }
        return reinterpret_cast<const FT_BitmapGlyphRec*>(g.bitmap);
    }

    std::vector<Placed> layout(std::u32string_view text) const {
        std::vector<Placed> out;
        out.reserve(text.size());
        for (char32_t c : text) {
            const GlyphInfo& g = glyph(c);
            if (kerning && !out.empty() && out.back().glyph->index != 0 && g.index != 0) {
                activate();
                FT_Vector delta{0, 0};
                if (FT_Get_Kerning(face, out.back().glyph->index, g.index, FT_KERNING_DEFAULT, &delta) == 0)
                    out.back().advance += static_cast<FT_Pos>(to_pixels(delta.x) * 64);
            }
            out.push_back({&g, g.advance});
        }
        return out;
    }

    long long ascender_px() const {
        const FT_Size s = size ? size : face->size;
        return to_pixels(s->metrics.ascender);
    }
};

Font::Font() : impl_(std::make_unique<Impl>()) {}
Font::~Font() = default;

std::shared_ptr<FontFile> FontFile::open(const std::string& path) {
    // Only regular files: opening a FIFO or device that happens to carry a font's name would block.
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return nullptr;
    auto face = std::make_shared<Face>();
    FT_Error opened;
    {
        const std::lock_guard<std::mutex> hold(library_lock());
        opened = FT_New_Face(library(), path.c_str(), 0, &face->face);
    }
    if (opened != 0) {
        face->face = nullptr;
        return nullptr;
    }
    // The line box rules are about outlines; bitmap-only faces are not what the candidate names mean.
    if (!FT_IS_SCALABLE(face->face)) return nullptr;
    std::shared_ptr<FontFile> file(new FontFile());
    file->face_ = std::move(face);
    file->path_ = path;
    return file;
}

std::shared_ptr<Font> FontFile::at_size(int pixel_size) {
    check_pixel_size(pixel_size);
    std::shared_ptr<Font> font(new Font());
    Font::Impl& impl = *font->impl_;
    impl.file = face_;
    impl.face = face_->face;
    if (FT_New_Size(impl.face, &impl.size) != 0) {
        impl.size = nullptr;
        return nullptr;
    }
    if (FT_Activate_Size(impl.size) != 0 || FT_Set_Pixel_Sizes(impl.face, 0, static_cast<FT_UInt>(pixel_size)) != 0)
        return nullptr;
    impl.kerning = FT_HAS_KERNING(impl.face);
    font->size_ = pixel_size;
    font->file_ = path_;
    return font;
}

std::shared_ptr<Font> Font::load_file(const std::string& path, int pixel_size) {
    check_pixel_size(pixel_size);
    const std::shared_ptr<FontFile> file = FontFile::open(path);
    return file ? file->at_size(pixel_size) : nullptr;
}

std::shared_ptr<Font> Font::builtin_default() {
    std::shared_ptr<Font> font(new Font());
    FT_Error opened;
    {
        const std::lock_guard<std::mutex> hold(library_lock());
        opened = FT_New_Memory_Face(library(), embedded_default_font, static_cast<FT_Long>(embedded_default_font_size),
                                    0, &font->impl_->face);
    }
    if (opened != 0) {
        font->impl_->face = nullptr;
        throw Error("Die eingebaute Schrift konnte nicht geladen werden.");
    }
    if (FT_Set_Pixel_Sizes(font->impl_->face, 0, BUILTIN_PIXEL_SIZE) != 0)
        throw Error("Die eingebaute Schrift konnte nicht geladen werden.");
    font->impl_->kerning = FT_HAS_KERNING(font->impl_->face);
    font->size_ = BUILTIN_PIXEL_SIZE;
    font->builtin_ = true;
    return font;
}

int Font::ascender() const { return saturate(impl_->ascender_px()); }

Font::LineMetrics Font::measure_line(std::u32string_view text) const {
    // The box always holds the origin column and the baseline.
    long long x_min = 0, x_max = 0, y_min = 0, y_max = 0;  // y up from the baseline
    FT_Pos pen = 0;
    for (const Placed& p : impl_->layout(text)) {
        const long long px = to_pixels(pen);
        const FT_BBox& b = p.glyph->cbox;
        x_min = std::min(x_min, px + b.xMin);
        x_max = std::max(x_max, px + b.xMax);
        y_min = std::min<long long>(y_min, b.yMin);
        y_max = std::max<long long>(y_max, b.yMax);
        pen += p.advance;
        // The pen line: the rounded pen position after each glyph.
        const long long pen_px = to_pixels(pen);
        x_min = std::min(x_min, pen_px);
        x_max = std::max(x_max, pen_px);
    }
    const long long asc = impl_->ascender_px();
    LineMetrics m;
    m.box = {saturate(x_min), saturate(asc - y_max), saturate(x_max), saturate(asc - y_min)};
    m.advance = saturate(static_cast<long long>(pen) / 64);  // truncated toward zero
    return m;
}

TextBox Font::measure(std::u32string_view text) const { return measure_line(text).box; }

int Font::advance_width(std::u32string_view text) const { return measure_line(text).advance; }

namespace {

struct Coverage {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<std::uint8_t> px;
};

// Straight-alpha "over" of the ink at the given coverage onto one pixel.
void blend_pixel(Image& img, int x, int y, Rgba ink, unsigned coverage) {
    const unsigned a = (coverage * ink.a + 127) / 255;
    if (a == 0) return;
    if (img.format() != PixelFormat::RGBA) {
        const Rgba d = img.get(x, y);
        auto mix = [a](unsigned s, unsigned dst) {
            return static_cast<std::uint8_t>((s * a + dst * (255 - a) + 127) / 255);
        };
        img.set(x, y, {mix(ink.r, d.r), mix(ink.g, d.g), mix(ink.b, d.b), 255});
        return;
    }
    std::uint8_t* d = img.pixel(x, y);
    const unsigned da = d[3];
    // The two common cases, a transparent layer and an opaque background, without the general
    // formula (same results).
    if (da == 0) {
        d[0] = ink.r;
        d[1] = ink.g;
        d[2] = ink.b;
        d[3] = static_cast<std::uint8_t>(a);
        return;
    }
    if (da == 255) {
        auto mix = [a](unsigned s, unsigned dst) {
            return static_cast<std::uint8_t>((s * a + dst * (255 - a) + 127) / 255);
        };
        d[0] = mix(ink.r, d[0]);
        d[1] = mix(ink.g, d[1]);
        d[2] = mix(ink.b, d[2]);
        return;
    }
    // Everything scaled by 255 * 255 so the division happens once, with rounding.
    const unsigned out_a255 = a * 255 + da * (255 - a);
    auto mix = [&](unsigned s, unsigned dst) {
        const unsigned long num =
            static_cast<unsigned long>(s) * a * 255 + static_cast<unsigned long>(dst) * da * (255 - a);
        return static_cast<std::uint8_t>((num + out_a255 / 2) / out_a255);
    };
    d[0] = mix(ink.r, d[0]);
    d[1] = mix(ink.g, d[1]);
    d[2] = mix(ink.b, d[2]);
    d[3] = static_cast<std::uint8_t>((out_a255 + 127) / 255);
}

}  // namespace

void Font::draw(Image& img, int x, int y, std::u32string_view text, Rgba ink) const {
    if (img.empty() || text.empty()) return;
    const long long asc = impl_->ascender_px();
    const std::vector<Placed> line = impl_->layout(text);

    // Render every glyph first, clipped to the image, then merge them by maximum coverage so
    // that glyphs touching each other (kerned pairs) do not darken their shared pixels twice.
    std::vector<Coverage> rendered;
    rendered.reserve(line.size());
    FT_Pos pen = 0;
    for (const Placed& p : line) {
        const long long pen_px = to_pixels(pen);
        pen += p.advance;
        // The bitmap kept with the glyph: hinting ran when it was loaded, rendering when it was
        // first drawn.
        const FT_BitmapGlyphRec* slot = impl_->bitmap_of(*p.glyph);
        if (!slot) continue;
        const FT_Bitmap& bm = slot->bitmap;
        if (bm.width == 0 || bm.rows == 0 || !bm.buffer) continue;
        if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) continue;
        const long long gx = x + pen_px + slot->left;
        const long long gy = y + asc - slot->top;
        const long long cx1 = std::max<long long>(gx, 0), cy1 = std::max<long long>(gy, 0);
        const long long cx2 = std::min<long long>(gx + bm.width, img.width());
        const long long cy2 = std::min<long long>(gy + bm.rows, img.height());
        if (cx1 >= cx2 || cy1 >= cy2) continue;
        Coverage c;
        c.x = static_cast<int>(cx1);
        c.y = static_cast<int>(cy1);
        c.w = static_cast<int>(cx2 - cx1);
        c.h = static_cast<int>(cy2 - cy1);
        c.px.resize(static_cast<std::size_t>(c.w) * c.h);
        const unsigned grays = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
        for (int r = 0; r < c.h; ++r) {
            const long long src_row = c.y + r - gy;
            const unsigned char* row = bm.pitch >= 0
                                           ? bm.buffer + src_row * bm.pitch
                                           : bm.buffer + (static_cast<long long>(bm.rows) - 1 - src_row) * -bm.pitch;
            for (int k = 0; k < c.w; ++k) {
                const long long src_col = c.x + k - gx;
                unsigned v;
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO) v = (row[src_col >> 3] & (0x80 >> (src_col & 7))) ? 255 : 0;
                else v = grays == 255 ? row[src_col] : row[src_col] * 255u / grays;
                c.px[static_cast<std::size_t>(r) * c.w + k] = static_cast<std::uint8_t>(v);
            }
        }
        rendered.push_back(std::move(c));
    }
    if (rendered.empty()) return;

    int ux1 = INT_MAX, uy1 = INT_MAX, ux2 = INT_MIN, uy2 = INT_MIN;
    for (const Coverage& c : rendered) {
        ux1 = std::min(ux1, c.x);
        uy1 = std::min(uy1, c.y);
        ux2 = std::max(ux2, c.x + c.w);
        uy2 = std::max(uy2, c.y + c.h);
    }
    const int uw = ux2 - ux1, uh = uy2 - uy1;
    std::vector<std::uint8_t> merged(static_cast<std::size_t>(uw) * uh, 0);
    for (const Coverage& c : rendered)
        for (int r = 0; r < c.h; ++r) {
            std::uint8_t* dst = merged.data() + static_cast<std::size_t>(c.y - uy1 + r) * uw + (c.x - ux1);
            const std::uint8_t* src = c.px.data() + static_cast<std::size_t>(r) * c.w;
            for (int k = 0; k < c.w; ++k) dst[k] = std::max(dst[k], src[k]);
        }
    for (int r = 0; r < uh; ++r)
        for (int k = 0; k < uw; ++k) {
            const std::uint8_t v = merged[static_cast<std::size_t>(r) * uw + k];
            if (v) blend_pixel(img, ux1 + k, uy1 + r, ink, v);
        }
}

}  // namespace vellora
