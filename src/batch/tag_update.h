#pragma once
// Which tags show what the table says now: the key column of a table and its findings, and the
// state of every remembered tag against the table, for updating only what changed.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/row_check.h"
#include "store/tag_store.h"
#include "table/table.h"
#include "tag/series_sender.h"

namespace vellora {

// The key column of a series: `name` when given (an error when the table has no such column),
// else the first column named EAN, GTIN, Artikelnummer, Artikel-Nr., SKU or ID (any case), else
// the first column.
std::size_t key_column(const Table& table, const std::optional<std::string>& name = std::nullopt);

// Rows whose key is empty or also in another row, as row findings of the key column's field:
// errors for an update (a tag could not be given its row), warnings for a first series.
std::vector<RowFinding> key_findings(const Table& table, std::size_t key_col, FindingLevel level);

// The key of a row (index from 0) as it is compared: without blanks at both ends.
std::string key_of(const Table& table, std::size_t key_col, std::size_t row_index);
// A short name of a row's article for lists: the first column named Artikel, Artikelname,
// Bezeichnung, Name or Produkt (any case) other than the key, else the first other column with
// text, else the key.
std::string article_name(const Table& table, std::size_t key_col, std::size_t row_index);

// What a tag of that row shows, as a reader line names it: the key and the row's other values,
// "4000000000012 – Birnen, 2,49 €".
std::string article_line(const Table& table, std::size_t key_col, std::size_t row_index);

// Why an update refuses a table whose keys are empty or repeated.
std::string keys_not_unique_text(const Table& table, std::size_t key_col);

// The key findings of the chosen rows added to a series check, as warnings or errors like the
// others: the check's summary and its rows without errors count them.
void add_findings(SeriesCheck& check, const std::vector<RowFinding>& findings);

enum class TagState {
    Current,     // shows the bitmap its row draws now
    Outdated,    // shows another bitmap
    Unknown,     // its last write never finished: "Inhalt unbekannt", updated like an outdated one
    NotInTable,  // its key is no longer in the table
};
inline bool needs_update(TagState s) { return s == TagState::Outdated || s == TagState::Unknown; }

struct TagStatus {
    TransferRecord last;  // the tag's newest record
    TagState state = TagState::Current;
    std::size_t row = 0;  // from 1, where the key is in the table
    std::string article;
};

// The tags of the memory recorded with this key column, against the table, in the table's row
// order (tags no longer in it last). `bitmap_of(row)`
// draws a row (from 1) and is called on several threads at once; each row is drawn once.
std::vector<TagStatus> tag_statuses(const std::vector<TransferRecord>& tags, const Table& table, std::size_t key_col,
                                    const std::function<Bytes(std::size_t row)>& bitmap_of);

// The note of a tag that an update does not know (not in the memory, or of another table).
inline constexpr const char* UNKNOWN_TAG_NOTE = "unbekannt";

// An update: the tags to write, each with the row of its key, and what is said of the others.
struct UpdatePlan {
    std::vector<std::size_t> rows;      // one per tag to write, in table order
    std::vector<std::string> row_uids;  // the tag of each row
    // The tags still to write: UID and article ("Birnen", "Brot (Inhalt unbekannt)").
    std::vector<std::pair<std::string, std::string>> outdated;
    std::map<std::string, std::string> notes;  // UID -> why the tag is left as it is
    std::vector<std::size_t> untagged;         // rows that may be written whose key no tag holds
    // For SeriesOptions::untargeted: the note of a tag, UNKNOWN_TAG_NOTE for a tag not in the plan.
    std::function<std::string(const std::string& uid)> untargeted() const;
    std::vector<std::string> outdated_articles() const;
};
// `allowed` are the rows that may be written (numbers from 1, in table order); a tag of another
// row is left with held_back(row) as its note ("Zeile 3 hat Fehler" when empty). A current tag is
// written only with `write_current`.
UpdatePlan plan_update(const std::vector<TagStatus>& statuses, const std::vector<std::size_t>& allowed,
                       bool write_current, const std::function<std::string(std::size_t row)>& held_back = {});

// What a series records of each transfer besides the tag and its row.
struct SeriesSource {
    std::string layout_name, layout_hash;  // the layout file's name and the hash of its bytes
    const Table* table = nullptr;          // outlives the series
    std::size_t key_col = 0;
};
// The tag memory behind a series: each reader thread opens its own connection to `where`.
JournalFactory store_journal(const StoreLocation& where, const SeriesSource& source);

// "Noch 12 Tags veraltet: Bio-Äpfel Elstar, Brot, …" with at most `shown` names; "Keine Tags
// veraltet" for none.
std::string outdated_line(const std::vector<std::string>& articles, std::size_t shown = 5);

}  // namespace vellora
