#pragma once
// Pieces several benchmarks share: the price tag example at a given number of rows, and a
// PC/SC transport without readers.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "table/table.h"
#include "tag/pcsc_client.h"

namespace vellora::bench {

// The rows of the price tag example, repeated to `rows` rows, each with its own article text as
// in a real list.
inline Table price_tag_rows(std::size_t rows) {
    const Table example = load_table(VELLORA_SOURCE_DIR "/examples/preisschild.csv");
    std::vector<std::vector<std::string>> cells{example.columns};
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<std::string> row = example.rows[i % example.rows.size()];
        row[0] += " " + std::to_string(i);
        cells.push_back(std::move(row));
    }
    return make_table(std::move(cells));
}

// No readers and no service: a benchmark of the window must not depend on pcscd.
class NoReaders final : public PcscTransport {
public:
    PcscCode list_readers(std::vector<std::string>& names) override {
        names.clear();
        return PCSC_OK;
    }
    PcscCode connect(const std::string&, Handle&) override { return 0x8010000C; }
    PcscCode atr(Handle, Bytes&) override { return 0x8010000C; }
    PcscCode transmit(Handle, const Bytes&, Bytes&) override { return 0x8010000C; }
    PcscCode disconnect(Handle) override { return PCSC_OK; }
};

}  // namespace vellora::bench
