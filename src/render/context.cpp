#include "render/context.h"

namespace vellora {

struct RenderContext::Impl {};

RenderContext::RenderContext() : impl_(std::make_unique<Impl>()) {}
RenderContext::~RenderContext() = default;

RenderResult RenderContext::render(const Record& rec) { return render_object(rec); }

Image RenderContext::compose(const Document& doc, std::vector<std::pair<std::string, BBox>>* boxes) {
    return compose_document(doc, boxes);
}

}  // namespace vellora
