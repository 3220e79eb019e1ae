#include <iostream>

#include "cli/commands.h"
#include "document/layout_file.h"
#include "render/render.h"

namespace vellora::cli {

int cmd_render(const Args& args) {
    if (args.size() != 2) return usage_error("Aufruf: vellora-cli render LAYOUT AUSGABE.png");
    const Document doc = load_layout_file(args[0]);
    export_png_file(doc, args[1]);
    return 0;
}

int cmd_info(const Args& args) {
    if (args.size() != 1) return usage_error("Aufruf: vellora-cli info LAYOUT");
    const Document doc = load_layout_file(args[0]);
    for (const Record* rec : doc.list_objects()) {
        nlohmann::ordered_json line;
        line["id"] = read_text(*rec, "id", "");
        line["type"] = read_text(*rec, "type", "");
        if (RenderResult r = render_object(*rec))
            line["bbox"] = {r->bbox.x1, r->bbox.y1, r->bbox.x2, r->bbox.y2};
        else
            line["bbox"] = nullptr;
        const auto [w, h] = get_object_base_size(*rec);
        line["base_size"] = {w, h};
        std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    return 0;
}

}  // namespace vellora::cli
