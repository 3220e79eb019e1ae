/*
 * Turns the bytes of an XML part into tokens, one per call of next(), while holding only a sliding
 * window of the part in buf_. next() first settles what the previous token left over, then hands a
 * "<" to read_markup(), which passes tags on to read_start() or read_end(); anything else becomes
 * text. fill() is the one place that reads the source, and it may drop consumed bytes and move
 * pos_, so the scanning helpers return offsets relative to pos_ rather than positions in buf_.
 * Names, attribute values and text are views into buf_ or scratch strings, so a caller must copy
 * what it needs before calling next() again.
 */
#include "table/xml_reader.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"
#include "common/utf8.h"

namespace vellora {

namespace {

// Bounds far beyond what a spreadsheet writes: the longest tag, comment or CDATA section, the
// text handed out in one token, the nesting and the namespace declarations in scope.
constexpr std::size_t kMaxMarkup = 16u << 20;
constexpr std::size_t kTextPiece = 1u << 20;
constexpr std::size_t kMaxDepth = 100'000;
constexpr std::size_t kMaxBindings = 10'000;
// Attributes of one element: spreadsheets write a few, a document's root some fifty namespaces.
constexpr std::size_t kMaxAttributes = 10'000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Quotes and "<" end a name too, so a name with a quote inside stops there and the check that
// follows, for a blank or a "=", refuses it.
bool ends_name(char c) { return is_blank(c) || c == '/' || c == '>' || c == '=' || c == '"' || c == '\'' || c == '<'; }

// The length of the longest prefix of `s` made of whole, valid UTF-8 sequences; `bad` is set
// when a sequence is invalid (not merely cut off at the end).
std::size_t valid_utf8_prefix(std::string_view s, bool& bad) {
    bad = false;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Plain ASCII eight bytes at a time: most of a spreadsheet part.
        while (i + 8 <= n) {
            // memcpy reads the eight bytes without needing alignment. The mask tests the top bit
            // of each byte, so byte order does not matter; one byte above 0x7F sends the group to
            // the step-by-step code below.
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0, min = 0;
        // `min` is the smallest code point that needs this many bytes, which lets the check after
        // the loop refuse overlong forms. C0 AF gives len 2 and cp 0x2F, below 0x80, so it is
        // invalid. A stray continuation byte such as 0x80 fits none of the three patterns and is
        // refused here.
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
        else {
            bad = true;
            return i;
        }
        // A sequence cut by the end of `s` is not an error in itself: the prefix stops before it
        // and the caller keeps the rest. Bytes already present must still be continuation bytes,
        // so a broken sequence is reported now and not after the next piece.
        if (i + len > n) {
            for (std::size_t k = i + 1; k < n; ++k)
                if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) bad = true;
            return i;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                bad = true;
                return i;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // The code point check also refuses surrogates, which UTF-8 may not encode, and values
        // above the Unicode range.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            bad = true;
            return i;
        }
        i += len;
    }
    return i;
}

}  // namespace

// Nothing is read until the first next(). The counter behind `elements_left` is borrowed and must
// outlive the reader; null means no limit.
XmlReader::XmlReader(std::string part, Source source, std::size_t* elements_left)
    : part_(std::move(part)), source_(std::move(source)), elements_left_(elements_left) {}

void XmlReader::fail(const std::string& reason) const {
    const std::size_t upto = std::min(pos_, buf_.size());
    const std::size_t line =
        lines_before_ + 1 + static_cast<std::size_t>(std::count(buf_.begin(), buf_.begin() + upto, '\n'));
    throw Error("Der Teil „" + part_ + "“ der Datei ist kein gültiges XML (Zeile " + std::to_string(line) +
                "): " + reason + ".");
}

bool XmlReader::fill() {
    if (source_done_) return false;
    // Consumed bytes are dropped only once they reach 64 KB or half the buffer, so that small tags
    // do not each cause a move of everything behind them. Their line breaks are added to
    // lines_before_ first, or later error lines would be too low. After this, absolute positions
    // and views into buf_ taken earlier are no longer valid.
    if (pos_ >= (1u << 16) || (pos_ > 0 && pos_ * 2 >= buf_.size())) {
        lines_before_ += static_cast<std::size_t>(std::count(buf_.begin(), buf_.begin() + pos_, '\n'));
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    const std::size_t from = buf_.size();
    // The tail held back last time goes in front of the new piece, so the sequence is whole again
    // before it is checked. Bytes before `from` were checked by an earlier call and are not
    // scanned again.
    buf_ += incomplete_;
    incomplete_.clear();
    // The source may append bytes and still return false, so the last piece is checked like the
    // others, and this call returns true even if nothing was added. Callers therefore loop on the
    // buffer's state and not on one successful fill().
    const bool more = source_(buf_);
    bool bad = false;
    const std::size_t valid = from + valid_utf8_prefix(std::string_view(buf_).substr(from), bad);
    // A cut sequence is acceptable only while more input can complete it; at the end of the part
    // it is an error.
    if (bad || (!more && valid < buf_.size())) {
        pos_ = valid;
        fail("ungültige UTF-8-Zeichen");
    }
    // The unfinished tail leaves buf_ here, so the scanners see whole characters only.
    incomplete_.assign(buf_, valid);
    buf_.resize(valid);
    if (std::memchr(buf_.data() + from, '\0', valid - from)) {
        pos_ = from;
        fail("ein Nullzeichen");
    }
    if (from == 0 && lines_before_ == 0) {
        // The byte order mark is a single UTF-8 sequence, so a piece boundary inside it leaves it
        // in incomplete_ until it is complete, and this comparison never sees half of it.
        if (buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    }
    if (!more) source_done_ = true;
    return true;
}

// The offset after pos_ where `what` starts, reading on as needed; npos when the part ends first
// or the markup grows beyond its bound.
std::size_t XmlReader::find_in_buffer(std::string_view what, std::size_t from) {
    for (;;) {
        // `from` and the result count from pos_, which keeps them meaningful when fill() moves the
        // data.
        const std::size_t at = std::string_view(buf_).find(what, pos_ + from);
        if (at != std::string_view::npos) return at - pos_;
        const std::size_t have = buf_.size() - pos_;
        if (have > kMaxMarkup) fail("eine Markierung ist länger als " + std::to_string(kMaxMarkup >> 20) + " MB");
        // The next search steps back by one byte less than the length of `what`, to catch a match
        // that straddles two pieces. Looking for "-->" with 100 bytes at hand, it resumes at 98,
        // so "--" at 98 and 99 still joins a ">" that arrives next.
        from = have >= what.size() ? have - what.size() + 1 : 0;
        if (!fill()) return std::string_view::npos;
    }
}

// The offset of the ">" that ends the tag at pos_ (quotes respected).
std::size_t XmlReader::tag_end() {
    // Most tags: a ">" with no quote or "<" before it.
    const char* d = buf_.data() + pos_;
    for (std::size_t k = 1, have = buf_.size() - pos_; k < have; ++k) {
        const char c = d[k];
        if (c == '>') return k;
        if (c == '"' || c == '\'' || c == '<') break;
    }
    // The careful scan starts over from the first byte after "<". `i` and `quote` live outside the
    // loop, so a refill in the middle of a quoted value continues where it stopped, and a ">"
    // inside quotes does not end the tag.
    std::size_t i = 1;
    char quote = 0;
    for (;;) {
        for (; pos_ + i < buf_.size(); ++i) {
            const char c = buf_[pos_ + i];
            if (quote) {
                if (c == quote) quote = 0;
                else if (c == '<') fail("ein Attributwert enthält „<“");
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return i;
            } else if (c == '<') {
                fail("ein Tag wird nicht geschlossen");
            }
        }
        if (i > kMaxMarkup) fail("ein Tag ist länger als " + std::to_string(kMaxMarkup >> 20) + " MB");
        if (!fill()) throw Error("Der Teil „" + part_ + "“ der Datei ist unvollständig.");
    }
}

// `out` is cleared first, so `raw` must not point into it. CR and CR LF both become a single LF,
// while a character written as a reference is appended as it is.
void XmlReader::decode(std::string_view raw, std::string& out) const {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            continue;
        }
        if (c != '&') {
            out.push_back(c);
            continue;
        }
        const std::size_t semi = raw.find(';', i + 1);
        // The distance limit keeps a lone "&" from pairing with a semicolon far away in the text:
        // a name of up to 31 characters passes. next() relies on this bound when it cuts long
        // text.
        if (semi == std::string_view::npos || semi - i > 32) fail("ein „&“ beginnt keine Entität");
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        i = semi;
        if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "amp") out.push_back('&');
        else if (name == "quot") out.push_back('"');
        else if (name == "apos") out.push_back('\'');
        else if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            char32_t cp = 0;
            bool ok = !digits.empty();
            for (char d : digits) {
                int v = -1;
                if (d >= '0' && d <= '9') v = d - '0';
                else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                // Testing cp before the multiplication stops the digits early, so the 32-bit value
                // cannot wrap however many follow. For "&#x41;" the loop makes 4, then 4 * 16 + 1
                // = 65, the letter A.
                if (v < 0 || cp > 0x10FFFF) {
                    ok = false;
                    break;
                }
                cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
            }
            // The range is tested once more because the last digit may have pushed cp over it:
            // "&#x110000;" leaves the loop with cp 0x110000. Zero and surrogates are refused as
            // well.
            if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                fail("das Zeichen „&" + std::string(name) + ";“ gibt es nicht");
            out += u32_to_utf8(std::u32string_view(&cp, 1));
        } else {
            fail("verweist auf die unbekannte Entität „&" + std::string(name) + ";“");
        }
    }
}

// The empty prefix looks up the default namespace, which is stored under the empty key. An
// undeclared prefix gives an empty view, not an error. The "xml" prefix is bound by the standard
// and needs no declaration.
std::string_view XmlReader::uri_of(std::string_view prefix) const {
    if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
    const auto it = in_scope_.find(prefix);
    return it == in_scope_.end() ? std::string_view() : std::string_view(bindings_[it->second].uri);
}

std::string_view XmlReader::namespace_uri() const { return uri_of(prefix_); }

// Namespace declarations are kept in attributes_ but are not reported here. When several
// attributes share the local name, the first in document order wins.
std::optional<std::string_view> XmlReader::attribute(std::string_view local) const {
    for (const Attribute& a : attributes_)
        if (a.local == local && a.prefix != "xmlns" && a.qname != "xmlns") return a.value;
    return std::nullopt;
}

// An attribute without a prefix belongs to no namespace, even where a default one is declared, so
// it is passed over.
std::optional<std::string_view> XmlReader::attribute(std::string_view uri, std::string_view local) const {
    for (const Attribute& a : attributes_)
        if (a.local == local && !a.prefix.empty() && uri_of(a.prefix) == uri) return a.value;
    return std::nullopt;
}

// open_ holds end offsets, so the new top also tells how far open_names_ reaches. Bindings are
// undone from the newest back, and each restores the one it hid; any other order could leave
// in_scope_ pointing at a removed entry.
void XmlReader::pop_element() {
    open_.pop_back();
    open_names_.resize(open_.empty() ? 0 : open_.back());
    while (!bindings_.empty() && bindings_.back().depth > open_.size()) {
        const Binding& b = bindings_.back();
        if (b.shadowed == std::string::npos) in_scope_.erase(b.prefix);
        else in_scope_[b.prefix] = b.shadowed;
        bindings_.pop_back();
    }
}

XmlReader::Token XmlReader::read_start(std::size_t end) {
    // `end` is the offset of ">" from pos_. For "<c/>" it is 3, so tag is "c/" and body is "c".
    // Nothing in this method calls fill(), so the views taken here stay valid.
    const std::string_view tag = std::string_view(buf_).substr(pos_ + 1, end - 1);
    const bool empty = !tag.empty() && tag.back() == '/';
    const std::string_view body = empty ? tag.substr(0, tag.size() - 1) : tag;
    std::size_t i = 0;
    while (i < body.size() && !ends_name(body[i])) ++i;
    if (i == 0) fail("ein Element hat keinen Namen");
    const auto split = [](std::string_view qname, std::string_view& prefix, std::string_view& local) {
        const std::size_t colon = qname.find(':');
        prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
        local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    };
    qname_ = body.substr(0, i);
    split(qname_, prefix_, local_);
    if (open_.empty() && root_seen_) fail("nach dem Ende des Dokuments folgt ein weiteres Element");
    if (open_.size() >= kMaxDepth)
        fail("die Elemente sind tiefer als " + std::to_string(kMaxDepth) + " Ebenen geschachtelt");
    root_seen_ = true;
    // The value is tested before it is lowered: with 1 left, one element passes and the next finds
    // 0 and throws.
    if (elements_left_ && (*elements_left_)-- == 0)
        throw Error("Die Tabelle hat zu viele XML-Elemente; so große Tabellen werden nicht gelesen.");
    // With "row" open and "c" inside it, open_names_ is "rowc" and open_ is {3, 4}. The element is
    // pushed before its attributes are read, so its own bindings carry its depth.
    open_names_ += qname_;
    open_.push_back(open_names_.size());

    attributes_.clear();
    for (;;) {
        const std::size_t before = i;
        while (i < body.size() && is_blank(body[i])) ++i;
        if (i >= body.size()) break;
        // Blanks are skipped before this test, so a tag may end in blanks, but a="1"b="2" is
        // refused.
        if (i == before) fail("zwischen Attributen fehlt ein Leerzeichen");
        const std::size_t name_start = i;
        while (i < body.size() && !ends_name(body[i])) ++i;
        if (i == name_start) fail("ein Attribut hat keinen Namen");
        if (attributes_.size() >= kMaxAttributes)
            fail("ein Element hat mehr als " + std::to_string(kMaxAttributes) + " Attribute");
        Attribute a;
        a.qname = body.substr(name_start, i - name_start);
        split(a.qname, a.prefix, a.local);
        while (i < body.size() && is_blank(body[i])) ++i;
        if (i >= body.size() || body[i] != '=') fail("das Attribut „" + std::string(a.qname) + "“ hat keinen Wert");
        ++i;
        while (i < body.size() && is_blank(body[i])) ++i;
        if (i >= body.size() || (body[i] != '"' && body[i] != '\''))
            fail("der Wert des Attributs „" + std::string(a.qname) + "“ steht nicht in Anführungszeichen");
        const std::size_t close = body.find(body[i], i + 1);
        if (close == std::string_view::npos) fail("ein Attributwert wird nicht geschlossen");
        a.value = body.substr(i + 1, close - i - 1);
        i = close + 1;
        attributes_.push_back(a);
    }
    // Values with references or line breaks are decoded into strings of their own, made before
    // the first is decoded (the values point into them) and only as many as needed.
    const auto needs_decoding = [](const Attribute& a) {
        return a.value.find_first_of("&\r\n\t") != std::string_view::npos;
    };
    // Taking the larger size means the vector never shrinks, and later elements reuse the memory
    // of strings already there.
    decoded_.resize(std::max<std::size_t>(
        decoded_.size(),
        static_cast<std::size_t>(std::count_if(attributes_.begin(), attributes_.end(), needs_decoding))));
    std::size_t used = 0;
    for (Attribute& a : attributes_) {
        if (needs_decoding(a)) {
            std::string& value = decoded_[used++];
            decode(a.value, value);
            for (char& c : value)
                if (c == '\n' || c == '\t') c = ' ';
            a.value = value;
        }
        // Prefixes are resolved only when someone asks, so a declaration also covers attributes
        // written before it in the same tag. The binding copies the URI because it outlives the
        // tag's bytes in buf_.
        if (a.qname == "xmlns" || a.prefix == "xmlns") {
            if (bindings_.size() >= kMaxBindings) fail("zu viele Namensräume");
            std::string prefix(a.qname == "xmlns" ? std::string_view() : a.local);
            // in_scope_ maps a prefix to an index in bindings_. If "r" points at 0 and two
            // bindings exist, a new "r" records 0 as shadowed and the map moves on to 2. The limit
            // above is on bindings in scope at once, as pop_element() removes them again.
            const auto [it, fresh] = in_scope_.try_emplace(prefix, bindings_.size());
            const std::size_t shadowed = fresh ? std::string::npos : it->second;
            it->second = bindings_.size();
            bindings_.push_back({std::move(prefix), std::string(a.value), open_.size(), shadowed});
        }
    }
    pos_ += end + 1;
    pending_end_ = empty;
    return Token::start;
}

XmlReader::Token XmlReader::read_end(std::size_t end) {
    std::string_view name = std::string_view(buf_).substr(pos_ + 2, end - 2);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    // The innermost open name starts where the one below it ends, or at 0 for the root.
    const std::size_t top_start = open_.size() >= 2 ? open_[open_.size() - 2] : 0;
    const std::string_view open = open_.empty() ? std::string_view() : std::string_view(open_names_).substr(top_start);
    if (open_.empty()) fail("das Element „" + std::string(name) + "“ wird geschlossen, ohne geöffnet zu sein");
    if (name != open) fail("das Element „" + std::string(open) + "“ wird mit „" + std::string(name) + "“ geschlossen");
    qname_ = name;
    const std::size_t colon = name.find(':');
    prefix_ = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    local_ = colon == std::string_view::npos ? name : name.substr(colon + 1);
    pos_ += end + 1;
    // The element stays on the stack until the following next(), so depth() still counts it and
    // namespace_uri() still finds its declarations while the caller looks at the end token.
    pop_pending_ = true;
    return Token::end;
}

XmlReader::Token XmlReader::read_markup() {
    // Nine bytes are enough to recognise "<![CDATA[", the longest opening compared below. Near the
    // end of the part fewer may remain, and the comparisons then work on a shorter head.
    while (buf_.size() - pos_ < 9 && fill()) {
    }
    const std::string_view head = std::string_view(buf_).substr(pos_, 9);
    if (head.substr(0, 2) == "<?") {
        const std::size_t end = find_in_buffer("?>", 2);
        if (end == std::string_view::npos) throw Error("Der Teil „" + part_ + "“ der Datei ist unvollständig.");
        const std::string_view pi = std::string_view(buf_).substr(pos_, end);
        if (pi.substr(0, 6) == "<?xml ") {
            std::string lower(pi);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
            const std::size_t enc = lower.find("encoding");
            // The bytes have already been checked as UTF-8 by fill(), but a declaration naming
            // another encoding is refused even if they happen to pass. A declaration without an
            // encoding is accepted.
            if (enc != std::string::npos && lower.find("utf-8", enc) == std::string::npos &&
                lower.find("utf8", enc) == std::string::npos)
                fail("der Teil ist nicht in UTF-8 gespeichert");
        }
        pos_ += end + 2;
        return Token::finished;  // nothing to hand out; the caller reads on
    }
    if (head.substr(0, 4) == "<!--") {
        const std::size_t end = find_in_buffer("-->", 4);
        if (end == std::string_view::npos) throw Error("Der Teil „" + part_ + "“ der Datei ist unvollständig.");
        pos_ += end + 3;
        return Token::finished;
    }
    if (head == "<![CDATA[") {
        if (open_.empty()) fail("Text steht außerhalb der Elemente");
        const std::size_t end = find_in_buffer("]]>", 9);
        if (end == std::string_view::npos) throw Error("Der Teil „" + part_ + "“ der Datei ist unvollständig.");
        // Character data is copied without decoding, so "&" stays literal. For "<![CDATA[a]]>"
        // `end` is 10, which gives one character of text and moves pos_ by 13. The section comes
        // as one token, however long within the markup bound.
        text_scratch_.assign(buf_, pos_ + 9, end - 9);
        text_ = text_scratch_;
        pos_ += end + 3;
        return Token::text;
    }
    if (head.substr(0, 2) == "<!") {
        // A document type: its entities are refused before any of them could expand.
        const std::string_view rest =
            std::string_view(buf_).substr(pos_, std::min<std::size_t>(buf_.size() - pos_, 1u << 16));
        // No path through this block returns; the words found in the bytes buffered so far only
        // choose the message.
        const std::string part = "Der Teil „" + part_ + "“ der Datei ";
        if (rest.find("SYSTEM") != std::string_view::npos || rest.find("PUBLIC") != std::string_view::npos)
            throw Error(part + "verweist auf externe Entitäten, die nicht gelesen werden.");
        if (rest.find("ENTITY") != std::string_view::npos)
            throw Error(part +
                        "enthält Entitäten, die sich zu stark vervielfachen können; Tabellenprogramme "
                        "schreiben keine.");
        throw Error(part + "enthält eine Dokumenttyp-Angabe, die Tabellenprogramme nicht schreiben.");
    }
    const std::size_t end = tag_end();
    // The second character is read after tag_end(), since a refill there may have moved both the
    // buffer and pos_.
    if (buf_[pos_ + 1] == '/') return read_end(end);
    return read_start(end);
}

XmlReader::Token XmlReader::next() {
    // The pop comes before the pending end is looked at, and both before any reading. An empty
    // element takes three calls: its start, its end from the flag alone, and then the pop together
    // with the next token.
    if (pop_pending_) {
        pop_element();
        pop_pending_ = false;
    }
    if (pending_end_) {
        pending_end_ = false;
        pop_pending_ = true;
        return Token::end;
    }
    for (;;) {
        if (pos_ >= buf_.size()) {
            while (pos_ >= buf_.size() && fill()) {
            }
            if (pos_ >= buf_.size()) {
                // Running out of input is a proper end only when a root was seen and every element
                // is closed. Further calls then return finished again.
                if (!open_.empty() || !root_seen_) throw Error("Der Teil „" + part_ + "“ der Datei ist unvollständig.");
                return Token::finished;
            }
        }
        if (buf_[pos_] == '<') {
            const Token t = read_markup();
            if (t != Token::finished) return t;
            continue;
        }
        // Text up to the next tag, or a piece of it when the run is long.
        std::size_t len = 0;
        for (std::size_t from = pos_;;) {
            const void* lt = std::memchr(buf_.data() + from, '<', buf_.size() - from);
            if (lt) {
                len = static_cast<std::size_t>(static_cast<const char*>(lt) - buf_.data()) - pos_;
                break;
            }
            if (buf_.size() - pos_ >= kTextPiece || source_done_) {
                len = buf_.size() - pos_;
                // A reference cut by the end of the piece waits for its rest.
                const std::size_t amp = std::string_view(buf_).substr(pos_, len).rfind('&');
                // A long piece that ends in "&am" is cut before the "&", and the next call reads
                // it together with "p;". Only an "&" in the last 39 bytes can still become a
                // reference that decode() accepts. Requiring amp > 0 keeps the piece from being
                // empty.
                if (!source_done_ && amp != std::string_view::npos && amp > 0 && amp + 40 > len &&
                    std::string_view(buf_).find(';', pos_ + amp) == std::string_view::npos)
                    len = amp;
                break;
            }
            // The scanned length is kept relative to pos_ across fill() and made absolute again
            // afterwards, so the search goes on at the first new byte.
            from = buf_.size() - pos_;
            fill();
            from += pos_;
        }
        const std::string_view raw = std::string_view(buf_).substr(pos_, len);
        // Around the root only blanks may stand, and they are dropped without a token.
        if (open_.empty()) {
            if (std::any_of(raw.begin(), raw.end(), [](char c) { return !is_blank(c); }))
                fail("Text steht außerhalb der Elemente");
            pos_ += len;
            continue;
        }
        if (raw.find_first_of("&\r") != std::string_view::npos) {
            decode(raw, text_scratch_);
            text_ = text_scratch_;
        } else {
            text_ = raw;
        }
        pos_ += len;
        return Token::text;
    }
}

// Nested elements of the same name do no harm, as the depth decides and not the name. The loop
// cannot run past the end of the part, because next() throws while an element is still open.
void XmlReader::skip_element() {
    const std::size_t depth = open_.size();
    while (next_within(depth) != Token::finished) {
    }
}

}  // namespace vellora
