#include <algorithm>
#include <utility>

#include "document/field_table.h"
#include "render/kit.h"
#include "render/placement.h"

namespace vellora {

namespace detail {

std::optional<PictureSource> picture_source(const Record& rec) {
    if (!has_key(rec, "image_src")) return std::nullopt;
    PictureSource source;
    const Record& src = rec.at("image_src");
    if (src.is_binary()) {
        source.bytes = src.get_binary();
    } else {
        // A path is read from disk on every call so that edits to the file show up at once.
        source.bytes = read_image_file_bytes(read_text(rec, "image_src", ""));
        source.from_file = true;
    }
    return source;
}

std::optional<std::pair<int, int>> picture_size(const Record& rec, Kit& kit) {
    const std::optional<PictureSource> source = picture_source(rec);
    if (!source) return std::nullopt;
    return kit.picture_size(source->bytes);
}

namespace {
bool black_and_white_only(const Image& grey);
void threshold_grey(Image& layer, bool invert);
}  // namespace

std::optional<Image> flat_image(const Record& rec, Kit& kit, std::optional<PictureSource>& source) {
    if (!has_key(rec, "image_src")) return std::nullopt;
    // Read every field first: a bad value should fail before a large picture is decoded.
    const ColourMode mode = read_colour_mode(rec, "background_mode", ColourMode::transparent);
    const bool invert = read_flag(rec, "invert", false);
    const std::int64_t s = std::max<std::int64_t>(1, read_field(rec, fields::IMAGE_SCALE));
    const double rotation = read_rotation(rec);
    (void)read_position(rec, "x", 0);
    (void)read_position(rec, "y", 0);
    const DitherMode dither = read_dither_mode(rec);
    const int brightness = read_picture_adjustment(rec, fields::BRIGHTNESS.key);
    const int contrast = read_picture_adjustment(rec, fields::CONTRAST.key);

    if (!source) source = picture_source(rec);
    const std::shared_ptr<const Image> grey = kit.grey_picture(source->bytes);

    // Dithered: the grey is scaled now and made black and white after the turn (finish()). A
    // picture of only black and white has no tones to dither: its scaled edges are cut at the
    // threshold, as without dithering, instead of being spread into a pattern.
    if (dither != DitherMode::none) {
        Image layer = picture_layer(*grey, s, rotation, kit);
        if (s != 100 && brightness == 0 && contrast == 0 && black_and_white_only(*grey)) threshold_grey(layer, invert);
        return layer;
    }
    if (brightness == 0 && contrast == 0) return ink_layer(*grey, mode, invert, s, rotation, Resample::Bicubic, kit);
    // The threshold of the adjusted grey, in the source's pixels as without adjustment.
    Image adjusted = *grey;
    kit.charge(static_cast<std::uint64_t>(grey->width()) * static_cast<std::uint64_t>(grey->height()));
    apply_tone(adjusted, brightness, contrast);
    return ink_layer(adjusted, mode, invert, s, rotation, Resample::Bicubic, kit);
}

namespace {

bool black_and_white_only(const Image& grey) {
    const std::uint8_t* p = grey.data();
    const std::size_t n = grey.stride() * static_cast<std::size_t>(grey.height());
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0 && p[i] != 255) return false;
    return true;
}

// The grey of a picture layer (RGBA, grey in the colour channels) cut where the tag cuts the
// same picture drawn without dithering: the ink shows where the tag sees 128 or darker, which
// for white ink (inverted) is a grey of 126 or darker.
void threshold_grey(Image& layer, bool invert) {
    const std::uint8_t cut = invert ? 126 : 128;
    std::uint8_t* p = layer.data();
    const std::size_t n = static_cast<std::size_t>(layer.width()) * static_cast<std::size_t>(layer.height());
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const std::uint8_t v = p[0] <= cut ? 0 : 255;
        p[0] = p[1] = p[2] = v;
    }
}

// The picture's size scaled by `s` percent, checked for the rotation before any per-pixel pass.
std::pair<std::int64_t, std::int64_t> checked_scaled_size(const Image& grey, std::int64_t s, double rotation) {
    const std::int64_t nw = s != 100 ? scaled_side(grey.width(), s) : grey.width();
    const std::int64_t nh = s != 100 ? scaled_side(grey.height(), s) : grey.height();
    check_rotated_size(nw, nh, rotation);
    return {nw, nh};
}

}  // namespace

Image picture_layer(const Image& grey, std::int64_t s, double rotation, Kit& kit) {
    const int w = grey.width(), h = grey.height();
    const auto [nw, nh] = checked_scaled_size(grey, s, rotation);
    kit.charge((s != 100 ? static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) : 0) +
               static_cast<std::uint64_t>(nw) * static_cast<std::uint64_t>(nh));
    // The grey itself is scaled (never a thresholded picture), so the dithering sees the tones.
    if (s == 100) return to_rgba(grey);
    return to_rgba(resize(grey, static_cast<int>(nw), static_cast<int>(nh), Resample::Bicubic));
}

Image ink_layer(const Image& grey, ColourMode mode, bool invert, std::int64_t s, double rotation, Resample resample,
                Kit& kit) {
    const int w = grey.width(), h = grey.height();
    const auto [nw, nh] = checked_scaled_size(grey, s, rotation);
    // The recolouring runs over the whole picture, the scaling makes the layer.
    kit.charge(static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) +
               (s != 100 ? static_cast<std::uint64_t>(nw) * static_cast<std::uint64_t>(nh) : 0));

    // Ink where the grey is dark, the background elsewhere: scaled by a convolution, that
    // picture is scaled straight from the grey.
    if (s != 100 && resample != Resample::Nearest && (nw != w || nh != h))
        return resize_two_colours(grey, invert ? OPAQUE_WHITE : OPAQUE_BLACK, mode_colour(mode), static_cast<int>(nw),
                                  static_cast<int>(nh), resample);
    Image layer = ink_recolour(grey, ink_mask(grey), mode, invert);
    if (s != 100) layer = resize(layer, static_cast<int>(nw), static_cast<int>(nh), resample);
    return layer;
}

}  // namespace detail

std::optional<std::pair<int, int>> image_source_size(const Record& rec) {
    detail::Kit kit;
    return detail::picture_size(rec, kit);
}

}  // namespace vellora
