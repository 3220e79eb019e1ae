#pragma once
// A small pull reader for the XML parts of XLSX and ODS files. It reads the part piece by piece
// as it is unpacked, so memory stays bounded by the longest tag, keeps its element stack in a
// vector (nesting costs no machine stack), and explains every refusal in German with the part's
// name and line. It reads what spreadsheet programs write: elements, attributes, namespaces,
// text, CDATA, comments and processing instructions. Document type definitions are refused:
// their entities are what lets a few bytes expand into gigabytes, and no spreadsheet writes one.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

class XmlReader {
public:
    // Appends the next piece of the part to `out`; false once the part has ended.
    using Source = std::function<bool(std::string& out)>;
    // `elements_left`, when given, is shared by the readers of one file: each element takes one,
    // and the reading stops with a German error when none is left.
    XmlReader(std::string part, Source source, std::size_t* elements_left = nullptr);

    enum class Token { start, end, text, finished };
    // The next token. An empty element gives a start and then an end. Throws vellora::Error with
    // the German reason when the part is not well-formed.
    Token next();

    // Of the current start or end element.
    std::string_view name() const { return local_; }
    std::string_view namespace_uri() const;
    // An attribute of the current start element by its local name, whatever its prefix.
    std::optional<std::string_view> attribute(std::string_view local) const;
    // An attribute by its namespace and local name.
    std::optional<std::string_view> attribute(std::string_view uri, std::string_view local) const;
    // The decoded text of a text token. A long run of text comes as several tokens.
    std::string_view text() const { return text_; }
    // After a start token: the element was written empty ("<c/>"); its end token comes next.
    bool empty_element() const { return pending_end_; }
    // Elements open around the current token (a start token counts itself).
    std::size_t depth() const { return open_.size(); }

    // The next token inside the element that is open at `depth` (taken from depth() at its
    // start); `finished` once that element has ended (its end token is consumed then).
    Token next_within(std::size_t depth) {
        const Token t = next();
        return t == Token::end && open_.size() == depth ? Token::finished : t;
    }
    // After a start token: reads on to its end token.
    void skip_element();
    // Throws vellora::Error: "Der Teil „…“ der Datei ist kein gültiges XML (Zeile N): reason."
    [[noreturn]] void fail(const std::string& reason) const;
    const std::string& part() const { return part_; }

private:
    struct Attribute {
        std::string_view qname, local, prefix, value;
    };
    struct Binding {
        std::string prefix, uri;
        std::size_t depth;
        std::size_t shadowed;  // the binding of the same prefix it hides, or npos
    };

    bool fill();  // appends a piece; false when the part had ended already
    std::size_t find_in_buffer(std::string_view what, std::size_t from);
    std::size_t tag_end();
    Token read_markup();
    Token read_start(std::size_t end);
    Token read_end(std::size_t end);
    void decode(std::string_view raw, std::string& out) const;
    std::string_view uri_of(std::string_view prefix) const;
    void pop_element();

    std::string part_;
    Source source_;
    std::size_t* elements_left_;
    std::string buf_;
    std::string incomplete_;  // the bytes of a UTF-8 sequence cut by the piece boundary
    std::size_t pos_ = 0;
    std::size_t lines_before_ = 0;  // line breaks in the bytes dropped from the buffer
    bool source_done_ = false;
    bool root_seen_ = false;
    bool pending_end_ = false;  // an empty element gave its start; its end comes next
    bool pop_pending_ = false;  // an end was handed out; the element leaves the stack next

    // Open elements: their qualified names one after another, with the end of each.
    std::string open_names_;
    std::vector<std::size_t> open_;
    std::vector<Binding> bindings_;
    // The binding in scope for each prefix: an element with thousands of prefixed attributes
    // must not cost a walk over every declaration for each of them.
    std::map<std::string, std::size_t, std::less<>> in_scope_;

    std::string_view qname_, local_, prefix_;
    std::vector<Attribute> attributes_;
    std::vector<std::string> decoded_;  // attribute values that held references
    std::string text_scratch_;
    std::string_view text_;
};

}  // namespace vellora
