#pragma once
// What a renderer may keep between calls: loaded font files with their sizes and glyphs, decoded
// pictures, the font folder index and finished layers. The document's owner (the editor, the
// command line) holds one context, and a worker thread (a series, an export) one of its own; a
// context is not for two threads at once. Nothing that is kept lives anywhere else. The render
// library's few function-local statics are no cache: a constant table (the font twins), the
// process-wide FreeType library and font folder setting (each behind its lock), and the switch
// of optional components (components()), which is set at start-up, and by tests, while nothing
// renders.
//
// Every result is the same, bit for bit, as the free functions give: a layer is kept under
// everything that decides it (the record without x and y, the font file a text resolves to by
// path, size, modification time and inode, the bytes of a picture file) and rebuilt when any of
// it changes. A move drag therefore renders nothing again, a resize drag only the dragged object.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/document.h"
#include "document/record.h"
#include "render/render.h"

namespace vellora {

namespace detail {
class Kit;
}

class RenderContext {
public:
    // Finished layers are kept up to about this many bytes, least recently used out.
    static constexpr std::size_t DEFAULT_LAYER_BUDGET = 64u << 20;

    explicit RenderContext(std::size_t layer_budget_bytes = DEFAULT_LAYER_BUDGET);
    ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    // The same layer as render_object(rec).
    RenderResult render(const Record& rec);
    // build_current_image / compose_document through this context. The whole composition is
    // bounded by MAX_COMPOSITION_PIXELS (CompositionTooLarge past it).
    Image compose(const Document& doc, std::vector<std::pair<std::string, BBox>>* boxes = nullptr);
    Image build_current_image(const Document& doc) { return compose(doc, nullptr); }

    // The geometry helpers, from what is kept (called on every motion event of a drag).
    std::pair<int, int> base_size(const Record& rec);
    void set_rotation_keep_center(Record* rec, double new_rotation);
    std::optional<std::pair<int, int>> image_source_size(const Record& rec);

    // Decodes pictures ahead of the renders that need them, on a few threads, and keeps them for
    // the next composition: a layout being loaded is checked and then drawn with one decode of
    // each picture. Gives, per picture, the decoder's failure or none.
    std::vector<std::exception_ptr> decode_ahead(const std::vector<SharedBytes>& pictures);

    // The work done so far, for tests and benchmarks: what was built rather than found kept.
    struct Counters {
        std::uint64_t flat_layers_built = 0;  // unrotated layers rendered
        std::uint64_t layers_turned = 0;      // rotations computed
        std::uint64_t layers_dithered = 0;    // pictures made black and white in display pixels
        std::uint64_t layer_hits = 0;         // renders answered from kept layers
        std::uint64_t font_files_opened = 0;
        std::uint64_t font_sizes_made = 0;
        std::uint64_t pictures_decoded = 0;
        std::uint64_t font_folder_scans = 0;  // font folder listings taken up (made or shared)
    };
    const Counters& counters() const;
    // Bytes the kept layers take now.
    std::size_t kept_layer_bytes() const;
    // Pixels charged by the last composition or render.
    std::uint64_t last_work() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The geometry helpers of render.h through a context.
std::pair<int, int> get_object_base_size(RenderContext& context, const Record& rec);
void set_object_rotation_keep_center(RenderContext& context, Record* rec, double new_rotation);

}  // namespace vellora
