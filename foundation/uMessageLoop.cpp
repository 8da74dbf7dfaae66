#include "foundation/uMessageLoop.h"

#include <chrono>

std::function<void()> OnProcessMessages;

namespace {
std::chrono::steady_clock::time_point lastPump;
}

void ProcessMessagesNow()
{
    lastPump = std::chrono::steady_clock::now();
    if (OnProcessMessages) OnProcessMessages();
}

void ProcessMessages()
{
    if (!OnProcessMessages) return;
    if (std::chrono::steady_clock::now() - lastPump < std::chrono::milliseconds(30)) return;
    ProcessMessagesNow();
}
