#include "foundation/uMessageLoop.h"

#include <atomic>
#include <chrono>
#include <csignal>

std::function<void()> OnProcessMessages;

namespace {
std::chrono::steady_clock::time_point lastPump;
std::atomic<bool> stopSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) { stopSignal.store(true, std::memory_order_relaxed); }
}  // namespace

void InstallStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A blocking call goes on after the handler; the run sees the flag at its next poll.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool StopSignalled() { return stopSignal.load(std::memory_order_relaxed); }

void ClearStopSignal() { stopSignal.store(false, std::memory_order_relaxed); }

void ProcessMessagesNow()
{
    lastPump = std::chrono::steady_clock::now();
    if (OnProcessMessages) OnProcessMessages();
}

void ProcessMessages()
{
    if (!OnProcessMessages) return;
    // A stop signal is passed on at once, not at the next turn of the clock.
    if (!StopSignalled() && std::chrono::steady_clock::now() - lastPump < std::chrono::milliseconds(30)) return;
    ProcessMessagesNow();
}
