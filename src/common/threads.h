#pragma once
// Work shared out over a few threads.
#include <cstddef>
#include <functional>

namespace vellora {

// Runs each(0) ... each(count - 1) on up to `max_threads` threads (at most as many as the
// machine has cores), this one among them; returns when all are done. `each` catches what it
// throws itself. Where no more threads can be had, the ones there are do the work.
void on_threads(std::size_t count, unsigned max_threads, const std::function<void(std::size_t)>& each);

}  // namespace vellora
