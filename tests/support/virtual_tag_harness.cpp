/*
 * Spawns a virtual tag process behind pcscd's virtual reader and turns the files it leaves into a
 * TagRecord. The constructor works in a fixed order: pcscd is up, the reader is empty, the process
 * runs, its ready file exists, pcscd reports the card. The first step that fails puts its text
 * into problem_ and leaves ready_ false. stop() goes the other way: it ends the process, reads the
 * files, then waits for the reader to be empty. While the tag runs, harness and tag signal each
 * other through marker files in its folder.
 */
#include "support/virtual_tag_harness.h"

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <PCSC/winscard.h>

extern char** environ;

namespace vellora::test {

namespace {

// Only for give-up budgets of the waits below (a card to appear, the tag to get ready); nothing
// is judged by how long they took.
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Reads two digits per byte, so "9000" gives 0x90 0x00; an odd last digit is dropped. std::stoul
// throws on a pair that does not start as a number.
Bytes from_hex(const std::string& s) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return b;
}

}  // namespace

VirtualReaderLock::VirtualReaderLock() {
    std::string path = "/tmp/vellora-virtual-reader.lock";
    if (const char* pidfile = std::getenv("VELLORA_PCSCD_PIDFILE"); pidfile && *pidfile) {
        path = pidfile;
        // "/run/x/pcscd.pid" becomes "/run/x/pcscd.reader.lock"; a path without the suffix just
        // gets the ending appended.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pid") == 0) path.resize(path.size() - 4);
        path += ".reader.lock";
    }
    // A flock lock belongs to the open file description, which children would inherit. Without
    // O_CLOEXEC a child that outlives this object would keep the lock held.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0)
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

VirtualReaderLock::~VirtualReaderLock() {
    // Closing drops the lock. The file stays: if it were removed, a waiting process and a new one
    // could each lock a different file of the same path.
    if (fd_ >= 0) close(fd_);
}

std::string ensure_pcscd() {
    // Unset means the script has not run yet. A failure is kept like a success, so the script runs
    // once per process.
    static std::optional<std::string> result;
    if (!result) {
        const RunResult r = run_command("VELLORA_CLI=" + shell_quote(VELLORA_CLI) + " " +
                                        shell_quote(std::string(VELLORA_SOURCE_DIR) + "/scripts/pcscd-start"));
        result = r.exit_code == 0 ? "" : "pcscd-start: " + r.out + r.err;
    }
    return *result;
}

bool wait_for_card(bool present, double timeout_s, std::optional<unsigned> after_event, unsigned* event_count,
                   const std::string& reader) {
    const auto t0 = Clock::now();
    while (since(t0) < timeout_s) {
        SCARDCONTEXT ctx = 0;
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) == SCARD_S_SUCCESS) {
            SCARD_READERSTATE rs{};
            rs.szReader = reader.c_str();
            // With UNAWARE the first call returns at once with the current state, so a card that
            // is already there is found too.
            rs.dwCurrentState = SCARD_STATE_UNAWARE;
            while (since(t0) < timeout_s) {
                // The 200 ms slices let the loop check its budget. A timeout is no failure;
                // another error gives up this context, and the outer loop tries a fresh one.
                const LONG rv = SCardGetStatusChange(ctx, 200, &rs, 1);
                if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) break;
                const bool has_card = (rs.dwEventState & SCARD_STATE_PRESENT) && !(rs.dwEventState & SCARD_STATE_MUTE);
                const bool empty = rs.dwEventState & SCARD_STATE_EMPTY;
                // pcsc-lite keeps the reader's event count in the upper 16 bits.
                const unsigned events = static_cast<unsigned>(rs.dwEventState >> 16);
                // With after_event 5, an empty reader still at count 5 keeps the wait going; at
                // count 6 it ends.
                if ((present ? has_card : empty) && (!after_event || events != *after_event)) {
                    if (event_count) *event_count = events;
                    SCardReleaseContext(ctx);
                    return true;
                }
                // Handing the seen state back makes the next call block until something changes
                // instead of returning immediately.
                rs.dwCurrentState = rs.dwEventState & ~SCARD_STATE_CHANGED;
            }
            SCardReleaseContext(ctx);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool card_free_for_exclusive_use() {
    SCARDCONTEXT ctx = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS) return false;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const LONG rv = SCardConnect(ctx, VIRTUAL_READER, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                 &card, &protocol);
    // Leaves the card as it is, without a reset, so the probe does not disturb it.
    if (rv == SCARD_S_SUCCESS) SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(ctx);
    return rv == SCARD_S_SUCCESS;
}

VirtualTag::VirtualTag(std::vector<std::string> options) : VirtualTag(std::move(options), VIRTUAL_READER) {}

VirtualTag::VirtualTag(std::vector<std::string> options, std::string reader) : reader_(std::move(reader)) {
    problem_ = ensure_pcscd();
    if (!problem_.empty()) return;
    // A tag of an earlier test may still be on the reader as far as pcscd knows.
    if (!wait_for_card(false, 15.0, std::nullopt, nullptr, reader_)) {
        problem_ = "the virtual reader does not become empty";
        return;
    }
    const bool stay_away = std::find(options.begin(), options.end(), "--stay-away") != options.end();
    std::vector<std::string> args{VELLORA_VIRTUAL_TAG, "--out", dir_.path().string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        // Marks that there is no process, so the destructor signals nothing.
        pid_ = -1;
        problem_ = "cannot start the virtual tag";
        return;
    }
    const auto t0 = Clock::now();
    while (!std::filesystem::exists(dir_ / "ready")) {
        int status = 0;
        // This also reaps a tag that ended early. Its pid may then be reused, so pid_ must be
        // cleared before anything could signal it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            problem_ = "the virtual tag ended before it was ready";
            return;
        }
        // pid_ stays set here: the process still runs, and the destructor stops it.
        if (since(t0) > 15) {
            problem_ = "the virtual tag did not get ready (is vpcd listening on 35963?); it recorded:\n" +
                       read_text_file(dir_ / "exchanges.jsonl");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    unsigned events = 0;
    if (!stay_away) {
        if (!wait_for_card(true, 15.0, std::nullopt, &events, reader_)) {
            problem_ = "pcscd does not report the virtual card";
            return;
        }
        // With --stay-away this stays unset, and stop() then accepts an empty reader at whatever
        // event count.
        inserted_event_ = events;
    }
    ready_ = true;
}

VirtualTag::~VirtualTag() {
    if (pid_ > 0) stop();
}

namespace {

TagRecord read_tag_files(const std::filesystem::path& dir) {
    TagRecord rec;
    rec.dir = dir;
    std::ifstream summary(dir / "summary.json");
    if (summary) rec.summary = nlohmann::json::parse(summary, nullptr, false);
    std::ifstream lines(dir / "exchanges.jsonl");
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        // Parsing without exceptions yields a discarded value for a broken line, such as one cut
        // off when the tag ended; the other lines still count.
        if (j.is_discarded()) continue;
        if (j.value("kind", "") == "apdu")
            rec.apdus.push_back({j["t"].get<double>(), j["frame"].get<std::string>(),
                                 from_hex(j["apdu"].get<std::string>()), from_hex(j["response"].get<std::string>())});
        else if (j.value("kind", "") == "control") rec.controls.push_back({j["t"].get<double>(), j["code"].get<int>()});
    }
    rec.header = read_text_file(dir / "header.txt");
    const std::string bitmap = read_text_file(dir / "bitmap.bin");
    rec.bitmap.assign(bitmap.begin(), bitmap.end());
    return rec;
}

}  // namespace

TagRecord VirtualTag::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits for the exit before the files are read, so the tag is no longer writing them.
        // There is no time limit here.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    TagRecord rec = read_tag_files(dir_.path());
    // Leave the reader empty for the next test, with the removal seen by pcscd's poll.
    wait_for_card(false, 15.0, inserted_event_, nullptr, reader_);
    return rec;
}

TagRecord VirtualTag::stack_tag(int i) const { return read_tag_files(dir_ / std::to_string(i)); }

bool VirtualTag::wait_held(int i, double timeout_s) const {
    // Tag 2 of a stack has its marker in the subfolder "2"; 0 means the output folder itself.
    const std::filesystem::path held = (i ? dir_ / std::to_string(i) : dir_.path()) / "held";
    const auto t0 = Clock::now();
    while (!std::filesystem::exists(held)) {
        if (since(t0) > timeout_s) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void VirtualTag::release(int i) const {
    const std::filesystem::path folder = i ? dir_ / std::to_string(i) : dir_.path();
    // The release may come before the tag's folder exists; an existing folder is no error.
    std::filesystem::create_directories(folder);
    write_text_file(folder / "release", "");
}

std::string virtual_tag_uid(int n) {
    char text[16];
    // n = 10 gives 04564C0000000A. The 14 digits of a 7-byte UID hold for n from 0 to 255; 256
    // would already make 15.
    std::snprintf(text, sizeof text, "04564C000000%02X", n);
    return text;
}

}  // namespace vellora::test
