// A series over vpcd's virtual readers with the real waits: tags per minute over one, two and four
// readers, and the time per tag beyond the fixed waits, from the tag seen on the reader to the
// answer of its last data frame (0.35 + 0.25 + 0.2 + 74 x 0.025 = 2.65 s of waits lie between).
// Needs the running pcscd with vpcd and the built virtual tag; run it under the reader lock:
//   flock /tmp/vellora-pcsc.lock build/bench/bench_series
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tag/series_sender.h"

extern char** environ;

namespace {

using namespace vellora;
namespace fs = std::filesystem;

constexpr int kTagsPerReader = 4;
constexpr double kWaitsToLastFrame = 0.35 + 0.25 + 0.2 + 74 * 0.025;

pid_t start_stack(const fs::path& out, int port) {
    const std::string program = std::string(VELLORA_BUILD_DIR) + "/tests/virtual_tag/virtual_tag";
    std::vector<std::string> args{
        program, "--out", out.string(), "--port", std::to_string(port), "--tags", std::to_string(kTagsPerReader)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    for (int i = 0; i < 300 && !fs::exists(out / "ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pid;
}

void run_series(benchmark::State& state) {
    const int readers = static_cast<int>(state.range(0));
    // The four readers of scripts/pcscd-start, on ports 35963 to 35966.
    const std::vector<std::string> names{"Virtual PCD 00 00", "Virtual PCD 00 01", "Virtual PCD B 00 00",
                                         "Virtual PCD B 00 01"};
    const Bytes bitmap(DISPLAY_BITMAP_BYTES, 0xAA);
    double seconds = 0, worst_beyond = 0, sum_beyond = 0;  // seconds: per tag, summed over iterations
    std::size_t tags = 0;
    for (auto _ : state) {
        const fs::path dir = fs::temp_directory_path() / ("vellora-bench-series-" + std::to_string(getpid()));
        fs::remove_all(dir);
        std::vector<pid_t> stacks;
        for (int r = 0; r < readers; ++r) stacks.push_back(start_stack(dir / std::to_string(r), 35963 + r));
        SeriesOptions options;
        options.readers.assign(names.begin(), names.begin() + readers);
        std::vector<std::size_t> rows;
        for (int i = 1; i <= kTagsPerReader * readers; ++i) rows.push_back(static_cast<std::size_t>(i));
        SeriesSender sender(
            rows, [&](std::size_t) { return bitmap; }, options);
        sender.start();
        sender.wait();
        for (pid_t p : stacks) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
        fs::remove_all(dir);
        const auto attempts = sender.attempts();
        if (sender.counts().sent != rows.size()) state.SkipWithError("not every row was sent");
        // Steady pace of each reader: from the last frame of its first tag to that of its last.
        double rate = 0;
        for (int r = 0; r < readers; ++r) {
            std::vector<std::chrono::steady_clock::time_point> ends;
            for (const auto& a : attempts)
                if (a.reader == names[r] && a.last_frame) ends.push_back(*a.last_frame);
            std::sort(ends.begin(), ends.end());
            if (ends.size() >= 2)
                rate += static_cast<double>(ends.size() - 1) /
                        std::chrono::duration<double>(ends.back() - ends.front()).count();
        }
        for (const auto& a : attempts) {
            if (!a.last_frame) continue;
            const double beyond = std::chrono::duration<double>(*a.last_frame - a.arrived).count() - kWaitsToLastFrame;
            worst_beyond = std::max(worst_beyond, beyond);
            sum_beyond += beyond;
            ++tags;
        }
        seconds += 1.0 / rate;  // seconds per tag, all readers together
    }
    state.counters["tags_per_minute"] = 60.0 * static_cast<double>(state.iterations()) / seconds;
    state.counters["ms_beyond_waits_mean"] = 1000.0 * sum_beyond / static_cast<double>(tags);
    state.counters["ms_beyond_waits_max"] = 1000.0 * worst_beyond;
}

BENCHMARK(run_series)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The time GET DATA for the UID adds to a transfer: one exchange with the tag on the reader.
void uid_read(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("vellora-bench-uid-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const std::string program = std::string(VELLORA_BUILD_DIR) + "/tests/virtual_tag/virtual_tag";
    std::vector<std::string> args{program, "--out", dir.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("virtual tag does not start");
        return;
    }
    for (int i = 0; i < 300 && !fs::exists(dir / "ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PcscClient pcsc([](const std::string&) {});
    // pcscd reports the card a moment after the tag is ready.
    for (int i = 0; i < 50 && !pcsc.conn; ++i) {
        try {
            pcsc.connect("Virtual PCD 00 00");
        } catch (const std::exception&) {
            pcsc.disconnect();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    for (auto _ : state)
        if (!pcsc.read_uid()) state.SkipWithError("no UID");
    pcsc.disconnect();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
}

BENCHMARK(uid_read)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
