/*
 * Reads a whole regular file into one string. Type and size are checked on the open descriptor,
 * not the path, so they hold for the very file that is read. Failures throw Error with the bare
 * reason; load_table puts the heading before it.
 */
#include "table/table_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/error.h"
#include "common/system_error.h"
#include "table/table.h"

namespace vellora::detail {

std::string read_table_file(const std::string& path) {
    // O_NONBLOCK so that a FIFO given by mistake is refused instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) throw Error("Die Datei " + in_quotes(path) + " gibt es nicht.");
        throw Error("Die Datei " + in_quotes(path) +
                    " kann nicht gelesen werden: " + system_error_reason(errno, false) + ".");
    }
    // Closes the descriptor on every way out, including the throws below and a failed allocation.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Error(in_quotes(path) + " ist keine Datei.");
    // Checked before the buffer is allocated; a file of exactly 64 MB still passes.
    if (static_cast<std::uint64_t>(st.st_size) > MAX_TABLE_FILE_BYTES)
        throw Error("Die Datei ist größer als " + std::to_string(MAX_TABLE_FILE_BYTES >> 20) + " MB.");
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // One read may deliver less than asked: of 10 bytes, 4 may come first, then the loop asks for
    // 6 at offset 4.
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw Error("Die Datei " + in_quotes(path) +
                        " kann nicht gelesen werden: " + system_error_reason(errno, false) + ".");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace vellora::detail
