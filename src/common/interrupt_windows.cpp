#include "common/interrupt.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

namespace vellora {

namespace {

std::atomic<bool> g_requested{false};

// Runs on a thread of its own; TRUE keeps the default (ending the process) from running.
BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_requested = true;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_requested = false;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptGuard::~InterruptGuard() { ::SetConsoleCtrlHandler(on_console_event, FALSE); }

bool InterruptGuard::requested() { return g_requested; }

}  // namespace vellora
