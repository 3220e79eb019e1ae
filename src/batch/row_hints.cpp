// What does not fit in one row of a series, for the hint under the content row: the findings of
// the row check, so the hint and the series summary never disagree.
#include <string>

#include "batch/batch.h"
#include "batch/row_check.h"

namespace vellora {

std::vector<RowHint> row_hints(const Document& doc, const Table& table, std::size_t row, RenderContext& context,
                               const std::string& date) {
    return row_hints(check_row(doc, table, row, context, date));
}

std::vector<RowHint> row_hints(const std::vector<RowFinding>& findings) {
    std::vector<RowHint> hints;
    for (const RowFinding& f : findings)
        hints.push_back({f.object_id, f.level == FindingLevel::warning ? "Warnung: " + f.text : f.text});
    return hints;
}

}  // namespace vellora
