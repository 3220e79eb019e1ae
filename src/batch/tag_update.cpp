/*
 * Finds the tags that need a new picture by comparing the record of each tag's last transfer with
 * what its table row would draw now. Tags and rows meet through the trimmed value of one key
 * column, which must be unique for the match to mean anything. The statuses, together with the
 * rows allowed to be sent, become a plan of rows to write and notes for the tags left alone. Key
 * columns and row_index parameters count from 0, while row numbers in statuses, findings and plans
 * count from 1, with 0 for no row.
 */
#include "batch/tag_update.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/error.h"

namespace vellora {

namespace {

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const std::size_t first = s.find_first_not_of(ws);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// ASCII case folding is enough for the names looked for.
std::string folded(const std::string& s) {
    std::string out = trimmed(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// `except`: a column not to take (none by default). A plain index, not an optional: GCC compares an
// empty optional's unset value too, and valgrind stops the program's runs on that.
std::optional<std::size_t> first_named(const Table& table, std::initializer_list<const char*> names,
                                       std::size_t except = static_cast<std::size_t>(-1)) {
    // The order of the names outranks the order of the columns: in a table with "ID" before "EAN",
    // a list that has "ean" first picks "EAN". The names must be given in lower case, since only
    // the column titles are folded.
    for (const char* name : names)
        for (std::size_t c = 0; c < table.columns.size(); ++c)
            if (c != except && folded(table.columns[c]) == name) return c;
    return std::nullopt;
}

}  // namespace

// A column asked for by name must exist, so a typing error throws instead of falling back to a
// guess. Without a name the usual titles are tried, then the first column is taken.
std::size_t key_column(const Table& table, const std::optional<std::string>& name) {
    if (table.columns.empty()) throw Error("Die Tabelle hat keine Spalten");
    if (name) {
        if (const auto c = table.column_index(*name)) return *c;
        throw Error("Die Spalte " + in_quotes(*name) + " gibt es in der Tabelle nicht");
    }
    if (const auto c = first_named(table, {"ean", "gtin", "artikelnummer", "artikel-nr.", "sku", "id"})) return *c;
    return 0;
}

// Both the table side and the recorded side of a match are trimmed, so blanks around a number do
// not separate a tag from its row. An index out of range throws std::out_of_range.
std::string key_of(const Table& table, std::size_t key_col, std::size_t row_index) {
    return trimmed(table.rows.at(row_index).at(key_col));
}

std::vector<RowFinding> key_findings(const Table& table, std::size_t key_col, FindingLevel level) {
    std::vector<RowFinding> out;
    std::map<std::string, std::size_t> first_row;
    const std::string field = "{" + table.columns.at(key_col) + "}";
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const std::string key = key_of(table, key_col, i);
        RowFinding f;
        f.row = i + 1;
        f.field = field;
        f.level = level;
        if (key.empty()) {
            f.text = "Schlüssel ist leer, der Tag-Speicher kann den Tag keinem Artikel zuordnen";
            out.push_back(f);
            // An empty key never enters first_row, so several rows without a key are each reported
            // as empty and not as repeats of one another.
            continue;
        }
        // emplace leaves an existing entry alone, so the first row stays the reference: keys A, B,
        // A, A report rows 3 and 4, both pointing to row 1, which itself gets no finding.
        const auto [it, fresh] = first_row.emplace(key, i + 1);
        if (!fresh) {
            f.text = "Schlüssel " + in_quotes(key) + " steht auch in Zeile " + std::to_string(it->second);
            out.push_back(f);
        }
    }
    return out;
}

// Tries one column with a usual title, then the first cell outside the key column that is not
// blank, then the key itself. The result is empty only when the whole row is blank.
std::string article_name(const Table& table, std::size_t key_col, std::size_t row_index) {
    const auto& cells = table.rows.at(row_index);
    if (const auto c = first_named(table, {"artikel", "artikelname", "bezeichnung", "name", "produkt"}, key_col))
        if (!trimmed(cells[*c]).empty()) return trimmed(cells[*c]);
    for (std::size_t c = 0; c < cells.size(); ++c)
        if (c != key_col && !trimmed(cells[c]).empty()) return trimmed(cells[c]);
    return key_of(table, key_col, row_index);
}

// Works in three passes: match the tags to rows, draw and hash each needed row once, then compare
// the hashes. bitmap_of is called from several threads at once and must allow that; it receives
// row numbers from 1.
std::vector<TagStatus> tag_statuses(const std::vector<TransferRecord>& tags, const Table& table, std::size_t key_col,
                                    const std::function<Bytes(std::size_t row)>& bitmap_of) {
    const std::string column = table.columns.at(key_col);
    // The first row of each key; a table with repeated keys is refused before an update.
    std::map<std::string, std::size_t> row_of_key;
    for (std::size_t i = 0; i < table.rows.size(); ++i) row_of_key.emplace(key_of(table, key_col, i), i + 1);

    std::vector<TagStatus> out;
    std::vector<std::size_t> rows;  // the rows to draw, each once
    for (const TransferRecord& last : tags) {
        if (last.key_column != column) continue;  // a tag of another table
        TagStatus status;
        status.last = last;
        const auto it = row_of_key.find(trimmed(last.key_value));
        // Without the second test, a tag recorded with no key would be paired with a row whose key
        // cell is blank.
        if (it == row_of_key.end() || last.key_value.empty()) {
            status.state = TagState::NotInTable;
        } else {
            status.row = it->second;
            status.article = article_name(table, key_col, it->second - 1);
            rows.push_back(it->second);
        }
        out.push_back(std::move(status));
    }
    // Two tags on row 5 share one drawing this way, and the binary search below relies on the
    // ascending order.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    // Drawing is the work here (a few milliseconds a row): spread over the cores.
    std::vector<std::string> hashes(rows.size());
    std::atomic<std::size_t> next{0};
    // The failure of the first row that fails, as on one thread, whichever thread got there first.
    std::exception_ptr failure;
    std::size_t failed_at = rows.size();
    std::mutex failure_mutex;
    const auto draw = [&] {
        // Each index is handed out once, so no two threads write the same element of hashes and
        // that vector needs no lock.
        for (std::size_t i = next++; i < rows.size(); i = next++) {
            // The try stands inside the loop, so a failing row does not stop the others. All rows
            // are attempted, and the lowest failing index is therefore the same on every run,
            // however the threads interleave.
            try {
                hashes[i] = bitmap_hash(bitmap_of(rows[i]));
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (i < failed_at) {
                    failure = std::current_exception();
                    failed_at = i;
                }
            }
        }
    };
    // The calling thread is one of the workers, so the pool gets one fewer. With no rows the count
    // is 0, no thread starts, and draw() returns at once.
    const std::size_t threads = std::min<std::size_t>(rows.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(draw);
    draw();
    // Every thread must be joined before the rethrow, as destroying a joinable std::thread ends
    // the program. Only after this may hashes and failure be read without the lock.
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);

    for (TagStatus& status : out) {
        if (status.state == TagState::NotInTable) continue;
        // The search cannot miss, since this row was put into rows above. With rows 2, 5, 9 a
        // status for row 5 gets index 1, the place of its hash.
        const std::size_t i =
            static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), status.row) - rows.begin());
        // Asked before the hashes are compared, so a tag whose content is not known is reported
        // neither as outdated nor as current.
        if (!content_known(status.last)) status.state = TagState::Unknown;
        else if (hashes[i] != status.last.bitmap_hash) status.state = TagState::Outdated;
        else status.state = TagState::Current;
    }
    // In table order, as the user reads the list; tags no longer in the table last.
    std::stable_sort(out.begin(), out.end(), [](const TagStatus& a, const TagStatus& b) {
        // The first member is true for row 0 and sorts those tags behind all others. Tags on the
        // same row keep the order of the records.
        return std::make_pair(a.row == 0, a.row) < std::make_pair(b.row == 0, b.row);
    });
    return out;
}

// The counterpart for a layout sent without a table: only records with an empty table name and
// this layout name count. One bitmap stands for all of them, so it is hashed once, and row is left
// unset.
std::vector<TagStatus> layout_tag_statuses(const std::vector<TransferRecord>& tags, const std::string& layout_name,
                                           const Bytes& bitmap) {
    const std::string hash = bitmap_hash(bitmap);
    std::vector<TagStatus> out;
    for (const TransferRecord& last : tags) {
        if (!last.table_name.empty() || last.layout_name != layout_name) continue;
        TagStatus status;
        status.last = last;
        status.article = layout_name;
        if (!content_known(last)) status.state = TagState::Unknown;
        else if (last.bitmap_hash != hash) status.state = TagState::Outdated;
        out.push_back(std::move(status));
    }
    return out;
}

// Joins the key and the other cells that are not blank: key "4001" with cells "Tee", "" and "500
// g" gives "4001 – Tee, 500 g". A missing side takes the dash with it.
std::string article_line(const Table& table, std::size_t key_col, std::size_t row_index) {
    const auto& cells = table.rows.at(row_index);
    std::string out = key_of(table, key_col, row_index);
    std::string values;
    for (std::size_t c = 0; c < cells.size(); ++c)
        if (c != key_col && !trimmed(cells[c]).empty()) values += (values.empty() ? "" : ", ") + trimmed(cells[c]);
    if (out.empty()) return values;
    return values.empty() ? out : out + " – " + values;
}

std::string keys_not_unique_text(const Table& table, std::size_t key_col) {
    return "Die Schlüssel der Spalte " + in_quotes(table.columns.at(key_col)) +
           " sind nicht eindeutig: so lässt sich kein Tag seiner Zeile zuordnen";
}

// Merges findings made outside check_series while keeping the counters true. The counters are
// adjusted here, so findings should not be appended to the check directly.
void add_findings(SeriesCheck& check, const std::vector<RowFinding>& findings) {
    std::map<std::size_t, std::size_t> place;  // row -> its place in the check
    for (std::size_t i = 0; i < check.rows.size(); ++i) place.emplace(check.rows[i], i);
    std::map<std::size_t, bool> had_error;
    for (const RowFinding& f : check.findings)
        if (f.level == FindingLevel::error) had_error[f.row] = true;
    for (const RowFinding& f : findings) {
        // Findings may cover the whole table, as those of key_findings do; rows that were not
        // chosen must not enter the summary.
        if (!place.count(f.row)) continue;
        // rows_with_errors counts rows, not errors: a row with a bad barcode and a repeated key
        // still counts once.
        if (f.level == FindingLevel::warning) ++check.warnings;
        else if (!had_error[f.row] && !had_error[0]) {  // row 0: every row has an error already
            had_error[f.row] = true;
            ++check.rows_with_errors;
        }
        check.findings.push_back(f);
    }
    // By row in the check's order; a row's own findings keep theirs, the key's come after them.
    std::stable_sort(check.findings.begin(), check.findings.end(),
                     [&](const RowFinding& a, const RowFinding& b) { return place[a.row] < place[b.row]; });
}

std::function<std::string(const std::string&)> UpdatePlan::untargeted() const {
    // The notes are copied into the function, so it stays usable after the plan is gone.
    return [notes = notes](const std::string& uid) {
        const auto it = notes.find(uid);
        return it == notes.end() ? std::string(UNKNOWN_TAG_NOTE) : it->second;
    };
}

std::vector<std::string> UpdatePlan::outdated_articles() const {
    std::vector<std::string> out;
    for (const auto& [uid, article] : outdated) out.push_back(article);
    return out;
}

// Each tag ends up either in the rows to write or in the notes, which say why it is left alone. An
// outdated tag on a row that is not allowed is held back, even with write_current.
UpdatePlan plan_update(const std::vector<TagStatus>& statuses, const std::vector<std::size_t>& allowed,
                       bool write_current, const std::function<std::string(std::size_t row)>& held_back) {
    UpdatePlan plan;
    const std::set<std::size_t> may(allowed.begin(), allowed.end());
    std::set<std::size_t> tagged;
    for (const TagStatus& s : statuses) {
        // Recorded before the state is looked at, so a row whose tag is current is not listed as
        // untagged.
        if (s.row) tagged.insert(s.row);
        // Has to be tested first: such a tag has row 0, which the next branch would describe as a
        // row with errors.
        if (s.state == TagState::NotInTable) {
            plan.notes[s.last.uid] = "nicht mehr in der Tabelle (Schlüssel " + in_quotes(s.last.key_value) + ")";
        } else if (!may.count(s.row)) {
            const std::string why = held_back ? held_back(s.row) : std::string();
            plan.notes[s.last.uid] = why.empty() ? "Zeile " + std::to_string(s.row) + " hat Fehler" : why;
        } else if (needs_update(s.state) || write_current) {
            // rows and row_uids run in parallel. A row with two tags appears twice, each time with
            // its own uid, so the entries must not be made unique.
            plan.rows.push_back(s.row);
            plan.row_uids.push_back(s.last.uid);
            plan.outdated.emplace_back(s.last.uid,
                                       s.article + (s.state == TagState::Unknown ? " (Inhalt unbekannt)" : ""));
        } else {
            plan.notes[s.last.uid] = "aktuell";
        }
    }
    // Allowed rows 1, 2, 3 with tags on 1 and 3 leave row 2 here, in the order of allowed.
    for (std::size_t row : allowed)
        if (!tagged.count(row)) plan.untagged.push_back(row);
    return plan;
}

// The source's names are copied, but the table is kept as a raw pointer: it must outlive the
// factory and whatever uses key_of_row. The store is opened at each call of the factory, not here.
JournalFactory store_journal(const StoreLocation& where, const SeriesSource& source) {
    TransferRecord fixed;
    fixed.layout_name = source.layout_name;
    fixed.layout_hash = source.layout_hash;
    std::function<std::string(std::size_t)> key_of_row;
    // Without a table the table name stays empty, which is the mark layout_tag_statuses looks for.
    if (const Table* table = source.table) {
        fixed.table_name = std::filesystem::path(table->source).filename().string();
        fixed.key_column = table->columns.at(source.key_col);
        key_of_row = [table, key_col = source.key_col](std::size_t row) {
            // A row number outside the table gives an empty key here, where key_of would throw.
            return row >= 1 && row <= table->rows.size() ? key_of(*table, key_col, row - 1) : std::string();
        };
    }
    return [where, fixed, key_of_row]() { return record_journal(TagStore::open(where), fixed, key_of_row); };
}

// The number counts all articles, while the names stop at shown: five articles with shown 3 give
// "Noch 5 Tags veraltet: A, B, C, …".
std::string outdated_line(const std::vector<std::string>& articles, std::size_t shown) {
    if (articles.empty()) return "Keine Tags veraltet";
    std::string out =
        "Noch " + std::to_string(articles.size()) + (articles.size() == 1 ? " Tag" : " Tags") + " veraltet: ";
    for (std::size_t i = 0; i < articles.size() && i < shown; ++i) out += (i ? ", " : "") + articles[i];
    if (articles.size() > shown) out += ", …";
    return out;
}

}  // namespace vellora
