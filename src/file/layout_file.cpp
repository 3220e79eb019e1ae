// The layout file: records to JSON text and back. Loading checks the whole file before it hands
// out a document, so a bad file never replaces a good layout halfway.
#include "file/layout_file.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <unordered_set>

#include "common/error.h"
#include "common/threads.h"
#include "file/layout_json.h"
#include "raster/image.h"
#include "render/render.h"

namespace vellora {

namespace {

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

// A picture's bytes decoded from its Base64 text, or why they could not be.
struct Decoded {
    Bytes bytes;
    std::exception_ptr error;
};

// The file form taken over: a picture's Base64 text is decoded (here, or before into `decoded`)
// and then dropped, never copied.
Record deserialize_owned(Record out, Decoded* decoded = nullptr) {
    if (!out.is_object()) throw Error("Ein Objekt der Datei ist kein JSON-Objekt.");
    if (!is_image(out)) return out;
    auto src = out.find("image_src");
    if (src != out.end() && (decoded || src->is_string())) {
        if (decoded && decoded->error) std::rethrow_exception(decoded->error);
        Bytes bytes = decoded ? std::move(decoded->bytes) : base64_decode(src->get_ref<const std::string&>());
        // An image saved without a picture comes back without one: empty bytes would make every
        // refresh fail instead of drawing nothing.
        if (bytes.empty()) out.erase("image_src");
        else *src = make_binary(std::move(bytes));
    }
    if (!has_key(out, "image_name")) out["image_name"] = "Bild";
    return out;
}

// `done_with_text` is called once nothing refers to the file text any more.
Document layout_from_root(ParsedLayout parsed, RenderContext& context, const std::function<void()>& done_with_text);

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
    return layout_from_text(text, context);
}

Document layout_from_text(std::string_view text, RenderContext& context) {
    return layout_from_root(parse_layout_json(text), context, [] {});
}

namespace {

// The parsed file, taken over: records are moved out of it, so a large file is not held twice.
Document layout_from_root(ParsedLayout parsed, RenderContext& context, const std::function<void()>& done_with_text) {
    Record& root = parsed.root;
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

    // The pictures' Base64 texts, decoded together on several threads (each into bytes of its own,
    // so more threads cost no memory), most of them straight from the file text. A picture text
    // of a record of another type is a text like any other.
    std::vector<std::string_view> sources;
    std::vector<std::optional<std::size_t>> source_of(stored_objects.size());
    for (std::size_t i = 0; i < stored_objects.size(); ++i) {
        Record& rec = stored_objects[i];
        const auto src = rec.find("image_src");
        if (src == rec.end()) continue;
        const std::optional<std::string_view> lifted = lifted_text(parsed, *src);
        if (!is_image(rec)) {
            if (lifted) *src = std::string(*lifted);
            continue;
        }
        if (!lifted && !src->is_string()) continue;
        source_of[i] = sources.size();
        sources.push_back(lifted ? *lifted : std::string_view(src->get_ref<const std::string&>()));
    }
    std::vector<Decoded> decoded(sources.size());
    constexpr unsigned BASE64_THREADS = 8;
    on_threads(sources.size(), BASE64_THREADS, [&](std::size_t k) {
        try {
            decoded[k].bytes = base64_decode(sources[k]);
        } catch (...) {
            decoded[k].error = std::current_exception();
        }
    });
    sources.clear();
    parsed.lifted.clear();
    done_with_text();

    Document doc;
    doc.objects.reserve(stored_objects.size());
    std::optional<Error> unreadable;  // the first record whose form in the file is wrong
    for (std::size_t i = 0; i < stored_objects.size(); ++i) {
        const std::string label = object_label(i, &stored_objects[i]);
        try {
            doc.objects.push_back(
                deserialize_owned(std::move(stored_objects[i]), source_of[i] ? &decoded[*source_of[i]] : nullptr));
            if (source_of[i]) decoded[*source_of[i]] = Decoded{};
        } catch (const Error& e) {
            unreadable.emplace(label + ": " + e.what());
            break;
        }
    }
    decoded.clear();  // those after a record that failed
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
        // The text goes as soon as the pictures' bytes are out of it; the other records are
        // taken from the parsed file.
        std::string text = read_file(path);
        return layout_from_root(parse_layout_json(text), context, [&] { std::string().swap(text); });
    } catch (const std::bad_alloc&) {
        throw Error("Zu wenig Arbeitsspeicher, um das Layout „" + path + "“ zu laden.");
    }
}

}  // namespace vellora
