// The process-messages hook: long engine loops call ProcessMessages() after each
// chunk so that the interface stays alive on its single thread.
#pragma once

#include <functional>
#include <utility>

// Set by the interface (QCoreApplication::processEvents); empty in tests and tools.
extern std::function<void()> OnProcessMessages;

// Runs the hook at most about every 30 ms; otherwise costs one clock read.
void ProcessMessages();
// Runs the hook now, whatever the time since the last run.
void ProcessMessagesNow();

// Silences the hook while it lives. A call the interface thread serves for a
// worker that waits on it must not run commands there, since one of them may
// wait for that worker in turn.
class TMessagePumpPause {
public:
    TMessagePumpPause() : FSaved(std::exchange(OnProcessMessages, nullptr)) {}
    ~TMessagePumpPause() { OnProcessMessages = std::move(FSaved); }
    TMessagePumpPause(const TMessagePumpPause&) = delete;
    TMessagePumpPause& operator=(const TMessagePumpPause&) = delete;

private:
    std::function<void()> FSaved;
};

// SIGINT and SIGTERM as a request to stop: the handler only sets a lock-free
// flag, which a run polls where it polls its Stop (through the hook above,
// which ProcessMessages then runs at once). The process ends its run as after
// Stop and exits by itself.
void InstallStopSignals();
bool StopSignalled();
void ClearStopSignal();
