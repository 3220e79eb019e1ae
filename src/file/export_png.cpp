// The PNG export of the composed picture.
#include <new>

#include "common/error.h"
#include "file/layout_file.h"
#include "raster/image.h"
#include "render/context.h"
#include "render/render.h"

namespace vellora {

void export_png_file(const Document& doc, const std::string& path) {
    RenderContext context(0);  // keeps nothing: one composition
    export_png_file(doc, path, context);
}

void export_png_file(const Document& doc, const std::string& path, RenderContext& context) {
    try {
        // Composed before anything is written, so a renderer's error leaves an existing file alone.
        const Image picture = to_rgb(context.build_current_image(doc));
        const Bytes png = encode_png(picture);
        write_file_atomically(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    } catch (const std::bad_alloc&) {
        throw Error("Zu wenig Arbeitsspeicher, um das Bild „" + path + "“ zu exportieren.");
    }
}

}  // namespace vellora
