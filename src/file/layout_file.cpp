// The layout file: records to JSON text and back. Loading checks the whole file before it hands
// out a document, so a bad file never replaces a good layout halfway.
#include "file/layout_file.h"

#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <unordered_set>

#include "common/error.h"
#include "raster/image.h"
#include "render/render.h"

namespace vellora {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Far deeper than any layout; guards the recursive copy and dump against hostile files.
constexpr int kMaxNesting = 200;

bool is_image(const Record& rec) {
    auto it = rec.find("type");
    return it != rec.end() && it->is_string() && it->get_ref<const std::string&>() == "image";
}

std::string base_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Binary values exist only in memory; anywhere they turn up in a record they go out as Base64.
void binary_to_text(Record& v) {
    if (v.is_binary()) {
        v = base64_encode(v.get_binary());
    } else if (v.is_structured()) {
        for (auto& child : v) binary_to_text(child);
    }
}

std::string kind_name(const Record& v) {
    if (v.is_array()) return "eine Liste";
    if (v.is_string()) return "ein Text";
    if (v.is_number()) return "eine Zahl";
    if (v.is_boolean()) return "ein Wahrheitswert";
    if (v.is_object()) return "ein JSON-Objekt";
    if (v.is_null()) return "null";
    return "ein Wert anderer Art";
}

std::string object_label(std::size_t index, const Record* rec) {
    std::string label = "Objekt " + std::to_string(index + 1);
    if (rec && rec->is_object()) {
        auto it = rec->find("id");
        if (it != rec->end() && it->is_string()) label += " (id " + it->get<std::string>() + ")";
    }
    return label;
}

void check_nesting(std::string_view text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting)
                throw Error("Die Datei ist kein gültiges Layout: die Daten sind zu tief verschachtelt.");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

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

Record parse_json(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom)
        throw Error("Die Datei ist kein gültiges JSON: sie beginnt mit einer Byte-Order-Markierung (BOM).");
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) throw Error("Die Datei ist leer.");
    check_nesting(text);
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

// The file form taken over: a picture's Base64 text is decoded and then dropped, never copied.
Record deserialize_owned(Record out) {
    if (!out.is_object()) throw Error("Ein Objekt der Datei ist kein JSON-Objekt.");
    if (!is_image(out)) return out;
    auto src = out.find("image_src");
    if (src != out.end() && src->is_string()) {
        Bytes bytes = base64_decode(src->get_ref<const std::string&>());
        // An image saved without a picture comes back without one: empty bytes would make every
        // refresh fail instead of drawing nothing.
        if (bytes.empty()) out.erase("image_src");
        else *src = make_binary(std::move(bytes));
    }
    if (!has_key(out, "image_name")) out["image_name"] = "Bild";
    return out;
}

Document layout_from_root(Record root, RenderContext& context);

}  // namespace

Record serialize_object(const Record& rec) {
    if (!rec.is_object() || !is_image(rec)) return rec;

    // Member by member, so the picture's bytes are not copied only to be replaced by their text.
    Record out = Record::object();
    std::optional<std::string> path;
    const auto encoded_source = [&](const Record& src) -> std::string {
        if (src.is_binary()) return base64_encode(src.get_binary());
        if (!src.is_string() || src.get_ref<const std::string&>().empty()) return "";
        path = src.get<std::string>();
        std::string content;
        try {
            content = read_file(*path);
        } catch (const Error& e) {
            throw Error("Bild „" + base_name(*path) + "“: " + e.what());
        }
        return base64_encode(std::string_view(content));
    };
    bool has_source = false;
    for (auto it = rec.begin(); it != rec.end(); ++it) {
        if (it.key() == "image_src") {
            out[it.key()] = encoded_source(it.value());
            has_source = true;
        } else {
            out[it.key()] = it.value();
        }
    }
    if (!has_source) out["image_src"] = "";
    if (path && !has_key(out, "image_name")) {
        out.erase("image_name");  // a null name counts as none, and the new one goes last
        out["image_name"] = base_name(*path);
    }
    return out;
}

Record deserialize_object(const Record& stored) { return deserialize_owned(stored); }

std::string layout_to_text(const Document& doc) {
    Record display = Record::object();
    display["width"] = DISPLAY_W;
    display["height"] = DISPLAY_H;
    Record order = Record::array();
    for (const std::string& id : doc.object_order) order.push_back(id);
    Record objects = Record::array();
    for (const Record& rec : doc.objects) {
        Record stored = serialize_object(rec);
        binary_to_text(stored);
        objects.push_back(std::move(stored));
    }
    Record root = Record::object();
    root["format"] = "vellora-layout";
    root["version"] = 1;
    root["display"] = std::move(display);
    root["object_order"] = std::move(order);
    root["objects"] = std::move(objects);
    // Texts from the editor are UTF-8; a stray invalid byte (an odd file name) must not make the
    // whole save fail, so it is written as U+FFFD.
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Document layout_from_text(std::string_view text) {
    RenderContext context;
    return layout_from_root(parse_json(text), context);
}

namespace {

// The parsed file, taken over: records are moved out of it, so a large file is not held twice.
Document layout_from_root(Record root, RenderContext& context) {
    if (!root.is_object())
        throw Error("Die Datei enthält kein Layout: auf oberster Ebene steht " + kind_name(root) +
                    " statt eines JSON-Objekts.");

    Record none = Record::array();
    Record* objects_member = &none;
    if (auto it = root.find("objects"); it != root.end() && !it->is_null()) {
        if (!it->is_array()) throw Error("„objects“ ist keine Liste, sondern " + kind_name(*it) + ".");
        objects_member = &*it;
    }
    Record& stored_objects = *objects_member;
    for (std::size_t i = 0; i < stored_objects.size(); ++i) {
        const Record& rec = stored_objects[i];
        if (!rec.is_object())
            throw Error(object_label(i, nullptr) + " ist kein JSON-Objekt, sondern " + kind_name(rec) + ".");
        auto id = rec.find("id");
        if (id == rec.end() || id->is_null()) throw Error(object_label(i, nullptr) + " hat keine „id“.");
        if (!id->is_string()) throw Error(object_label(i, nullptr) + ": „id“ ist kein Text.");
        auto type = rec.find("type");
        if (type == rec.end() || type->is_null()) throw Error(object_label(i, &rec) + " hat keinen „type“.");
        if (!type->is_string()) throw Error(object_label(i, &rec) + ": „type“ ist kein Text.");
    }

    std::vector<std::string> stored_order;
    if (auto it = root.find("object_order"); it != root.end() && !it->is_null()) {
        if (!it->is_array()) throw Error("„object_order“ ist keine Liste, sondern " + kind_name(*it) + ".");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const Record& id = (*it)[i];
            if (!id.is_string()) throw Error("„object_order“: Eintrag " + std::to_string(i + 1) + " ist kein Text.");
            stored_order.push_back(id.get<std::string>());
        }
    }

    Document doc;
    doc.objects.reserve(stored_objects.size());
    std::optional<Error> unreadable;  // the first record whose form in the file is wrong
    for (std::size_t i = 0; i < stored_objects.size(); ++i) {
        const std::string label = object_label(i, &stored_objects[i]);
        try {
            doc.objects.push_back(deserialize_owned(std::move(stored_objects[i])));
        } catch (const Error& e) {
            unreadable.emplace(label + ": " + e.what());
            break;
        }
    }
    // Check every picture now: a picture that cannot be decoded would otherwise only fail at the
    // next refresh, after the good layout was already replaced. They are decoded on a few threads
    // and kept for the context's next composition, which then decodes none of them again.
    std::vector<SharedBytes> pictures;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < doc.objects.size(); ++i) {
        const Record& rec = doc.objects[i];
        if (auto src = rec.find("image_src"); src != rec.end() && src->is_binary() && is_image(rec)) {
            pictures.push_back(src->get_binary());
            owners.push_back(i);
        }
    }
    const std::vector<std::exception_ptr> failures = context.decode_ahead(pictures);
    for (std::size_t k = 0; k < failures.size(); ++k) {
        if (!failures[k]) continue;
        try {
            std::rethrow_exception(failures[k]);
        } catch (const Error& e) {
            // Under our own heading the decoder's reason alone, so the heading is said once.
            throw Error(object_label(owners[k], &doc.objects[owners[k]]) +
                        ": Bild kann nicht gelesen werden: " + e.reason());
        }
    }
    if (unreadable) throw *unreadable;

    // Keep the listed ids that name a record (twice if listed twice), then put the unlisted
    // records behind them in record order.
    std::unordered_set<std::string> known, listed;
    for (const Record& rec : doc.objects) known.insert(rec["id"].get<std::string>());
    for (const std::string& id : stored_order) {
        if (!known.count(id)) continue;
        doc.object_order.push_back(id);
        listed.insert(id);
    }
    for (const Record& rec : doc.objects) {
        const std::string& id = rec["id"].get_ref<const std::string&>();
        if (listed.insert(id).second) doc.object_order.push_back(id);
    }
    if (!doc.object_order.empty()) doc.selected_object_id = doc.object_order.front();
    return doc;
}

}  // namespace

void save_layout_file(const Document& doc, const std::string& path) {
    try {
        // The whole text first: a picture that cannot be read must stop the save before any write.
        const std::string text = layout_to_text(doc);
        // A file that loading refuses would lose the layout.
        if (text.size() > MAX_LAYOUT_FILE_BYTES)
            throw Error("Das Layout wäre " + std::to_string((text.size() >> 20) + 1) +
                        " MB groß; eine Layout-Datei darf höchstens " + std::to_string(MAX_LAYOUT_FILE_BYTES >> 20) +
                        " MB haben, um wieder geladen werden zu können.");
        write_file_atomically(path, text);
    } catch (const std::bad_alloc&) {
        throw Error("Zu wenig Arbeitsspeicher, um das Layout in „" + path + "“ zu speichern.");
    }
}

Document load_layout_file(const std::string& path) {
    RenderContext context;
    return load_layout_file(path, context);
}

Document load_layout_file(const std::string& path, RenderContext& context) {
    try {
        // The text goes as soon as it is parsed; the records are then taken from the parsed file.
        Record root;
        {
            const std::string text = read_file(path);
            root = parse_json(text);
        }
        return layout_from_root(std::move(root), context);
    } catch (const std::bad_alloc&) {
        throw Error("Zu wenig Arbeitsspeicher, um das Layout „" + path + "“ zu laden.");
    }
}

}  // namespace vellora
