#pragma once
// Counts what the program allocates through operator new while a probe is alive, so a test can
// assert the work done ("the size check came before the layer was allocated") instead of timing
// it. The test binaries replace the global operator new for this; memory from malloc (Qt's
// images, FreeType) is not seen.
#include <cstddef>

namespace vellora::test {

class AllocationProbe {
public:
    // large: the size from which an allocation counts as large (see large_count).
    explicit AllocationProbe(std::size_t large = static_cast<std::size_t>(-1));
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    std::size_t largest() const;      // the largest single allocation, in bytes
    std::size_t total() const;        // all bytes allocated
    std::size_t count() const;        // number of allocations
    std::size_t large_count() const;  // number of allocations of at least `large` bytes
};

}  // namespace vellora::test
