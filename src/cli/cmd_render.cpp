#include <iostream>
#include <unordered_map>

#include "batch/batch.h"
#include "batch/row_selection.h"
#include "cli/commands.h"
#include "common/error.h"
#include "file/layout_file.h"
#include "render/context.h"
#include "render/render.h"

namespace vellora::cli {

// Loads a layout with the editor's own message prefix, so scripts see the texts a user would.
Document load_for_cli(const std::string& path, RenderContext& context) {
    try {
        return load_layout_file(path, context);
    } catch (const Error& e) {
        throw Error(std::string("Layout konnte nicht geladen werden: ") + e.what());
    }
}

Document load_for_cli(const std::string& path) {
    RenderContext context;
    return load_for_cli(path, context);
}

std::optional<OutputArgs> parse_output_args(const Args& args) {
    OutputArgs out;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--data") {
            if (i + 1 >= args.size() || out.data) return std::nullopt;
            out.data = args[++i];
        } else if (args[i] == "--rows") {
            if (i + 1 >= args.size() || out.rows) return std::nullopt;
            out.rows = args[++i];
        } else if (args[i] == "--trotzdem" && !out.anyway) {
            out.anyway = true;
        } else if (args[i].rfind("--", 0) == 0) {
            return std::nullopt;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2 || ((out.rows || out.anyway) && !out.data)) return std::nullopt;
    out.layout = positional[0];
    out.output = positional[1];
    return out;
}

int export_series(const OutputArgs& args, const std::function<Bytes(const Image&)>& encode) {
    const Document doc = load_for_cli(args.layout);
    const Table table = load_table(*args.data);
    BatchOptions options;
    options.pattern = args.output;
    options.encode = encode;
    options.inputs = {args.layout};
    const std::vector<std::size_t> chosen = parse_row_selection(args.rows.value_or(""), table.row_count());
    const CheckedRows checked = check_rows_for_cli(doc, table, chosen, args.anyway);
    options.rows = checked.rows;
    RenderContext context;
    BatchResult result;
    if (!options.rows.empty()) result = batch_export(doc, table, options, context);
    for (const std::string& line : describe_failures(result)) std::cerr << line << "\n";
    if (!result.failures.empty() || checked.held_back > 0) {
        std::cerr << result.written << " von " << chosen.size() << " Dateien geschrieben.\n";
        return 1;
    }
    return 0;
}

int cmd_render(const Args& args) {
    const std::optional<OutputArgs> parsed = parse_output_args(args);
    if (!parsed)
        return usage_error(
            "Aufruf: vellora-cli render LAYOUT AUSGABE.png [--data TABELLE [--rows ZEILEN] [--trotzdem]]");
    if (parsed->data) {
        try {
            return export_series(*parsed, encode_png_picture);
        } catch (const Error& e) {
            return fail(std::string("Export Fehler: ") + e.what());
        }
    }
    RenderContext context;
    const Document doc = load_for_cli(parsed->layout, context);
    try {
        export_png_file(doc, parsed->output, context);
    } catch (const Error& e) {
        return fail(std::string("Export Fehler: ") + e.what());
    }
    return 0;
}

int cmd_info(const Args& args) {
    if (args.size() != 1) return usage_error("Aufruf: vellora-cli info LAYOUT");
    // One context for the whole listing, the load's check included: pictures are decoded once,
    // fonts are opened once, and the base size finds the layer its object's render just made.
    RenderContext context;
    const Document doc = load_for_cli(args[0], context);
    // Composed first, as the editor's refresh does: a layout past the work bound fails at once
    // with the bound's message, and the listing then finds the layers kept.
    context.compose(doc, nullptr);
    std::string out;
    // An id listed several times is listed each time but measured once: rendering a large
    // object again for every listing let a tiny file take minutes.
    std::unordered_map<const Record*, std::string> measured;
    for (const Record* rec : doc.list_objects()) {
        auto [known, fresh] = measured.try_emplace(rec);
        if (!fresh) {
            out += known->second;
            continue;
        }
        nlohmann::ordered_json line;
        line["id"] = read_text(*rec, "id", "");
        line["type"] = read_text(*rec, "type", "");
        if (RenderResult r = context.render(*rec)) line["bbox"] = {r->bbox.x1, r->bbox.y1, r->bbox.x2, r->bbox.y2};
        else line["bbox"] = nullptr;
        const auto [w, h] = get_object_base_size(context, *rec);
        line["base_size"] = {w, h};
        known->second = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        out += known->second;
    }
    // Printed only when every object rendered, so a failure never leaves half a listing.
    std::cout << out;
    return 0;
}

}  // namespace vellora::cli
