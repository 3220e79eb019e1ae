#pragma once
// The operating system's side of the codecs: opening a picture file safely, and silencing the
// process's stderr while a decoder library prints to it. One small file per operating system.
#include <QFile>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vellora::detail {

// Opens `path` for reading if it is a regular file of at most `max_bytes`. A FIFO would block the
// reader forever and a device never ends, so the open itself never waits, and the type is checked
// on the open file (a file swapped in between cannot slip through). Throws Error with the
// German reason.
std::unique_ptr<QFile> open_picture_file(const std::string& path, std::int64_t max_bytes);

// Points the process's stderr at the null device; returns the handle restore_stderr needs (-1
// when stderr was left as it was).
int silence_stderr();
void restore_stderr(int saved);
// Writes all of `text` to the open file handle `fd`.
void write_to_fd(int fd, std::string_view text);

}  // namespace vellora::detail
