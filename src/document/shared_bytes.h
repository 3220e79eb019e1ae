#pragma once
// A picture's bytes as records hold them: one immutable buffer, shared by every copy of the
// record. Copying a record, a document, an undo step or the filled copy of a series row copies a
// pointer, never the picture; and since nobody changes a buffer in place, the same buffer is
// the same picture for as long as anyone holds it.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "common/hash.h"

namespace vellora {

using Bytes = std::vector<std::uint8_t>;

class SharedBytes {
public:
    using value_type = std::uint8_t;
    using size_type = std::size_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;  // read only, always

    SharedBytes() = default;
    // Takes the bytes over (implicit, so `Record::binary_t(bytes)` keeps its meaning).
    SharedBytes(Bytes bytes) : buffer_(std::make_shared<const Buffer>(std::move(bytes))) {}

    const std::uint8_t* data() const noexcept { return buffer_ ? buffer_->bytes.data() : nullptr; }
    std::size_t size() const noexcept { return buffer_ ? buffer_->bytes.size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    std::uint8_t back() const { return end()[-1]; }
    std::span<const std::uint8_t> span() const noexcept { return {data(), size()}; }

    // Whether both hold the one buffer (not merely equal bytes).
    bool same_buffer(const SharedBytes& other) const noexcept { return buffer_ == other.buffer_; }
    // Stands for the buffer while it is held (null for none); for counting distinct buffers.
    const void* identity() const noexcept { return buffer_.get(); }
    // Tells whether the buffer still lives, without keeping it alive.
    std::weak_ptr<const void> watch() const noexcept { return buffer_; }

    // The hash of the bytes (hash_bytes), worked out once per buffer: a cache keyed by a
    // picture need not read its megabytes on every refresh.
    std::uint64_t content_hash() const {
        if (!buffer_) return hash_bytes(nullptr, 0, HASH_SEED);
        std::uint64_t h = buffer_->hash.load(std::memory_order_relaxed);
        if (h == 0) {
            // Threads that race here compute the same value.
            h = hash_bytes(buffer_->bytes.data(), buffer_->bytes.size(), HASH_SEED) | 1;
            buffer_->hash.store(h, std::memory_order_relaxed);
        }
        return h;
    }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        if (a.same_buffer(b)) return true;
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
    }

private:
    static constexpr std::uint64_t HASH_SEED = 0x8ebc6af09c88c6e3ull;
    struct Buffer {
        explicit Buffer(Bytes b) : bytes(std::move(b)) {}
        const Bytes bytes;
        mutable std::atomic<std::uint64_t> hash{0};  // 0: not worked out yet
    };
    std::shared_ptr<const Buffer> buffer_;
};

}  // namespace vellora
