// Placeholder until the record readers land.
#include "common/error.h"
#include "document/record.h"
namespace vellora {
std::int64_t read_int(const Record&, std::string_view, std::int64_t f) { return f; }
double read_float(const Record&, std::string_view, double f) { return f; }
bool read_flag(const Record&, std::string_view, bool f) { return f; }
std::string read_text(const Record&, std::string_view, std::string_view f) { return std::string(f); }
bool has_key(const Record&, std::string_view) { return false; }
std::optional<Bytes> read_bytes(const Record&, std::string_view) { return std::nullopt; }
Record make_binary(Bytes b) { return Record::binary(std::move(b)); }
}  // namespace vellora
