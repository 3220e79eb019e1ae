#pragma once
// Runs the virtual tag behind pcscd's virtual reader for the end-to-end tests: makes sure pcscd
// runs, starts the tag and waits until pcscd reports the card, stops it and reads what it recorded.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "tag/bitmap.h"

namespace vellora::test {

inline constexpr const char* VIRTUAL_READER = "Virtual PCD 00 00";
// vpcd's second reader; its tag connects to the next port.
inline constexpr const char* SECOND_VIRTUAL_READER = "Virtual PCD 00 01";
inline constexpr int SECOND_VIRTUAL_PORT = 35964;
// The second vpcd device of scripts/pcscd-start: two more readers, for series on four readers.
inline constexpr const char* THIRD_VIRTUAL_READER = "Virtual PCD B 00 00";
inline constexpr int THIRD_VIRTUAL_PORT = 35965;
inline constexpr const char* FOURTH_VIRTUAL_READER = "Virtual PCD B 00 01";
inline constexpr int FOURTH_VIRTUAL_PORT = 35966;

// The virtual reader is one per pcscd: test processes of other build folders that use the same
// pcscd take turns with this lock (ctest's RESOURCE_LOCK only orders the tests of one run). Runs
// with a pcscd of their own (VELLORA_PCSCD_PIDFILE, in a namespace of their own) have a reader of
// their own and a lock of their own, next to the pid file, so they do not wait for each other.
class VirtualReaderLock {
public:
    VirtualReaderLock();
    ~VirtualReaderLock();
    VirtualReaderLock(const VirtualReaderLock&) = delete;
    VirtualReaderLock& operator=(const VirtualReaderLock&) = delete;

private:
    int fd_ = -1;
};

// Starts pcscd with the virtual reader unless it runs (scripts/pcscd-start); empty on success,
// else the script's output.
std::string ensure_pcscd();

// Waits until pcscd reports a card on the virtual reader (present) or none (!present). With
// `after_event`, the reader's event count must also differ from it: pcscd marks a reader empty
// as soon as an exchange finds the card gone, but only its poll thread (every 0.4 s) records the
// removal; a card put on the reader before that poll is never noticed as new and never powered.
bool wait_for_card(bool present, double timeout_s = 15.0, std::optional<unsigned> after_event = std::nullopt,
                   unsigned* event_count = nullptr, const std::string& reader = VIRTUAL_READER);

// Opens the card exclusively and closes it again: succeeds only when no other handle is open.
bool card_free_for_exclusive_use();

struct TagApdu {
    double t = 0;
    std::string frame;  // "header", "data", "other"
    Bytes apdu;
    Bytes response;
};
struct TagControl {
    double t = 0;
    int code = 0;
};
struct TagRecord {
    nlohmann::json summary;
    std::vector<TagApdu> apdus;
    std::vector<TagControl> controls;
    std::string header;
    Bytes bitmap;
    std::filesystem::path dir;
};

class VirtualTag {
public:
    // Starts the tag with extra options; unless --stay-away, returns once pcscd sees the card.
    explicit VirtualTag(std::vector<std::string> options = {});
    // The same on another of vpcd's readers (its --port goes into the options).
    VirtualTag(std::vector<std::string> options, std::string reader);
    ~VirtualTag();
    VirtualTag(const VirtualTag&) = delete;
    VirtualTag& operator=(const VirtualTag&) = delete;

    bool ready() const { return ready_; }
    // The output folder while the tag runs (a stack's tag i writes into dir() / "i").
    const std::filesystem::path& dir() const { return dir_.path(); }
    const std::string& problem() const { return problem_; }
    // With --hold-after: waits until tag i of a stack (from 1; 0 for a single tag) holds its
    // frame. A give-up budget only: false when it never did.
    bool wait_held(int i = 0, double timeout_s = 60.0) const;
    // Lets tag i's held frame go (and any it would hold later).
    void release(int i = 0) const;
    // Stops the tag (if it still runs) and reads its files; afterwards the reader is empty again.
    TagRecord stop();
    // After stop: what tag i (from 1) of a stack (--tags N) recorded.
    TagRecord stack_tag(int i) const;

private:
    TempDir dir_;
    std::string reader_ = VIRTUAL_READER;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string problem_;
    std::optional<unsigned> inserted_event_;
};

// The UID the virtual tag gives the n-th tag (from 1) of its stack when none is set.
std::string virtual_tag_uid(int n);

}  // namespace vellora::test
