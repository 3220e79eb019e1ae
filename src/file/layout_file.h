#pragma once
// The layout file (JSON with embedded pictures) and the PNG export.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "document/document.h"
#include "document/record.h"
#include "render/context.h"

namespace vellora {

// RFC 4648, standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
// Characters outside the alphabet (line breaks, ...) are discarded first; wrong padding and
// non-ASCII characters fail with vellora::Error.
Bytes base64_decode(std::string_view text);

// Record <-> its form in the file. Serializing an image with a path reads the file.
Record serialize_object(const Record& rec);
Record deserialize_object(const Record& stored);

// The whole file text: 2-space indent, UTF-8 as itself, platform line breaks, no final newline.
std::string layout_to_text(const Document& doc);
// Parses and checks a whole file text; the result replaces a document only when this returns.
Document layout_from_text(std::string_view text);
// The same, its pictures decoded through `context` and kept there for its next composition.
Document layout_from_text(std::string_view text, RenderContext& context);

// Writes through a temporary file in the target folder, renamed over the target only after a
// complete write; on failure the target is untouched and no temporary file stays behind.
// `each_file` makes the file durable before returning (fsync of the file and its folder);
// `caller_syncs` is for many files into one folder, as a series writes them: it leaves the flush
// to one sync_file_system() after the files (a thousand fsyncs took most of a series' time) and
// the removal of leftovers of killed saves to one remove_save_leftovers() before them (each
// removal reads the whole folder, so a series got slower with every file in its folder).
enum class Durability { each_file, caller_syncs };
void write_file_atomically(const std::string& path, std::string_view content,
                           Durability durability = Durability::each_file);
// Removes what killed saves left in the folder; a save with `each_file` does it itself.
void remove_save_leftovers(const std::string& folder);
// Throws the error a write of `path` would give now (its folder missing or not writable, a folder
// of that name) without writing anything: a long run checks its result file before it starts.
void check_writable(const std::string& path);
// Flushes everything written to the file system that holds `folder` (one syncfs); throws
// vellora::Error when the system reports a failed write.
void sync_file_system(const std::string& folder);

// No real layout comes near this: a twelve-megapixel photo of about 10 MB takes 13 MB as Base64,
// so nine of them fit, on a display of 296 x 128. Loading a file this large stays well under a
// gigabyte (the text and the pictures' bytes, then the decoded pictures and a few full-colour
// ones in work). A bigger file (or /dev/zero behind a link) is refused before it is read, with
// the file and the bound in the message.
inline constexpr std::uint64_t MAX_LAYOUT_FILE_BYTES = 128ULL << 20;
// The whole content of a regular file (FIFOs, devices and sockets are refused without waiting),
// at most max_bytes.
std::string read_file(const std::string& path, std::uint64_t max_bytes = MAX_LAYOUT_FILE_BYTES);

void save_layout_file(const Document& doc, const std::string& path);
Document load_layout_file(const std::string& path);
// The same for the context that draws the layout next: the pictures that loading checks are
// decoded once, for both.
Document load_layout_file(const std::string& path, RenderContext& context);
// Composes and writes the 296 x 128 RGB picture as PNG.
void export_png_file(const Document& doc, const std::string& path);
// The same through the context of the document's owner, with what it keeps.
void export_png_file(const Document& doc, const std::string& path, RenderContext& context);

}  // namespace vellora
