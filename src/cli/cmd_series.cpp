// vellora-cli send LAYOUT --data TABELLE: one row per tag, over every reader at once.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "batch/row_bitmaps.h"
#include "batch/row_selection.h"
#include "batch/tag_update.h"
#include "cli/commands.h"
#include "common/error.h"
#include "common/interrupt.h"
#include "document/data_fields.h"
#include "file/layout_file.h"
#include "raster/image.h"
#include "store/tag_store.h"
#include "table/table.h"
#include "tag/series_sender.h"
#include "tag/series_text.h"

namespace vellora::cli {

namespace {

const char* kSeriesUsage =
    "Aufruf: vellora-cli send LAYOUT --data TABELLE [--reader NAME]… [--log DATEI] [--rows ZEILEN] "
    "[--trotzdem]\n"
    "                         [--key SPALTE] [--store ADRESSE]\n"
    "        vellora-cli send LAYOUT --data TABELLE --update [--auch-aktuelle] [--key SPALTE] [--store ADRESSE]\n"
    "                         [--reader NAME]… [--log DATEI] [--trotzdem]";

struct SeriesArgs {
    std::string layout, data;
    std::vector<std::string> readers;
    std::optional<std::string> log, rows, key, store;
    bool anyway = false;  // --trotzdem: rows with errors are sent too
    bool update = false, all = false;
};

std::optional<SeriesArgs> parse_series_args(const Args& args) {
    SeriesArgs out;
    bool data = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--data" && has_value && !data) {
            out.data = args[++i];
            data = true;
        } else if (a == "--reader" && has_value) {
            out.readers.push_back(args[++i]);
        } else if (a == "--log" && has_value && !out.log) {
            out.log = args[++i];
        } else if (a == "--rows" && has_value && !out.rows) {
            out.rows = args[++i];
        } else if (a == "--key" && has_value && !out.key) {
            out.key = args[++i];
        } else if (a == "--store" && has_value && !out.store) {
            out.store = args[++i];
        } else if (a == "--update" && !out.update) {
            out.update = true;
        } else if (a == "--auch-aktuelle" && !out.all) {
            out.all = true;
        } else if (a == "--trotzdem" && !out.anyway) {
            out.anyway = true;
        } else if (a.rfind("--", 0) == 0 || !out.layout.empty()) {
            return std::nullopt;
        } else {
            out.layout = a;
        }
    }
    if (out.layout.empty() || !data) return std::nullopt;
    // Updating takes the tags as they come, so rows cannot be chosen; writing current ones too
    // only means something when updating.
    if ((out.update && out.rows) || (out.all && !out.update)) return std::nullopt;
    return out;
}

// Like the single send: no reader at all is an error at once, not an endless wait. A named
// reader that is not there is named with those that are, so a typo shows.
void check_readers(const std::vector<std::string>& wanted) {
    std::vector<std::string> listed;
    const PcscCode rc = make_pcsc_lite_transport()->list_readers(listed);
    if (rc != PCSC_OK) throw Error(pcsc_error_text(rc));
    const auto is_listed = [&](const std::string& name) {
        return std::find(listed.begin(), listed.end(), name) != listed.end();
    };
    if (wanted.empty()) {
        if (listed.empty()) throw Error("Kein Reader gefunden");
        return;
    }
    std::vector<std::string> missing;
    for (const std::string& name : wanted)
        if (!is_listed(name)) missing.push_back(name);
    if (missing.size() == wanted.size()) throw Error(unknown_readers_text(missing, listed));
    // A named reader plugged in later still joins the series.
    for (const std::string& name : missing)
        std::cerr << "Reader " << in_quotes(name)
                  << " ist nicht angeschlossen; er kommt dazu, sobald er angeschlossen wird." << std::endl;
}

}  // namespace

std::string unknown_readers_text(const std::vector<std::string>& missing, const std::vector<std::string>& listed) {
    const auto quoted_list = [](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& name : names) out += (out.empty() ? "" : ", ") + in_quotes(name);
        return out;
    };
    return "Kein Reader " + quoted_list(missing) + " gefunden. " +
           (listed.empty() ? "Es ist kein Reader angeschlossen." : "Angeschlossen: " + quoted_list(listed) + ".");
}

int cmd_send_series(const Args& args) {
    const std::optional<SeriesArgs> parsed = parse_series_args(args);
    if (!parsed) return usage_error(kSeriesUsage);

    const Document doc = load_for_cli(parsed->layout);
    const Table table = load_table(parsed->data);
    // A field no column provides is reported before any tag is touched.
    check_fields(doc, table);
    const std::vector<std::size_t> chosen = parse_row_selection(parsed->rows.value_or(""), table.row_count());
    if (chosen.empty()) throw Error("Die Tabelle hat keine Zeilen");
    // Every row is checked before any tag is touched; rows with errors stay back.
    const CheckedRows checked = check_rows_for_cli(doc, table, chosen, parsed->anyway);
    std::vector<std::size_t> rows = checked.rows;
    if (rows.empty()) return 1;

    // The record of the run must not be lost after it: its place is checked before any tag.
    if (parsed->log) {
        try {
            check_writable(*parsed->log);
        } catch (const Error& e) {
            throw Error(std::string("Protokoll: ") + e.what());
        }
        // Nor may it take the place of what the series reads (also by another name: a link).
        for (const auto& [input, what] : {std::pair{parsed->layout, "das Layout"}, {parsed->data, "die Tabelle"}}) {
            std::error_code ec;
            if (std::filesystem::equivalent(*parsed->log, input, ec))
                throw Error("Protokoll: Die Datei " + in_quotes(*parsed->log) + " ist " + what +
                            " der Serie; sie wird nicht überschrieben.");
        }
    }

    // The key tells the tag memory which article a tag shows; updating needs one per row.
    const std::size_t key_col = key_column(table, parsed->key);
    const std::vector<RowFinding> findings =
        key_findings(table, key_col, parsed->update ? FindingLevel::error : FindingLevel::warning);
    for (const RowFinding& f : findings) std::cerr << describe_finding(f) << std::endl;
    if (parsed->update && !findings.empty()) throw Error(keys_not_unique_text(table, key_col));
    const StoreLocation where = parsed->store ? parse_store_location(*parsed->store) : configured_store_location();
    if (parsed->update && where.kind == StoreLocation::Kind::None)
        throw Error("Ohne Tag-Speicher lassen sich Tags nicht aktualisieren");
    // Opened here so a bad store is reported before any tag is touched.
    std::unique_ptr<TagStore> store;
    if (where.kind != StoreLocation::Kind::None) store = TagStore::open(where);

    // Borrowed, not copied: the sender ends before the layout and the table go.
    BitmapProvider provider = borrowed_row_bitmaps(doc, table);

    SeriesOptions options;
    options.readers = parsed->readers;
    if (store) {
        SeriesSource source;
        source.layout_name = std::filesystem::path(parsed->layout).filename().string();
        source.layout_hash = content_hash(read_file(parsed->layout));
        source.table = &table;
        source.key_col = key_col;
        options.journal = store_journal(where, source);
    }
    // Updating: the outdated tags, each with the row of its key; the others are only reported.
    UpdatePlan plan;
    if (parsed->update) {
        plan = plan_update(tag_statuses(store->tags(), table, key_col, provider), checked.rows, parsed->all);
        rows = plan.rows;
        options.row_uids = plan.row_uids;
        options.untargeted = plan.untargeted();
    }
    auto& outdated = plan.outdated;  // counting down
    const auto outdated_now = [&] { return outdated_line(plan.outdated_articles()); };
    if (parsed->update) {
        std::cerr << outdated_now() << std::endl;
        if (rows.empty()) return 0;
    }
    check_readers(options.readers);

    SeriesSender sender(rows, provider, options);
    std::mutex out_mutex;
    sender.on_event = [&](const SeriesEvent& e) {
        if (e.kind == SeriesEvent::Kind::Finished) return;  // the summary follows below
        // Through the decoders' quiet stderr: the other readers' rows are being drawn meanwhile.
        std::lock_guard lock(out_mutex);
        write_to_stderr(describe(e) + "\n");
        const auto done =
            std::find_if(outdated.begin(), outdated.end(), [&](const auto& o) { return o.first == e.uid; });
        if (parsed->update && e.kind == SeriesEvent::Kind::Sent && done != outdated.end()) {
            outdated.erase(done);
            write_to_stderr(outdated_now() + "\n");
        }
        // Nobody here could resume it: the series ends with its rows left.
        if (e.kind == SeriesEvent::Kind::Paused) sender.cancel();
    };

    // Ctrl+C: the transfers under way finish, then the log is written.
    std::optional<InterruptGuard> interrupts(std::in_place);
    sender.start();
    bool told = false;
    while (!sender.wait_for(std::chrono::milliseconds(100))) {
        if (InterruptGuard::requested() && !told) {
            told = true;
            {
                std::lock_guard lock(out_mutex);
                write_to_stderr("Abbruch: laufende Übertragungen werden noch beendet…\n");
            }
            sender.cancel();
        }
    }
    interrupts.reset();

    const SeriesSummary summary = sender.summary();
    int code = 0;
    if (!summary.left.empty()) code = 3;
    else if (!summary.failed.empty() || !summary.error.empty() || checked.held_back > 0) code = 1;
    {
        std::lock_guard lock(out_mutex);
        std::cerr << describe(summary) << std::endl;
        for (const FailedRow& f : summary.failed)
            std::cerr << "Zeile " << f.row << " nicht gesendet: " << f.reason << std::endl;
    }
    if (parsed->log) {
        try {
            write_file_atomically(*parsed->log, series_log_csv(sender));
        } catch (const Error& e) {
            std::cerr << "Protokoll konnte nicht geschrieben werden: " << e.what() << std::endl;
            return code == 0 ? 1 : code;
        }
    }
    return code;
}

}  // namespace vellora::cli
