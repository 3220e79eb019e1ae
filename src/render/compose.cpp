// Dispatch, the finishing step every renderer shares, and the free functions, each of which
// runs in a context of its own that keeps nothing after the call.
#include <algorithm>
#include <cmath>

#include "common/arith.h"
#include "document/field_table.h"
#include "render/context.h"
#include "render/kit.h"
#include "render/placement.h"
#include "render/render.h"
#include "render/text.h"

namespace vellora {

// Turns a flat, unrotated layer into a finished one with its box. placement_of() reads position,
// rotation, corner fill and dithering from the record, finish() applies them, and box_of() needs
// the finished size, so the three run in that order. RenderContext::draw() goes through the same
// steps, which keeps single objects and whole compositions alike. Pixel work is charged to the Kit
// before it is done. The remaining functions wrap a RenderContext, either a temporary one or the
// caller's.
Components Components::built_in() {
    Components c;
#ifdef VELLORA_HAVE_QR
    c.qr_encoder = true;
#endif
#ifdef VELLORA_HAVE_BARCODE
    c.barcode_generator = true;
#endif
    return c;
}

// Built on first use and shared by the whole process. The reference is mutable, and the context
// puts these flags into the key of its kept layers, so after a change a layer built under the old
// flags no longer matches.
Components& components() {
    static Components c = Components::built_in();
    return c;
}

Image rotate_for_record(const Image& layer, double rotation, Rgba fill) {
    if (rotation == 0.0) return layer;
    return rotate_layer(layer, rotation, fill);
}

namespace detail {

namespace {

// Text and barcode positions are clamped rather than refused, as they always were: far beyond
// the display either way, and x2 = x1 + width stays inside int.
int clamp_position(std::int64_t v, std::int64_t bound) { return static_cast<int>(std::clamp(v, -bound, bound)); }

}  // namespace

// flat_w and flat_h are the size before turning; only rectangles, pictures and codes of kind qr
// use them, for the size check.
Placement placement_of(ObjectKind kind, const Record& rec, int flat_w, int flat_h) {
    Placement p;
    switch (kind) {
        case ObjectKind::rect:
        case ObjectKind::image:
        case ObjectKind::qr: {
            // A record without show_text counts as showing it, so the trim is then 4.
            if (kind == ObjectKind::qr) p.bottom_trim = read_flag(rec, "show_text", true) ? 4 : 0;
            p.rotation = read_rotation(rec);
            const std::int64_t fallback = kind == ObjectKind::rect ? 20 : 0;
            p.x = read_position(rec, "x", fallback);
            p.y = read_position(rec, "y", fallback);
            check_rotated_size(flat_w, flat_h, p.rotation);
            // Rectangles get transparent corners whatever their fill; pictures and codes the
            // colour of their background.
            p.fill = kind == ObjectKind::rect
                         ? TRANSPARENT_WHITE
                         : corner_fill(read_colour_mode(rec, "background_mode", ColourMode::transparent));
            if (kind == ObjectKind::image) {
                p.dither = dither_of(rec);
                // Outside the picture until the dithering gives it the corner colour.
                if (p.dither) p.fill = TRANSPARENT_BLACK;
            }
            break;
        }
        case ObjectKind::barcode:
            p.rotation = read_float(rec, "rotation", 0.0);
            p.fill = corner_fill(read_colour_mode(rec, "background_mode", ColourMode::transparent));
            // An x of 5,000,000,000 becomes 1,073,741,824, which leaves 1,073,741,823 for the
            // width before x2 would pass the int range.
            p.x = clamp_position(read_int(rec, "x", 0), 1LL << 30);
            p.y = clamp_position(read_int(rec, "y", 0), 1LL << 30);
            break;
        case ObjectKind::text:
        case ObjectKind::other:
            // Text corners are transparent for every background mode.
            p.rotation = read_float(rec, "rotation", 0.0);
            p.fill = TRANSPARENT_WHITE;
            p.x = clamp_position(read_int(rec, "x", 20), 1'000'000'000);
            p.y = clamp_position(read_int(rec, "y", 20), 1'000'000'000);
            break;
    }
    return p;
}

// Returns 0 for an unturned layer, since nothing is resampled. Both sides are widened before
// multiplying, so the product does not overflow int.
std::uint64_t turned_pixels(int w, int h, double rotation) {
    if (rotation == 0.0) return 0;
    const auto [tw, th] = rotated_layer_size(w, h, rotation);
    return static_cast<std::uint64_t>(tw) * static_cast<std::uint64_t>(th);
}

// Charging comes first, so a layout past the pixel bound fails before the turned image is made.
// With rotation 0 it charges nothing but still returns a copy and counts a turn.
Image turn(const Image& flat, const Placement& p, Kit& kit) {
    kit.charge(turned_pixels(flat.width(), flat.height(), p.rotation));
    ++kit.counters.layers_turned;
    return rotate_for_record(flat, p.rotation, p.fill);
}

// Without dithering the brightness, contrast and invert fields are not read here, so a bad value
// in them cannot fail at this point.
std::optional<Dither> dither_of(const Record& rec) {
    const DitherMode mode = read_dither_mode(rec);
    if (mode == DitherMode::none) return std::nullopt;
    return Dither{mode, read_picture_adjustment(rec, fields::BRIGHTNESS.key),
                  read_picture_adjustment(rec, fields::CONTRAST.key),
                  read_colour_mode(rec, "background_mode", ColourMode::transparent), read_flag(rec, "invert", false)};
}

// Must equal what finish() charges, because the context charges this amount when it reuses a
// finished layer. A 100 by 50 dithered picture costs 5,000 unturned; if turning makes it 120 by
// 110, it costs 13,200 for the turn and 13,200 for the dithering, 26,400 in all.
std::uint64_t finished_pixels(int w, int h, const Placement& p) {
    std::uint64_t n = turned_pixels(w, h, p.rotation);
    if (p.dither) n += p.rotation == 0.0 ? static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) : n;
    return n;
}

// Turning comes before dithering, so the dither pattern lies on the final pixel grid and the
// corners left by the turn are still there for dithering to colour.
Image finish(const Image& flat, const Placement& p, Kit& kit) {
    if (!p.dither) return turn(flat, p, kit);
    Image turned;
    if (p.rotation != 0.0) turned = turn(flat, p, kit);
    // A reference avoids copying the flat layer when there is no rotation; `turned` is declared
    // outside the branch so that it outlives this use.
    const Image& picture = p.rotation != 0.0 ? turned : flat;
    kit.charge(static_cast<std::uint64_t>(picture.width()) * static_cast<std::uint64_t>(picture.height()));
    ++kit.counters.layers_dithered;
    return dither_picture(picture, p.dither->mode, p.dither->brightness, p.dither->contrast, p.dither->background,
                          p.dither->invert);
}

// w and h are the finished size, after turning. With a trim of 4, a height of 104 gives a box 100
// high, and a height of 3 gives 1, so the box is never empty.
BBox box_of(const Placement& p, int w, int h) {
    // The QR box leaves out the bottom rows; the layer itself is drawn whole.
    return BBox{p.x, p.y, p.x + w, p.y + std::max(1, h - p.bottom_trim)};
}

}  // namespace detail

// ---- the free functions ------------------------------------------------------------------------

// Each call has a context of its own that keeps no layers: it renders everything afresh, as it
// always did.

RenderResult render_object(const Record& rec) { return RenderContext(0).render(rec); }

namespace {

// The kind comes from the caller and the record's own is not consulted. An empty result means the
// record draws nothing, and its placement fields are then not read.
RenderResult render_kind(const Record& rec, std::optional<Image> (*flat)(const Record&, detail::Kit&),
                         ObjectKind kind) {
    detail::Kit kit;
    std::optional<Image> layer = flat(rec, kit);
    if (!layer) return std::nullopt;
    const detail::Placement p = detail::placement_of(kind, rec, layer->width(), layer->height());
    Image image = detail::finish(*layer, p, kit);
    // Taken before the image is moved into the result, as it needs the image's size.
    const BBox box = detail::box_of(p, image.width(), image.height());
    return Layer{std::move(image), box};
}

}  // namespace

RenderResult render_text_object(const Record& rec) { return render_kind(rec, detail::flat_text, ObjectKind::text); }
RenderResult render_rect_object(const Record& rec) { return render_kind(rec, detail::flat_rect, ObjectKind::rect); }
RenderResult render_qr_object(const Record& rec) { return render_kind(rec, detail::flat_qr, ObjectKind::qr); }
RenderResult render_barcode_object(const Record& rec) {
    return render_kind(rec, detail::flat_barcode, ObjectKind::barcode);
}
RenderResult render_image_object(const Record& rec) {
    // flat_image() takes a third argument, so this lambda adapts it; it captures nothing and
    // therefore converts to the plain function pointer render_kind() expects.
    return render_kind(
        rec,
        [](const Record& r, detail::Kit& kit) {
            std::optional<detail::PictureSource> source;
            return detail::flat_image(r, kit, source);
        },
        ObjectKind::image);
}

// `boxes` may be null. Otherwise drawn objects are appended in drawing order, the reverse of
// object_order, and entries already there stay.
Image compose_document(const Document& doc, std::vector<std::pair<std::string, BBox>>* boxes) {
    return RenderContext(0).compose(doc, boxes);
}

Image build_current_image(const Document& doc) { return compose_document(doc, nullptr); }

std::pair<int, int> get_object_base_size(const Record& rec) { return RenderContext(0).base_size(rec); }

// Changes the record in place: rotation, and x and y if the turned object draws something. A null
// record is left alone.
void set_object_rotation_keep_center(Record* rec, double new_rotation) {
    RenderContext(0).set_rotation_keep_center(rec, new_rotation);
}

// With the caller's context, layers it already keeps can be reused, and new ones may stay in it
// afterwards.
std::pair<int, int> get_object_base_size(RenderContext& context, const Record& rec) { return context.base_size(rec); }

void set_object_rotation_keep_center(RenderContext& context, Record* rec, double new_rotation) {
    context.set_rotation_keep_center(rec, new_rotation);
}

// The integer division rounds the limit down to whole megapixels for the message.
CompositionTooLarge::CompositionTooLarge()
    : Error("Das Layout ist zu aufwendig: seine Objekte und Ebenen ergäben zusammen mehr als " +
            std::to_string(MAX_COMPOSITION_PIXELS / 1'000'000) +
            " Megapixel, mehr wird für ein Bild nicht berechnet. Bitte große oder sehr viele Objekte "
            "entfernen oder verkleinern.") {}

}  // namespace vellora
