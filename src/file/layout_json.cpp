// The JSON text of a layout file. Nearly all of a large file is the Base64 text of its
// pictures, and nlohmann's lexer takes such a text character by character, with a check and a
// push_back each: 1.4 s of a 128 MB file, and a copy of every picture's text. So the scan that
// bounds the nesting also lifts every long text value that needs no lexing (printable ASCII
// without escapes, which Base64 always is) out of the file; the parser reads what is left, a few
// kilobytes, and each lifted text goes back in its place, as the text it was or (a picture's)
// as a stand-in for the caller to decode from the file text. A lifted value is valid JSON
// whatever its content, so the rest parses exactly when the whole text does; when it does not,
// the whole text is parsed the old way for the message, whose line and column must be those of
// the file.
#include "file/layout_json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"

namespace vellora {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Far deeper than any layout; guards the recursive copy and dump against hostile files.
constexpr int kMaxNesting = 200;
// Shorter texts are left to the parser: lifting them would save nothing.
constexpr std::size_t kLiftedBytes = 1024;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the first complete JSON value of the text ends, or npos when it never completes.
std::size_t first_value_end(std::string_view t) {
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n && is_json_space(t[i])) ++i;
    if (i == n) return std::string_view::npos;
    if (t[i] == '{' || t[i] == '[' || t[i] == '"') {
        int depth = 0;
        bool in_string = false, escaped = false;
        for (; i < n; ++i) {
            const char c = t[i];
            if (in_string) {
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') {
                    in_string = false;
                    if (depth == 0) return i + 1;  // a text on its own
                }
                continue;
            }
            if (c == '"') in_string = true;
            else if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        }
        return std::string_view::npos;
    }
    const std::string_view ends = "{}[]\",:";
    while (i < n && !is_json_space(t[i]) && ends.find(t[i]) == std::string_view::npos) ++i;
    return i;
}

// The opening quote of the text that `at` lies in, or npos outside texts.
std::size_t text_start(std::string_view t, std::size_t at) {
    bool in_string = false, escaped = false;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < at && i < t.size(); ++i) {
        const char c = t[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            start = i;
        }
    }
    return in_string ? start : std::string_view::npos;
}

// Whether bytes from..to (inclusive) hold a malformed UTF-8 sequence; one that runs on past `to`
// is not malformed yet.
bool malformed_utf8(std::string_view t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i <= to && i < t.size();) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return true;
        }
        for (int k = 1; k < len; ++k) {
            if (i + k > to || i + k >= t.size()) return false;
            const auto d = static_cast<unsigned char>(t[i + k]);
            if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return true;
        }
        i += static_cast<std::size_t>(len);
    }
    return false;
}

// What is wrong at the byte where the parser stopped, told from the text itself.
std::string json_problem(std::string_view text, std::size_t at) {
    if (at >= text.size()) return "die Datei endet vorzeitig";
    if (const std::size_t end = first_value_end(text); end != std::string_view::npos && at >= end)
        return "Daten nach dem Ende des JSON-Objekts";
    if (const std::size_t start = text_start(text, at); start != std::string_view::npos) {
        if (malformed_utf8(text, start + 1, at)) return "ungültige UTF-8-Zeichen";
        if (static_cast<unsigned char>(text[at]) < 0x20) return "Steuerzeichen in einem Text";
    }
    return "unerwartetes Zeichen";
}

[[noreturn]] void json_error(const nlohmann::json::parse_error& e, std::string_view text) {
    // Line and column of the offending character, counted in characters rather than bytes.
    const std::size_t at = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
    const std::string problem = json_problem(text, at);
    int line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    throw Error("Die Datei ist kein gültiges JSON: " + problem + " (Zeile " + std::to_string(line) + ", Spalte " +
                std::to_string(column) + ").");
}

[[noreturn]] void too_deep() {
    throw Error("Die Datei ist kein gültiges Layout: die Daten sind zu tief verschachtelt.");
}

// Whether every byte is printable ASCII; written as one pass without a branch per byte, so the
// compiler makes it a vector loop (a picture's text is megabytes).
bool printable_ascii(std::string_view s) {
    unsigned char bad = 0;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        bad |= static_cast<unsigned char>((c < 0x20) | (c > 0x7E));
    }
    return bad == 0;
}

struct Scanned {
    std::string rest;  // the text with every lifted value left as ""
    // The lifted values with their place: the number of texts (keys and values, in the order of
    // the file) before them.
    std::vector<std::pair<std::size_t, std::string_view>> lifted;
};

// One pass over the text: the nesting is bounded (brackets counted outside texts, all through
// the text, whatever it holds) and the long plain text values are lifted.
Scanned scan(std::string_view t) {
    Scanned out;
    const std::size_t n = t.size();
    std::size_t copied = 0;  // t[0, copied) is in out.rest
    std::size_t texts = 0;
    int depth = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = t[i];
        if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) too_deep();
            continue;
        }
        if (c == ']' || c == '}') {
            --depth;
            continue;
        }
        if (c != '"') continue;
        // A text from here: its end is the first quote that no backslash escapes. The next quote
        // is looked for again only once the escapes have passed it, so the scan stays linear.
        const std::size_t from = i + 1;
        std::size_t at = from;
        std::size_t quote = std::string_view::npos;
        bool escapes = false;
        for (;;) {
            if (quote == std::string_view::npos || quote < at) {
                const void* q = at < n ? std::memchr(t.data() + at, '"', n - at) : nullptr;
                if (!q) break;
                quote = static_cast<std::size_t>(static_cast<const char*>(q) - t.data());
            }
            const void* b = std::memchr(t.data() + at, '\\', quote - at);
            if (!b) break;
            escapes = true;
            at = static_cast<std::size_t>(static_cast<const char*>(b) - t.data()) + 2;
        }
        if (quote == std::string_view::npos || quote < at) break;  // never ends: the parser says so
        ++texts;
        i = quote;
        const std::string_view content = t.substr(from, quote - from);
        if (escapes || content.size() < kLiftedBytes) continue;
        // A key stays: the parser would not take it back.
        const std::size_t next = t.find_first_not_of(" \t\r\n", quote + 1);
        if (next != std::string_view::npos && t[next] == ':') continue;
        if (!printable_ascii(content)) continue;
        out.rest.append(t.substr(copied, from - copied));
        out.lifted.emplace_back(texts - 1, content);
        copied = quote;
    }
    if (out.lifted.empty()) return out;
    out.rest.append(t.substr(copied));
    return out;
}

Record parse_whole(std::string_view text) {
    try {
        return Record::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        json_error(e, text);
    } catch (const nlohmann::json::out_of_range&) {
        throw Error("Die Datei ist kein gültiges JSON: eine Zahl ist zu groß.");
    } catch (const nlohmann::json::exception&) {
        throw Error("Die Datei ist kein gültiges JSON.");
    }
}

// A parsed text never holds a binary value, so one with a subtype is surely a stand-in: the
// subtype is the lifted text's number.
Record stand_in(std::size_t index) { return Record::binary(SharedBytes(), static_cast<std::uint64_t>(index)); }

std::optional<std::size_t> stand_in_index(const Record& v) {
    if (!v.is_binary() || !v.get_binary().has_subtype()) return std::nullopt;
    return static_cast<std::size_t>(v.get_binary().subtype());
}

// Every stand-in in `v` becomes its text again.
void put_back(Record& v, const std::vector<std::string_view>& lifted) {
    if (const auto index = stand_in_index(v)) {
        v = std::string(lifted[*index]);
    } else if (v.is_structured()) {
        for (Record& child : v) put_back(child, lifted);  // the nesting is bounded by the scan
    }
}

// What stays a stand-in: a picture's text, the "image_src" of a record in "objects".
void put_back_all_but_pictures(Record& root, const std::vector<std::string_view>& lifted) {
    if (!root.is_object()) return put_back(root, lifted);
    for (auto member = root.begin(); member != root.end(); ++member) {
        if (member.key() != "objects" || !member.value().is_array()) {
            put_back(member.value(), lifted);
            continue;
        }
        for (Record& rec : member.value()) {
            if (!rec.is_object()) {
                put_back(rec, lifted);
                continue;
            }
            for (auto it = rec.begin(); it != rec.end(); ++it)
                if (it.key() != "image_src") put_back(it.value(), lifted);
        }
    }
}

}  // namespace

ParsedLayout parse_layout_json(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom)
        throw Error("Die Datei ist kein gültiges JSON: sie beginnt mit einer Byte-Order-Markierung (BOM).");
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) throw Error("Die Datei ist leer.");
    Scanned scanned = scan(text);
    ParsedLayout out;
    if (scanned.lifted.empty()) {
        out.root = parse_whole(text);
        return out;
    }

    // Texts are counted as the parser meets them: each key, each text value.
    std::size_t texts = 0, next = 0;
    const auto lift = [&](int, nlohmann::json::parse_event_t event, Record& parsed) {
        if (event == nlohmann::json::parse_event_t::key) {
            ++texts;
        } else if (event == nlohmann::json::parse_event_t::value && parsed.is_string()) {
            if (next < scanned.lifted.size() && scanned.lifted[next].first == texts) parsed = stand_in(next++);
            ++texts;
        }
        return true;
    };
    try {
        out.root = Record::parse(scanned.rest, lift);
    } catch (const nlohmann::json::exception&) {
        next = 0;
    }
    if (next != scanned.lifted.size()) {
        // The rest does not parse, so neither does the whole text (or, which never happens, a
        // lifted value was not met): the whole text says what is wrong.
        scanned = Scanned{};
        out.root = parse_whole(text);
        return out;
    }
    out.lifted.reserve(scanned.lifted.size());
    for (const auto& [place, content] : scanned.lifted) out.lifted.push_back(content);
    put_back_all_but_pictures(out.root, out.lifted);
    return out;
}

std::optional<std::string_view> lifted_text(const ParsedLayout& parsed, const Record& value) {
    const auto index = stand_in_index(value);
    if (!index || *index >= parsed.lifted.size()) return std::nullopt;
    return parsed.lifted[*index];
}

}  // namespace vellora
