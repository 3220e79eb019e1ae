// The layout file: exact text, save/load round trips, embedded pictures, order repair, refusing
// broken files, and saves that never leave a damaged file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "common/error.h"
#include "file/layout_file.h"
#include "file/layout_json.h"
#include "support/test_support.h"

namespace vellora {
namespace {

using test::error_of;

namespace fs = std::filesystem;
using test::TempDir;
using Order = std::vector<std::string>;

// Drives saving and loading through real files in temporary folders, and the text functions
// directly with JSON built in the tests. Most failure cases catch the Error and compare its German
// message, since the message has to lead the user to the object, the line or the path at fault.
// Records keep their members in insertion order, and several tests depend on it. Tests of failed
// saves also look at the folder afterwards, so that leftovers show up.
const fs::path kTinyPng = fs::path(VELLORA_TEST_FIXTURES) / "file" / "tiny.png";
// Has to be the encoding of exactly the bytes in tiny.png: one test compares it with what
// serialize_object embeds from the file, another decodes it and compares with the file. Changing
// the picture means changing both.
constexpr const char* kTinyPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAIAAAASFvFNAAAAE0lEQVQI12NkYGD4//8/A4SCsABT1Aj5GvnDwwAAAABJRU5ErkJggg==";

// Binary mode keeps line ends as they are on disk, which the byte-for-byte comparison of two saved
// layouts needs. A file that cannot be opened reads as an empty text, not as an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content of an existing file. The stream is closed when the function returns,
// so the next step of a test sees the complete text.
void put(const fs::path& p, std::string_view content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

Bytes file_bytes(const fs::path& p) {
    const std::string s = slurp(p);
    return Bytes(s.begin(), s.end());
}

// Lists hidden files as well, so a leftover temporary file shows up whatever its name. The names
// are sorted because directory_iterator gives no particular order, and callers compare with a
// fixed list.
std::vector<std::string> folder_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The id goes in before the type, and this order is what the exact-text test expects to find in
// the file. Everything a test adds later follows these two.
Record rec(const std::string& id, const std::string& type = "rect") {
    Record r = Record::object();
    r["id"] = id;
    r["type"] = type;
    return r;
}

// A layout file text with the given objects and order members (raw JSON).
std::string file_with(const std::string& objects, const std::string& order = "") {
    // Leaves out "display", so each layout built here also shows that loading does not need it. An
    // empty order argument omits the member altogether, which is a different case from passing
    // "null" or "[]".
    std::string text = "{\"format\": \"vellora-layout\", \"version\": 1";
    if (!order.empty()) text += ", \"object_order\": " + order;
    if (!objects.empty()) text += ", \"objects\": " + objects;
    return text + "}";
}

TEST(LayoutText, ExactTextOfASmallLayout) {
    Document d;
    Record text = rec("aaaaaaaa", "text");
    // Two treatments in one value: umlauts and the check mark are written as plain UTF-8, while
    // the line break and the quotation marks become JSON escapes.
    text["text"] = "Grüße ✓\n\"zitiert\"";
    text["x"] = 20;
    // A floating-point zero must come out as 0.0, not 0, so that it is still a floating-point
    // number after loading; the integer 20 stays without a point.
    text["rotation"] = 0.0;
    text["bold"] = false;
    text["tags"] = Record::array();
    Record img = rec("bbbbbbbb", "image");
    // The bytes 1, 2, 3 regroup into the six-bit values 0, 16, 8, 3, which is "AQID".
    img["image_src"] = make_binary({1, 2, 3});
    img["rotation"] = 12.5;
    // Adding appends to the records but puts the id at the front of the order. That is why the
    // expected text lists bbbbbbbb first under "object_order" and aaaaaaaa first under "objects".
    d.add(text);
    d.add(img);

    EXPECT_EQ(layout_to_text(d),
              "{\n"
              "  \"format\": \"vellora-layout\",\n"
              "  \"version\": 1,\n"
              "  \"display\": {\n"
              "    \"width\": 296,\n"
              "    \"height\": 128\n"
              "  },\n"
              "  \"object_order\": [\n"
              "    \"bbbbbbbb\",\n"
              "    \"aaaaaaaa\"\n"
              "  ],\n"
              "  \"objects\": [\n"
              "    {\n"
              "      \"id\": \"aaaaaaaa\",\n"
              "      \"type\": \"text\",\n"
              "      \"text\": \"Grüße ✓\\n\\\"zitiert\\\"\",\n"
              "      \"x\": 20,\n"
              "      \"rotation\": 0.0,\n"
              "      \"bold\": false,\n"
              "      \"tags\": []\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"bbbbbbbb\",\n"
              "      \"type\": \"image\",\n"
              "      \"image_src\": \"AQID\",\n"
              "      \"rotation\": 12.5\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(LayoutText, EmptyLayoutAndStrayBinaryValues) {
    Document empty;
    EXPECT_EQ(layout_to_text(empty),
              "{\n  \"format\": \"vellora-layout\",\n  \"version\": 1,\n  \"display\": {\n    \"width\": 296,\n"
              "    \"height\": 128\n  },\n  \"object_order\": [],\n  \"objects\": []\n}");

    // Bytes are never written as nlohmann's {"bytes": [...]} form, whatever key holds them.
    Document d;
    Record r = rec("cccccccc", "text");
    // Neither the key nor the record type has to do with pictures, so the conversion must depend
    // on the value being binary. The single byte FF gives the six-bit values 63 and 48, hence
    // "/w==".
    r["blob"] = make_binary({0xFF});
    d.add(r);
    const std::string out = layout_to_text(d);
    EXPECT_NE(out.find("\"blob\": \"/w==\""), std::string::npos) << out;
    EXPECT_EQ(out.find("subtype"), std::string::npos);
}

TEST(SerializeObject, ImageFromPathEmbedsTheFileAndNamesIt) {
    TempDir dir;
    const fs::path png = dir / "logo.png";
    fs::copy_file(kTinyPng, png);
    Record img = rec("dddddddd", "image");
    img["image_src"] = png.string();
    img["scale"] = 100;
    // Kept for comparison after the call: serialize_object must return a changed copy and leave
    // its argument alone, otherwise saving would alter the open document.
    const Record before = img;

    const Record stored = serialize_object(img);
    EXPECT_EQ(stored["image_src"], kTinyPngBase64);
    EXPECT_EQ(stored.back(), "logo.png");  // the added name is the last member
    EXPECT_EQ(std::prev(stored.end()).key(), "image_name");
    EXPECT_EQ(img, before);  // the record in memory keeps its path

    // An existing name stays where it is; an image without any source gets an empty text.
    Record named = img;
    named["image_name"] = "Eigenes";
    named["scale"] = 50;
    EXPECT_EQ(serialize_object(named)["image_name"], "Eigenes");
    // Without a source there is no file to take a name from, so the stored record gains an empty
    // "image_src" but no "image_name".
    Record nothing = rec("eeeeeeee", "image");
    EXPECT_EQ(serialize_object(nothing)["image_src"], "");
    EXPECT_FALSE(serialize_object(nothing).contains("image_name"));

    // Only images are touched: a rectangle with a stray path stays as it is.
    Record other = rec("ffffffff", "rect");
    // The path does not exist on purpose: an attempt to embed it would fail, as it does for an
    // image record, so an unchanged result shows the type was looked at first.
    other["image_src"] = "/nonexistent.png";
    EXPECT_EQ(serialize_object(other), other);
}

TEST(LayoutFile, SaveThenLoadGivesTheSameRecords) {
    TempDir dir;
    const fs::path png = dir / "bild.png";
    fs::copy_file(kTinyPng, png);
    // The six records are compared in three ways further down: 0 to 3 come back unchanged, 4
    // trades its path for bytes, and 5, which starts with bytes and no name, gains a name.
    Document d;
    d.add(make_rect_record());
    d.add(make_text_record(d));
    d.add(make_qr_record());
    d.add(make_barcode_record());
    d.add(make_image_record(png.string(), 3, 2));
    Record bytes_only = rec("12345678", "image");
    bytes_only["image_src"] = make_binary(file_bytes(kTinyPng));
    bytes_only["x"] = -4;
    d.add(bytes_only);
    d.objects[1]["text"] = "Zeile 1\nZeile 2 – äöü";
    d.objects[1]["rotation"] = 33.25;
    // A key that the program does not know, with nested values of mixed types, has to survive the
    // round trip, so that such data is not lost when a layout is saved again.
    d.objects[0]["future_key"] = Record::object({{"nested", Record::array({1, "zwei", 3.5})}});
    // Selects the QR code, which is not at the front. After loading, the front-most id is expected
    // instead, so the selection is seen not to travel with the file.
    d.selected_object_id = d.objects[2]["id"].get<std::string>();

    const fs::path file = dir / "layout.vellora";
    save_layout_file(d, file.string());
    // From here on the picture can come from the layout alone; a load that went back to the path
    // would find nothing.
    fs::remove(png);  // the layout no longer needs the picture file
    const Document back = load_layout_file(file.string());

    EXPECT_EQ(back.object_order, d.object_order);
    EXPECT_EQ(back.selected_object_id, d.object_order.front());
    ASSERT_EQ(back.objects.size(), d.objects.size());
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(back.objects[i], d.objects[i]) << i;

    Record from_path = d.objects[4];
    from_path["image_src"] = make_binary(file_bytes(kTinyPng));
    EXPECT_EQ(back.objects[4], from_path);  // same keys in the same order, path became bytes
    EXPECT_EQ(back.objects[4]["image_name"], "bild.png");

    Record named = bytes_only;
    named["image_name"] = "Bild";  // gained on load, as the last member
    EXPECT_EQ(back.objects[5], named);
    EXPECT_EQ(std::prev(back.objects[5].end()).key(), "image_name");
    EXPECT_EQ(slurp(file).find("\"image_name\": \"Bild\""), std::string::npos);  // not saved

    // Saving what was loaded gives the same file again.
    const fs::path again = dir / "again.vellora";
    Document nameless = back;
    // The name given on load is now an ordinary member and would be written like a name the user
    // chose. Without removing it, the second file would differ from the first by that line.
    nameless.objects[5].erase("image_name");
    save_layout_file(nameless, again.string());
    EXPECT_EQ(slurp(again), slurp(file));
}

TEST(LayoutFile, AnImageWithoutPictureComesBackWithoutOne) {
    TempDir dir;
    Document d;
    d.add(rec("aaaaaaaa", "image"));
    // The missing source is written as an empty text, and loading turns that back into a missing
    // member. It must not be taken for a picture of zero bytes, which could not be decoded.
    save_layout_file(d, (dir / "a.vellora").string());
    const Document back = load_layout_file((dir / "a.vellora").string());
    EXPECT_FALSE(back.objects[0].contains("image_src"));
    EXPECT_EQ(back.objects[0]["image_name"], "Bild");
}

TEST(LayoutFile, MissingImageFileStopsTheSaveAndTouchesNothing) {
    TempDir dir;
    Document d;
    d.add(make_rect_record());
    // The rectangle before it is sound, so the save has something to write before it meets the
    // missing picture. Even so, nothing may appear on disk.
    d.add(make_image_record((dir / "weg.png").string(), 10, 10));

    const fs::path fresh = dir / "neu.vellora";
    const std::string msg = error_of([&] { save_layout_file(d, fresh.string()); });
    EXPECT_NE(msg.find("weg.png"), std::string::npos) << msg;
    EXPECT_FALSE(fs::exists(fresh));

    // The same failure with a file already in place: the earlier content has to survive whole,
    // because a user would otherwise lose the last good save to a missing picture.
    const fs::path existing = dir / "alt.vellora";
    put(existing, "previous content");
    EXPECT_THROW(save_layout_file(d, existing.string()), Error);
    EXPECT_EQ(slurp(existing), "previous content");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"alt.vellora"}));  // no temp file
}

TEST(WriteFileAtomically, ReplacesWholeFilesAndCleansUpOnFailure) {
    TempDir dir;
    const fs::path target = dir / "out.vellora";
    put(target, "old");
    ::chmod(target.c_str(), 0640);
    write_file_atomically(target.string(), "new content");
    EXPECT_EQ(slurp(target), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // 0640 was chosen so that a loss would show: a newly created file usually gets 0644 under the
    // common umask 022. The mask cuts off the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file keeps its rights

    // Through a link the linked file is replaced and the link stays a link.
    const fs::path link = dir / "link.vellora";
    // Replacing the link itself would leave the real file with its old content and cut the
    // connection, so both sides are checked: the link is still a link, and the target has the new
    // text.
    fs::create_symlink(target, link);
    write_file_atomically(link.string(), "via link");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(target), "via link");

    // A folder in the way: error naming the path, folder untouched, no temp file left.
    const fs::path folder = dir / "ordner";
    fs::create_directory(folder);
    const std::string msg = error_of([&] { write_file_atomically(folder.string(), "x"); });
    EXPECT_NE(msg.find(folder.string()), std::string::npos) << msg;
    EXPECT_TRUE(fs::is_directory(folder));
    // The list is in sorted order, as folder_entries returns it. A temporary file left from the
    // failed write, or from one of the successful ones before it, would make a fourth entry.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"link.vellora", "ordner", "out.vellora"}));

    // Here the parent folder is what is missing. The message must give the full path asked for and
    // say that the folder does not exist; it is not created on the way.
    const std::string missing = (dir / "gibt-es-nicht" / "a.vellora").string();
    const std::string msg2 = error_of([&] { write_file_atomically(missing, "x"); });
    EXPECT_NE(msg2.find(missing), std::string::npos) << msg2;
    EXPECT_NE(msg2.find("Ordner existiert nicht"), std::string::npos) << msg2;
}

TEST(LoadLayout, OrderIsRepaired) {
    struct Case {
        const char* name;
        std::string order;  // raw JSON, empty for "member missing"
        Order want;
    };
    const std::string objects =
        R"([{"id": "a", "type": "rect"}, {"id": "b", "type": "text"}, {"id": "c", "type": "qr"}])";
    // The rule behind the table: known ids keep their listed places, unknown ones go, and records
    // not listed follow in record order. A repeated id stays, so ["b", "a", "b"] becomes b, a, b,
    // c, with four entries for three records.
    const Case cases[] = {
        {"missing order: record order, first record front-most", "", {"a", "b", "c"}},
        {"null order", "null", {"a", "b", "c"}},
        {"complete order kept", R"(["c", "a", "b"])", {"c", "a", "b"}},
        {"unknown ids dropped", R"(["x", "b", "y", "a", "c"])", {"b", "a", "c"}},
        {"unlisted appended in record order", R"(["c"])", {"c", "a", "b"}},
        {"duplicate kept", R"(["b", "a", "b"])", {"b", "a", "b", "c"}},
        {"empty order", "[]", {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Document d = layout_from_text(file_with(objects, c.order));
        EXPECT_EQ(d.object_order, c.want);
        // The selection follows the repaired order, not the one in the file: with ["x", "b", "y",
        // "a", "c"] the unknown x is dropped first and b is selected.
        EXPECT_EQ(d.selected_object_id, c.want.front());
        EXPECT_EQ(d.objects.size(), 3u);
    }
}

TEST(LoadLayout, LenientAboutWhatItIgnores) {
    const Document none = layout_from_text(R"({"format": "vellora-layout", "version": 1})");
    EXPECT_TRUE(none.objects.empty());
    EXPECT_TRUE(none.object_order.empty());
    // With no objects there is no front-most id, so the selection has to be empty instead of being
    // read from an empty list.
    EXPECT_FALSE(none.selected_object_id.has_value());

    const Document other = layout_from_text(
        R"({"format": "etwas anderes", "version": 2, "display": "egal", "objects": [{"id": "a", "type": "rect", "x": "abc"}]})");
    ASSERT_EQ(other.objects.size(), 1u);
    EXPECT_EQ(other.objects[0]["x"], "abc");  // the renderer's reader reports it, not the loader
    EXPECT_EQ(layout_from_text("{}").objects.size(), 0u);
}

TEST(LoadLayout, EmbeddedPicturesBrokenIntoLinesLoad) {
    std::string wrapped;
    const std::string b64 = kTinyPngBase64;
    // The doubled backslashes put JSON escapes into the file text. After parsing they are real
    // line breaks, which the Base64 decoder then skips.
    for (std::size_t i = 0; i < b64.size(); i += 20) wrapped += b64.substr(i, 20) + "\\r\\n";
    const Document d =
        layout_from_text(file_with(R"([{"id": "a", "type": "image", "image_src": ")" + wrapped + R"("}])"));
    EXPECT_EQ(read_bytes(d.objects[0], "image_src"), file_bytes(kTinyPng));
    EXPECT_EQ(d.objects[0]["image_name"], "Bild");
}

// A picture whose Base64 text is some kilobytes long, as every photo's is.
Bytes noisy_png() {
    // The pixel formula gives neighbouring pixels unrelated values, so that PNG cannot compress
    // them away. A plain area of this size would shrink to a short text and miss the path for long
    // texts that the callers want to test.
    Image img(60, 40, PixelFormat::RGB, OPAQUE_WHITE);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.set(x, y, Rgba{static_cast<std::uint8_t>(x * 41 ^ y * 7), static_cast<std::uint8_t>(x * y), 90, 255});
    return encode_png(img);
}

// Long texts take a short way through loading. Wherever one stands (a key, a list, an object
// within a record, a record of another type, escapes before it), it loads as the JSON text says.
TEST(LoadLayout, LongTextsLoadAsTheJsonTextSays) {
    const Bytes picture = noisy_png();
    const std::string b64 = base64_encode(picture);
    // Stops here if the picture ever encodes to something short, since the checks below would then
    // say little about long texts.
    ASSERT_GT(b64.size(), 2000u);
    std::string wrapped;  // a line break written as an escape, as other programs write them
    for (std::size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\\r\\n";
    const std::string plain(5000, 'x');
    // Brackets inside a text are not nesting. If loading counted them, this text would be refused
    // as too deeply nested, as 250 real brackets are in the test after this one.
    const std::string brackets = std::string(3000, '[') + std::string(3000, '{');
    // In the file the middle reads as three escapes: quote, backslash, quote. The last quotation
    // mark has three backslashes before it, so looking back one character, or merely for the next
    // quotation mark, is not enough to find the end of the text.
    const std::string escaped = std::string(3000, 'a') + "\\\"\\\\\\\"" + std::string(3000, 'b');
    const std::string umlauts = "Grüße " + std::string(3000, 'z');
    // Record "p" carries "image_src" twice, and the later one must win, as it does in the JSON
    // parser. Record "w" has no name, and the order lists just two of the four ids, so both
    // defaults are exercised beside the long texts.
    const std::string text = std::string("{\"format\": \"") + plain + R"(", "object_order": [")" + plain +
                             R"(", "p"], "objects": [)"
                             R"({"id": ")" +
                             plain + R"(", "type": "text", "text": ")" + escaped + R"(", "more": [")" + brackets +
                             R"(", {")" + plain + R"(": ")" + plain +
                             R"("}]},)"
                             R"({"id": "r", "type": "rect", "image_src": ")" +
                             b64 + R"(", "note": ")" + umlauts +
                             R"("},)"
                             R"({"id": "p", "type": "image", "image_src": ")" +
                             plain + R"(", "image_src": ")" + b64 + R"(", "image_name": ")" + plain +
                             R"("},)"
                             R"({"id": "w", "type": "image", "image_src": ")" +
                             wrapped + R"("}]})";
    // The reference: the whole text read by the JSON parser without any shortcut. What
    // layout_from_text returns must equal it, apart from the changes that loading makes to image
    // records.
    const Record as_parsed = Record::parse(text);
    const ParsedLayout parsed = parse_layout_json(text);
    EXPECT_EQ(lifted_text(parsed, parsed.root["objects"][2]["image_src"]), b64) << "the short way, not the parser";
    const Document doc = layout_from_text(text);
    ASSERT_EQ(doc.objects.size(), 4u);
    EXPECT_EQ(doc.objects[0], as_parsed["objects"][0]);
    EXPECT_EQ(doc.objects[1], as_parsed["objects"][1]) << "a picture text of a rectangle stays a text";
    // Image records are compared in two parts, because their text has become bytes: the picture
    // against the original PNG, the remaining members against the parsed reference. The first has
    // its own long name; the second is given "Bild".
    for (const std::size_t i : {2u, 3u}) {
        EXPECT_EQ(read_bytes(doc.objects[i], "image_src"), picture) << i;
        Record rest = doc.objects[i];
        rest.erase("image_src");
        Record expected = as_parsed["objects"][i];
        expected.erase("image_src");
        if (i == 3) expected["image_name"] = "Bild";
        EXPECT_EQ(rest, expected) << i;
    }
    // The two listed ids come first, then "r" and "w" in record order. The long id has to be equal
    // in the order and in its record, or it would be dropped as unknown.
    EXPECT_EQ(doc.object_order, (Order{plain, "p", "r", "w"}));
    EXPECT_EQ(layout_from_text(layout_to_text(doc)).objects, doc.objects);
}

// A fault beside or inside a long text is told as it always was, at its place in the file.
TEST(LoadLayout, FaultsBesideLongTextsAreToldWhereTheyAre) {
    const std::string b64 = base64_encode(noisy_png());
    const std::string pic = R"({"id": "p", "type": "image", "image_src": ")" + b64 + R"("})";
    const std::string head = "{\"objects\": [" + pic;  // one line, as long as the Base64 text
    // Builds the full expected message, and error_of is compared with it whole, so a position that
    // is off by one fails.
    const auto json_fault = [](const std::string& what, std::size_t line, std::size_t column) {
        return "Die Datei ist kein gültiges JSON: " + what + " (Zeile " + std::to_string(line) + ", Spalte " +
               std::to_string(column) + ").";
    };
    const std::string long_text = std::string(3000, 'y');
    const std::string text_record = R"(, {"id": "t", "type": "text", "text": ")";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // Columns count from 1. In the long-key case, four characters open the object after head, then
    // come the key, its closing quotation mark and the brace at fault, hence + 4 + the length + 2.
    // A text that never ends is reported one column past the last character.
    const Case cases[] = {
        {"stray comma on the next line", head + ",\n ,]}", json_fault("unerwartetes Zeichen", 2, 2)},
        {"data after the end", head + "]} x", json_fault("Daten nach dem Ende des JSON-Objekts", 1, head.size() + 4)},
        {"control character in a long text", head + text_record + long_text + "\x01" + long_text + "\"}]}",
         json_fault("Steuerzeichen in einem Text", 1, head.size() + text_record.size() + long_text.size() + 1)},
        {"bad UTF-8 in a long text", head + text_record + long_text + "\xFF" + long_text + "\"}]}",
         json_fault("ungültige UTF-8-Zeichen", 1, head.size() + text_record.size() + long_text.size() + 1)},
        {"long text never ends", head + text_record + long_text,
         json_fault("die Datei endet vorzeitig", 1, head.size() + text_record.size() + long_text.size() + 1)},
        {"long key without a value", head + ", {\"" + long_text + "\"}]}",
         json_fault("unerwartetes Zeichen", 1, head.size() + 4 + long_text.size() + 2)},
        {"deep nesting after a long text", head + ", " + std::string(250, '[') + std::string(250, ']') + "]}",
         "Die Datei ist kein gültiges Layout: die Daten sind zu tief verschachtelt."},
        {"Base64 broken in the middle",
         "{\"objects\": [{\"id\": \"p\", \"type\": \"image\", \"image_src\": \"" + b64.substr(0, 2000) + "=" +
             b64.substr(2000) + "\"}]}",
         "Objekt 1 (id p): Ungültige Base64-Daten: „=“ mitten im Text."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { layout_from_text(c.text); }), c.message);
    }
}

TEST(LoadLayout, BrokenFilesAreRefusedWithAClearMessage) {
    const std::string good_png = kTinyPngBase64;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> words;
    };
    // A sound layout that several cases damage in one place, by cutting it, putting bytes before
    // it or adding something after it, so the message can be traced to that one change.
    const std::string valid = file_with(R"([{"id": "a", "type": "rect"}])");
    // Cases give only the words that matter, not the whole message. Columns can be counted by
    // hand: in {"objects": [1,,2]} the second comma is character 16. For pictures, "Zg" fails as
    // Base64, "Zm9vYmFy" decodes properly to "foobar" and fails as a picture, and 40 characters
    // are ten full groups, so there too the picture is at fault.
    const Case cases[] = {
        {"empty", "", {"leer"}},
        {"truncated", valid.substr(0, valid.size() - 10), {"kein gültiges JSON", "endet vorzeitig", "Zeile 1"}},
        {"not JSON", "Hallo Welt", {"kein gültiges JSON", "Zeile 1, Spalte"}},
        {"error on a later line", "{\n  \"objects\": [\n    {\"id\": \"a\",, }\n  ]\n}", {"Zeile 3"}},
        {"byte-order mark", "\xEF\xBB\xBF" + valid, {"kein gültiges JSON", "BOM"}},
        {"bad UTF-8", "{\"objects\": [{\"id\": \"a\", \"type\": \"text\", \"text\": \"\xFF\"}]}", {"UTF-8"}},
        {"cut UTF-8 sequence", "{\"objects\": [{\"id\": \"a\", \"text\": \"x\xE2\x82\"}]}", {"UTF-8", "Spalte 37"}},
        {"control character", "{\"objects\": [{\"id\": \"a\x01\"}]}", {"Steuerzeichen", "Spalte 23"}},
        {"cut inside a text", "{\"objects\": [{\"id\": \"ab", {"endet vorzeitig"}},
        {"trailing data", valid + " x", {"kein gültiges JSON", "nach dem Ende"}},
        {"trailing bracket", valid + "]", {"nach dem Ende"}},
        {"unexpected character", "{\"objects\": [1,,2]}", {"unerwartetes Zeichen", "Spalte 16"}},
        {"huge number", R"({"objects": [{"id": "a", "type": "rect", "x": 1e999}]})", {"Zahl"}},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), {"verschachtelt"}},
        {"top level array", "[1, 2]", {"kein Layout", "Liste"}},
        {"top level text", "\"layout\"", {"kein Layout"}},
        {"objects not an array", R"({"objects": {"id": "a"}})", {"„objects“", "keine Liste"}},
        {"element not an object", file_with(R"([{"id": "a", "type": "rect"}, 5])"), {"Objekt 2", "kein JSON-Objekt"}},
        {"missing id", file_with(R"([{"type": "rect"}])"), {"Objekt 1", "„id“"}},
        {"non-string id", file_with(R"([{"id": 17, "type": "rect"}])"), {"Objekt 1", "„id“", "kein Text"}},
        {"missing type", file_with(R"([{"id": "a"}, {"id": "1a2b3c4d"}])"), {"Objekt 1 (id a)", "„type“"}},
        {"non-string type", file_with(R"([{"id": "a", "type": ["rect"]}])"), {"Objekt 1 (id a)", "„type“"}},
        {"order not an array", file_with(R"([{"id": "a", "type": "rect"}])", R"("a")"), {"„object_order“"}},
        {"order with a number",
         file_with(R"([{"id": "a", "type": "rect"}])", R"(["a", 3])"),
         {"„object_order“", "Eintrag 2"}},
        {"bad Base64 padding",
         file_with(R"([{"id": "a", "type": "rect"}, {"id": "1a2b3c4d", "type": "image", "image_src": "Zg"}])"),
         {"Objekt 2 (id 1a2b3c4d)", "Base64"}},
        {"non-ASCII Base64",
         file_with(R"([{"id": "a", "type": "image", "image_src": "Zm9vä"}])"),
         {"Objekt 1 (id a)", "Base64", "ASCII"}},
        {"undecodable picture",
         file_with(
             R"([{"id": "a", "type": "rect"}, {"id": "b", "type": "rect"}, {"id": "1a2b3c4d", "type": "image", "image_src": "Zm9vYmFy"}])"),
         {"Objekt 3 (id 1a2b3c4d)", "Bild kann nicht gelesen werden: unbekanntes"}},
        {"truncated picture",
         file_with(R"([{"id": "a", "type": "image", "image_src": ")" + good_png.substr(0, 40) + R"("}])"),
         {"Objekt 1 (id a)", "Bild kann nicht gelesen werden"}},
        // Pictures are decoded together, but the first broken record is the one named.
        {"broken picture before bad Base64",
         file_with(R"([{"id": "a", "type": "image", "image_src": ")" + good_png + R"("},
                       {"id": "b", "type": "image", "image_src": "Zm9vYmFy"},
                       {"id": "c", "type": "image", "image_src": "Zg"}])"),
         {"Objekt 2 (id b)", "Bild kann nicht gelesen werden"}},
        {"bad Base64 before a broken picture",
         file_with(R"([{"id": "a", "type": "image", "image_src": "Zg"},
                       {"id": "b", "type": "image", "image_src": "Zm9vYmFy"}])"),
         {"Objekt 1 (id a)", "Base64"}},
        {"two broken pictures among good ones",
         file_with(R"([{"id": "a", "type": "image", "image_src": ")" + good_png + R"("},
                       {"id": "b", "type": "image", "image_src": ")" +
                   good_png + R"("},
                       {"id": "c", "type": "image", "image_src": ")" +
                   good_png.substr(0, 40) + R"("},
                       {"id": "d", "type": "image", "image_src": ")" +
                   good_png + R"("},
                       {"id": "e", "type": "image", "image_src": "Zm9vYmFy"}])"),
         {"Objekt 3 (id c)", "Bild kann nicht gelesen werden"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The document a window holds is replaced only by a returned value; a throw leaves it be.
        Document current;
        // Stands for the layout already open. Its id occurs in none of the cases, so the checks at
        // the end of the loop can tell it from anything partly loaded.
        current.add(rec("keepkeep"));
        try {
            current = layout_from_text(c.text);
            ADD_FAILURE() << "loaded";
        } catch (const Error& e) {
            const std::string msg = e.what();
            // Each word must occur, for instance both the object's number with its id and the kind
            // of fault; one of them alone would not help the user.
            for (const std::string& w : c.words) EXPECT_NE(msg.find(w), std::string::npos) << msg;
        }
        ASSERT_EQ(current.objects.size(), 1u);
        EXPECT_EQ(current.objects[0]["id"], "keepkeep");
    }
}

// Opening a layout costs one decode per picture: the load's check decodes them (several at a
// time) for the context that draws the layout next, and neither its first composition nor the
// objects' sizes decode one again. A picture that two records hold is decoded once.
TEST(LoadLayout, EachPictureIsDecodedOnceForTheCheckTheFirstRefreshAndTheSizes) {
    Document doc;
    for (int i = 0; i < 7; ++i) {
        // Width and line length both grow with i, so the seven pictures differ in their bytes and
        // none can pass for another.
        Image img(40 + i, 30, PixelFormat::RGB, OPAQUE_WHITE);
        for (int x = 0; x < 10 + 3 * i; ++x) img.set(x, x % 30, OPAQUE_BLACK);
        Record pic = make_image_record("", img.width(), img.height());
        pic["image_src"] = make_binary(encode_png(img));
        pic["x"] = 40 * i;
        doc.add(std::move(pic));
    }
    // Shares its picture with record 2 but has its own id and place. The file therefore holds
    // eight records and seven different pictures, and a count of 8 would mean that decoding goes
    // by record.
    Record twin = doc.objects[2];
    twin["id"] = "twin0000";
    twin["y"] = 60;
    doc.add(std::move(twin));
    TempDir dir;
    save_layout_file(doc, (dir / "bilder.vellora").string());

    RenderContext context;
    const Document loaded = load_layout_file((dir / "bilder.vellora").string(), context);
    EXPECT_EQ(context.counters().pictures_decoded, 7u) << "checked while loading";
    const Image first = context.compose(loaded);
    for (const Record& rec : loaded.objects) {
        // The overload without a context serves as the reference for the size; the count after the
        // loop then shows that the context answered without decoding.
        EXPECT_EQ(get_object_base_size(context, rec), get_object_base_size(rec));
        EXPECT_EQ(context.image_source_size(rec), image_source_size(rec));
    }
    EXPECT_EQ(context.counters().pictures_decoded, 7u) << "nothing decoded again";
    EXPECT_EQ(first, build_current_image(loaded)) << "drawn as without the context";

    // Drawn ahead or not, a bad value fails the same way, at the same object.
    Document bad = load_layout_file((dir / "bilder.vellora").string(), context);
    // Two faults in different records, so it matters which is reported first. Both ways of drawing
    // must name the same one, even if pictures are prepared ahead of their turn.
    bad.objects[3]["invert"] = Record::array({1});
    bad.objects[5]["scale"] = "viel";
    EXPECT_EQ(error_of([&] { context.compose(bad); }), error_of([&] { build_current_image(bad); }));
    // Two empty messages would also be equal, so this makes sure that there was an error to
    // compare.
    EXPECT_NE(error_of([&] { build_current_image(bad); }), "");

    // A second file of the same pictures: what the context holds is not decoded again.
    const Document again = load_layout_file((dir / "bilder.vellora").string(), context);
    context.compose(again);
    // The counter runs on over the context's whole life, including the load and the failed drawing
    // of the damaged copy above. The bound is 13 in total; decoding all seven again in one of the
    // loads would already reach 14.
    EXPECT_LE(context.counters().pictures_decoded, 7u + 3u + 3u) << "at most those no longer kept";
}

TEST(LoadLayout, UnreadableFilesNameThePath) {
    TempDir dir;
    const std::string missing = (dir / "fehlt.vellora").string();
    const std::string msg = error_of([&] { load_layout_file(missing); });
    EXPECT_NE(msg.find(missing), std::string::npos) << msg;
    EXPECT_NE(msg.find("existiert nicht"), std::string::npos) << msg;
    // A folder exists and can be opened on some systems, so it needs a message of its own instead
    // of the one for a missing file.
    const std::string msg2 = error_of([&] { load_layout_file(dir.path().string()); });
    EXPECT_NE(msg2.find("Ordner"), std::string::npos) << msg2;
}

// Paths that are not layout files: a FIFO made loading wait forever, /dev/zero was read until
// the memory ran out. Both are refused at once, and so is a file above the size bound.
TEST(LoadLayout, FilesThatAreNotLayoutsAreRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = (dir / "pipe.vellora").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = (dir / "null.vellora").string();
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    // Opening a FIFO for reading normally blocks until something writes to it, and nothing does
    // here, so a relapse would show as a hanging test. For the link, the message must give the
    // path the user chose, not /dev/zero.
    for (const std::string& path : {fifo, link, std::string("/dev/zero")}) {
        EXPECT_EQ(error_of([&] { load_layout_file(path); }),
                  "Die Datei „" + path +
                      "“ kann nicht gelesen werden: sie ist keine gewöhnliche Datei, "
                      "sondern ein Gerät, eine Pipe oder ein Socket.");
    }

    // 129 MB, sparse: refused by its size before anything is read.
    const fs::path big = dir / "riesig.vellora";
    put(big, "{}");
    // The two characters stay at the start and the rest reads as zeros without taking up disk
    // space. The bound plus 1 << 20 bytes is 128 + 1 = 129 MB, the figure in the message.
    fs::resize_file(big, MAX_LAYOUT_FILE_BYTES + (1 << 20));
    EXPECT_EQ(error_of([&] { load_layout_file(big.string()); }),
              "Die Datei „" + big.string() + "“ ist zu groß: 129 MB, erlaubt sind höchstens 128 MB.");
    // Cutting back to two bytes leaves "{}" again, which loads as an empty layout. So it was the
    // size that caused the refusal, not the name or the place.
    fs::resize_file(big, 2);
    EXPECT_TRUE(load_layout_file(big.string()).objects.empty());
}

// A picture whose path names a FIFO stops the save with the picture's name, instead of waiting.
TEST(SerializeObject, PicturePathThatIsNoFileStopsTheSave) {
    TempDir dir;
    const std::string fifo = (dir / "foto.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Record image = rec("aaaaaaaa", "image");
    image["image_src"] = fifo;
    Document doc;
    // Filled by hand instead of through add, so the order entry has to repeat the record's id
    // exactly.
    doc.objects.push_back(image);
    doc.object_order.push_back("aaaaaaaa");
    const std::string msg = error_of([&] { save_layout_file(doc, (dir / "layout.vellora").string()); });
    // rfind with position 0 can match only at the start, so this asks for the prefix with the
    // picture's name. Unlike the path alone, it tells the user which picture in the layout stopped
    // the save.
    EXPECT_EQ(msg.rfind("Bild „foto.png“: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("keine gewöhnliche Datei"), std::string::npos) << msg;
    EXPECT_FALSE(fs::exists(dir / "layout.vellora"));
}

}  // namespace
}  // namespace vellora
