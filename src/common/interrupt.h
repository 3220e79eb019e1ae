#pragma once
// Ctrl+C and termination requests of a console program, behind one small file per operating
// system. While a guard lives, such a request only sets a flag for the program to poll.
namespace vellora {

class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    // A request came since this guard was made.
    static bool requested();
};

}  // namespace vellora
