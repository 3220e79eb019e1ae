/*
 * Turns a row number into the bitmap a tag displays: the number is checked, the document's fields
 * are filled from that table row, and the result is rendered and converted. The returned function
 * can share ownership of its document and table or merely borrow them.
 */
#include "batch/row_bitmaps.h"

#include <ctime>

#include "common/error.h"
#include "document/data_fields.h"
#include "render/context.h"
#include "tag/bitmap.h"

namespace vellora {

BitmapProvider row_bitmap_provider(std::shared_ptr<const Document> doc, std::shared_ptr<const Table> table,
                                   std::string date) {
    // One moment for the whole series: every tag shows the same date and time.
    const std::time_t when = std::time(nullptr);
    return [doc = std::move(doc), table = std::move(table), date = std::move(date), when](std::size_t row) {
        if (row < 1 || row > table->row_count())
            throw Error("Zeile " + std::to_string(row) + " gibt es in der Tabelle nicht");
        // Lives as long as its thread, so later rows drawn there reuse it, whichever provider
        // asks.
        thread_local RenderContext context;
        RowFill fill;
        fill.table = table.get();
        fill.row = row - 1;
        fill.date = date;
        fill.when = when;
        return image_to_display_bitmap(context.build_current_image(fill_document(*doc, fill)));
    };
}

BitmapProvider borrowed_row_bitmaps(const Document& doc, const Table& table, std::string date) {
    // Shared pointers that own nothing.
    return row_bitmap_provider(std::shared_ptr<const Document>(std::shared_ptr<void>(), &doc),
                               std::shared_ptr<const Table>(std::shared_ptr<void>(), &table), std::move(date));
}

}  // namespace vellora
