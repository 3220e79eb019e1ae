#pragma once
// Object records: ordered JSON objects; an image's bytes are its binary value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellora {

using Record = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// The value readers. A missing key (or a JSON null) gives the fallback. Conversions follow what a
// user expects: a fraction where a whole number is wanted is truncated toward zero, a number
// written as text is read as that number, a flag accepts true/false, numbers and the usual words.
// A value that cannot be converted throws vellora::Error naming the key.
std::int64_t read_int(const Record& r, std::string_view key, std::int64_t fallback);
double read_float(const Record& r, std::string_view key, double fallback);
bool read_flag(const Record& r, std::string_view key, bool fallback);
std::string read_text(const Record& r, std::string_view key, std::string_view fallback);

// True when the record holds the key with a non-null value.
bool has_key(const Record& r, std::string_view key);

// The byte form of an image source, or none when the value is not binary.
std::optional<Bytes> read_bytes(const Record& r, std::string_view key);

// Builds a binary JSON value from bytes.
Record make_binary(Bytes bytes);

}  // namespace vellora
