#pragma once
// Data fields: "{Name}" in a text's `text`, a QR code's or a barcode's `content` stands for the
// column of that name in one row of a table. "{{" and "}}" write a brace. Two fields are built
// in: {Zeile}, the row number from 1, and {Datum}, today's date as TT.MM.JJJJ, or in another
// form with {Datum:JJJJ-MM-TT} (TT day, MM month, JJJJ or JJ year, hh hour, mm minute; every
// other character stands for itself); a column of the same name wins over them. Without a
// table nothing is replaced, so a layout shows its braces as typed. The document always holds
// the template; filling makes copies for rendering only.
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"
#include "document/record.h"
#include "table/table.h"

namespace vellora {

inline constexpr const char* FIELD_ROW = "Zeile";
inline constexpr const char* FIELD_DATE = "Datum";

// One piece of a template: literal text (escapes already resolved) or a field name (trimmed).
struct TemplatePart {
    bool is_field = false;
    std::string text;
    friend bool operator==(const TemplatePart&, const TemplatePart&) = default;
};

// Splits a template. An opened "{" without its "}", a "{" inside a field and an empty field "{}"
// throw vellora::Error naming the place; a lone "}" stands for itself.
std::vector<TemplatePart> parse_template(std::string_view text);

// What one row gives the fields.
struct RowFill {
    const Table* table = nullptr;  // none: nothing is replaced
    std::size_t row = 0;           // index into table->rows (row number row + 1)
    std::string date;              // what {Datum} gives; today_date() when empty
    // For file names: {Zeile} zero-padded to this many digits, and in every filled value "/",
    // "\" and control characters become "_", so that a value never chooses a folder.
    int row_digits = 0;
    bool for_file_name = false;
    std::time_t when = 0;  // the moment {Datum:…} shows; now when 0 (its day from `date`)
};

// Today's local date as TT.MM.JJJJ.
std::string today_date();

// The template with every field replaced by its value in the row. Without a table the text
// comes back as it is. A field that neither the table nor the built-ins provide throws the
// error of check_fields.
std::string fill_template(std::string_view text, const RowFill& fill);

// Which keys of a record hold a template: `text` for texts, `content` for QR codes and barcodes;
// empty for other kinds.
std::vector<std::string_view> template_keys(const Record& rec);

// The field names a record or a document uses, each once, in the order they first appear
// (objects in creation order). Syntax errors throw as in parse_template, with the object named.
std::vector<std::string> record_fields(const Record& rec);
std::vector<std::string> document_fields(const Document& doc);

// Throws vellora::Error, before anything is rendered or sent, when the document uses a field
// that no column and no built-in provides (naming the field and the columns present), or a
// template that does not parse.
void check_fields(const Document& doc, const Table& table);

// A copy of the record with its templates filled. A barcode's filled content then goes through
// the barcode content filter of its type, exactly as typed text would. Without a table the copy
// equals the record.
Record fill_record(const Record& rec, const RowFill& fill);
// A copy of the document with every record filled (order and selection kept).
Document fill_document(const Document& doc, const RowFill& fill);

}  // namespace vellora
