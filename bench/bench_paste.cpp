// Ctrl+V of a 12-megapixel picture up to the refreshed preview, in the window on a private X
// display: the bytes coming over from the program that holds the clipboard (the tests' clipboard
// peer, as a browser or a screenshot tool would hold it), the checks and the new object in the
// core, and the preview painted. The same picture put on the clipboard by the window's own
// process shows what the transfer between programs adds.
//
//   bench_paste            needs Xvfb and the clipboard peer of the test build
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_window.h"
#include "photo.h"
#include "ui/clipboard_mime.h"
#include "ui/preview.h"

namespace {

using namespace vellora;

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// An Xvfb of our own for as long as the program runs; its display number comes over -displayfd.
class XServer {
public:
    XServer() {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            // -noreset: a program connecting while the server resets after its last client
            // left would hang in its start-up.
            execlp("Xvfb", "Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string number;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') number += c;
        close(out[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~XServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    std::string display;

private:
    pid_t pid_ = -1;
};

// Shown, exposed and with the focus, as a user's window is when Ctrl+V comes.
struct Window : bench::Window {
    Window() {
        (void)QTest::qWaitForWindowExposed(app.get(), 60000);
        app->setFocus();
        QApplication::processEvents();
    }
};

// The photo as the program that holds it offers it: PNG (what browsers and screenshot tools
// put there) or the JPEG file itself.
const Bytes& photo(const char* format) {
    static const Bytes jpeg = twelve_megapixel_jpeg();
    static const Bytes png = [] {
        QImage img;
        img.loadFromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG");
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        return Bytes(data.begin(), data.end());
    }();
    return std::string_view(format) == "image/png" ? png : jpeg;
}

// The window's paste in its three parts (what App::paste_from_clipboard does, then the paint),
// each timed; `state` gets the medians and the maximum of the whole.
void paste_and_time(benchmark::State& state) {
    std::vector<double> read, paste, paint, total;
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        const ClipboardOffer offer = mime ? offer_from_mime(*mime) : ClipboardOffer{};
        const auto t1 = Clock::now();
        w->app->core().on_paste_key(offer);
        const auto t2 = Clock::now();
        w->app->preview().repaint();
        const auto t3 = Clock::now();
        state.PauseTiming();
        if (w->app->core().document().objects.size() != 1 || !w->dialogs.calls.empty())
            state.SkipWithError("the picture was not pasted");
        read.push_back(ms_between(t0, t1));
        paste.push_back(ms_between(t1, t2));
        paint.push_back(ms_between(t2, t3));
        total.push_back(ms_between(t0, t3));
        w.reset();
        state.ResumeTiming();
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["read_ms"] = median(read);
    state.counters["paste_ms"] = median(paste);
    state.counters["paint_ms"] = median(paint);
    state.counters["total_ms"] = median(total);
    state.counters["max_ms"] = total.empty() ? 0.0 : *std::max_element(total.begin(), total.end());
}

void BM_PasteFromAnotherProgram(benchmark::State& state, const char* format) {
    QTemporaryDir dir;
    const QString file = dir.filePath("photo");
    {
        QFile f(file);
        const Bytes& bytes = photo(format);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size())) {
            state.SkipWithError("the photo could not be written");
            return;
        }
    }
    QProcess owner;
    owner.start(VELLORA_CLIPBOARD_PEER, {"put", format, file});
    QByteArray said;
    while (!said.contains("ready\n") && owner.waitForReadyRead(60000)) said += owner.readAllStandardOutput();
    if (!said.contains("ready\n")) {
        state.SkipWithError("the clipboard peer did not come up");
        return;
    }
    paste_and_time(state);
    state.counters["MB"] = static_cast<double>(photo(format).size()) / (1 << 20);
    owner.closeWriteChannel();
    owner.waitForFinished(10000);
}
BENCHMARK_CAPTURE(BM_PasteFromAnotherProgram, png, "image/png")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PasteFromAnotherProgram, jpeg, "image/jpeg")->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PasteFromOwnProcess(benchmark::State& state, const char* format) {
    auto mime = std::make_unique<QMimeData>();
    const Bytes& bytes = photo(format);
    mime->setData(format,
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    QApplication::clipboard()->setMimeData(mime.release());
    paste_and_time(state);
    state.counters["MB"] = static_cast<double>(bytes.size()) / (1 << 20);
}
BENCHMARK_CAPTURE(BM_PasteFromOwnProcess, png, "image/png")->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PasteFromOwnProcess, jpeg, "image/jpeg")->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const XServer x;
    if (x.display.empty()) {
        std::fprintf(stderr, "bench_paste: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    // No session bus: D-Bus would otherwise start one for the display from the first program.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellora-bench-bus", 1);
    // A settings folder of its own: the tag view kept between runs must not be on here.
    QTemporaryDir config;
    if (config.isValid()) setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
