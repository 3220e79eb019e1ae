// The value readers: what a record from a file may hold, and what each reader makes of it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "common/error.h"
#include "document/record.h"
#include "support/test_support.h"

namespace vellora {
namespace {

using test::error_of;

// Checks how the readers turn one value of a record, which may be a number, flag, text, list or
// picture, into the type a caller asks for. For numbers, flags and texts, a missing or null value
// gives the caller's fallback, a usable one is converted, and any other raises an error that names
// the key. This helper puts a bare value under the key "k", so the case tables can list values
// alone, while error_of returns the message of a failed read. The last tests cover shared picture
// buffers and the kind of a record.
Record with(const Record& value) {
    Record r = Record::object();
    r["k"] = value;
    return r;
}

TEST(ReadInt, ConvertsWhatAUserWrote) {
    struct Case {
        Record value;
        std::int64_t want;
    };
    // Fractions are cut toward zero, in texts as in numbers. Values too large stop at the largest
    // 64-bit integer instead of wrapping: 18446744073709551615 would turn into -1 in a plain cast.
    // A text too small for a double, such as "1e-400", counts as 0, while "1e400", too large for
    // one, is refused further down.
    const Case cases[] = {
        {12, 12},
        {-7, -7},
        {12.7, 12},
        {-12.7, -12},  // toward zero, not down
        {0.999, 0},
        {true, 1},
        {false, 0},
        {"12", 12},
        {" 12.7 ", 12},
        {"-3", -3},
        {"-3.9", -3},
        {"+4", 4},
        {"1e3", 1000},
        {".5", 0},
        {"\t7\n", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {18446744073709551615ull, std::numeric_limits<std::int64_t>::max()},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {"1e-400", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // The fallback 99 is no expected value in the table, so a reader that ignores the value
        // cannot pass.
        EXPECT_EQ(read_int(with(c.value), "k", 99), c.want);
    }
}

TEST(ReadInt, MissingOrNullGivesFallback) {
    EXPECT_EQ(read_int(Record::object(), "k", 42), 42);
    EXPECT_EQ(read_int(with(nullptr), "k", 42), 42);
    // A default Record is JSON null; asking it for a key must give the fallback and not throw.
    EXPECT_EQ(read_int(Record(), "k", 42), 42);  // not even an object
}

TEST(ReadFloat, ConvertsWhatAUserWrote) {
    struct Case {
        Record value;
        double want;
    };
    // Blanks around a number and a bare trailing point are accepted, and an exponent is applied:
    // "1.5e2" is 150.
    const Case cases[] = {
        {12, 12.0}, {12.5, 12.5}, {true, 1.0}, {" -0.25 ", -0.25}, {"3", 3.0}, {"1.5e2", 150.0}, {"7.", 7.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_DOUBLE_EQ(read_float(with(c.value), "k", 99.0), c.want);
    }
    EXPECT_DOUBLE_EQ(read_float(Record::object(), "k", 2.5), 2.5);
}

TEST(ReadNumber, RefusesNonNumbersNamingTheKey) {
    // The whole text has to be one finite decimal number. A parser in the style of strtod would
    // take 12 from "12abc", 1 from "1,5", and would accept "0x10", "nan" and "inf", so these cases
    // guard against using its result unchecked.
    const Record bad[] = {"abc",
                          "",
                          " ",
                          "12abc",
                          "1,5",
                          "0x10",
                          "nan",
                          "inf",
                          "-infinity",
                          "1e400",
                          "1_000",
                          "--1",
                          "e5",
                          Record::array({1}),
                          Record::object({{"a", 1}}),
                          make_binary({1, 2})};
    for (const Record& v : bad) {
        SCOPED_TRACE(v.dump());
        Record r = Record::object();
        r["font_size"] = v;
        const std::string as_int = error_of([&] { read_int(r, "font_size", 0); });
        EXPECT_NE(as_int.find("„font_size“"), std::string::npos) << as_int;
        EXPECT_NE(as_int.find("keine Zahl"), std::string::npos) << as_int;
        const std::string as_float = error_of([&] { read_float(r, "font_size", 0); });
        EXPECT_NE(as_float.find("„font_size“"), std::string::npos) << as_float;
    }
    Record r = Record::object();
    r["font_size"] = "abc";
    // The full wording is fixed once. The value is shown as JSON, so a text appears in quotes.
    EXPECT_EQ(error_of([&] { read_int(r, "font_size", 0); }),
              "Ungültiger Wert für „font_size“: \"abc\" ist keine Zahl.");
}

TEST(ReadFlag, AcceptsFlagsNumbersAndWords) {
    struct Case {
        Record value;
        bool want;
    };
    // Every number but zero is true; 0.5 would become false if it were first cut to an integer.
    // Words are read in German and English, in either case, with blanks around them ignored.
    const Case cases[] = {
        {true, true},  {false, false}, {1, true},        {0, false},     {-2, true},      {0.0, false},
        {0.5, true},   {"true", true}, {"FALSE", false}, {" Ja ", true}, {"nein", false}, {"yes", true},
        {"No", false}, {"on", true},   {"OFF", false},   {"1", true},    {"0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // The fallback is the opposite of the expected flag, so returning it by mistake fails in
        // every case.
        EXPECT_EQ(read_flag(with(c.value), "k", !c.want), c.want);
    }
    EXPECT_TRUE(read_flag(Record::object(), "k", true));
    EXPECT_FALSE(read_flag(with(nullptr), "k", false));
}

TEST(ReadFlag, RefusesOtherValuesNamingTheKey) {
    // The text "2" is refused although the number -2 is accepted: as text only "1" and "0" stand
    // for flags. An empty text is an error too, not a missing value.
    for (const Record& v : {Record("vielleicht"), Record(""), Record("2"), Record::array()}) {
        SCOPED_TRACE(v.dump());
        Record r = Record::object();
        r["bold"] = v;
        const std::string msg = error_of([&] { read_flag(r, "bold", false); });
        EXPECT_NE(msg.find("„bold“"), std::string::npos) << msg;
        EXPECT_NE(msg.find("kein Wahrheitswert"), std::string::npos) << msg;
    }
}

TEST(ReadText, GivesTextsAndNumbersAsWritten) {
    struct Case {
        Record value;
        std::string want;
    };
    // A float without a fraction loses its point, so 12.0 reads as "12". 123456789012 does not fit
    // 32 bits and must still keep every digit, without an exponent.
    const Case cases[] = {
        {"Grüße ✓", "Grüße ✓"},
        {"  spaced  ", "  spaced  "},  // texts stay exactly as they are
        {123456789012, "123456789012"},
        {-5, "-5"},
        {12.0, "12"},
        {12.5, "12.5"},
        {true, "true"},
        {false, "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(read_text(with(c.value), "k", "fallback"), c.want);
    }
    EXPECT_EQ(read_text(Record::object(), "k", "fallback"), "fallback");
    EXPECT_EQ(read_text(with(nullptr), "k", "fallback"), "fallback");
}

TEST(ReadText, RefusesListsAndObjectsNamingTheKey) {
    for (const Record& v : {Record::array({"a"}), Record::object({{"a", "b"}})}) {
        Record r = Record::object();
        r["content"] = v;
        const std::string msg = error_of([&] { read_text(r, "content", ""); });
        EXPECT_NE(msg.find("„content“"), std::string::npos) << msg;
        EXPECT_NE(msg.find("kein Text"), std::string::npos) << msg;
    }
}

TEST(ReadText, LongValuesAreShortenedInTheMessage) {
    Record r = Record::object();
    r["x"] = std::string(500, 'a');
    const std::string msg = error_of([&] { read_int(r, "x", 0); });
    // size() counts bytes, and the quotation marks, the Ü and the ellipsis take several each, so
    // the limit leaves room beyond the visible characters.
    EXPECT_LT(msg.size(), 120u) << msg;
    EXPECT_NE(msg.find("…"), std::string::npos) << msg;
}

TEST(HasKeyAndBytes, NullCountsAsMissingAndOnlyBinaryIsBytes) {
    Record r = Record::object();
    // The key exists but holds null, which counts as missing; the zero in the next line is a real
    // value.
    r["a"] = nullptr;
    r["b"] = 0;
    r["img"] = make_binary({0, 255, 7});
    r["path"] = "/tmp/x.png";
    EXPECT_FALSE(has_key(r, "a"));
    EXPECT_TRUE(has_key(r, "b"));
    EXPECT_FALSE(has_key(r, "c"));
    EXPECT_EQ(read_bytes(r, "img"), (Bytes{0, 255, 7}));
    // A path is text, so the result is empty instead of an error, and a caller can tell a stored
    // picture from a file path.
    EXPECT_FALSE(read_bytes(r, "path").has_value());
    EXPECT_FALSE(read_bytes(r, "c").has_value());
}

// A record's picture is one buffer that every copy shares; equal bytes in another buffer are
// still the same value, other bytes of the same length are not.
TEST(SharedPictures, CopiesShareTheBufferAndValuesCompareByTheBytes) {
    // Every call builds a buffer of its own, which the comparison of equal bytes in separate
    // buffers relies on.
    const auto with_picture = [](Bytes bytes) {
        Record r = Record::object();
        r["img"] = make_binary(std::move(bytes));
        return r;
    };
    const Record r = with_picture(Bytes(1000, 7));
    const Record copy = r;
    EXPECT_TRUE(read_bytes(copy, "img")->same_buffer(*read_bytes(r, "img")));
    const Record twin = with_picture(Bytes(1000, 7));
    EXPECT_FALSE(read_bytes(twin, "img")->same_buffer(*read_bytes(r, "img")));
    EXPECT_TRUE(same_value(twin, r));
    // Equal bytes must hash alike wherever they lie, or a lookup by hash would miss a picture that
    // same_value calls equal.
    EXPECT_EQ(read_bytes(twin, "img")->content_hash(), read_bytes(r, "img")->content_hash());
    Bytes changed(1000, 7);
    // Only the last of the 1000 bytes differs, so comparing the length or the beginning is not
    // enough.
    changed[999] = 8;
    EXPECT_FALSE(same_value(with_picture(changed), r));
    EXPECT_FALSE(same_value(with_picture(Bytes(999, 7)), r));
}

TEST(KindOf, NoRecordOrATypeThatIsNoTextIsOther) {
    // A list holding "rect" is not unwrapped to its element, and an unknown word or a missing type
    // is no error: all of them give other.
    const std::pair<const char*, ObjectKind> cases[] = {
        {R"({"type": "image"})", ObjectKind::image},  {R"({"type": "rect"})", ObjectKind::rect},
        {R"({"type": "kreis"})", ObjectKind::other},  {R"({"type": ["rect"]})", ObjectKind::other},
        {R"({"type": {"a": 1}})", ObjectKind::other}, {R"({})", ObjectKind::other},
    };
    for (const auto& [text, kind] : cases) {
        const Record r = Record::parse(text);
        EXPECT_EQ(kind_of(&r), kind) << text;
    }
    // A null pointer is allowed, so the result of a lookup that found no record can be passed on
    // directly.
    EXPECT_EQ(kind_of(nullptr), ObjectKind::other);
}

}  // namespace
}  // namespace vellora
