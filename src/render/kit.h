#pragma once
// What a renderer works with inside the render library: fonts, decoded pictures and the work
// bound of the composition in progress. A RenderContext owns one Kit; the free functions make a
// Kit of their own for the one call, so they keep nothing between calls.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "document/record.h"
#include "raster/font.h"
#include "raster/image.h"
#include "render/context.h"
#include "render/font_folders.h"
#include "render/render.h"

namespace vellora::detail {

// The font folders' files by lower-case name, one map per folder in search order.
struct FontIndex {
    std::vector<std::filesystem::path> dirs;
    std::uint64_t setting = 0;  // generation of the folder setting it was built for
    std::vector<std::unordered_map<std::string, std::vector<std::filesystem::path>>> folders;
};
FontIndex build_font_index(std::vector<std::filesystem::path> dirs, std::uint64_t setting);
// The listing for the current folder setting, made once per setting and shared.
std::shared_ptr<const FontIndex> current_font_index();

// A font as get_font resolved it, with a number that identifies it for as long as it is kept
// (the built-in font is 0), so that a layer cache can tell which file a text was drawn with.
struct ResolvedFont {
    std::shared_ptr<Font> font;
    std::uint64_t serial = 0;
};

class Kit {
public:
    Kit();
    ~Kit();
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;

    // get_font through this kit: files kept by identity, sizes with their glyphs kept per file.
    ResolvedFont font(int size, const std::string& name, bool bold, bool italic);

    // The grey picture of encoded bytes, decoded once while kept (keyed by the complete bytes).
    std::shared_ptr<const Image> grey_picture(const SharedBytes& encoded);
    // The picture's size in pixels: remembered for every record's buffer that was decoded, long
    // after its grey picture is gone, so measuring never decodes a picture again.
    std::pair<int, int> picture_size(const SharedBytes& encoded);
    // See RenderContext::decode_ahead.
    std::vector<std::exception_ptr> decode_ahead(const std::vector<SharedBytes>& pictures);
    // The grey picture of these bytes where one is at hand (counted as drawn), else none; never
    // decodes.
    std::shared_ptr<const Image> grey_at_hand(const SharedBytes& encoded);
    // Hands a grey picture to this kit for the composition in progress (a kit of a helper thread).
    void lend(const SharedBytes& encoded, std::shared_ptr<const Image> grey);
    // Ends a composition: pictures decoded ahead that it did not ask for are let go.
    void end_composition();

    // Adds pixels about to be built to the work of this composition; throws CompositionTooLarge
    // when the total passes MAX_COMPOSITION_PIXELS.
    void charge(std::uint64_t pixels);
    std::uint64_t charged() const { return charged_; }
    // Starts a composition (or a single render): no work counted, fonts resolved afresh.
    void begin();

    RenderContext::Counters counters;

private:
    struct FileKey {
        std::string path;
        FileIdentity identity;
        auto tie() const { return std::tie(path, identity); }
        friend bool operator<(const FileKey& a, const FileKey& b) { return a.tie() < b.tie(); }
    };
    struct KeptFile {
        std::shared_ptr<FontFile> file;  // none: the file is not a font
        std::map<int, ResolvedFont> sizes;
    };
    ResolvedFont load(const std::string& path, int size);
    ResolvedFont load_candidate(const std::string& candidate, int size);
    const FontIndex& index();

    std::map<FileKey, KeptFile> files_;
    std::size_t kept_sizes_ = 0;
    std::uint64_t next_serial_ = 1;
    std::shared_ptr<const FontIndex> index_;
    // Resolutions of this composition: the files are looked at once per composition.
    std::map<std::tuple<int, std::string, bool, bool>, ResolvedFont> resolved_;
    std::shared_ptr<Font> builtin_;
    bool index_checked_ = false;

    struct Picture {
        SharedBytes encoded;
        std::shared_ptr<const Image> grey;
        bool used = false;  // decoded ahead and drawn since
    };
    void trim_pictures();
    std::list<Picture> pictures_;  // most recent first
    std::list<Picture> ahead_;     // decoded ahead, not asked for yet
    void remember_size(const SharedBytes& encoded, const Image& grey);
    // Sizes by buffer: a buffer that still lives holds the bytes it was measured with.
    struct Size {
        std::weak_ptr<const void> buffer;
        std::pair<int, int> size;
    };
    std::unordered_map<const void*, Size> sizes_;

    std::uint64_t charged_ = 0;
};

// Runs each(0) ... each(count - 1) on a few threads, this one among them. `each` catches what
// it throws itself.
void on_threads(std::size_t count, const std::function<void(std::size_t)>& each);

// ---- the renderers, in two steps ---------------------------------------------------------------
// The flat step reads and checks every field the kind's way (rotation and position included, so a
// bad value fails as it always has), charges its work and builds the unrotated layer; none where
// the kind draws nothing. The finishing step turns it and places it. Between the two a context
// may keep the flat layer: it depends on nothing but the record without x, y and rotation, the
// font a text resolves to and the picture's bytes.
std::optional<Image> flat_text(const Record& rec, Kit& kit);
std::optional<Image> flat_rect(const Record& rec, Kit& kit);
// The source of an image record: its embedded bytes, or the file at its path read now.
// None without image_src.
struct PictureSource {
    SharedBytes bytes;
    bool from_file = false;
};
std::optional<PictureSource> picture_source(const Record& rec);

// The picture's source as the caller already read it, or read here after the fields.
std::optional<Image> flat_image(const Record& rec, Kit& kit, std::optional<PictureSource>& source);
// A grey picture recoloured into a layer and scaled by `scale` percent: the scaled size is
// checked for the rotation and the work charged before the per-pixel passes.
Image ink_layer(const Image& grey, ColourMode mode, bool invert, std::int64_t scale, double rotation, Resample resample,
                Kit& kit);
// A grey picture scaled by `scale` percent (bicubic) for dithering: RGBA with the grey in the
// colour channels and alpha 255, checked and charged like ink_layer.
Image picture_layer(const Image& grey, std::int64_t scale, double rotation, Kit& kit);
std::optional<Image> flat_qr(const Record& rec, Kit& kit);
std::optional<Image> flat_barcode(const Record& rec, Kit& kit);

// A dithered picture's last step, after the turn: its flat layer is then the scaled grey
// (see picture_layer), and what the mode, tone and colours make of it is decided here.
struct Dither {
    DitherMode mode = DitherMode::none;
    int brightness = 0, contrast = 0;
    ColourMode background = ColourMode::transparent;
    bool invert = false;
};
// Whether an image record is dithered (any mode but "none").
std::optional<Dither> dither_of(const Record& rec);

// How a kind turns and places its flat layer.
struct Placement {
    double rotation = 0.0;
    Rgba fill = TRANSPARENT_WHITE;
    int x = 0, y = 0;
    int bottom_trim = 0;           // rows of the layer below the reported box (QR codes)
    std::optional<Dither> dither;  // a dithered picture: turned with a transparent fill, then dithered
};
// Reads rotation and position the kind's way and checks the turned size where the kind does.
Placement placement_of(ObjectKind kind, const Record& rec, int flat_w, int flat_h);
// The turned layer's pixels, charged before it is built (nothing for a rotation of 0).
Image turn(const Image& flat, const Placement& p, Kit& kit);
// Pixels of the turned layer (0 for a rotation of 0).
std::uint64_t turned_pixels(int w, int h, double rotation);
// The layer as it is placed: turned, and for a dithered picture dithered after the turn, each
// step charged before it is done.
Image finish(const Image& flat, const Placement& p, Kit& kit);
// Whether the placed layer is the flat one itself (nothing to turn, nothing to dither).
inline bool finishes_as_flat(const Placement& p) { return p.rotation == 0.0 && !p.dither; }
// What finish() charges, for a finished layer that was kept.
std::uint64_t finished_pixels(int w, int h, const Placement& p);
BBox box_of(const Placement& p, int w, int h);

// The pieces of the text renderer a measurement needs.
std::optional<std::pair<int, int>> measure_text(const Record& rec, Kit& kit);
std::optional<std::pair<int, int>> picture_size(const Record& rec, Kit& kit);

}  // namespace vellora::detail
