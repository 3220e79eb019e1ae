#pragma once
// The undo history: a chain of document snapshots, one step between two neighbours. A snapshot
// holds each record as a shared, immutable copy: a record that a step did not change is the same
// copy in both snapshots, and since records hold their pictures in shared buffers, a picture is
// held once by every snapshot that has it. A step therefore costs the records it changed, one
// pointer per record, and the order when it changed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/document.h"

namespace vellora {

class History {
public:
    // Bounds: at most this many steps, and at most this many picture bytes held only by the
    // history (not by the current layout); the oldest steps go first.
    static constexpr std::size_t MAX_STEPS = 200;
    static constexpr std::size_t MAX_PICTURE_BYTES = 256u << 20;

    explicit History(std::size_t max_steps = MAX_STEPS, std::size_t max_picture_bytes = MAX_PICTURE_BYTES);
    ~History();

    // The document as it stands is the start of the history: no steps.
    void reset(const Document& doc);

    // Compares the document (records and order) with the current state. A difference becomes a
    // step; with a merge key equal to the open step's, that step takes the difference instead,
    // and a merged step that ends where it began is dropped. The redo steps are discarded.
    // `selection_before` is the selection an undo of this step gives back. Returns whether the
    // history changed.
    bool checkpoint(const Document& doc, const std::optional<std::string>& selection_before,
                    std::string_view merge_key = {});
    // The next checkpoint starts a step of its own.
    void close_merge() { merge_open_ = false; }

    bool can_undo() const { return current_ > 0; }
    bool can_redo() const { return current_ + 1 < states_.size(); }
    // Puts the document back into the previous or next state and gives the step's selection.
    // The document must equal the current state (checkpoint first). Nothing happens (none)
    // without a step.
    std::optional<std::optional<std::string>> undo(Document& doc);
    std::optional<std::optional<std::string>> redo(Document& doc);

    // An identity of the current state: equal serials mean equal documents.
    std::uint64_t serial() const;
    std::size_t undo_steps() const { return current_; }
    std::size_t redo_steps() const { return states_.size() - current_ - 1; }
    // Picture bytes that only the history keeps alive.
    std::size_t picture_bytes_held() const;

    struct State {
        std::vector<std::shared_ptr<const Record>> objects;
        std::shared_ptr<const std::vector<std::string>> order;
        std::optional<std::string> selection;
        std::uint64_t serial = 0;
    };

private:
    void restore(Document& doc, std::size_t target);
    void bound();

    std::vector<State> states_;
    std::vector<std::string> merge_keys_;                        // per step
    std::vector<std::optional<std::string>> selections_before_;  // per step
    std::size_t current_ = 0;
    bool merge_open_ = false;
    std::uint64_t next_serial_ = 1;
    std::size_t max_steps_;
    std::size_t max_picture_bytes_;
};

}  // namespace vellora
