// Peak memory and time of loading each hostile table input of the fault reports, each in a child
// process with a memory cap (4 GB unless VELLORA_BENCH_MEMORY_MB says otherwise) and a CPU cap.
// Not a Google Benchmark: one load per input is the figure.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "table/table_inputs.h"

int main() {
    using namespace vellora::test;
    const char* mb = std::getenv("VELLORA_BENCH_MEMORY_MB");
    const std::uint64_t cap = (mb ? std::strtoull(mb, nullptr, 10) : 4096) << 20;
    const auto dir = std::filesystem::temp_directory_path() / "vellora-bench-tables";
    std::filesystem::create_directories(dir);
    for (const HostileTable& input : hostile_tables()) {
        const std::string bytes = input.bytes();
        const auto path = dir / ("eingabe." + input.extension);
        std::ofstream(path, std::ios::binary) << bytes;
        const ChildLoad r = load_in_child(path.string(), cap, 60);
        std::string outcome =
            r.loaded     ? "geladen: " + std::to_string(r.rows) + " Zeilen × " + std::to_string(r.columns) + " Spalten"
            : r.finished ? "abgelehnt: " + r.error.substr(0, 160)
                         : r.how_it_ended;
        std::printf("%-62s %9zu B  %7.1f MB  %7.2f s (CPU %6.2f s)  %s\n", input.name.c_str(), bytes.size(),
                    static_cast<double>(r.peak_kb) / 1024, r.seconds, r.cpu_seconds, outcome.c_str());
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
}
