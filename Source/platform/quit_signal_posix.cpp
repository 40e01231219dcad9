/*
 * Turns SIGTERM and SIGINT into one flag that take swaps back to false, so several signals before
 * a take count as one.
 */
#include "quit_signal.h"

#include <atomic>
#include <signal.h>

namespace
{
// Lock-free, so the handler may set it.
std::atomic<bool> requested { false };
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void noteQuitSignal(int) { requested.store(true, std::memory_order_relaxed); }
} // namespace

namespace QuitSignal
{
void install()
{
    struct sigaction action {};
    action.sa_handler = noteQuitSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool take() { return requested.exchange(false, std::memory_order_relaxed); }
} // namespace QuitSignal
