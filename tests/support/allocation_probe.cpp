#include "support/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> probes{0};
std::atomic<std::size_t> largest_bytes{0}, total_bytes{0}, allocations{0}, large_allocations{0};
std::atomic<std::size_t> large_from{static_cast<std::size_t>(-1)};

void note(std::size_t n) {
    if (probes.load(std::memory_order_relaxed) == 0) return;
    total_bytes.fetch_add(n, std::memory_order_relaxed);
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (n >= large_from.load(std::memory_order_relaxed)) large_allocations.fetch_add(1, std::memory_order_relaxed);
    std::size_t seen = largest_bytes.load(std::memory_order_relaxed);
    while (n > seen && !largest_bytes.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
}

void* allocate(std::size_t n) {
    note(n);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t n, std::align_val_t a) {
    note(n);
    const std::size_t align = static_cast<std::size_t>(a);
    const std::size_t rounded = n ? (n + align - 1) / align * align : align;  // as aligned_alloc wants
    if (void* p = std::aligned_alloc(align, rounded)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    note(n);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    note(n);
    return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace vellora::test {

AllocationProbe::AllocationProbe(std::size_t large) {
    largest_bytes = 0;
    total_bytes = 0;
    allocations = 0;
    large_allocations = 0;
    large_from = large;
    ++probes;
}

AllocationProbe::~AllocationProbe() { --probes; }

std::size_t AllocationProbe::largest() const { return largest_bytes.load(); }
std::size_t AllocationProbe::total() const { return total_bytes.load(); }
std::size_t AllocationProbe::count() const { return allocations.load(); }
std::size_t AllocationProbe::large_count() const { return large_allocations.load(); }

}  // namespace vellora::test
