#pragma once
// Turning records into layer images and composing the 296 x 128 picture.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/display.h"
#include "common/error.h"
#include "document/document.h"
#include "document/record.h"
#include "raster/image.h"

namespace vellora {

// Bounding box in display pixels, right and bottom exclusive.
struct BBox {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    friend bool operator==(const BBox&, const BBox&) = default;
};

// An RGBA layer (straight alpha) and where it goes; "no layer" is an empty optional.
struct Layer {
    Image image;
    BBox bbox;
};
using RenderResult = std::optional<Layer>;

// Which optional components this process has. Set once at start-up from what was built in;
// tests switch parts off to exercise the "not installed" paths.
struct Components {
    bool qr_encoder = false;
    bool barcode_generator = false;
    bool svg = false;
    bool camera = false;
    bool barcode_decoder = false;
    static Components built_in();
};
Components& components();

// Dispatch by `type`; anything that is not rect/image/qr/barcode goes to the text renderer.
RenderResult render_object(const Record& rec);
RenderResult render_text_object(const Record& rec);
RenderResult render_rect_object(const Record& rec);
RenderResult render_image_object(const Record& rec);
RenderResult render_qr_object(const Record& rec);
RenderResult render_barcode_object(const Record& rec);

// Composes the document back to front over white; RGB 296 x 128.
Image build_current_image(const Document& doc);
// Same, also reporting each drawn object's box (id, box), back to front.
Image compose_document(const Document& doc, std::vector<std::pair<std::string, BBox>>* boxes);

std::pair<int, int> get_object_base_size(const Record& rec);
// Pixel size of an image record's source picture, or none without image_src.
std::optional<std::pair<int, int>> image_source_size(const Record& rec);
void set_object_rotation_keep_center(Record* rec, double new_rotation);

// Rotation step shared by all renderers: skipped for exactly 0.
Image rotate_for_record(const Image& layer, double rotation, Rgba fill);

// The one mapping from a colour mode to a colour: white and black are opaque, anything else
// (transparent, or a value outside the set) is transparent black.
Rgba mode_colour(ColourMode mode);
// Whether the mode draws anything (a stroke of "transparent" or an unknown mode is no stroke).
inline bool is_opaque_mode(ColourMode mode) { return mode == ColourMode::white || mode == ColourMode::black; }
// Corner fill of a turned image, QR code or barcode: transparent white for "transparent",
// opaque white for "white", opaque black for "black" and for any other value.
Rgba corner_fill(ColourMode background_mode);

// Ink mask: 255 where grey < 128, else 0.
Image ink_mask(const Image& grey);
// Ink (white if invert, else black) with the mask as alpha, over the background of the mode.
Image ink_recolour(const Image& grey, const Image& mask, ColourMode background_mode, bool invert);

// Brightness and contrast as a table from grey to grey, for b (brightness) and c (contrast) in
// -100..100 (values beyond are taken as the end). First the contrast about the mid grey 128:
//     g1 = 128 + (g - 128) * (100 + c) / (100 - c), rounded (halves to even), clamped to 0..255,
// so c = -100 makes every grey 128, c = 0 changes nothing, and c = 100 is the hard threshold at
// 128 (g < 128 gives 0, g >= 128 gives 255, the ink mask's own rule). Then
//     g2 = g1 + round(b * 255 / 100), clamped to 0..255,
// so b = 100 makes every grey white and b = -100 every grey black, whatever the contrast.
std::array<std::uint8_t, 256> tone_table(int brightness, int contrast);
// The table applied to a grey image in place (nothing to do for 0 and 0).
void apply_tone(Image& grey, int brightness, int contrast);

// A picture in display pixels made black and white: `picture` is RGBA with the grey in its red
// channel and alpha 255 where the picture is (0 in the corners a rotation adds). Its pixels are
// tone-mapped, then dithered (Floyd-Steinberg and Atkinson diffuse the error row by row from
// the left; "ordered" is the 8 x 8 Bayer pattern from the layer's top-left corner; "none" is
// the threshold at 128), and become the ink colour (white when `invert`) where black, the
// background colour of the mode where white; outside pixels take the mode's corner colour.
Image dither_picture(const Image& picture, DitherMode mode, int brightness, int contrast, ColourMode background,
                     bool invert);

// The most one composition (or one render outside a composition) may build: the pixels of every
// layer, of the pictures decoded for them and of the turned layers, added up. Far above any real
// label (a few dozen objects and pictures stay under a tenth of it); beyond it the work stops
// with CompositionTooLarge before the next layer is built.
inline constexpr std::uint64_t MAX_COMPOSITION_PIXELS = 256'000'000;
// What each object counts beyond the pixels it builds: looking it up, reading its record and
// placing its layer cost about as much as drawing a 64 x 64 layer. So 100000 tiny texts, which
// build few pixels but took seconds, are refused at once too.
inline constexpr std::uint64_t OBJECT_PIXELS = 4096;
class CompositionTooLarge : public Error {
public:
    CompositionTooLarge();
};

// Barcode helpers.
struct PreparedBarcode {
    std::string content;
    std::string type;  // the type name as given
};
std::optional<PreparedBarcode> barcode_prepare(const std::string& content, const std::string& type);
int get_barcode_min_width_scale(const Record& rec, std::optional<int> natural_width = std::nullopt);
// The sizes the barcode renderer works with, before cropping and the text line: the natural
// raster W x H, the minimum width scale and bar width, and the size the bars are scaled to.
// None where the renderer draws nothing; the renderer's errors for bad content apply.
struct BarcodeSizes {
    int natural_w = 0, natural_h = 0;
    int min_width_scale = 0, min_bar_width = 0;
    int target_w = 0, target_h = 0;
};
std::optional<BarcodeSizes> barcode_sizes(const Record& rec);

}  // namespace vellora
