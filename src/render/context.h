#pragma once
// What a renderer may keep between calls: loaded faces and glyphs, decoded pictures, finished
// layers. The document's owner (the editor, the command line) holds one context; nothing is kept
// in function-local statics, so a worker thread can own a context of its own later.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/document.h"
#include "document/record.h"
#include "render/render.h"

namespace vellora {

class RenderContext {
public:
    RenderContext();
    ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    // The same layer as render_object(rec), bit for bit, from what is kept where nothing that
    // decides it has changed.
    RenderResult render(const Record& rec);
    // build_current_image / compose_document through this context.
    Image compose(const Document& doc, std::vector<std::pair<std::string, BBox>>* boxes = nullptr);
    Image build_current_image(const Document& doc) { return compose(doc, nullptr); }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vellora
