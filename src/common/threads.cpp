/*
 * Hands out indexes through one shared atomic counter: each thread takes the next free one until
 * `count` is reached, so no index runs twice and slow items do not hold up the others.
 */
#include "common/threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace vellora {

void on_threads(std::size_t count, unsigned max_threads, const std::function<void(std::size_t)>& each) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next++; k < count; k = next++) each(k);
    };
    // hardware_concurrency may return 0 for unknown; the clamp turns that into 1.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, std::max(1u, max_threads));
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread works too: a count of 3 starts at most two helpers.
    for (unsigned t = 1; t < threads && t < count; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : helpers) t.join();
}

}  // namespace vellora
