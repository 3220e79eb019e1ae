#pragma once
// The JSON text of a layout file, parsed with loading's checks and German messages.
#include <optional>
#include <string_view>
#include <vector>

#include "document/record.h"

namespace vellora {

// A file text parsed. The pictures' Base64 texts (long plain texts as the "image_src" of a
// record in "objects") are not copied out of the file text: the record holds a stand-in for
// each, and lifted_text() gives the text it stands for, as long as the file text lives. Every
// other value is as the JSON text says.
struct ParsedLayout {
    Record root;
    std::vector<std::string_view> lifted;
};

// A byte-order mark, an empty text, nesting deeper than any layout and every JSON fault fail
// with vellora::Error; a JSON fault names what is wrong and its line and column, counted in
// characters.
ParsedLayout parse_layout_json(std::string_view text);

// The text that a stand-in of `parsed` stands for; none for any other value.
std::optional<std::string_view> lifted_text(const ParsedLayout& parsed, const Record& value);

}  // namespace vellora
