// The render context: what is kept between refreshes, and the composition through it.
#include "render/context.h"
#include "document/field_table.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/arith.h"
#include "common/hash.h"
#include "render/kit.h"
#include "render/placement.h"
#include "render/text.h"

namespace vellora {

// ---- kept layers ------------------------------------------------------------------------------

namespace {

// Keys a layer never depends on: where it goes, and (for the flat layer) how it is turned.
bool is_placement_key(std::string_view k) { return k == "x" || k == "y" || k == "rotation"; }

// A picture's bytes count by their hash, which their buffer keeps.
std::uint64_t hash_value(const Record& v, std::uint64_t h) {
    h = hash_bytes(&h, sizeof h, static_cast<std::uint64_t>(v.type()));
    switch (v.type()) {
        case nlohmann::json::value_t::object:
            for (auto it = v.begin(); it != v.end(); ++it) {
                h = hash_bytes(it.key().data(), it.key().size(), h);
                h = hash_value(it.value(), h);
            }
            return h;
        case nlohmann::json::value_t::array:
            for (const Record& e : v) h = hash_value(e, h);
            return h;
        case nlohmann::json::value_t::string: {
            const std::string& s = v.get_ref<const std::string&>();
            return hash_bytes(s.data(), s.size(), h);
        }
        case nlohmann::json::value_t::binary: return hash_mix(v.get_binary().content_hash(), h);
        case nlohmann::json::value_t::boolean: {
            const bool b = v.get<bool>();
            return hash_bytes(&b, sizeof b, h);
        }
        case nlohmann::json::value_t::number_integer: {
            const std::int64_t i = v.get<std::int64_t>();
            return hash_bytes(&i, sizeof i, h);
        }
        case nlohmann::json::value_t::number_unsigned: {
            const std::uint64_t u = v.get<std::uint64_t>();
            return hash_bytes(&u, sizeof u, h);
        }
        case nlohmann::json::value_t::number_float: {
            const double d = v.get<double>();
            return hash_bytes(&d, sizeof d, h);
        }
        default: return h;
    }
}

// What a flat layer depends on besides the record's own keys.
struct Extras {
    std::uint8_t components = 0;    // which optional generators were present
    std::uint64_t font_serial = 0;  // the font a text or a barcode line resolved to (0: built-in)
    bool has_font = false;
};

struct FlatEntry {
    std::uint64_t hash = 0;
    ObjectKind kind = ObjectKind::other;
    // The record without x, y and rotation. Its pictures (the binary values at the top) are
    // empty here and watched in `pictures`, in key order: a layer is kept for the buffer it was
    // drawn from, and keeps no picture alive once no record holds it.
    Record key;
    std::vector<std::weak_ptr<const void>> pictures;
    Extras extras;
    SharedBytes file_bytes;  // a picture path's content when the layer was built
    bool has_file = false;
    std::shared_ptr<const Image> flat;  // none: the record draws nothing
    std::uint64_t cost = 0;             // pixels the flat step charged
    // The last turned form, for the rotation it was turned by.
    double rotation = 0.0;
    std::shared_ptr<const Image> turned;
    std::size_t bytes = 0;
    std::uint64_t used = 0;  // the pass (composition or call) that used it last
};

std::size_t image_bytes(const std::shared_ptr<const Image>& img) {
    return img ? img->stride() * static_cast<std::size_t>(img->height()) : 0;
}

std::size_t value_bytes(const Record& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: {
            std::size_t n = 0;
            for (auto it = v.begin(); it != v.end(); ++it) n += it.key().size() + 32 + value_bytes(it.value());
            return n;
        }
        case nlohmann::json::value_t::array: {
            std::size_t n = 0;
            for (const Record& e : v) n += 16 + value_bytes(e);
            return n;
        }
        case nlohmann::json::value_t::string: return v.get_ref<const std::string&>().size() + 32;
        case nlohmann::json::value_t::binary: return v.get_binary().size() + 32;
        default: return 16;
    }
}

// One layer as a composition draws it. The layers are made as mutable images and only handed
// round as const, so a layer nothing else holds may be moved out.
struct Drawn {
    std::shared_ptr<const Image> image;
    BBox bbox;
    bool kept = false;  // the image is held by the cache as well
};

}  // namespace

struct RenderContext::Impl {
    explicit Impl(std::size_t budget) : budget(budget) {}

    std::size_t budget;
    detail::Kit kit;
    std::list<FlatEntry> entries;  // most recent first
    std::unordered_multimap<std::uint64_t, std::list<FlatEntry>::iterator> by_hash;
    std::size_t kept_bytes = 0;

    void drop(std::list<FlatEntry>::iterator it) {
        auto [first, last] = by_hash.equal_range(it->hash);
        for (auto i = first; i != last; ++i)
            if (i->second == it) {
                by_hash.erase(i);
                break;
            }
        kept_bytes -= it->bytes;
        entries.erase(it);
    }

    // Least recently used out, but never a layer of the pass in progress: a composition with more
    // layers than the budget holds would otherwise push out its own first layers and find none
    // kept the next time. Past the budget its further layers are simply not kept.
    void trim() {
        while (kept_bytes > budget && !entries.empty() && entries.back().used != pass) drop(std::prev(entries.end()));
    }

    // Starts a composition or a call.
    void begin() {
        kit.begin();
        ++pass;
    }
    std::uint64_t pass = 0;

    // Flat picture layers built ahead for the composition in progress, on several threads.
    struct Prebuilt {
        std::optional<Image> flat;
        std::uint64_t cost = 0;  // what building it charged
        std::exception_ptr error;
    };
    std::unordered_map<const Record*, Prebuilt> prebuilt;

    // Builds the flat layer, or takes the one built ahead: its work is charged and its failure
    // given at the point where building it here would have charged and failed.
    std::optional<Image> build(ObjectKind kind, const Record& rec, std::optional<detail::PictureSource>& file) {
        const auto it = prebuilt.find(&rec);
        if (it == prebuilt.end()) return build_flat(kind, rec, kit, file);
        Prebuilt p = std::move(it->second);
        prebuilt.erase(it);
        kit.charge(p.cost);
        if (p.error) std::rethrow_exception(p.error);
        return std::move(p.flat);
    }

    // Whether a flat layer of the record is kept (looked up as flat_entry does, touching nothing).
    bool is_kept(ObjectKind kind, const Record& rec) {
        const std::optional<Extras> extras = extras_of(kind, rec);
        if (!extras) return false;
        const auto [first, last] = by_hash.equal_range(key_hash(kind, rec, *extras));
        for (auto i = first; i != last; ++i)
            if (matches(*i->second, kind, rec, *extras, std::nullopt)) return true;
        return false;
    }

    // What building a picture's flat layer charges (as flat_image does), or none when a field
    // it needs cannot be read.
    static std::optional<std::uint64_t> flat_picture_charge(const Record& rec, const Image& grey) {
        try {
            const std::int64_t scale = std::max<std::int64_t>(1, read_field(rec, fields::IMAGE_SCALE));
            const std::uint64_t pixels = static_cast<std::uint64_t>(grey.width()) * grey.height();
            const std::int64_t sw = detail::scaled_side(grey.width(), scale);
            const std::int64_t sh = detail::scaled_side(grey.height(), scale);
            if (sw > MAX_IMAGE_PIXELS || sh > MAX_IMAGE_PIXELS) return std::nullopt;  // refused in order
            const auto scaled = static_cast<std::uint64_t>(sw) * static_cast<std::uint64_t>(sh);
            if (read_dither_mode(rec) != DitherMode::none) return (scale != 100 ? pixels : 0) + scaled;
            const bool tone = read_picture_adjustment(rec, fields::BRIGHTNESS.key) != 0 ||
                              read_picture_adjustment(rec, fields::CONTRAST.key) != 0;
            return (tone ? 2 : 1) * pixels + (scale != 100 ? scaled : 0);
        } catch (const Error&) {
            return std::nullopt;
        }
    }

    // The flat layers of the composition's pictures that are not kept and whose grey picture is
    // at hand (a layout just loaded), built together on a few threads: that work is most of a
    // first refresh. Only as much as the composition may charge in all is built ahead, so a
    // layout past the bound fails as early as before; everything else is built in order.
    void prebuild(const std::vector<const Record*>& in_order) {
        if (budget == 0) return;
        struct Task {
            const Record* rec;
            SharedBytes bytes;
            std::shared_ptr<const Image> grey;
        };
        std::vector<Task> tasks;
        std::uint64_t planned = kit.charged();
        for (const Record* rec : in_order) {
            if (kind_of(rec) != ObjectKind::image || !rec->is_object()) continue;
            const auto src = rec->find("image_src");
            if (src == rec->end() || !src->is_binary() || is_kept(ObjectKind::image, *rec)) continue;
            std::shared_ptr<const Image> grey = kit.grey_at_hand(src->get_binary());
            if (!grey) continue;
            const std::optional<std::uint64_t> charge = flat_picture_charge(*rec, *grey);
            if (!charge) continue;  // a field it cannot read: built in order, failing there
            planned += *charge;
            if (planned > MAX_COMPOSITION_PIXELS) break;
            tasks.push_back({rec, src->get_binary(), std::move(grey)});
        }
        if (tasks.size() < 2) return;
        std::vector<Prebuilt> results(tasks.size());
        detail::on_threads(tasks.size(), [&](std::size_t i) {
            detail::Kit helper;
            helper.lend(tasks[i].bytes, tasks[i].grey);
            std::optional<detail::PictureSource> source;
            try {
                results[i].flat = detail::flat_image(*tasks[i].rec, helper, source);
            } catch (...) {
                results[i].error = std::current_exception();
            }
            results[i].cost = helper.charged();
        });
        for (std::size_t i = 0; i < tasks.size(); ++i) prebuilt.emplace(tasks[i].rec, std::move(results[i]));
    }

    void resize_entry(FlatEntry& e, std::size_t bytes) {
        kept_bytes = kept_bytes - e.bytes + bytes;
        e.bytes = bytes;
    }

    // The extras of a record, or none when they cannot be worked out without failing: then the
    // record is rendered straight, so that its errors come in the order they always did.
    std::optional<Extras> extras_of(ObjectKind kind, const Record& rec) {
        Extras x;
        x.components = (components().qr_encoder ? 1 : 0) | (components().barcode_generator ? 2 : 0);
        try {
            if (kind == ObjectKind::text || kind == ObjectKind::other) {
                const std::int64_t size = std::max<std::int64_t>(1, read_field(rec, fields::FONT_SIZE));
                if (size > MAX_FONT_PIXEL_SIZE) return std::nullopt;
                x.font_serial = kit.font(static_cast<int>(size), read_text(rec, "font_name", "Arial"),
                                         read_flag(rec, "bold", false), read_flag(rec, "italic", false))
                                    .serial;
                x.has_font = true;
            } else if (kind == ObjectKind::barcode && components().barcode_generator) {
                const std::int64_t size =
                    std::clamp<std::int64_t>(read_field(rec, fields::BARCODE_TEXT_SIZE), 8, 1 << 24);
                x.font_serial = kit.font(static_cast<int>(size), "Arial", false, false).serial;
                x.has_font = true;
            }
        } catch (const Error&) {
            return std::nullopt;
        }
        return x;
    }

    static std::uint64_t key_hash(ObjectKind kind, const Record& rec, const Extras& x) {
        std::uint64_t h = static_cast<std::uint64_t>(kind) * 0x9E3779B97F4A7C15ull;
        for (auto it = rec.begin(); it != rec.end(); ++it) {
            if (is_placement_key(it.key())) continue;
            h = hash_bytes(it.key().data(), it.key().size(), h);
            h = hash_value(it.value(), h);
        }
        const std::uint64_t tail[3] = {x.components, x.font_serial, x.has_font ? 1u : 0u};
        // A path source's content is left out: its path is in the key already, and matches()
        // compares the content, so hashing the file on every refresh bought nothing.
        return hash_bytes(tail, sizeof tail, h);
    }

    static bool matches(const FlatEntry& e, ObjectKind kind, const Record& rec, const Extras& x,
                        const std::optional<detail::PictureSource>& file) {
        if (e.kind != kind || e.extras.components != x.components || e.extras.font_serial != x.font_serial ||
            e.extras.has_font != x.has_font || e.has_file != file.has_value())
            return false;
        if (file && !(e.file_bytes == file->bytes)) return false;
        auto k = e.key.begin();
        auto picture = e.pictures.begin();
        for (auto it = rec.begin(); it != rec.end(); ++it) {
            if (is_placement_key(it.key())) continue;
            if (k == e.key.end() || k.key() != it.key()) return false;
            if (k.value().is_binary()) {
                if (!it.value().is_binary()) return false;
                const std::shared_ptr<const void> held = (picture++)->lock();
                if (!held || held.get() != it.value().get_binary().identity()) return false;
            } else if (!same_value(k.value(), it.value())) {
                return false;
            }
            ++k;
        }
        return k == e.key.end();
    }

    static std::optional<Image> build_flat(ObjectKind kind, const Record& rec, detail::Kit& kit,
                                           std::optional<detail::PictureSource>& file) {
        switch (kind) {
            case ObjectKind::rect: return detail::flat_rect(rec, kit);
            case ObjectKind::image: return detail::flat_image(rec, kit, file);
            case ObjectKind::qr: return detail::flat_qr(rec, kit);
            case ObjectKind::barcode: return detail::flat_barcode(rec, kit);
            case ObjectKind::text:
            case ObjectKind::other: break;
        }
        return detail::flat_text(rec, kit);
    }

    // The flat layer of a record: kept, or built (and kept when it fits). Charges its work either
    // way, so a composition is bounded the same whether its layers were kept or not.
    FlatEntry* flat_entry(ObjectKind kind, const Record& rec, FlatEntry& scratch) {
        // A context that keeps nothing needs no key: its fonts and file are resolved by the render.
        std::optional<Extras> extras = rec.is_object() && budget > 0 ? extras_of(kind, rec) : std::nullopt;
        std::optional<detail::PictureSource> file;
        if (extras && kind == ObjectKind::image && has_key(rec, "image_src") && !rec.at("image_src").is_binary()) {
            try {
                file = detail::picture_source(rec);
            } catch (const Error&) {
                extras.reset();  // the straight render reports it, after the fields
            }
        }
        if (!extras) {
            scratch = FlatEntry{};
            scratch.kind = kind;
            const std::uint64_t before = kit.charged();
            std::optional<Image> flat = build(kind, rec, file);
            ++kit.counters.flat_layers_built;
            scratch.cost = kit.charged() - before;
            if (flat) scratch.flat = std::make_shared<Image>(std::move(*flat));
            return &scratch;
        }

        const std::uint64_t h = key_hash(kind, rec, *extras);
        auto [first, last] = by_hash.equal_range(h);
        for (auto i = first; i != last; ++i) {
            if (!matches(*i->second, kind, rec, *extras, file)) continue;
            entries.splice(entries.begin(), entries, i->second);
            entries.front().used = pass;
            ++kit.counters.layer_hits;
            kit.charge(entries.front().cost);
            return &entries.front();
        }

        FlatEntry e;
        e.hash = h;
        e.kind = kind;
        e.extras = *extras;
        if (file) {  // a path source, read above: the bytes are part of the key
            e.has_file = true;
            e.file_bytes = file->bytes;
        }
        const std::uint64_t before = kit.charged();
        std::optional<Image> flat = build(kind, rec, file);
        ++kit.counters.flat_layers_built;
        e.cost = kit.charged() - before;
        if (flat) e.flat = std::make_shared<Image>(std::move(*flat));
        std::size_t bytes = 256 + image_bytes(e.flat) + e.file_bytes.size();
        for (auto it = rec.begin(); it != rec.end(); ++it) {
            if (is_placement_key(it.key())) continue;
            bytes += it.key().size() + 32 + (it.value().is_binary() ? 32 : value_bytes(it.value()));
        }
        if (bytes > budget / 2) {  // a layer that would crowd out all others is not kept
            scratch = std::move(e);
            return &scratch;
        }
        e.key = Record::object();
        for (auto it = rec.begin(); it != rec.end(); ++it) {
            if (is_placement_key(it.key())) continue;
            if (it.value().is_binary()) {
                e.key[it.key()] = Record::binary(SharedBytes());
                e.pictures.push_back(it.value().get_binary().watch());
            } else {
                e.key[it.key()] = it.value();
            }
        }
        entries.push_front(std::move(e));
        by_hash.emplace(h, entries.begin());
        entries.front().bytes = 0;
        entries.front().used = pass;
        resize_entry(entries.front(), bytes);
        trim();
        if (kept_bytes > budget) {  // the budget is full of this pass's layers
            scratch = std::move(entries.front());
            drop(entries.begin());
            scratch.bytes = 0;
            return &scratch;
        }
        return &entries.front();
    }

    std::optional<Drawn> draw(const Record& rec) {
        const ObjectKind kind = read_kind(rec);
        FlatEntry scratch;
        FlatEntry* e = flat_entry(kind, rec, scratch);
        if (!e->flat) return std::nullopt;
        const detail::Placement p = detail::placement_of(kind, rec, e->flat->width(), e->flat->height());
        Drawn d;
        d.kept = e != &scratch;
        // A dithered picture keeps its finished layer in the turned slot, also unturned, so a
        // move drag dithers nothing.
        if (detail::finishes_as_flat(p)) {
            d.image = e->flat;
        } else if (e->turned && std::memcmp(&e->rotation, &p.rotation, sizeof p.rotation) == 0) {
            kit.charge(detail::finished_pixels(e->flat->width(), e->flat->height(), p));
            d.image = e->turned;
        } else {
            d.image = std::make_shared<Image>(detail::finish(*e->flat, p, kit));
            if (d.kept) {
                const std::size_t old = image_bytes(e->turned);
                e->turned = d.image;
                e->rotation = p.rotation;
                const std::size_t bytes = e->bytes - old + image_bytes(d.image);
                if (bytes > budget / 2) {
                    e->turned.reset();
                    resize_entry(*e, e->bytes - old);
                    d.kept = false;
                } else {
                    resize_entry(*e, bytes);
                    trim();
                    if (kept_bytes > budget) {
                        e->turned.reset();
                        resize_entry(*e, e->bytes - image_bytes(d.image));
                        d.kept = false;
                    }
                }
            }
        }
        d.bbox = detail::box_of(p, d.image->width(), d.image->height());
        return d;
    }
};

RenderContext::RenderContext(std::size_t layer_budget_bytes) : impl_(std::make_unique<Impl>(layer_budget_bytes)) {}
RenderContext::~RenderContext() = default;

const RenderContext::Counters& RenderContext::counters() const { return impl_->kit.counters; }
std::size_t RenderContext::kept_layer_bytes() const { return impl_->kept_bytes; }
std::uint64_t RenderContext::last_work() const { return impl_->kit.charged(); }

RenderResult RenderContext::render(const Record& rec) {
    impl_->begin();
    impl_->kit.charge(OBJECT_PIXELS);
    std::optional<Drawn> d = impl_->draw(rec);
    if (!d) return std::nullopt;
    // A layer that is not kept (always so for the free functions) is moved out, not copied.
    if (d->image.use_count() == 1) return Layer{std::move(const_cast<Image&>(*d->image)), d->bbox};
    return Layer{*d->image, d->bbox};
}

namespace {

// The part of a layer that lands on the display, for an object listed again later in the
// order: the rest is discarded by the compositing anyway, and it keeps a large layer that is
// not kept in the context from being held whole for the rest of the composition.
std::shared_ptr<const Image> visible_part(const Drawn& d) {
    const Rect on_display{std::max(0, -d.bbox.x1), std::max(0, -d.bbox.y1),
                          std::min(d.image->width(), DISPLAY_W - d.bbox.x1),
                          std::min(d.image->height(), DISPLAY_H - d.bbox.y1)};
    if (on_display.x1 >= on_display.x2 || on_display.y1 >= on_display.y2) return nullptr;
    return std::make_shared<const Image>(crop(*d.image, on_display));
}

}  // namespace

Image RenderContext::compose(const Document& doc, std::vector<std::pair<std::string, BBox>>* boxes) {
    impl_->begin();
    struct End {
        Impl& impl;
        ~End() {
            impl.prebuilt.clear();
            impl.kit.end_composition();
        }
    } end{*impl_};
    Image picture(DISPLAY_W, DISPLAY_H, PixelFormat::RGB, OPAQUE_WHITE);
    // Lookups through one index rather than a search per listing, which made a file with many
    // records quadratic; the first record of an id is the one drawn, as with get_object.
    std::unordered_map<std::string_view, const Record*> by_id;
    for (const Record& rec : doc.objects) {
        auto id = rec.is_object() ? rec.find("id") : rec.end();
        if (id != rec.end() && id->is_string()) by_id.emplace(id->get_ref<const std::string&>(), &rec);
    }
    // A file may list one id many times, and each listing is drawn, but the record is rendered
    // (and its work counted) once per composition.
    std::unordered_map<std::string_view, int> listings;
    for (const std::string& id : doc.object_order) ++listings[id];
    struct Again {
        std::shared_ptr<const Image> image;  // none: nothing on the display
        BBox bbox;
        bool whole = false;  // the whole layer, drawn at the box; else the visible part
    };
    std::unordered_map<const Record*, std::optional<Again>> done;
    {
        // Every object's own share first, so a layout of too many objects fails before any work.
        std::unordered_set<const Record*> distinct;
        for (const std::string& id : doc.object_order)
            if (auto f = by_id.find(id); f != by_id.end()) distinct.insert(f->second);
        impl_->kit.charge(distinct.size() * OBJECT_PIXELS);
        std::vector<const Record*> in_order;
        for (auto it = doc.object_order.rbegin(); it != doc.object_order.rend(); ++it)
            if (auto f = by_id.find(*it); f != by_id.end() && distinct.erase(f->second)) in_order.push_back(f->second);
        impl_->prebuild(in_order);
    }

    for (auto it = doc.object_order.rbegin(); it != doc.object_order.rend(); ++it) {
        const auto found = by_id.find(*it);
        if (found == by_id.end()) continue;
        const Record* rec = found->second;
        if (auto again = done.find(rec); again != done.end()) {
            const std::optional<Again>& a = again->second;
            if (!a) continue;
            if (a->image) {
                if (a->whole) alpha_composite(picture, *a->image, a->bbox.x1, a->bbox.y1);
                else alpha_composite(picture, *a->image, std::max(0, a->bbox.x1), std::max(0, a->bbox.y1));
            }
            if (boxes) boxes->emplace_back(*it, a->bbox);
            continue;
        }
        std::optional<Drawn> d = impl_->draw(*rec);
        if (listings[*it] > 1) {
            std::optional<Again> a;
            if (d) a = d->kept ? Again{d->image, d->bbox, true} : Again{visible_part(*d), d->bbox, false};
            done.emplace(rec, std::move(a));
        }
        if (!d) continue;
        alpha_composite(picture, *d->image, d->bbox.x1, d->bbox.y1);
        if (boxes) boxes->emplace_back(*it, d->bbox);
    }
    return picture;
}

std::pair<int, int> RenderContext::base_size(const Record& rec) {
    impl_->begin();
    constexpr auto clamp1 = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 1, 1LL << 30)); };
    switch (read_kind(rec)) {
        case ObjectKind::text: {
            const auto size = detail::measure_text(rec, impl_->kit);
            return size ? *size : std::pair<int, int>{1, 1};
        }
        case ObjectKind::rect:
            return {clamp1(read_field(rec, fields::RECT_WIDTH)), clamp1(read_field(rec, fields::RECT_HEIGHT))};
        case ObjectKind::image: {
            // Only the picture's size is needed, not the recoloured and scaled layer.
            const auto size = detail::picture_size(rec, impl_->kit);
            if (!size) return {1, 1};
            const std::int64_t s = std::max<std::int64_t>(1, read_field(rec, fields::IMAGE_SCALE));
            return {clamp1(trunc_to_int(size->first * static_cast<double>(s) / 100.0)),
                    clamp1(trunc_to_int(size->second * static_cast<double>(s) / 100.0))};
        }
        case ObjectKind::qr:
        case ObjectKind::barcode: {
            // The unrotated layer is exactly the base size (a barcode's box is its layer), so it
            // is rendered without rotation, which finds the flat layer the preview already made.
            Record flat = rec;
            flat["rotation"] = 0.0;
            std::optional<Drawn> d = impl_->draw(flat);
            if (!d) return {1, 1};
            if (read_kind(rec) == ObjectKind::qr)
                return {std::max(1, d->image->width()), std::max(1, d->image->height())};
            return {std::max(1, d->bbox.x2 - d->bbox.x1), std::max(1, d->bbox.y2 - d->bbox.y1)};
        }
        case ObjectKind::other: break;
    }
    return {1, 1};
}

std::vector<std::exception_ptr> RenderContext::decode_ahead(const std::vector<SharedBytes>& pictures) {
    return impl_->kit.decode_ahead(pictures);
}

std::optional<std::pair<int, int>> RenderContext::image_source_size(const Record& rec) {
    impl_->begin();
    return detail::picture_size(rec, impl_->kit);
}

void RenderContext::set_rotation_keep_center(Record* rec, double new_rotation) {
    if (!rec) return;
    double cx, cy;
    impl_->begin();
    if (const std::optional<Drawn> before = impl_->draw(*rec)) {
        // In double: a box far off the display may have x1 + x2 beyond the int range.
        cx = (static_cast<double>(before->bbox.x1) + before->bbox.x2) / 2.0;
        cy = (static_cast<double>(before->bbox.y1) + before->bbox.y2) / 2.0;
    } else {
        cx = read_float(*rec, "x", 0.0);
        cy = read_float(*rec, "y", 0.0);
    }
    (*rec)["rotation"] = angle_mod_360(new_rotation);
    impl_->begin();
    if (const std::optional<Drawn> after = impl_->draw(*rec)) {
        const double w = after->bbox.x2 - after->bbox.x1;
        const double h = after->bbox.y2 - after->bbox.y1;
        (*rec)["x"] = round_half_even(cx - w / 2.0);
        (*rec)["y"] = round_half_even(cy - h / 2.0);
    }
}

}  // namespace vellora
