#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "common/arith.h"
#include "render/render.h"
#include "render/text.h"

namespace vellora {

Components Components::built_in() {
    Components c;
#ifdef VELLORA_HAVE_QR
    c.qr_encoder = true;
#endif
#ifdef VELLORA_HAVE_BARCODE
    c.barcode_generator = true;
#endif
#ifdef VELLORA_HAVE_OPENCV
    c.camera = true;
#endif
#ifdef VELLORA_HAVE_ZBAR
    c.barcode_decoder = true;
#endif
    return c;
}

Components& components() {
    static Components c = Components::built_in();
    return c;
}

Image rotate_for_record(const Image& layer, double rotation, Rgba fill) {
    if (rotation == 0.0) return layer;
    return rotate_layer(layer, rotation, fill);
}

RenderResult render_object(const Record& rec) {
    const std::string type = read_text(rec, "type", "");
    if (type == "rect") return render_rect_object(rec);
    if (type == "image") return render_image_object(rec);
    if (type == "qr") return render_qr_object(rec);
    if (type == "barcode") return render_barcode_object(rec);
    return render_text_object(rec);
}

namespace {

// What a record listed several times in the order draws: its box and only the part of its layer
// that lands on the display (the rest is discarded by the compositing anyway).
struct VisiblePart {
    BBox bbox;
    std::optional<Image> image;
};

VisiblePart visible_part(const Layer& layer) {
    VisiblePart part{layer.bbox, std::nullopt};
    const Rect on_display{std::max(0, -layer.bbox.x1), std::max(0, -layer.bbox.y1),
                          std::min(layer.image.width(), DISPLAY_W - layer.bbox.x1),
                          std::min(layer.image.height(), DISPLAY_H - layer.bbox.y1)};
    if (on_display.x1 < on_display.x2 && on_display.y1 < on_display.y2) part.image = crop(layer.image, on_display);
    return part;
}

}  // namespace

Image compose_document(const Document& doc, std::vector<std::pair<std::string, BBox>>* boxes) {
    Image picture(DISPLAY_W, DISPLAY_H, PixelFormat::RGB, OPAQUE_WHITE);
    // Lookups through one index rather than a search per listing, which made a file with many
    // records quadratic; the first record of an id is the one drawn, as with get_object.
    std::unordered_map<std::string_view, const Record*> by_id;
    for (const Record& rec : doc.objects) {
        auto id = rec.is_object() ? rec.find("id") : rec.end();
        if (id != rec.end() && id->is_string()) by_id.emplace(id->get_ref<const std::string&>(), &rec);
    }
    // A file may list one id many times, and each listing is drawn; rendering a large layer
    // again for every listing let a tiny file take minutes. Such records are rendered once.
    std::unordered_map<std::string_view, int> listings;
    for (const std::string& id : doc.object_order) ++listings[id];
    // Kept parts are at most one display each; past this much, records are rendered per listing.
    constexpr std::size_t kMaxKeptBytes = 64u << 20;
    std::size_t kept_bytes = 0;
    std::unordered_map<std::string_view, std::optional<VisiblePart>> repeated;

    for (auto it = doc.object_order.rbegin(); it != doc.object_order.rend(); ++it) {
        const auto found = by_id.find(*it);
        if (found == by_id.end()) continue;
        auto kept = repeated.find(*it);
        if (kept == repeated.end() && listings[*it] > 1 && kept_bytes < kMaxKeptBytes) {
            std::optional<VisiblePart> part;
            if (RenderResult layer = render_object(*found->second)) part = visible_part(*layer);
            if (part && part->image) kept_bytes += part->image->stride() * part->image->height();
            kept = repeated.emplace(*it, std::move(part)).first;
        }
        if (kept != repeated.end()) {
            const std::optional<VisiblePart>& part = kept->second;
            if (!part) continue;
            if (part->image)
                alpha_composite(picture, *part->image, std::max(0, part->bbox.x1), std::max(0, part->bbox.y1));
            if (boxes) boxes->emplace_back(*it, part->bbox);
            continue;
        }
        RenderResult layer = render_object(*found->second);
        if (!layer) continue;
        alpha_composite(picture, layer->image, layer->bbox.x1, layer->bbox.y1);
        if (boxes) boxes->emplace_back(*it, layer->bbox);
    }
    return picture;
}

Image build_current_image(const Document& doc) { return compose_document(doc, nullptr); }

namespace {

int at_least_1(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 1, 1LL << 30)); }

}  // namespace

std::pair<int, int> get_object_base_size(const Record& rec) {
    const std::string type = read_text(rec, "type", "");
    if (type == "text") {
        auto size = measure_text_layer(rec);
        return size ? *size : std::pair<int, int>{1, 1};
    }
    if (type == "rect") {
        return {at_least_1(read_int(rec, "width", 120)), at_least_1(read_int(rec, "height", 60))};
    }
    if (type == "image") {
        // Only the picture's size is needed, not the recoloured and scaled layer.
        const auto size = image_source_size(rec);
        if (!size) return {1, 1};
        const std::int64_t s = std::max<std::int64_t>(1, read_int(rec, "scale", 100));
        return {at_least_1(trunc_to_int(size->first * static_cast<double>(s) / 100.0)),
                at_least_1(trunc_to_int(size->second * static_cast<double>(s) / 100.0))};
    }
    if (type == "qr") {
        // The unrotated layer is exactly the base size, so render without rotation and measure.
        Record flat = rec;
        flat["rotation"] = 0.0;
        RenderResult r = render_qr_object(flat);
        if (!r) return {1, 1};
        return {std::max(1, r->image.width()), std::max(1, r->image.height())};
    }
    if (type == "barcode") {
        Record flat = rec;
        flat["rotation"] = 0.0;
        RenderResult r = render_barcode_object(flat);
        if (!r) return {1, 1};
        return {std::max(1, r->bbox.x2 - r->bbox.x1), std::max(1, r->bbox.y2 - r->bbox.y1)};
    }
    return {1, 1};
}

void set_object_rotation_keep_center(Record* rec, double new_rotation) {
    if (!rec) return;
    double cx, cy;
    if (RenderResult before = render_object(*rec)) {
        // In double: a box far off the display may have x1 + x2 beyond the int range.
        cx = (static_cast<double>(before->bbox.x1) + before->bbox.x2) / 2.0;
        cy = (static_cast<double>(before->bbox.y1) + before->bbox.y2) / 2.0;
    } else {
        cx = read_float(*rec, "x", 0.0);
        cy = read_float(*rec, "y", 0.0);
    }
    (*rec)["rotation"] = angle_mod_360(new_rotation);
    if (RenderResult after = render_object(*rec)) {
        const double w = after->bbox.x2 - after->bbox.x1;
        const double h = after->bbox.y2 - after->bbox.y1;
        (*rec)["x"] = round_half_even(cx - w / 2.0);
        (*rec)["y"] = round_half_even(cy - h / 2.0);
    }
}

}  // namespace vellora
