#pragma once
// Reading a table file whole, with its bounds: the operating system's side of the table reader,
// one small file per operating system.
#include <string>

namespace vellora::detail {

// The bytes of the regular file at `path`, at most MAX_TABLE_FILE_BYTES. A FIFO, device or folder
// given by mistake is refused at once, never waited on. Throws Error with the German reason.
std::string read_table_file(const std::string& path);

}  // namespace vellora::detail
