// vellora-cli tags: the tags the tag memory knows, and those a table has made outdated.
#include <chrono>
#include <filesystem>
#include <iostream>

#include "batch/row_bitmaps.h"
#include "batch/tag_update.h"
#include "cli/commands.h"
#include "common/error.h"
#include "document/data_fields.h"
#include "file/layout_file.h"
#include "render/context.h"
#include "store/tag_store.h"
#include "table/table.h"
#include "tag/bitmap.h"
#include "tag/series_text.h"

namespace vellora::cli {

namespace {

// The second form mirrors the argument check in cmd_tags: --data needs --outdated, and --key needs
// --data.
const char* kTagsUsage =
    "Aufruf: vellora-cli tags [--store ADRESSE]\n"
    "        vellora-cli tags --outdated LAYOUT [--data TABELLE [--key SPALTE]] [--store ADRESSE]";

// Exit code of tags --outdated when some tag is outdated.
constexpr int OUTDATED_EXIT = 4;

// Takes milliseconds since the system clock's epoch and cuts the log's time text at its first dot.
// A text without a dot stays whole, because find then gives npos and substr takes everything.
std::string shown_time(std::int64_t ms) {
    const std::string t = log_time(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
    return t.substr(0, t.find('.'));  // to the second
}

}  // namespace

// CSV goes to stdout and the closing count to stderr, so redirected output holds nothing but the
// table. Errors thrown here are left to main, which prints them and exits with 1.
int cmd_tags(const Args& args) {
    std::optional<std::string> store_text, layout, data, key;
    bool outdated = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        // An option that is repeated or lacks its value matches no branch and ends in the usage
        // error, as does any stray word.
        if (a == "--store" && has_value && !store_text) store_text = args[++i];
        else if (a == "--outdated" && has_value && !outdated) {
            outdated = true;
            layout = args[++i];
        } else if (a == "--data" && has_value && !data) data = args[++i];
        else if (a == "--key" && has_value && !key) key = args[++i];
        else return usage_error(kTagsUsage);
    }
    // Since data already requires --outdated, a key without it is refused too.
    if ((data && !outdated) || (key && !data)) return usage_error(kTagsUsage);

    const StoreLocation where = store_text ? parse_store_location(*store_text) : configured_store_location();
    if (where.kind == StoreLocation::Kind::None) throw Error("Ohne Tag-Speicher gibt es keine Tags zu zeigen");
    // Opened before the layout is loaded and drawn, so a bad store is reported first.
    const std::unique_ptr<TagStore> store = TagStore::open(where);

    if (!outdated) {
        std::cout << "UID;Schlüssel;Layout;Zeit;Ergebnis\r\n";
        for (const TransferRecord& r : store->tags())
            std::cout << csv_field(r.uid) << ";" << csv_field(r.key_value) << ";" << csv_field(r.layout_name) << ";"
                      << shown_time(r.time) << ";" << outcome_text(r.outcome) << "\r\n";
        return 0;
    }

    // Only --outdated leads here, and it sets the layout along with the flag, so the optional
    // holds a value.
    const Document doc = load_for_cli(*layout);
    std::vector<TagStatus> statuses;
    if (data) {
        const Table table = load_table(*data);
        check_fields(doc, table);
        const std::size_t key_col = key_column(table, key);
        // Borrowed, not copied: the statuses are done before the layout and the table go.
        const BitmapProvider bitmap_of = borrowed_row_bitmaps(doc, table);
        statuses = tag_statuses(store->tags(), table, key_col, bitmap_of);
    } else {
        // Without a table: the tags the layout itself was sent to.
        RenderContext context;
        // The directory is dropped because send records just the file name: shop/a.x is looked up
        // as a.x.
        statuses = layout_tag_statuses(store->tags(), std::filesystem::path(*layout).filename().string(),
                                       image_to_display_bitmap(context.build_current_image(doc)));
    }
    std::cout << "UID;Schlüssel;Zeile;Artikel;Zustand\r\n";
    std::vector<std::string> articles;
    // Tags that need no update are left out. Row 0 stands for no row and prints as an empty field.
    for (const TagStatus& s : statuses) {
        if (!needs_update(s.state)) continue;
        std::cout << csv_field(s.last.uid) << ";" << csv_field(s.last.key_value) << ";"
                  << (s.row ? std::to_string(s.row) : std::string()) << ";" << csv_field(s.article) << ";"
                  << (s.state == TagState::Unknown ? "Inhalt unbekannt" : "veraltet") << "\r\n";
        // One entry per tag, so an article shown on two tags is in the list twice.
        articles.push_back(s.article);
    }
    std::cerr << outdated_line(articles) << std::endl;
    return articles.empty() ? 0 : OUTDATED_EXIT;
}

}  // namespace vellora::cli
