// The process-messages hook: long engine loops call ProcessMessages() after each
// chunk so that the interface stays alive on its single thread.
#pragma once

#include <functional>

// Set by the interface (QCoreApplication::processEvents); empty in tests and tools.
extern std::function<void()> OnProcessMessages;

// Runs the hook at most about every 30 ms; otherwise costs one clock read.
void ProcessMessages();
// Runs the hook now, whatever the time since the last run.
void ProcessMessagesNow();
