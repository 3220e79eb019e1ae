#pragma once
#include <string>
#include <string_view>

namespace vellora {

// Decodes UTF-8; malformed sequences become U+FFFD so that no input can make text handling fail.
std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);

// Unicode line breaks (the set Python's str.splitlines() splits at).
bool is_line_break(char32_t c);

// Unicode white space (the set Python's str.isspace() accepts, line breaks included).
bool is_unicode_space(char32_t c);

// Removes Unicode white space at both ends.
std::string strip_unicode(std::string_view s);

// The ASCII letters in lower case; every other byte (UTF-8 sequences included) stays as it is.
std::string ascii_lower(std::string_view s);

}  // namespace vellora
