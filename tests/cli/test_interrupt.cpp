// Ctrl+C during a series send: while the guard lives a request is only noted (the transfers under
// way finish), and afterwards the handlers from before are back.
#include <signal.h>

#include <gtest/gtest.h>

#include "common/interrupt.h"

namespace vellora {
namespace {

volatile sig_atomic_t g_before_calls = 0;
void handler_before(int) { g_before_calls = g_before_calls + 1; }

TEST(InterruptGuard, NotesInterruptAndTerminationWhileItLivesThenGivesTheHandlersBack) {
    struct sigaction before {
    }, saved_int{}, saved_term{};
    before.sa_handler = handler_before;
    ASSERT_EQ(sigaction(SIGINT, &before, &saved_int), 0);
    ASSERT_EQ(sigaction(SIGTERM, &before, &saved_term), 0);
    for (const int sig : {SIGINT, SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        g_before_calls = 0;
        {
            const InterruptGuard guard;
            EXPECT_FALSE(InterruptGuard::requested());  // a new guard starts clear, also after a request
            ASSERT_EQ(raise(sig), 0);
            EXPECT_TRUE(InterruptGuard::requested());
            EXPECT_EQ(g_before_calls, 0);
        }
        ASSERT_EQ(raise(sig), 0);
        EXPECT_EQ(g_before_calls, 1);
    }
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGTERM, &saved_term, nullptr);
}

}  // namespace
}  // namespace vellora
