// LongWork, the one way the window runs long work: the body on a thread of its own, and what it
// reports, its end and its failure as queued signals on the window's thread.
#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "common/error.h"
#include "ui/worker.h"

namespace vellora {
namespace {

void wait_for(const std::atomic<bool>& flag) {
    for (int i = 0; i < 10000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(LongWork, ReportsReachTheWindowsThreadCoalescedAndBeforeTheEnd) {
    LongWork work;
    std::vector<std::pair<qint64, qint64>> seen;
    int changes = 0;
    bool finished = false, all_on_window_thread = true;
    QObject::connect(&work, &LongWork::progressed, [&](qint64 done, qint64 total) {
        all_on_window_thread = all_on_window_thread && QThread::currentThread() == qApp->thread();
        EXPECT_FALSE(finished);
        seen.emplace_back(done, total);
    });
    QObject::connect(&work, &LongWork::changed, [&] { ++changes; });
    QObject::connect(&work, &LongWork::finished, [&] {
        all_on_window_thread = all_on_window_thread && QThread::currentThread() == qApp->thread();
        finished = true;
    });
    std::atomic<bool> reported{false}, go_on{false};
    ASSERT_TRUE(work.start([&](LongWork& w) {
        for (int i = 1; i <= 1000; ++i) w.report(i, 1000);
        for (int i = 0; i < 50; ++i) w.notify();
        reported = true;
        wait_for(go_on);
        w.report(1001, 1001);
    }));
    EXPECT_TRUE(work.running());
    EXPECT_FALSE(work.start([](LongWork&) {}));  // one body at a time
    // The window's thread was busy meanwhile: a thousand reports are one signal with the last one.
    wait_for(reported);
    QApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::pair<qint64, qint64>>{{1000, 1000}}));
    EXPECT_EQ(changes, 1);
    go_on = true;
    ASSERT_TRUE(test::wait_until([&] { return finished; }));
    EXPECT_EQ(seen.back(), (std::pair<qint64, qint64>{1001, 1001}));
    EXPECT_TRUE(all_on_window_thread);
    EXPECT_FALSE(work.running());
    EXPECT_EQ(work.failure(), nullptr);
}

TEST(LongWork, AFailureCancelAndTeardownEndTheWork) {
    {
        // The body's exception comes back to the window's thread, and the work can start again.
        LongWork work;
        bool finished = false;
        QObject::connect(&work, &LongWork::finished, [&] { finished = true; });
        work.start([](LongWork&) { throw Error("Etwas ging schief"); });
        ASSERT_TRUE(test::wait_until([&] { return finished; }));
        ASSERT_NE(work.failure(), nullptr);
        try {
            std::rethrow_exception(work.failure());
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Etwas ging schief");
        }
        finished = false;
        ASSERT_TRUE(work.start([](LongWork&) {}));
        ASSERT_TRUE(test::wait_until([&] { return finished; }));
        EXPECT_EQ(work.failure(), nullptr);
    }
    {
        // A cancel reaches the body through its flag and through the work's own way to stop.
        LongWork work;
        bool finished = false;
        int stops = 0;
        QObject::connect(&work, &LongWork::finished, [&] { finished = true; });
        work.start([](LongWork& w) { wait_for(w.cancel_flag()); }, [&] { ++stops; });
        work.cancel();
        work.cancel();
        ASSERT_TRUE(test::wait_until([&] { return finished; }));
        EXPECT_EQ(stops, 1);
        EXPECT_TRUE(work.cancel_requested());
    }
    {
        // Torn down while the body runs: it is cancelled and waited for, and reports no more.
        std::atomic<bool> ended{false};
        {
            LongWork work;
            work.start([&](LongWork& w) {
                while (!w.cancel_requested()) w.report(1, 2);
                ended = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(ended);
        QApplication::processEvents();  // nothing left for the work that is gone
    }
}

}  // namespace
}  // namespace vellora
