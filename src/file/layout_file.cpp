// The layout file: records to JSON text and back. Loading checks the whole file before it hands
// out a document, so a bad file never replaces a good layout halfway.
#include "file/layout_file.h"

#include <filesystem>
#include <new>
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
        const auto& bin = v.get_binary();
        v = base64_encode(Bytes(bin.begin(), bin.end()));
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

[[noreturn]] void json_error(const nlohmann::json::parse_error& e, std::string_view text) {
    const std::string what = e.what();
    std::string problem = "unerwartetes Zeichen";
    if (what.find("unexpected end of input") != std::string::npos) problem = "die Datei endet vorzeitig";
    else if (what.find("UTF-8") != std::string::npos) problem = "ungültige UTF-8-Zeichen";
    else if (what.find("expected end of input") != std::string::npos) problem = "Daten nach dem Ende des JSON-Objekts";
    else if (what.find("control character") != std::string::npos) problem = "Steuerzeichen in einem Text";

    // Line and column of the offending character, counted in characters rather than bytes.
    const std::size_t at = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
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
    throw Error("Die Datei ist kein gültiges JSON: " + problem + " (Zeile " + std::to_string(line) +
                ", Spalte " + std::to_string(column) + ").");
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

}  // namespace

Record serialize_object(const Record& rec) {
    Record out = rec;
    if (!out.is_object() || !is_image(out)) return out;

    std::string encoded;
    std::optional<std::string> path;
    auto src = out.find("image_src");
    if (src != out.end() && src->is_binary()) {
        const auto& bin = src->get_binary();
        encoded = base64_encode(Bytes(bin.begin(), bin.end()));
    } else if (src != out.end() && src->is_string() && !src->get_ref<const std::string&>().empty()) {
        path = src->get<std::string>();
        std::string content;
        try {
            content = read_file(*path);
        } catch (const Error& e) {
            throw Error("Bild „" + base_name(*path) + "“: " + e.what());
        }
        encoded = base64_encode(Bytes(content.begin(), content.end()));
    }
    out["image_src"] = encoded;
    if (path && !has_key(out, "image_name")) {
        out.erase("image_name");  // a null name counts as none, and the new one goes last
        out["image_name"] = base_name(*path);
    }
    return out;
}

Record deserialize_object(const Record& stored) {
    if (!stored.is_object()) throw Error("Ein Objekt der Datei ist kein JSON-Objekt.");
    Record out = stored;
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
    const Record root = parse_json(text);
    if (!root.is_object())
        throw Error("Die Datei enthält kein Layout: auf oberster Ebene steht " + kind_name(root) +
                    " statt eines JSON-Objekts.");

    Record stored_objects = Record::array();
    if (auto it = root.find("objects"); it != root.end() && !it->is_null()) {
        if (!it->is_array()) throw Error("„objects“ ist keine Liste, sondern " + kind_name(*it) + ".");
        stored_objects = *it;
    }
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
            if (!id.is_string())
                throw Error("„object_order“: Eintrag " + std::to_string(i + 1) + " ist kein Text.");
            stored_order.push_back(id.get<std::string>());
        }
    }

    Document doc;
    doc.objects.reserve(stored_objects.size());
    for (std::size_t i = 0; i < stored_objects.size(); ++i) {
        const Record& stored = stored_objects[i];
        Record rec;
        try {
            rec = deserialize_object(stored);
        } catch (const Error& e) {
            throw Error(object_label(i, &stored) + ": " + e.what());
        }
        // Check every picture now: a picture that cannot be decoded would otherwise only fail at
        // the next refresh, after the good layout was already replaced.
        if (auto bytes = read_bytes(rec, "image_src"); bytes && is_image(rec)) {
            try {
                (void)decode_image(*bytes);
            } catch (const std::exception& e) {
                // The decoder's text may say the same as our own prefix; say it once.
                std::string why = e.what();
                constexpr std::string_view kSame = "Bild konnte nicht gelesen werden: ";
                if (why.starts_with(kSame)) why.erase(0, kSame.size());
                throw Error(object_label(i, &stored) + ": Bild kann nicht gelesen werden: " + why);
            }
        }
        doc.objects.push_back(std::move(rec));
    }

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
    try {
        return layout_from_text(read_file(path));
    } catch (const std::bad_alloc&) {
        throw Error("Zu wenig Arbeitsspeicher, um das Layout „" + path + "“ zu laden.");
    }
}

}  // namespace vellora
