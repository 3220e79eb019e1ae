#pragma once
// The display bitmap of each row of a table, for a series send: one provider for the window and
// the command line alike.
#include <memory>
#include <string>

#include "document/document.h"
#include "table/table.h"
#include "tag/series_sender.h"

namespace vellora {

// Row numbers count from 1, as {Zeile} does; a row the table does not have throws vellora::Error.
// Thread-safe as the sender needs it: each thread draws with a render context of its own. `date`
// is what {Datum} gives, today (taken once, here) when empty.
BitmapProvider row_bitmap_provider(std::shared_ptr<const Document> doc, std::shared_ptr<const Table> table,
                                   std::string date = {});
// The same over a layout and a table that the caller keeps alive for as long as the provider is
// used: nothing is copied.
BitmapProvider borrowed_row_bitmaps(const Document& doc, const Table& table, std::string date = {});

}  // namespace vellora
