#pragma once
// The tag memory: which tag (by its UID) was written with what, and whether that write finished.
// SQLite by default (one file in the user's data folder, no set-up), PostgreSQL when several
// stations of a shop share one memory. Both go through one code path on Qt SQL; this interface
// knows nothing of Qt.
//
// A store object belongs to the thread that opened it (database connections are not shared
// between threads); a series opens one per reader thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tag/bitmap.h"
#include "tag/transfer_journal.h"

namespace vellora {

enum class TransferOutcome { Begun, Done, Failed };

// German word of an outcome as the tag list shows it: "begonnen", "fertig", "fehlgeschlagen".
std::string outcome_text(TransferOutcome outcome);

// One transfer to one tag. A write is recorded as begun before its first frame and marked done
// after its last; a tag whose last record is not done shows something unknown.
struct TransferRecord {
    std::int64_t id = 0;
    std::string uid;        // "04A1B2C3D4E5F6"
    std::int64_t time = 0;  // begin, milliseconds since 1970 (UTC)
    std::string reader;
    std::string layout_name, layout_hash;  // file name and hash of the layout's content
    std::string table_name, key_column, key_value;
    std::int64_t row = 0;  // row number in the table, from 1; 0 without a table
    std::string bitmap_hash;
    Bytes bitmap;  // 4736 bytes; empty when the lookup left it out
    TransferOutcome outcome = TransferOutcome::Begun;
    std::string error;  // why a transfer failed
};

// What a tag shows according to its last record: known only when that write was finished.
inline bool content_known(const TransferRecord& last) { return last.outcome == TransferOutcome::Done; }

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string content_hash(std::string_view bytes);
std::string bitmap_hash(const Bytes& bitmap);

struct StoreLocation {
    enum class Kind { None, Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    std::string path;  // the SQLite file
    // PostgreSQL: the parts of postgresql://user@host:port/database. The password never comes
    // from here: libpq takes it from ~/.pgpass or PGPASSWORD.
    std::string user, host, database;
    int port = 0;
    // For messages: the file, or the URL without any password.
    std::string text() const;
};

// "ohne" (or "none"): without the memory; "postgresql://…" or "postgres://…": a server; anything
// else is the path of a SQLite file. A URL with a password is refused: it would end up in
// settings, shell histories and process lists.
StoreLocation parse_store_location(const std::string& text);
// The SQLite file in the user's data folder (QStandardPaths::AppDataLocation of "vellora").
std::string default_store_file();
// The store setting of the user (the same for the window and vellora-cli), else the default file.
StoreLocation configured_store_location();
std::string store_setting();
void save_store_setting(const std::string& text);

class TagStore {
public:
    // Opens the memory; a new SQLite file (mode 0600) or an empty PostgreSQL database gets the
    // schema. Refuses, with a German error, a file that is no tag memory, one from a newer
    // version, a damaged one and a server it cannot reach; such a file is never changed.
    static std::unique_ptr<TagStore> open(const StoreLocation& where);
    ~TagStore();
    TagStore(const TagStore&) = delete;
    TagStore& operator=(const TagStore&) = delete;

    const StoreLocation& location() const { return where_; }

    // Records a transfer as begun (the record's outcome and id are ignored); returns its id.
    std::int64_t begin_transfer(const TransferRecord& record);
    // Marks it done (the last frame was sent) or failed.
    void finish_transfer(std::int64_t id, TransferOutcome outcome, const std::string& error = {});
    // The newest record of the tag, with its bitmap; none for a tag the memory has never seen.
    std::optional<TransferRecord> last_for_tag(const std::string& uid);
    // The newest record of every tag, newest first, without bitmaps.
    std::vector<TransferRecord> tags();

    // Every record, oldest first, without bitmaps (tests, export).
    std::vector<TransferRecord> all_records();

private:
    struct Impl;
    explicit TagStore(const StoreLocation& where);
    void prepare_schema();
    void create_schema();
    // Runs work(db, heading) on the open connection; a failure comes out as a German error.
    template <class Work>
    auto guarded(Work&& work);
    StoreLocation where_;
    std::unique_ptr<Impl> impl_;
};

// The tag memory as the journal of transfers: each record is `fixed` (its layout, table and key
// column) with the tag, the reader, the row and the bitmap of the transfer; `key_of_row`, when
// given, gives the key value of a row (from 1).
std::unique_ptr<TransferJournal> record_journal(std::unique_ptr<TagStore> store, TransferRecord fixed,
                                                std::function<std::string(std::size_t row)> key_of_row = {});

}  // namespace vellora
