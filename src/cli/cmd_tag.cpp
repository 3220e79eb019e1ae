// vellora-cli readers, bitmap and send: the tag side of the editor without a window.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "cli/commands.h"
#include "common/error.h"
#include "file/layout_file.h"
#include "render/context.h"
#include "render/render.h"
#include "store/tag_store.h"
#include "tag/bitmap.h"
#include "tag/pcsc_client.h"
#include "tag/reader_selection.h"
#include "tag/series_text.h"

namespace vellora::cli {

namespace {

// Like the editor, connection messages go nowhere.
void discard(const std::string&) {}

}  // namespace

int cmd_readers(const Args& args) {
    if (!args.empty()) return usage_error("Aufruf: vellora-cli readers");
    PcscClient pcsc(discard);
    for (const std::string& name : pcsc.list_readers()) std::cout << name << "\n";
    return 0;
}

int cmd_bitmap(const Args& args) {
    const std::optional<OutputArgs> parsed = parse_output_args(args);
    if (!parsed)
        return usage_error(
            "Aufruf: vellora-cli bitmap LAYOUT AUSGABE.bin [--data TABELLE [--rows ZEILEN] [--trotzdem]]");
    if (parsed->data) {
        try {
            return export_series(*parsed, image_to_display_bitmap);
        } catch (const Error& e) {
            return fail(std::string("Bitmap konnte nicht geschrieben werden: ") + e.what());
        }
    }
    const Document doc = load_for_cli(parsed->layout);
    RenderContext context;
    const Bytes bitmap = image_to_display_bitmap(context.build_current_image(doc));
    try {
        write_file_atomically(parsed->output,
                              std::string_view(reinterpret_cast<const char*>(bitmap.data()), bitmap.size()));
    } catch (const Error& e) {
        return fail(std::string("Bitmap konnte nicht geschrieben werden: ") + e.what());
    }
    return 0;
}

int cmd_send(const Args& args) {
    if (std::find(args.begin(), args.end(), "--data") != args.end()) return cmd_send_series(args);
    const char* usage = "Aufruf: vellora-cli send LAYOUT [--reader NAME] [--store ADRESSE]";
    std::string layout;
    std::optional<std::string> reader, store;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--reader" || args[i] == "--store") {
            std::optional<std::string>& value = args[i] == "--reader" ? reader : store;
            if (i + 1 >= args.size() || value) return usage_error(usage);
            value = args[++i];
        } else if (args[i].rfind("--", 0) == 0 || !layout.empty()) {
            return usage_error(usage);
        } else {
            layout = args[i];
        }
    }
    if (layout.empty()) return usage_error(usage);

    const Document doc = load_for_cli(layout);
    // The transfer is recorded like a series' transfers; a memory that cannot be opened is said
    // before any reader is touched.
    const StoreLocation where = store ? parse_store_location(*store) : configured_store_location();
    std::unique_ptr<TransferJournal> journal;
    if (where.kind != StoreLocation::Kind::None) {
        TransferRecord fixed;
        fixed.layout_name = std::filesystem::path(layout).filename().string();
        fixed.layout_hash = content_hash(read_file(layout));
        try {
            journal = record_journal(TagStore::open(where), fixed);
        } catch (const Error& e) {
            return fail(not_written_text(e.what()) + " Mit --store ohne geht es ohne Tag-Speicher.");
        }
    }
    PcscClient pcsc(discard);
    PlainReaderList list;
    ReaderSelection readers(list, pcsc);
    // The editor fills its reader list at start-up and starts without readers when that fails;
    // the send then lists them again and reports the failure itself.
    bool listed = false;
    try {
        readers.refresh();
        listed = true;
    } catch (const Error&) {
    }
    if (reader) {
        // A reader that is not there is named with those that are, before three connection
        // attempts on it would end in a bare "Reader nicht gefunden".
        const auto& present = readers.available_readers;
        if (listed && std::find(present.begin(), present.end(), *reader) == present.end())
            return fail(unknown_readers_text({*reader}, present));
        list.set_current_text(*reader);
    }
    try {
        RenderContext context;
        const SentTag sent =
            readers.send_inkbridge([&] { return context.build_current_image(doc); }, nullptr, journal.get());
        std::cerr << describe(sent) << std::endl;
        if (!sent.record_error.empty()) return fail(unfinished_record_text(sent.record_error));
    } catch (const Error& e) {
        return fail(e.what());
    }
    return 0;
}

}  // namespace vellora::cli
