// What would come out wrong, or may not be meant, in the rows of a series.
#include "batch/row_check.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include "common/display.h"
#include "common/error.h"
#include "common/utf8.h"
#include "document/barcode_filter.h"
#include "document/data_fields.h"
#include "document/field_table.h"

namespace vellora {

namespace {

// A layer is drawn with this margin on each side of the text.
constexpr int TEXT_MARGIN = 2;

std::string field_label(const std::vector<std::string>& fields) {
    std::string out;
    for (const std::string& f : fields) out += (out.empty() ? "{" : " {") + f + "}";
    return out;
}

const char* barcode_name(BarcodeType type) {
    switch (type) {
        case BarcodeType::ean13: return "EAN-13";
        case BarcodeType::ean8: return "EAN-8";
        case BarcodeType::itf: return "ITF";
        case BarcodeType::code39: return "Code 39";
        default: return "Code 128";
    }
}

bool digits_only(BarcodeType type) {
    return type == BarcodeType::ean13 || type == BarcodeType::ean8 || type == BarcodeType::itf;
}

bool blank(std::string_view value) {
    const std::u32string u = utf8_to_u32(value);
    return std::all_of(u.begin(), u.end(), is_unicode_space);
}

// Why a barcode draws nothing with this content, in the words of the panel's own hint.
std::string barcode_nothing_reason(BarcodeType type, const std::string& content) {
    std::size_t digits = 0;
    for (char c : content) digits += c >= '0' && c <= '9';
    switch (type) {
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

// What the content filter would silently change in a value from the table, so that the label
// encodes something other than the table says. Empty when the value is encoded as it stands.
std::string barcode_value_error(BarcodeType type, const std::string& raw) {
    // Characters the barcode cannot hold are dropped by the filter; blanks between digit
    // groups ("400 638 133 393 1") are a way of writing a number, not a change of it.
    std::string dropped;
    std::string digits;
    for (char32_t c : utf8_to_u32(raw)) {
        const std::string one = u32_to_utf8(std::u32string_view(&c, 1));
        if (digits_only(type) && c >= U'0' && c <= U'9') {
            digits.push_back(static_cast<char>(c));
            continue;
        }
        if (digits_only(type) && is_unicode_space(c)) continue;
        if (barcode_content_filter(type, one).empty() && dropped.find(one) == std::string::npos) dropped += one;
    }
    if (!dropped.empty())
        return std::string("Zeichen, die ") + barcode_name(type) + " nicht kodiert: " + in_quotes(dropped);
    const std::size_t length = type == BarcodeType::ean13 ? 13 : type == BarcodeType::ean8 ? 8 : 0;
    if (length == 0) return {};
    if (digits.size() > length)
        return std::to_string(digits.size()) + " Ziffern, " + barcode_name(type) + " hat " + std::to_string(length);
    if (digits.size() == length) {
        const int given = digits.back() - '0';
        const int right = ean_check_digit(std::string_view(digits).substr(0, length - 1));
        if (given != right)
            return "Prüfziffer " + std::to_string(given) + " falsch, richtig wäre " + std::to_string(right);
    }
    return {};
}

// The size fit_width gives a text: the largest from its font size down to the smallest at
// which its widest line fits, measured as the renderer does (without the fit, at each size).
int fitted_size(const Record& filled, std::int64_t fit_width, RenderContext& context) {
    const int size = static_cast<int>(std::max<std::int64_t>(1, read_field(filled, fields::FONT_SIZE)));
    Record probe = filled;
    probe.erase(fields::FIT_WIDTH.key);
    for (int at = std::min(size, LEGIBLE_TEXT_SIZE); at > fields::FIT_SMALLEST_SIZE; --at) {
        probe[fields::FONT_SIZE.key] = at;
        if (context.base_size(probe).first - 2 * TEXT_MARGIN <= fit_width) return at;
    }
    return fields::FIT_SMALLEST_SIZE;
}

// Where an object's ink lands on the display: its layer without the transparent margin around
// it and without an opaque background of its own, which may be cut without a letter or a bar
// missing. A layer inside the display is given back whole.
std::optional<BBox> ink_box(const Layer& layer, ColourMode background) {
    const bool opaque = background == ColourMode::black || background == ColourMode::white;
    const std::uint8_t fill = background == ColourMode::black ? 0 : 255;
    const Image& img = layer.image;
    // Its ink lies inside too; most layers do, and they need no look.
    const BBox& box = layer.bbox;
    if (img.channels() != 4 || (box.x1 >= 0 && box.y1 >= 0 && box.x2 <= DISPLAY_W && box.y2 <= DISPLAY_H)) return box;
    int x1 = img.width(), x2 = -1, y1 = -1, y2 = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const std::uint8_t* p = img.pixel(x, y);
            if (p[3] == 0 || (opaque && p[0] == fill && p[1] == fill && p[2] == fill)) continue;
            x1 = std::min(x1, x);
            x2 = std::max(x2, x);
            if (y1 < 0) y1 = y;
            y2 = y;
        }
    if (y1 < 0) return std::nullopt;
    return BBox{layer.bbox.x1 + x1, layer.bbox.y1 + y1, layer.bbox.x1 + x2 + 1, layer.bbox.y1 + y2 + 1};
}

void check_text(const Record& filled, RenderContext& context, std::vector<std::pair<FindingLevel, std::string>>& out) {
    const RenderResult layer = context.render(filled);
    if (!layer) return;  // blank: the empty field says it
    const std::int64_t fit_width = read_field(filled, fields::FIT_WIDTH);
    const int size = static_cast<int>(std::max<std::int64_t>(1, read_field(filled, fields::FONT_SIZE)));
    if (fit_width > 0) {
        const int block_w = context.base_size(filled).first - 2 * TEXT_MARGIN;
        if (block_w > fit_width) {
            out.emplace_back(FindingLevel::error, "Text in dieser Zeile abgeschnitten: auch in " +
                                                      std::to_string(std::min(size, fields::FIT_SMALLEST_SIZE)) +
                                                      " px " + std::to_string(block_w) + " statt " +
                                                      std::to_string(fit_width) + " Pixel breit");
            return;
        }
    }
    const std::optional<BBox> ink =
        ink_box(*layer, read_colour_mode(filled, "background_mode", ColourMode::transparent));
    if (!ink) return;  // nothing shows, so nothing is cut
    const int width = ink->x2 - ink->x1, height = ink->y2 - ink->y1;
    if (width > DISPLAY_W) {
        out.emplace_back(FindingLevel::error, "Text in dieser Zeile breiter als das Display (" + std::to_string(width) +
                                                  " von " + std::to_string(DISPLAY_W) + " Pixeln)");
        return;
    }
    if (height > DISPLAY_H) {
        out.emplace_back(FindingLevel::error, "Text in dieser Zeile höher als das Display (" + std::to_string(height) +
                                                  " von " + std::to_string(DISPLAY_H) + " Pixeln)");
        return;
    }
    if (ink->x1 < 0 || ink->x2 > DISPLAY_W || ink->y1 < 0 || ink->y2 > DISPLAY_H) {
        out.emplace_back(FindingLevel::error, "Text ragt in dieser Zeile über den Rand des Displays");
        return;
    }
    if (fit_width > 0 && size >= LEGIBLE_TEXT_SIZE) {
        // Only a shrink to below the legible size warns; a small size the user chose is meant.
        const int at = fitted_size(filled, fit_width, context);
        if (at < LEGIBLE_TEXT_SIZE)
            out.emplace_back(FindingLevel::warning,
                             "Text in dieser Zeile auf " + std::to_string(at) + " px verkleinert (schwer lesbar)");
    }
}

// A code that grows with its content past the display's edge cannot be scanned. A barcode grows
// in width only, and bars cut at the top or bottom still scan: only its sides count.
bool code_cut_off(const Record& filled, const Layer& layer, bool sides_only) {
    const std::optional<BBox> ink =
        ink_box(layer, read_colour_mode(filled, "background_mode", ColourMode::transparent));
    if (!ink) return false;
    return ink->x1 < 0 || ink->x2 > DISPLAY_W || (!sides_only && (ink->y1 < 0 || ink->y2 > DISPLAY_H));
}

void check_qr(const Record& filled, RenderContext& context, std::vector<std::pair<FindingLevel, std::string>>& out) {
    const RenderResult layer = context.render(filled);  // a content too long throws
    if (layer && code_cut_off(filled, *layer, false))
        out.emplace_back(FindingLevel::error, "QR-Code ragt in dieser Zeile über den Rand des Displays");
}

void check_barcode(const Record& rec, const Record& filled, const RowFill& fill, RenderContext& context,
                   std::vector<std::pair<FindingLevel, std::string>>& out) {
    const BarcodeType type = read_barcode_type(rec, NameCase::any);
    const RenderResult layer = context.render(filled);
    const std::string raw = fill_template(read_text(rec, "content", ""), fill);
    if (!layer) {
        const std::string content = read_text(filled, "content", "");
        // Nothing of the value is left to encode: the characters it cannot hold say why.
        std::string why =
            content.empty() && !blank(raw) && !digits_only(type) ? barcode_value_error(type, raw) : std::string();
        out.emplace_back(FindingLevel::error, why.empty() ? barcode_nothing_reason(type, content) : std::move(why));
        return;
    }
    if (code_cut_off(filled, *layer, true)) {
        out.emplace_back(FindingLevel::error, "Barcode ragt in dieser Zeile über den Rand des Displays");
        return;
    }
    if (std::string why = barcode_value_error(type, raw); !why.empty())
        out.emplace_back(FindingLevel::error, std::move(why));
}

}  // namespace

int ean_check_digit(std::string_view digits) {
    // Weights 3 and 1 from the right, the digit that rounds the sum up to a multiple of ten.
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const int d = digits[digits.size() - 1 - i] - '0';
        sum += i % 2 == 0 ? 3 * d : d;
    }
    return (10 - sum % 10) % 10;
}

namespace {

// `memory_is_a_finding`: the hint of one row says it; a whole check stops with it instead, as
// running out of memory is no fault of a row.
std::vector<RowFinding> check_one_row(const Document& doc, const Table& table, std::size_t row, RenderContext& context,
                                      const std::string& date, std::time_t when, bool memory_is_a_finding) {
    std::vector<RowFinding> findings;
    RowFill fill;
    fill.table = &table;
    fill.row = row;
    fill.date = date;
    fill.when = when;
    std::set<std::string> empty_reported;
    for (const Record& rec : doc.objects) {
        const std::string id = read_text(rec, "id", "");
        std::vector<std::string> fields;
        std::vector<std::pair<FindingLevel, std::string>> found;
        try {
            fields = record_fields(rec);
            if (fields.empty()) continue;
            for (const std::string& f : fields) {
                const auto column = table.column_index(f);
                if (column && row < table.rows.size() && blank(table.rows[row][*column]) &&
                    empty_reported.insert(f).second)
                    findings.push_back({row + 1, id, "{" + f + "}", FindingLevel::warning,
                                        "Feld {" + f + "} ist in dieser Zeile leer"});
            }
            const Record filled = fill_record(rec, fill);
            switch (read_kind(rec)) {
                case ObjectKind::text: check_text(filled, context, found); break;
                case ObjectKind::barcode: check_barcode(rec, filled, fill, context, found); break;
                case ObjectKind::qr: check_qr(filled, context, found); break;
                default: context.render(filled); break;
            }
        } catch (const Error& e) {
            found.emplace_back(FindingLevel::error, e.what());
        } catch (const std::bad_alloc&) {
            if (!memory_is_a_finding) throw;
            found.emplace_back(FindingLevel::error, "Zu wenig Arbeitsspeicher für diese Zeile.");
        }
        for (auto& [level, text] : found)
            findings.push_back({row + 1, id, field_label(fields), level, std::move(text)});
    }
    return findings;
}

}  // namespace

std::vector<RowFinding> check_row(const Document& doc, const Table& table, std::size_t row, RenderContext& context,
                                  const std::string& date) {
    return check_one_row(doc, table, row, context, date, 0, true);
}

std::vector<std::size_t> SeriesCheck::rows_without_errors() const {
    std::set<std::size_t> bad;
    for (const RowFinding& f : findings)
        if (f.level == FindingLevel::error) {
            if (f.row == 0) return {};
            bad.insert(f.row);
        }
    std::vector<std::size_t> out;
    for (std::size_t r : rows)
        if (!bad.count(r)) out.push_back(r);
    return out;
}

std::string SeriesCheck::summary() const {
    const std::size_t ok = rows.size() - std::min(rows.size(), rows_with_errors);
    return std::to_string(ok) + (ok == 1 ? " Zeile" : " Zeilen") + " in Ordnung, " + std::to_string(rows_with_errors) +
           " mit Fehlern, " + std::to_string(warnings) + (warnings == 1 ? " Warnung" : " Warnungen");
}

SeriesCheck check_series(const Document& doc, const Table& table, const std::vector<std::size_t>& rows,
                         const std::string& date, unsigned threads) {
    SeriesCheck check;
    check.rows = rows;
    try {
        check_fields(doc, table);
    } catch (const Error& e) {
        check.findings.push_back({0, {}, {}, FindingLevel::error, e.what()});
        check.rows_with_errors = rows.size();
        return check;
    }
    // One run, one moment, however long the check takes.
    const std::time_t when = std::time(nullptr);
    std::vector<std::vector<RowFinding>> per_row(rows.size());
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // A thread pays for its fonts once; a few rows are checked faster on one.
    constexpr std::size_t ROWS_PER_THREAD = 64;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, 1 + rows.size() / ROWS_PER_THREAD));
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    // The failure of the first row that fails, as on one thread: the rows before it were all
    // handed out already, so none of them is left unchecked by the stop.
    std::exception_ptr failure;
    std::size_t failed_at = rows.size();
    const auto work = [&] {
        std::size_t i = rows.size();
        try {
            // The layers of one row are not drawn again for the next: a small cache is enough.
            RenderContext context(4u << 20);
            for (i = next++; i < rows.size(); i = next++)
                if (rows[i] >= 1 && rows[i] <= table.row_count())
                    per_row[i] = check_one_row(doc, table, rows[i] - 1, context, date, when, false);
        } catch (...) {
            next = rows.size();  // the others stop too
            const std::lock_guard lock(failure_mutex);
            if (!failure || i < failed_at) {
                failure = std::current_exception();
                failed_at = i;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    for (std::vector<RowFinding>& found : per_row) {
        bool error = false;
        for (RowFinding& f : found) {
            error |= f.level == FindingLevel::error;
            check.warnings += f.level == FindingLevel::warning;
            check.findings.push_back(std::move(f));
        }
        check.rows_with_errors += error;
    }
    return check;
}

std::string describe_finding(const RowFinding& f) {
    std::string line = f.row == 0 ? std::string("Tabelle") : "Zeile " + std::to_string(f.row);
    if (!f.field.empty()) line += ", " + f.field;
    line += ": ";
    if (f.level == FindingLevel::warning) line += "Warnung: ";
    return line + f.text;
}

}  // namespace vellora
