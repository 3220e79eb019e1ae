#include <cmath>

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

Image compose_document(const Document& doc, std::vector<std::pair<std::string, BBox>>* boxes) {
    Image picture(DISPLAY_W, DISPLAY_H, PixelFormat::RGB, OPAQUE_WHITE);
    for (auto it = doc.object_order.rbegin(); it != doc.object_order.rend(); ++it) {
        const Record* rec = doc.get_object(*it);
        if (!rec) continue;
        RenderResult layer = render_object(*rec);
        if (!layer) continue;
        alpha_composite(picture, layer->image, layer->bbox.x1, layer->bbox.y1);
        if (boxes) boxes->emplace_back(*it, layer->bbox);
    }
    return picture;
}

Image _build_current_image(const Document& doc) { return compose_document(doc, nullptr); }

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
    if (type == "image" || type == "qr") {
        // The unrotated layer is exactly the base size, so render without rotation and measure.
        Record flat = rec;
        flat["rotation"] = 0.0;
        RenderResult r = type == "image" ? render_image_object(flat) : render_qr_object(flat);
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
