/*
 * Turns SIGINT and SIGTERM into one process-wide flag while a guard exists; the destructor puts
 * back the actions that the constructor saved.
 */
#include "common/interrupt.h"

#include <signal.h>

namespace vellora {

namespace {

volatile sig_atomic_t g_requested = 0;
void on_signal(int) { g_requested = 1; }
struct sigaction g_old_int {
}, g_old_term{};

}  // namespace

InterruptGuard::InterruptGuard() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    // Cleared before the handlers go in, so a signal arriving during the setup still counts.
    g_requested = 0;
    ::sigaction(SIGINT, &sa, &g_old_int);
    ::sigaction(SIGTERM, &sa, &g_old_term);
}

InterruptGuard::~InterruptGuard() {
    ::sigaction(SIGINT, &g_old_int, nullptr);
    ::sigaction(SIGTERM, &g_old_term, nullptr);
}

bool InterruptGuard::requested() { return g_requested != 0; }

}  // namespace vellora
