#pragma once
// Out of memory on demand: while an AllocationCap is alive, every allocation through operator new
// on its thread larger than its bound throws std::bad_alloc, as a full memory would. The window suite replaces
// operator new for this (allocation_cap.cpp); smaller allocations go on as ever.
#include <cstddef>

namespace vellora::test {

class AllocationCap {
public:
    explicit AllocationCap(std::size_t max_bytes);
    ~AllocationCap();
    AllocationCap(const AllocationCap&) = delete;
    AllocationCap& operator=(const AllocationCap&) = delete;
};

}  // namespace vellora::test
