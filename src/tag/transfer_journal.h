#pragma once
// The tag memory as a transfer sees it: a record begun before the first frame and finished after
// the last (vellora-cli and the window put the store behind it). A series gives each reader
// thread its own; the single send opens one on the thread that sends.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tag/bitmap.h"

namespace vellora {

// Failures throw vellora::Error with a German text.
class TransferJournal {
public:
    virtual ~TransferJournal() = default;
    // Before the first frame: row `row` is about to go to the tag `uid` on `reader`; the record's id.
    virtual std::int64_t begin(const std::string& uid, const std::string& reader, std::size_t row,
                               const Bytes& bitmap) = 0;
    // After the last frame (done) or after a failed transfer.
    virtual void finish(std::int64_t id, bool done, const std::string& error) = 0;
};
using JournalFactory = std::function<std::unique_ptr<TransferJournal>()>;

}  // namespace vellora
