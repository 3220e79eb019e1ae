#pragma once
// The one model for long work in the window (the single send, "Alle exportieren…", a series and
// "Tabelle laden"): the work runs on a thread of its own, and the window hears of it only through
// the queued signals of a LongWork, which lives on the window's thread. Nothing runs a nested
// event loop and nothing swallows input: the window repaints and its timers run while the work
// goes on, and the work never touches a widget.
//
// Progress is coalesced: however often the work reports, the window's thread gets one signal per
// turn of its event loop with the latest figures, so a fast export does not flood the queue.
#include <QObject>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vellora {

class LongWork : public QObject {
    Q_OBJECT

public:
    // Runs on the work's thread. It may call report(), notify(), cancel_requested() and
    // cancel_flag(), nothing else of this object. An exception it throws ends the work and is
    // handed to the window (failure()).
    using Body = std::function<void(LongWork& work)>;

    explicit LongWork(QObject* parent = nullptr);
    // Cancels the work and waits for its thread (the body ends soon after a cancel).
    ~LongWork() override;
    LongWork(const LongWork&) = delete;
    LongWork& operator=(const LongWork&) = delete;

    // Starts the body on a new thread. `on_cancel` runs on the window's thread when the work is
    // cancelled, for work that has its own way to stop (a series). False while work still runs.
    bool start(Body body, std::function<void()> on_cancel = {});
    // From start() until finished() has been emitted.
    bool running() const { return running_; }
    // Asks the work to stop; it ends in its own time and still emits finished().
    void cancel();
    bool cancel_requested() const { return cancel_; }
    const std::atomic<bool>& cancel_flag() const { return cancel_; }
    // After finished(): the exception that ended the body, if one did.
    std::exception_ptr failure() const { return failure_; }

    // Any thread: the latest progress (for example frames sent and their total).
    void report(qint64 done, qint64 total);
    // Any thread: something the window shows from a snapshot of its own has changed.
    void notify();

signals:
    void progressed(qint64 done, qint64 total);
    void changed();
    // The body has ended (done, cancelled or failed) and its thread is gone.
    void finished();

private:
    void end(std::exception_ptr failure);

    std::thread thread_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
    std::function<void()> on_cancel_;
    std::exception_ptr failure_;

    std::mutex progress_mutex_;
    qint64 done_ = 0, total_ = 0;
    std::atomic<bool> progress_posted_{false};
    std::atomic<bool> change_posted_{false};
};

}  // namespace vellora
