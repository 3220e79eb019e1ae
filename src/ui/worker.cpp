#include "ui/worker.h"

namespace vellora {

LongWork::LongWork(QObject* parent) : QObject(parent) {}

LongWork::~LongWork() {
    if (running_) cancel();
    // The thread's last queued call goes with this object; nothing reaches it after the join.
    if (thread_.joinable()) thread_.join();
}

bool LongWork::start(Body body, std::function<void()> on_cancel) {
    if (running_) return false;
    // The thread of a work that has ended is already joined in end().
    cancel_ = false;
    failure_ = nullptr;
    on_cancel_ = std::move(on_cancel);
    {
        const std::lock_guard lock(progress_mutex_);
        done_ = total_ = 0;
    }
    running_ = true;
    thread_ = std::thread([this, body = std::move(body)] {
        std::exception_ptr failure;
        try {
            body(*this);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            this, [this, failure] { end(failure); }, Qt::QueuedConnection);
    });
    return true;
}

void LongWork::cancel() {
    if (!running_ || cancel_.exchange(true)) return;
    if (on_cancel_) on_cancel_();
}

void LongWork::report(qint64 done, qint64 total) {
    {
        const std::lock_guard lock(progress_mutex_);
        done_ = done;
        total_ = total;
    }
    if (progress_posted_.exchange(true)) return;  // the call under way reads the new figures
    QMetaObject::invokeMethod(
        this,
        [this] {
            progress_posted_ = false;
            qint64 done = 0, total = 0;
            {
                const std::lock_guard lock(progress_mutex_);
                done = done_;
                total = total_;
            }
            emit progressed(done, total);
        },
        Qt::QueuedConnection);
}

void LongWork::notify() {
    if (change_posted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            change_posted_ = false;
            emit changed();
        },
        Qt::QueuedConnection);
}

void LongWork::end(std::exception_ptr failure) {
    // The body has returned; the thread is about to end (queued calls keep their order, so every
    // report came before this).
    if (thread_.joinable()) thread_.join();
    failure_ = std::move(failure);
    running_ = false;
    on_cancel_ = nullptr;
    emit finished();
}

}  // namespace vellora
