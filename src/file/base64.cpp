// Base64 with the standard alphabet and "=" padding. Decoding is forgiving about what lies
// between the characters (line breaks from other tools) but not about the characters themselves.
#include <array>

#include "common/error.h"
#include "file/layout_file.h"

namespace vellora {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    for (int& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr std::array<int, 256> kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = bytes[i] << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

Bytes base64_decode(std::string_view text) {
    // Keep the alphabet and "="; everything else (line breaks, spaces, ...) is dropped. A byte
    // outside ASCII means the text is not Base64 at all, so it fails instead of being dropped.
    // The text is checked and counted first, then decoded straight into the result: a picture's
    // text can be hundreds of megabytes, and a cleaned copy of it would be as large again.
    std::size_t characters = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
            throw Error("Ungültige Base64-Daten: Zeichen außerhalb von ASCII an Stelle " + std::to_string(i + 1) + ".");
        if (c == '=') {
            ++padding;
            continue;
        }
        if (kTable[c] < 0) continue;
        // Data after padding would otherwise be silently lost or glued together.
        if (padding > 0) throw Error("Ungültige Base64-Daten: „=“ mitten im Text.");
        ++characters;
    }
    const std::size_t rest = characters % 4;
    const bool padding_ok = (padding == 0 && rest == 0) || (padding == 1 && rest == 3) || (padding == 2 && rest == 2);
    if (!padding_ok) {
        if (rest == 1) throw Error("Ungültige Base64-Daten: ein einzelnes überzähliges Zeichen am Ende.");
        throw Error("Ungültige Base64-Daten: falsche Auffüllung mit „=“.");
    }

    Bytes out(characters / 4 * 3 + (rest == 0 ? 0 : rest - 1));
    std::uint8_t* o = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    unsigned acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n;) {
        // Four characters of the alphabet in a row make three bytes at once; anything else (a
        // line break, the padding, the end) goes one character at a time.
        if (bits == 0 && i + 4 <= n) {
            const int a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
            if ((a | b | c | d) >= 0) {
                const auto v = static_cast<unsigned>(a << 18 | b << 12 | c << 6 | d);
                o[0] = static_cast<std::uint8_t>(v >> 16);
                o[1] = static_cast<std::uint8_t>(v >> 8);
                o[2] = static_cast<std::uint8_t>(v);
                o += 3;
                i += 4;
                continue;
            }
        }
        const int v = kTable[in[i++]];
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = static_cast<std::uint8_t>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace vellora
