// Placeholder until the layout file lands.
#include "common/error.h"
#include "document/layout_file.h"
namespace vellora {
// The functions from here to the end of the namespace have a throw as their only statement. Their
// parameters are unnamed because nothing reads them, no file is opened or written, and no value
// comes back, so a caller of any of them has to be ready for Error.
std::string base64_encode(const Bytes&) { throw Error("nicht implementiert"); }
Bytes base64_decode(std::string_view) { throw Error("nicht implementiert"); }
Record serialize_object(const Record&) { throw Error("nicht implementiert"); }
Record deserialize_object(const Record&) { throw Error("nicht implementiert"); }
std::string layout_to_text(const Document&) { throw Error("nicht implementiert"); }
Document layout_from_text(std::string_view) { throw Error("nicht implementiert"); }
void write_file_atomically(const std::string&, std::string_view) { throw Error("nicht implementiert"); }
std::string read_file(const std::string&) { throw Error("nicht implementiert"); }
void save_layout_file(const Document&, const std::string&) { throw Error("nicht implementiert"); }
Document load_layout_file(const std::string&) { throw Error("nicht implementiert"); }
void export_png_file(const Document&, const std::string&) { throw Error("nicht implementiert"); }
}  // namespace vellora
