// One file per row of a table.
#include <filesystem>
#include <new>
#include <system_error>

#include "batch/batch.h"
#include "batch/output_names.h"
#include "common/error.h"
#include "file/layout_file.h"
#include "raster/image.h"

namespace vellora {

std::vector<RowName> batch_file_names(const std::string& pattern, const Table& table, const std::string& date) {
    const std::size_t slash = pattern.rfind('/');
    const std::string folder = pattern_folder(pattern);
    const std::string name_pattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (name_pattern.empty()) throw Error("Das Namensmuster " + in_quotes(pattern) + " hat keinen Dateinamen.");
    RowFill fill;
    fill.table = &table;
    fill.date = date;
    fill.row_digits = static_cast<int>(std::to_string(table.row_count()).size());
    fill.for_file_name = true;

    std::string literal;  // the name with every field empty
    for (const TemplatePart& part : parse_template(name_pattern))
        if (!part.is_field) literal += part.text;

    std::vector<RowName> names(table.row_count());
    for (std::size_t r = 0; r < table.row_count(); ++r) {
        fill.row = r;
        const std::string name = without_format_characters(fill_template(name_pattern, fill));
        if (auto problem = file_name_problem(name, name_pattern, literal)) {
            names[r].error = std::move(*problem);
            continue;
        }
        std::string path = folder + name;
        if (auto refusal = link_refusal(path)) {
            names[r].error = std::move(*refusal);
            continue;
        }
        names[r].path = std::move(path);
    }
    check_duplicate_names(names);
    return names;
}

Bytes encode_png_picture(const Image& picture) { return encode_png(to_rgb(picture)); }

BatchResult batch_export(const Document& doc, const Table& table, const BatchOptions& options, RenderContext& context,
                         const BatchProgress& progress, const std::atomic<bool>* cancel) {
    check_fields(doc, table);
    const std::vector<RowName> names = batch_file_names(options.pattern, table, options.date);
    std::vector<std::string> inputs = options.inputs;
    inputs.push_back(table.source);
    check_inputs_kept(names, inputs);
    if (options.make_folder) {
        const std::string folder = pattern_folder(options.pattern);
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec)
                throw Error("Der Ordner " + in_quotes(folder) + " kann nicht angelegt werden: " + ec.message() + ".");
        }
    }
    BatchResult result;
    std::vector<std::size_t> chosen = options.rows;
    if (chosen.empty())
        for (std::size_t r = 1; r <= table.row_count(); ++r) chosen.push_back(r);
    result.rows = chosen.size();
    RowFill fill;
    fill.table = &table;
    fill.date = options.date.empty() ? today_date() : options.date;  // one date for the whole run
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const std::size_t r = chosen[i] - 1;
        if (r >= table.row_count()) continue;
        if (cancel && cancel->load()) {
            result.cancelled = true;
            break;
        }
        if (!names[r].path) {
            result.failures.push_back({r + 1, names[r].error});
        } else {
            try {
                fill.row = r;
                const Document filled = fill_document(doc, fill);
                const Bytes bytes = options.encode(context.compose(filled));
                write_row_file(*names[r].path,
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                ++result.written;
            } catch (const Error& e) {
                result.failures.push_back({r + 1, e.what()});
            } catch (const std::bad_alloc&) {
                result.failures.push_back({r + 1, "Zu wenig Arbeitsspeicher für diese Zeile."});
            }
        }
        if (progress) progress(i + 1, chosen.size());
    }
    // Once for the whole series: the files are on the disk when the run reports them written.
    if (result.written > 0) sync_file_system(pattern_folder(options.pattern));
    return result;
}

std::vector<std::string> describe_failures(const BatchResult& result) {
    std::vector<std::string> lines;
    for (const RowFailure& f : result.failures) lines.push_back("Zeile " + std::to_string(f.row) + ": " + f.reason);
    return lines;
}

}  // namespace vellora
