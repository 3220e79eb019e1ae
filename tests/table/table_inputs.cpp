/*
 * Builds table files in memory, many of them extreme, and runs the table loader on a file in a
 * child process with limits on address space and CPU time. Zip archives are written field by
 * field, from parts that are checksummed and packed one piece at a time, so a sheet of 500 MB need
 * not exist unpacked as a whole. The extreme files are listed as titles with builder functions,
 * which produce the bytes only when called. The child sends its outcome back through a pipe as
 * length-prefixed strings, which the parent decodes after it has collected the child's exit status
 * and resource usage.
 */
#include "table/table_inputs.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/error.h"
#include "table/table.h"

namespace vellora::test {

namespace {

// Zip fields are little-endian, so the low byte goes first: 0x5A21 becomes 21 5A. Bits above the
// low 16 are dropped.
void put16(std::string& out, unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first as well, so 0x04034B50 comes out as 50 4B 03 04, the "PK" signature of a local
// header.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// What a zip header needs to know about a part: data holds the bytes as they go into the archive,
// while crc and size describe the unpacked bytes.
struct Packed {
    std::string data;
    std::uint32_t crc = 0, size = 0;
};

// The part's bytes, deflated (raw, as zip wants them) or stored, piece by piece.
Packed pack(const ZipPart& part) {
    Packed p;
    // With a null buffer crc32 returns its start value, from which the calls below continue piece
    // by piece.
    p.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    z_stream z{};
    // Negative window bits leave out zlib's own header and trailer. A stored part never
    // initialises z, so deflateEnd below hangs on the same condition.
    if (!part.store && deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string piece = part.text;
    // A part without a generator consists of its text alone, so the first piece is already the
    // last.
    bool last = !part.more;
    char buf[1 << 16];
    for (;;) {
        p.crc = static_cast<std::uint32_t>(
            crc32(p.crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
        p.size += static_cast<std::uint32_t>(piece.size());
        if (part.store) {
            p.data += piece;
        } else {
            z.next_in = reinterpret_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(piece.size());
            int rc = Z_OK;
            // A full output buffer means deflate may hold back more, so it is called again until
            // room is left over. Only then is the whole piece consumed and next_in free to move
            // on. The last piece also has to reach Z_STREAM_END, or the stream would lack its end.
            do {
                z.next_out = reinterpret_cast<Bytef*>(buf);
                z.avail_out = sizeof buf;
                rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                p.data.append(buf, sizeof buf - z.avail_out);
            } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
        }
        if (last) break;
        // The generator appends, so the old piece must go first or it would be packed twice. A
        // return of false comes together with the final piece, which still has to pass through the
        // loop once.
        piece.clear();
        last = !part.more(piece);
    }
    if (!part.store) deflateEnd(&z);
    return p;
}

// There is no digit for zero in column names, so 1 is taken off before each division. Column 999
// starts as c = 1000 and gives L, then 38 gives L, then 1 gives A: "ALL".
std::string column_letters(std::size_t column) {  // 0 -> "A"
    std::string s;
    for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
    return s;
}

// The text is inserted as it is, so it must not contain characters that XML reserves, such as < or
// &.
std::string inline_cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// A first row of names N1, N2, ... in `columns` columns.
std::string xlsx_name_row(std::size_t columns) {
    std::string row = "<row r=\"1\">";
    for (std::size_t c = 0; c < columns; ++c) row += inline_cell(column_letters(c) + "1", "N" + std::to_string(c + 1));
    return row + "</row>";
}

std::string repeat_text(const std::string& unit, std::size_t count) {
    std::string s;
    s.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) s += unit;
    return s;
}

// Produces `count` copies of `unit` in pieces of about a megabyte.
std::function<bool(std::string&)> repeat(std::string unit, std::size_t count, std::string tail) {
    // The lambda is not mutable, so the counter sits behind a pointer, and copies of the function
    // share it. A generator is therefore used up after one run: a second one would yield just the
    // tail.
    auto left = std::make_shared<std::size_t>(count);
    return [unit, left, tail](std::string& piece) {
        // The + 1 guarantees progress even for a unit longer than a megabyte. A unit of 4 bytes
        // gives 262,145 copies per piece. The unit must not be empty, as its size is the divisor.
        for (std::size_t i = 0; i < (1u << 20) / unit.size() + 1 && *left > 0; ++i, --*left) piece += unit;
        if (*left == 0) {
            piece += tail;
            return false;
        }
        return true;
    };
}

}  // namespace

// Each head leaves its innermost element open for the rows, and the matching tail closes
// everything again in reverse order.
const char* const kOdsHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet><table:table table:name="Tabelle1">)";
const char* const kOdsTail = "</table:table></office:spreadsheet></office:body></office:document-content>";
const char* const kXlsxSheetHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
const char* const kXlsxSheetTail = "</sheetData></worksheet>";

// One pass writes each part's local header, name and data to `out` and collects its directory
// entry in `central`, which follows after the last part. Sizes and offsets are 32-bit fields
// without the zip64 extension, so parts and archive must stay below 4 GB.
std::string zip_bytes(const std::vector<ZipPart>& parts) {
    std::string out, central;
    for (const ZipPart& part : parts) {
        const Packed p = pack(part);
        // Taken before the local header is appended, because the directory entry must point to
        // that header's signature.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        // Encryption is only claimed by flag bit 0; the data stays as pack() returned it. Method 8
        // is deflate, 0 is stored.
        const unsigned flags = part.encrypted ? 1 : 0, method = part.store ? 0 : 8;
        // Local header and directory entry share this run of fields in the same order, so writing
        // both from here keeps them in agreement.
        const auto common = [&](std::string& s) {
            put16(s, 20);  // version needed
            put16(s, flags);
            put16(s, method);
            put16(s, 0);       // time
            put16(s, 0x5A21);  // date 2025-01-01
            put32(s, p.crc);
            put32(s, static_cast<std::uint32_t>(p.data.size()));
            put32(s, p.size);
            put16(s, static_cast<unsigned>(part.name.size()));
            put16(s, 0);  // extra
        };
        put32(out, 0x04034B50);
        common(out);
        out += part.name;
        out += p.data;
        put32(central, 0x02014B50);
        put16(central, 20);  // made by
        common(central);
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central += part.name;
    }
    // Must be read before `central` is appended, since the end record gives the position where the
    // directory starts.
    const std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054B50);
    // Two disk numbers, then the entry count for this disk and for the whole archive, which are
    // equal as there is one disk. The closing zero is the length of an empty archive comment.
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(parts.size()));
    put16(out, static_cast<unsigned>(parts.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

// The arguments go into the XML unescaped, so callers pass finished markup. Shared strings and
// styles parts are present even when their arguments are empty, because the relationships name
// them.
std::vector<ZipPart> xlsx_parts(const std::string& sheet_rows, const std::string& shared, const std::string& styles,
                                const std::string& workbook_head) {
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    // The order matters: hostile_tables() replaces the sheet through parts[2].
    return {
        {"xl/workbook.xml",
         head +
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
             workbook_head + R"(<sheets><sheet name="Tabelle1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         head +
             R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)"},
        {"xl/worksheets/sheet1.xml", kXlsxSheetHead + sheet_rows + kXlsxSheetTail},
        {"xl/sharedStrings.xml",
         head + R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + shared + "</sst>"},
        {"xl/styles.xml", head + R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                              styles + "</styleSheet>"},
    };
}

// OpenDocument wants the mimetype entry first and uncompressed, so that the file type can be read
// at a fixed offset.
std::vector<ZipPart> ods_parts(const std::string& rows) {
    return {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", {}, true},
            {"content.xml", kOdsHead + rows + kOdsTail}};
}

std::vector<HostileTable> hostile_tables() {
    std::vector<HostileTable> out;
    // A single row element stands for 100,000 × 1000 = 100 million filled cells.
    out.push_back(
        {"ODS, 1000 × wiederholte Spalten, 100 000 × wiederholte Zeilen", "ods", [] {
             return zip_bytes(ods_parts(
                 R"(<table:table-row table:number-rows-repeated="100000"><table:table-cell table:number-columns-repeated="1000" office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row>)"));
         }});
    // The value sits in the last of 1000 columns, so dropping trailing empty cells saves nothing.
    // The first row fills all 1000 columns.
    out.push_back(
        {"ODS, 999 leere Zellen + 1 je Zeile, 99 999 Zeilen", "ods", [] {
             std::string rows = "<table:table-row>";
             for (int c = 1; c <= 1000; ++c)
                 rows += "<table:table-cell office:value-type=\"string\"><text:p>S" + std::to_string(c) +
                         "</text:p></table:table-cell>";
             rows +=
                 R"(</table:table-row><table:table-row table:number-rows-repeated="99999"><table:table-cell table:number-columns-repeated="999"/><table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row>)";
             return zip_bytes(ods_parts(rows));
         }});
    // ALL is the 1000th column, so each row writes one cell but implies 999 empty ones before it.
    out.push_back({"XLSX, eine Zelle in Spalte ALL je Zeile", "xlsx", [] {
                       std::vector<ZipPart> parts = xlsx_parts("");
                       std::string rows = xlsx_name_row(1000);
                       for (int r = 2; r <= 100001; ++r) {
                           const std::string n = std::to_string(r);
                           rows += "<row r=\"" + n + "\"><c r=\"ALL" + n + "\"><v>1</v></c></row>";
                       }
                       parts[2].text = kXlsxSheetHead + rows + kXlsxSheetTail;
                       return zip_bytes(parts);
                   }});
    // All cells point to shared string 0. A copy per cell would take 500,000 × 1 MB, about 500 GB.
    // Rows and cells carry no reference, so their position follows from their order.
    out.push_back({"XLSX, ein Text von 1 MB in 500 000 Zellen", "xlsx", [] {
                       std::string rows = xlsx_name_row(5);
                       for (int r = 2; r <= 100001; ++r) {
                           rows += "<row>";
                           for (int c = 0; c < 5; ++c) rows += "<c t=\"s\"><v>0</v></c>";
                           rows += "</row>";
                       }
                       return zip_bytes(xlsx_parts(rows, "<si><t>" + std::string(1 << 20, 'x') + "</t></si>"));
                   }});
    out.push_back({"XLSX, eine Entität von 4000 Zeichen, 100 000-mal verwendet", "xlsx", [] {
                       std::vector<ZipPart> parts = xlsx_parts("");
                       std::string sheet = kXlsxSheetHead;
                       // A DOCTYPE has to stand after the XML declaration and before the root
                       // element. Expanded everywhere, the entity comes to 4000 × 100,000 = 400 MB
                       // of text.
                       sheet.insert(sheet.find("<worksheet"),
                                    "<!DOCTYPE worksheet [<!ENTITY e \"" + std::string(4000, 'x') + "\">]>");
                       sheet += xlsx_name_row(1);
                       for (int r = 0; r < 100000; ++r)
                           sheet += "<row><c t=\"inlineStr\"><is><t>&e;</t></is></c></row>";
                       parts[2].text = sheet + kXlsxSheetTail;
                       return zip_bytes(parts);
                   }});
    out.push_back({"XLSX, ein Blatt von 500 MB in einer Zeile", "xlsx", [] {
                       std::vector<ZipPart> parts = xlsx_parts("");
                       parts[2].text = kXlsxSheetHead + xlsx_name_row(1) + "<row r=\"2\">" + inline_cell("A2", "x");
                       // 125 million cells of 4 bytes make the 500 MB. The text above leaves row 2
                       // open, so the tail has to close the row before the sheet.
                       parts[2].more = repeat("<c/>", 125'000'000, "</row>" + std::string(kXlsxSheetTail));
                       return zip_bytes(parts);
                   }});
    out.push_back({"XLSX, ein Blatt von 500 MB in 12 500 Zeilen", "xlsx", [] {
                       std::vector<ZipPart> parts = xlsx_parts("");
                       // Rows of empty cells, as a formatted but empty range is written: all work, no data.
                       parts[2].text =
                           kXlsxSheetHead + xlsx_name_row(1) + "<row r=\"2\">" + inline_cell("A2", "x") + "</row>";
                       // 12,500 rows × 10,000 cells × 4 bytes again make 500 MB. Here row 2 is
                       // already closed and each unit is a whole row, so the tail only ends the
                       // sheet.
                       parts[2].more = repeat("<row>" + repeat_text("<c/>", 10'000) + "</row>", 12'500,
                                              std::string(kXlsxSheetTail));
                       return zip_bytes(parts);
                   }});
    out.push_back({"CSV mit 999 leeren Feldern je Zeile, 60 MB", "csv", [] {
                       std::string text = "Name\n";
                       // 999 separators make 1000 fields, the first being "x". With the newline a
                       // line has 1001 bytes, so 60,000 of them give about 60 MB under a header
                       // with one name.
                       const std::string line = "x" + std::string(999, ';') + "\n";
                       text.reserve(60'000 * line.size() + 8);
                       for (int i = 0; i < 60'000; ++i) text += line;
                       return text;
                   }});
    out.push_back({"ODS, ein Text in 40 000 geschachtelten Elementen", "ods", [] {
                       std::string cell = "<table:table-cell office:value-type=\"string\"><text:p>";
                       // The text lies below 40,000 open elements, so code that recurses per
                       // element would need as many stack frames.
                       for (int i = 0; i < 40000; ++i) cell += "<text:span>";
                       cell += "tief";
                       for (int i = 0; i < 40000; ++i) cell += "</text:span>";
                       cell += "</text:p></table:table-cell>";
                       return zip_bytes(ods_parts(
                           "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Name</text:p>"
                           "</table:table-cell></table:table-row><table:table-row>" +
                           cell + "</table:table-row>"));
                   }});
    // In a number format "_" followed by a character is mere padding, so the code grows to 1 MB
    // while still meaning 0.00. Style s="1" picks the second xf, which refers to format 164.
    // Reading the code anew per cell would mean 10,000 × 1 MB.
    out.push_back({"XLSX, ein Zahlenformat von 1 MB in 10 000 Zellen", "xlsx", [] {
                       std::string code = "0.00";
                       while (code.size() < (1u << 20)) code += "_ ";
                       std::string rows = xlsx_name_row(1);
                       for (int r = 0; r < 10000; ++r) rows += "<row><c s=\"1\"><v>1.5</v></c></row>";
                       return zip_bytes(xlsx_parts(rows, "",
                                                   "<numFmts><numFmt numFmtId=\"164\" formatCode=\"" + code +
                                                       "\"/></numFmts><cellXfs><xf numFmtId=\"0\"/><xf "
                                                       "numFmtId=\"164\"/></cellXfs>"));
                   }});
    return out;
}

namespace {

// A write may accept only part of the data, hence the loop. On failure it gives up silently; if
// nothing got through, the parent reports a child that ended without a result.
void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The length comes first, so the text itself may contain newlines: "ERR" becomes "3", a newline,
// "ERR".
std::string framed(const std::string& s) { return std::to_string(s.size()) + "\n" + s; }

// Reads one framed string from `data` at `pos`.
std::string unframe(const std::string& data, std::size_t& pos) {
    // Moves `pos` just past the string, ready for the next call: a frame holding "OK" at position
    // 0 takes 4 bytes and leaves pos at 4. Empty data has no newline and throws, which is how a
    // missing result shows up.
    const std::size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) throw std::runtime_error("cut");
    const std::size_t n = std::stoul(data.substr(pos, nl - pos));
    std::string s = data.substr(nl + 1, n);
    pos = nl + 1 + n;
    return s;
}

}  // namespace

ChildLoad load_in_child(const std::string& path, std::uint64_t memory_bytes, int cpu_seconds) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Set after the fork, so they bind the child alone. Soft and hard limits are equal, which
        // leaves the loader no margin to raise them.
        const rlimit mem{memory_bytes, memory_bytes};
        ::setrlimit(RLIMIT_AS, &mem);
        const rlimit cpu{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds)};
        ::setrlimit(RLIMIT_CPU, &cpu);
        std::string msg;
        try {
            const Table t = load_table(path);
            // The parent unframes in exactly this order: tag, row count, column count, then the
            // cells of the first row until the data ends. Failures send a tag and one message.
            msg = framed("OK") + framed(std::to_string(t.row_count())) + framed(std::to_string(t.columns.size()));
            for (const std::string& cell : t.rows.front()) msg += framed(cell);
        } catch (const Error& e) {
            msg = framed("ERR") + framed(e.what());
        } catch (const std::exception& e) {
            msg = framed("EXC") + framed(e.what());
        }
        // Nothing is sent before loading has ended, so a child killed during the load leaves the
        // pipe empty. _exit then skips the exit handlers and stdio buffers copied from the parent,
        // which would otherwise run or be flushed a second time.
        write_all(fds[1], msg);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string data;
    char buf[4096];
    // End of file arrives only when no write end is open, which is why the parent has closed its
    // own. Reading to the end before waiting matters too: a child with more output than the pipe
    // holds would block, and the wait would never return.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // A signal handled in the parent can interrupt the read, which is no end of data.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // wait4 fills this for the one child, so earlier children do not add to the figures.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildLoad out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.peak_kb = usage.ru_maxrss;
    // User plus system time; 2 s and 500,000 µs give 2.5.
    out.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Checked before decoding, because a killed child has usually left no frames to read.
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // With equal soft and hard CPU limits the kernel may send SIGKILL instead of SIGXCPU, so
        // both are reported as time exceeded.
        out.how_it_ended =
            sig == SIGXCPU || sig == SIGKILL ? "CPU-Zeit überschritten" : "Signal " + std::to_string(sig);
        return out;
    }
    try {
        std::size_t pos = 0;
        const std::string kind = unframe(data, pos);
        // Finished means that the child reported something, including an error from the loader. It
        // is taken back below if the rest cannot be decoded.
        out.finished = true;
        if (kind == "OK") {
            out.loaded = true;
            out.rows = std::stoul(unframe(data, pos));
            out.columns = std::stoul(unframe(data, pos));
            while (pos < data.size()) out.first_row.push_back(unframe(data, pos));
        } else {
            // The prefix sets apart exceptions that are not the loader's own error type, such as a
            // std::bad_alloc that reaches the child's handler.
            out.error = (kind == "EXC" ? "keine vellora::Error: " : "") + unframe(data, pos);
        }
    } catch (const std::exception&) {
        out.finished = false;
        out.how_it_ended = "ohne Ergebnis beendet";
    }
    return out;
}

}  // namespace vellora::test
