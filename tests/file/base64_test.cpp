// Base64 as the layout file uses it.
#include <gtest/gtest.h>

#include "common/error.h"
#include "file/layout_file.h"

namespace vellora {
namespace {

// Checks base64_encode and base64_decode against fixed pairs, against each other and against
// malformed text. The helper turns literals into Bytes, so expected values can be written as
// readable text. Decoding is lenient about ASCII characters outside the alphabet, which it skips,
// but strict about padding, leftover characters and non-ASCII bytes, which raise an Error.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, KnownVectorsBothWays) {
    // The lengths run from 0 to 6 so that each remainder of a division by three occurs: one
    // leftover byte gives "==", two give "=", none gives no padding.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
        EXPECT_EQ(base64_decode(encoded), bytes_of(plain)) << encoded;
    }
}

TEST(Base64, EveryByteValueSurvivesAndUsesTheStandardAlphabet) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    // The falling run puts 255, 255, 254 into one group of three (bytes 255 to 257), which encodes
    // as "///+". That supplies both characters checked for below.
    for (int i = 255; i >= 0; --i) all.push_back(static_cast<std::uint8_t>(i));
    const std::string text = base64_encode(all);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(base64_decode(text), all);
    // No line breaks however long the text gets.
    EXPECT_EQ(base64_encode(Bytes(10000, 0xAB)).find('\n'), std::string::npos);
}

TEST(Base64, CharactersOutsideTheAlphabetAreDropped) {
    EXPECT_EQ(base64_decode("Zm9v\nYmFy\r\n"), bytes_of("foobar"));
    EXPECT_EQ(base64_decode("  Zm 9v Ym E=  "), bytes_of("fooba"));
    EXPECT_EQ(base64_decode("Zm9v*YmFy!"), bytes_of("foobar"));
    EXPECT_EQ(base64_decode("Zg=\n="), bytes_of("f"));
    EXPECT_EQ(base64_decode(" \n\t"), Bytes{});
    // Wherever a break falls between the groups of four and however many there are.
    Bytes all;
    // 200 bytes leave a remainder of two, so the 268 characters end in one "=" and the wrapping
    // also separates data from padding.
    for (int i = 0; i < 200; ++i) all.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    const std::string text = base64_encode(all);
    for (std::size_t every = 1; every <= 9; ++every) {
        std::string wrapped;
        for (std::size_t i = 0; i < text.size(); i += every)
            wrapped += text.substr(i, every) + (every % 2 ? "\r\n" : " ");
        EXPECT_EQ(base64_decode(wrapped), all) << every;
    }
}

TEST(Base64, BrokenInputFails) {
    struct Case {
        const char* text;
        const char* word;
    };
    // Each word belongs to one kind of fault, so a refusal for the wrong reason fails too. "Zm9vY"
    // leaves a single character after a full group: six bits, too few for a byte.
    const Case cases[] = {
        {"Zg", "Auffüllung"},     // padding missing
        {"Zg=", "Auffüllung"},    // padding short
        {"Zg===", "Auffüllung"},  // padding too long
        {"Zm8==", "Auffüllung"},       {"Zm9v=", "Auffüllung"}, {"====", "Auffüllung"}, {"Z", "überzählig"},
        {"Zm9vY", "überzählig"},       {"Zg==Zg==", "mitten"},  // data after padding would be lost
        {"Zm9v\xC3\xA4", "ASCII"},                              // "ä"
        {"\xE2\x9C\x93Zm9v", "ASCII"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            base64_decode(c.text);
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find("Base64"), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.word), std::string::npos) << msg;
        }
    }
}

}  // namespace
}  // namespace vellora
