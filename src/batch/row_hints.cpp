// What does not fit in one row of a series, for the hint under the content row.
#include <string>

#include "batch/batch.h"
#include "common/display.h"
#include "common/error.h"

namespace vellora {

namespace {

// Why a barcode draws nothing with this content, in the words of the panel's own hint.
std::string barcode_nothing_reason(const Record& filled) {
    const std::string content = read_text(filled, "content", "");
    std::size_t digits = 0;
    for (char c : content) digits += c >= '0' && c <= '9';
    switch (read_barcode_type(filled)) {
        case BarcodeType::ean13:
            if (digits < 12) return "Barcode in dieser Zeile leer: " + std::to_string(12 - digits) + " fehlend";
            break;
        case BarcodeType::ean8:
            if (digits < 7) return "Barcode in dieser Zeile leer: " + std::to_string(7 - digits) + " fehlend";
            break;
        case BarcodeType::itf:
            return "Barcode in dieser Zeile leer: ITF braucht eine gerade Zahl von Ziffern (hier " +
                   std::to_string(digits) + ")";
        default: break;
    }
    return "Barcode in dieser Zeile leer: kein Inhalt";
}

}  // namespace

std::vector<RowHint> row_hints(const Document& doc, const Table& table, std::size_t row, RenderContext& context,
                               const std::string& date) {
    std::vector<RowHint> hints;
    RowFill fill;
    fill.table = &table;
    fill.row = row;
    fill.date = date;
    for (const Record& rec : doc.objects) {
        const std::string id = read_text(rec, "id", "");
        try {
            if (record_fields(rec).empty()) continue;
            const Record filled = fill_record(rec, fill);
            const RenderResult layer = context.render(filled);
            const ObjectKind kind = read_kind(rec);
            if (kind == ObjectKind::barcode && !layer) {
                hints.push_back({id, barcode_nothing_reason(filled)});
            } else if (kind == ObjectKind::text && layer) {
                const int width = layer->bbox.x2 - layer->bbox.x1;
                if (width > DISPLAY_W)
                    hints.push_back({id, "Text in dieser Zeile breiter als das Display (" + std::to_string(width) +
                                             " von " + std::to_string(DISPLAY_W) + " Pixeln)"});
                else if (layer->bbox.x1 < 0 || layer->bbox.x2 > DISPLAY_W)
                    hints.push_back({id, "Text ragt in dieser Zeile über den Rand des Displays"});
            }
        } catch (const Error& e) {
            hints.push_back({id, e.what()});
        } catch (const std::bad_alloc&) {
            hints.push_back({id, "Zu wenig Arbeitsspeicher für diese Zeile."});
        }
    }
    return hints;
}

}  // namespace vellora
