#pragma once
// TrueType text through FreeType: measuring line boxes and drawing anti-aliased glyphs.
#include <memory>
#include <string>
#include <string_view>

#include "raster/image.h"

namespace vellora {

// Largest em size a font is loaded at. FreeType itself clamps sizes near 65535 silently, and any
// text at a larger size could not fit the layer limits anyway.
inline constexpr int MAX_FONT_PIXEL_SIZE = static_cast<int>(MAX_IMAGE_SIDE);

// Line box of one line of text, origin at the left end of the ascender line, y down;
// right and bottom exclusive.
struct TextBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const TextBox&, const TextBox&) = default;
};

class Font;

// A loaded font file, shared by the sizes made from it: the file is opened and parsed once, and
// each size keeps its own hinted glyphs.
class FontFile {
public:
    // nullptr when the file is missing, not a regular file, unreadable or not a scalable font.
    static std::shared_ptr<FontFile> open(const std::string& path);
    ~FontFile();
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;

    // The font at an em size in pixels; nullptr when the face refuses the size. A size below 1 or
    // above MAX_FONT_PIXEL_SIZE throws vellora::Error, as Font::load_file does.
    std::shared_ptr<Font> at_size(int pixel_size);
    const std::string& path() const { return path_; }

    struct Face;

private:
    FontFile() = default;
    std::shared_ptr<Face> face_;
    std::string path_;
};

// A font at one size. Glyph metrics, hinted outlines and rendered bitmaps are kept per
// character once used, so measuring and drawing the same characters again costs no FreeType
// work; results are the same as for a freshly loaded font. Not for use by two threads at once.
class Font {
public:
    // Loads a TrueType/OpenType file at an em size in pixels (FontFile::open and at_size in one
    // step, for a single use); nullptr when the file is missing,
    // unreadable or not a font (never throws for those). A size below 1 or above
    // MAX_FONT_PIXEL_SIZE throws vellora::Error ("Schriftgröße … ist zu groß.").
    static std::shared_ptr<Font> load_file(const std::string& path, int pixel_size);
    // The built-in default font (embedded DejaVu Sans) at its own size of 10 pixels.
    static std::shared_ptr<Font> builtin_default();

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The line box: glyph outline boxes in whole pixels at their pen positions plus the pen line.
    TextBox measure(std::u32string_view text) const;
    // Sum of the advances in pixels, truncated (the length of underline and strike lines).
    int advance_width(std::u32string_view text) const;
    // Draws anti-aliased glyphs in `ink` with the text origin (ascender line, pen start) at (x, y),
    // blending over what is there (over an opaque pixel the result stays opaque).
    void draw(Image& rgba, int x, int y, std::u32string_view text, Rgba ink) const;

    // The line box and the truncated advance width in one pass (what the text layout needs).
    struct LineMetrics {
        TextBox box;
        int advance = 0;
    };
    LineMetrics measure_line(std::u32string_view text) const;
    // The size's ascender rounded to whole pixels: the distance from the text origin down to the
    // baseline.
    int ascender() const;

    int pixel_size() const { return size_; }
    const std::string& file() const { return file_; }  // empty for the built-in font
    bool is_builtin() const { return builtin_; }

private:
    friend class FontFile;
    Font();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int size_ = 0;
    std::string file_;
    bool builtin_ = false;
};

}  // namespace vellora
