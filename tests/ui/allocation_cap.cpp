#include "allocation_cap.h"

#include <cstdlib>
#include <new>

namespace vellora::test {
namespace {
// Per thread, so the window's own thread (or another test's) is never hit by chance.
thread_local std::size_t cap = 0;  // 0: no bound
}  // namespace

AllocationCap::AllocationCap(std::size_t max_bytes) { cap = max_bytes; }
AllocationCap::~AllocationCap() { cap = 0; }

}  // namespace vellora::test

// The replaced allocation functions; the array and nothrow forms of the library call these.
void* operator new(std::size_t n) {
    const std::size_t bound = vellora::test::cap;
    if (bound != 0 && n > bound) throw std::bad_alloc();
    if (n == 0) n = 1;
    for (;;) {
        if (void* p = std::malloc(n)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
