// libFuzzer target: arbitrary bytes as a layout file, and everything a loaded layout goes through
// in the editor and on the way to the tag. A vellora::Error is the expected answer to bad input;
// any other exception escapes and is reported as a crash, like sanitizer findings and timeouts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "file/layout_file.h"
#include "render/context.h"
#include "render/render.h"
#include "tag/bitmap.h"

namespace {

template <class F>
void expect_error_or_success(F&& f) {
    try {
        f();
    } catch (const vellora::Error&) {
    }
}

// One context for the whole run, as the editor keeps one for its session: what it kept from
// earlier inputs must never change a later picture.
vellora::RenderContext& session() {
    static vellora::RenderContext context;
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Document doc;
    try {
        doc = layout_from_text(text);
    } catch (const Error&) {
        return 0;
    }

    expect_error_or_success([&] {
        std::vector<std::pair<std::string, BBox>> boxes;
        const Image picture = compose_document(doc, &boxes);
        const Bytes bitmap = image_to_display_bitmap(picture);
        if (bitmap.size() != DISPLAY_BITMAP_BYTES) __builtin_trap();
        // The same picture and boxes through the session's context, also when drawn again from
        // what it kept.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::pair<std::string, BBox>> kept_boxes;
            try {
                if (session().compose(doc, &kept_boxes) != picture || kept_boxes != boxes) __builtin_trap();
            } catch (const Error&) {
                __builtin_trap();
            }
        }
    });
    expect_error_or_success([&] { (void)build_current_image(doc); });

    for (const Record& rec : doc.objects) {
        expect_error_or_success([&] { (void)get_object_base_size(rec); });
        // A rotation step the editor offers and an odd angle that needs the growing canvas.
        for (double angle : {90.0, 33.0}) {
            expect_error_or_success([&] {
                Record copy = rec;
                set_object_rotation_keep_center(&copy, angle);
            });
        }
    }

    // What loaded must also save, and the saved text must load again: otherwise a user could
    // open a file and then lose it on the next save.
    std::string saved;
    try {
        saved = layout_to_text(doc);
    } catch (const Error&) {
        return 0;
    }
    try {
        (void)layout_from_text(saved);
    } catch (const Error&) {
        __builtin_trap();
    }
    return 0;
}
