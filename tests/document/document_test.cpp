// The layout document: ids, creation records, add/duplicate/delete and the stacking order.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/error.h"
#include "document/document.h"

namespace vellora {
namespace {

// Pins down random ids, the default record of each kind, and the operations that add, copy, delete
// and restack records. A Document keeps its records in objects in creation order, a separate
// object_order of ids with the front-most first, and one optional selected id that duplicating,
// deleting and layering act on. Most tests start from abc(), run one operation and compare order
// and selection afterwards. The key order inside a record counts as well, because a saved file
// shows it.
std::vector<std::string> keys_of(const Record& r) {
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    return keys;
}

// An id chosen by the caller, instead of a random one, lets the expected orders be written as
// literals and lets two records share an id.
Record simple(const std::string& id, int x = 0, int y = 0) {
    Record r = Record::object();
    r["id"] = id;
    r["type"] = "rect";
    r["x"] = x;
    r["y"] = y;
    return r;
}

// Three objects A, B, C with the order [A, B, C] (A front-most).
Document abc() {
    Document d;
    // Each add puts its record in front, so the back-most one has to come first. This also makes C
    // objects[0] and leaves A selected.
    d.add(simple("C"));
    d.add(simple("B"));
    d.add(simple("A"));
    return d;
}

using Order = std::vector<std::string>;

TEST(NewId, EightLowerCaseHexDigitsAndRandom) {
    const std::regex hex("[0-9a-f]{8}");
    std::set<std::string> seen;
    // Over 2000 draws each of the 16 digits should lead about 125 ids, so a digit that never shows
    // up means that position is not random.
    std::set<char> first_digits;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = new_id();
        ASSERT_TRUE(std::regex_match(id, hex)) << id;
        seen.insert(id);
        first_digits.insert(id[0]);
    }
    // 32 random bits: a repeat among 2000 draws is far less likely than a broken generator.
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(first_digits.size(), 16u);  // no fixed version/variant digit among the eight
}

TEST(CreationRecords, KeysInCreationOrderWithTheirValues) {
    Document d;
    // The document is passed in because the start position depends on the text records it already
    // holds.
    const Record text = make_text_record(d);
    EXPECT_EQ(keys_of(text), (std::vector<std::string>{"id", "type", "text", "x", "y", "font_size", "line_gap",
                                                       "font_name", "bold", "underline", "rotation", "align", "italic",
                                                       "strike", "text_color_mode", "background_mode"}));
    EXPECT_EQ(text["type"], "text");
    EXPECT_EQ(text["text"], "Text");
    EXPECT_EQ(text["font_size"], 22);
    EXPECT_EQ(text["line_gap"], 8);
    EXPECT_EQ(text["font_name"], "Arial");
    EXPECT_EQ(text["align"], "links");
    EXPECT_EQ(text["text_color_mode"], "black");
    EXPECT_EQ(text["background_mode"], "transparent");
    // The number type is checked on its own, since 0 and 0.0 compare equal as JSON values but are
    // written differently.
    EXPECT_TRUE(text["rotation"].is_number_float());
    EXPECT_TRUE(text["x"].is_number_integer());

    // The other kinds: their keys in the order a saved file shows them. What their values draw
    // is in Compose.NewObjectsOfEachKindShowTheirDefaults.
    struct Kind {
        Record rec;
        std::vector<std::string> keys;
    };
    const Kind kinds[] = {
        {make_rect_record(),
         {"id", "type", "x", "y", "width", "height", "rotation", "fill_mode", "stroke_mode", "stroke_width"}},
        {make_qr_record(), {"id", "type", "content", "rotation", "scale", "invert", "background_mode", "x", "y"}},
        {make_barcode_record(),
         {"id", "type", "content", "barcode_type", "rotation", "width_scale", "height_scale", "show_text", "text_size",
          "invert", "background_mode", "x", "y"}},
        {make_image_record("/some/folder/logo.png", 100, 50),
         {"id", "type", "image_name", "image_src", "rotation", "scale", "invert", "background_mode", "x", "y"}},
    };
    for (const Kind& k : kinds) {
        EXPECT_EQ(keys_of(k.rec), k.keys) << k.rec["type"];
        EXPECT_TRUE(k.rec["rotation"].is_number_float()) << k.rec["type"];  // written 0.0
    }
    const Record img = kinds[3].rec;
    // The name is the last part of the path, while image_src keeps the whole path.
    EXPECT_EQ(img["image_name"], "logo.png");
    EXPECT_EQ(img["image_src"], "/some/folder/logo.png");
}

TEST(CreationRecords, TextPositionsCountTextRecords) {
    Document d;
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < 4; ++i) {
        d.add(make_text_record(d));
        // add selects the new record, so the selected id leads back to it.
        const Record* r = d.get_object(d.selected_object_id);
        got.emplace_back(r->at("x").get<int>(), r->at("y").get<int>());
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{20, 20}, {30, 30}, {40, 40}, {50, 50}}));

    d.add(make_rect_record());  // other kinds do not count
    // The rectangle is selected after its add, so the second text has to be selected before it can
    // be deleted.
    d.selected_object_id = d.objects[1]["id"].get<std::string>();
    d.delete_selected();
    const Record next = make_text_record(d);
    // Three texts are left, so the position is 20 + 3 * 10 = 50. Counting the rectangle would give
    // 60, and counting texts ever made would also give 60.
    EXPECT_EQ(next["x"], 50);
    EXPECT_EQ(next["y"], 50);
}

TEST(CreationRecords, ImageIsCentredWithFloorDivision) {
    struct Case {
        int w, h;
        std::int64_t x, y;
    };
    // The position is half of 296 - w and of 128 - h, rounded down. A width of 297 gives -1 / 2,
    // which C++ division would cut to 0 but which must be -1; 299 gives -3 / 2 and must be -2. A
    // width of 1 gives 295 / 2 = 147.
    for (const Case& c : {Case{400, 200, -52, -36}, Case{297, 129, -1, -1}, Case{1, 1, 147, 63}, Case{296, 128, 0, 0},
                          Case{299, 131, -2, -2}}) {
        const Record r = make_image_record("a.png", c.w, c.h);
        EXPECT_EQ(r["x"], c.x) << c.w;
        EXPECT_EQ(r["y"], c.y) << c.h;
    }
}

TEST(Document, AddPutsInFrontAndSelects) {
    Document d = abc();
    EXPECT_EQ(d.object_order, (Order{"A", "B", "C"}));
    EXPECT_EQ(d.selected_object_id, "A");
    EXPECT_EQ(d.objects.back()["id"], "A");  // creation order kept in objects
}

TEST(Document, GetObjectFindsFirstMatchAndNothingForNone) {
    Document d;
    Record first = simple("dup", 1);
    Record second = simple("dup", 2);
    // Set directly instead of through add, to get a repeated id and an order entry without a
    // record.
    d.objects = {first, second};
    d.object_order = {"dup", "ghost"};
    ASSERT_NE(d.get_object(std::string("dup")), nullptr);
    EXPECT_EQ(d.get_object(std::string("dup"))->at("x"), 1);
    // No id is a valid question, so the optional selected id can be passed on unchecked.
    EXPECT_EQ(d.get_object(std::nullopt), nullptr);
    EXPECT_EQ(d.get_object(std::string("ghost")), nullptr);
    const auto listed = d.list_objects();
    ASSERT_EQ(listed.size(), 1u);  // the unknown id is skipped
    EXPECT_EQ(listed[0]->at("x"), 1);
}

TEST(Document, ListingManyRecordsIsLinear) {
    // A search per listed id made 40000 records take seconds.
    Document d;
    for (int i = 0; i < 40000; ++i) {
        d.objects.push_back(simple(std::to_string(i), i));
        // The order runs against the creation order, so the front-most entry is the record made
        // last, with x 39999, and the back-most is id 0.
        d.object_order.push_back(std::to_string(39999 - i));
    }
    // This record has no order entry of its own, so the list stays at 40000. If the last record of
    // an id counted, the back-most x would be -1.
    d.objects.push_back(simple("0", -1));  // a second record of an id: the first one counts
    const auto listed = d.list_objects();  // its time: bench_document
    ASSERT_EQ(listed.size(), 40000u);
    EXPECT_EQ(listed.front()->at("x"), 39999);
    EXPECT_EQ(listed.back()->at("x"), 0);
}

TEST(Document, DuplicateLiesDirectlyInFrontOfItsSource) {
    Document d = abc();
    d.selected_object_id = "C";
    Record* copy = d.duplicate_selected();
    ASSERT_NE(copy, nullptr);
    const std::string c2 = copy->at("id").get<std::string>();
    // The copy takes index 2, where C was, and C moves on to index 3.
    EXPECT_EQ(d.object_order, (Order{"A", "B", c2, "C"}));
    EXPECT_EQ(d.selected_object_id, c2);

    Document e = abc();
    e.selected_object_id = "A";
    const std::string a2 = e.duplicate_selected()->at("id").get<std::string>();
    EXPECT_EQ(e.object_order, (Order{a2, "A", "B", "C"}));
    EXPECT_EQ(e.objects.size(), 4u);
    EXPECT_EQ(e.objects.back()["id"], a2);  // appended to objects
}

TEST(Document, DuplicateCopiesKeysInOrderAndOffsetsByEight) {
    Document d;
    Record src = Record::object();
    src["id"] = "aaaaaaaa";
    src["type"] = "image";
    // Read as a whole number, cut toward zero, before the offset is added: 10 + 8 = 18, where
    // rounding would give 19. The text "-3" below likewise becomes -3 + 8 = 5.
    src["x"] = 10.7;  // from a file
    src["image_src"] = make_binary({1, 2, 3});
    // A key no creation function writes, to show that copying takes over unknown keys.
    src["custom"] = "kept";
    src["y"] = "-3";
    d.add(src);
    const Record copy = *d.duplicate_selected();
    EXPECT_EQ(keys_of(copy), keys_of(src));
    EXPECT_NE(copy["id"], "aaaaaaaa");
    EXPECT_EQ(copy["x"], 18);
    EXPECT_EQ(copy["y"], 5);
    EXPECT_EQ(copy["image_src"], src["image_src"]);
    EXPECT_EQ(copy["custom"], "kept");
    EXPECT_EQ(d.objects[0], src);  // the source is untouched

    // Missing position counts as 0; a source missing from the order goes in front.
    Document e;
    Record bare = Record::object();
    bare["id"] = "bbbbbbbb";
    bare["type"] = "qr";
    e.objects = {bare};
    e.object_order = {"other"};
    e.selected_object_id = "bbbbbbbb";
    const Record* c = e.duplicate_selected();
    EXPECT_EQ(c->at("x"), 8);
    EXPECT_EQ(c->at("y"), 8);
    EXPECT_EQ(e.object_order.front(), c->at("id"));
}

TEST(Document, DuplicateWithoutSelectionOrWithBadPositionChangesNothing) {
    Document d = abc();
    d.selected_object_id.reset();
    EXPECT_EQ(d.duplicate_selected(), nullptr);
    // An id without a record is treated like no selection: a null result, not an error.
    d.selected_object_id = "gone";
    EXPECT_EQ(d.duplicate_selected(), nullptr);
    EXPECT_EQ(d.objects.size(), 3u);

    // objects[0] is C, the first record added. Its text position cannot be read as a number.
    d.objects[0]["x"] = "links oben";
    d.selected_object_id = "C";
    EXPECT_THROW(d.duplicate_selected(), Error);
    // The error must come before the first change: no half-made copy in objects, no new id in the
    // order, and the same selection.
    EXPECT_EQ(d.objects.size(), 3u);
    EXPECT_EQ(d.object_order, (Order{"A", "B", "C"}));
    EXPECT_EQ(d.selected_object_id, "C");
}

TEST(Document, DeleteRemovesEveryCopyAndSelectsFrontMost) {
    Document d = abc();
    d.selected_object_id = "C";  // the back-most
    d.delete_selected();
    EXPECT_EQ(d.object_order, (Order{"A", "B"}));
    EXPECT_EQ(d.selected_object_id, "A");  // front-most, not the neighbour B

    Document twice;
    twice.objects = {simple("x"), simple("y"), simple("x")};
    // The id is listed twice and also has two records. One delete removes both listings and both
    // records, or a stale entry would be left behind.
    twice.object_order = {"x", "y", "x"};
    twice.selected_object_id = "x";
    twice.delete_selected();
    EXPECT_EQ(twice.objects.size(), 1u);
    EXPECT_EQ(twice.object_order, (Order{"y"}));
    // The first delete moved the selection to y, so this one removes y and empties the document.
    twice.delete_selected();
    twice.delete_selected();  // nothing selected any more: no-op
    EXPECT_TRUE(twice.objects.empty());
    EXPECT_FALSE(twice.selected_object_id.has_value());
}

TEST(Document, LayeringReportsChanges) {
    struct Case {
        const char* selected;
        // A pointer to a member function, so one loop can run all four layering operations.
        bool (Document::*op)();
        bool changed;
        Order after;
    };
    // Forward means toward index 0. A single step at the end of the order reports false, but
    // bringing A to the front or sending C to the back reports true although the order stays the
    // same. An id without a record reports false for all four operations.
    const Case cases[] = {
        {"A", &Document::move_selected_forward, false, {"A", "B", "C"}},
        {"B", &Document::move_selected_forward, true, {"B", "A", "C"}},
        {"C", &Document::move_selected_backward, false, {"A", "B", "C"}},
        {"A", &Document::move_selected_backward, true, {"B", "A", "C"}},
        {"A", &Document::bring_selected_to_front, true, {"A", "B", "C"}},
        {"C", &Document::bring_selected_to_front, true, {"C", "A", "B"}},
        {"C", &Document::send_selected_to_back, true, {"A", "B", "C"}},
        {"A", &Document::send_selected_to_back, true, {"B", "C", "A"}},
        {"gone", &Document::bring_selected_to_front, false, {"A", "B", "C"}},
        {"gone", &Document::send_selected_to_back, false, {"A", "B", "C"}},
        {"gone", &Document::move_selected_forward, false, {"A", "B", "C"}},
        {"gone", &Document::move_selected_backward, false, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        // Each case gets a new document, so no case starts from the order the one before it left.
        Document d = abc();
        d.selected_object_id = c.selected;
        // The inner parentheses are needed because a call binds tighter than .* does.
        EXPECT_EQ((d.*c.op)(), c.changed);
        EXPECT_EQ(d.object_order, c.after);
    }
    Document none = abc();
    none.selected_object_id.reset();
    EXPECT_FALSE(none.bring_selected_to_front());
    EXPECT_FALSE(none.send_selected_to_back());
}

TEST(Document, ClearEmptiesEverything) {
    Document d = abc();
    d.clear();
    EXPECT_TRUE(d.objects.empty());
    EXPECT_TRUE(d.object_order.empty());
    EXPECT_FALSE(d.selected_object_id.has_value());
}

}  // namespace
}  // namespace vellora
