#pragma once
// Table files made in memory for the tests, the benchmark and the fuzz target: a small zip writer
// (stored or deflated parts, a part may be produced piece by piece so that hundreds of megabytes
// never sit in memory), XLSX and ODS skeletons, the hostile inputs of the fault reports, and a
// child process with a memory and CPU limit in which a table is loaded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vellora::test {

struct ZipPart {
    std::string name;
    std::string text;
    // When set, called after `text` until it returns false; each call appends the next piece.
    std::function<bool(std::string& piece)> more = {};
    bool store = false;      // stored instead of deflated (the ODS mimetype)
    bool encrypted = false;  // marks the part as encrypted, as a password-protected zip does
};
std::string zip_bytes(const std::vector<ZipPart>& parts);

// An XLSX of one sheet: the rows of <sheetData>, the items of <sst>, the content of <styleSheet>,
// and what stands in <workbook> before <sheets> (for example <workbookPr date1904="1"/>).
std::vector<ZipPart> xlsx_parts(const std::string& sheet_rows, const std::string& shared = "",
                                const std::string& styles = "", const std::string& workbook_head = "");
// An ODS whose first table holds `rows` (table:table-row elements).
std::vector<ZipPart> ods_parts(const std::string& rows);
// The head and tail of such an ODS content.xml, for parts produced piece by piece.
extern const char* const kOdsHead;
extern const char* const kOdsTail;
extern const char* const kXlsxSheetHead;
extern const char* const kXlsxSheetTail;

// One input of the fault reports: a name, the file's bytes and its file name extension.
struct HostileTable {
    std::string name;
    std::string extension;
    std::function<std::string()> bytes;
};
// The inputs of the memory table of the fault report, the deep nesting, the huge number format.
std::vector<HostileTable> hostile_tables();

// The outcome of loading a table file in a child process.
struct ChildLoad {
    bool finished = false;  // ended by itself (not killed by a limit or a signal)
    bool loaded = false;
    std::string error;                   // the German message when refused
    std::size_t rows = 0, columns = 0;   // when loaded
    std::vector<std::string> first_row;  // when loaded: the cells of the first data row
    long peak_kb = 0;                    // the child's peak resident memory
    double seconds = 0;                  // wall time of the child
    double cpu_seconds = 0;              // its CPU time (user and system)
    std::string how_it_ended;            // "signal 11", "CPU-Zeit", ... when not finished
};
// Loads `path` with load_table in a child process limited to `memory_bytes` of address space and
// `cpu_seconds` of CPU time.
ChildLoad load_in_child(const std::string& path, std::uint64_t memory_bytes, int cpu_seconds);

}  // namespace vellora::test
