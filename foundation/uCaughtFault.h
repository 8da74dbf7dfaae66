// Naming a fault where it ends: at a boundary, a thread's entry, a viewer's
// parse entry or a hook the engine calls. Qt-free, so that every layer can
// report what it caught.
#pragma once

#include <cstdint>
#include <string>

// Names the exception being handled ("where: what") in the log and counts it.
// Call only inside a catch block.
void ReportCaughtFault(const char* where) noexcept;

// What was reported so far in this process (for the test channel and tests).
int64_t CaughtFaultCount() noexcept;
std::string LastCaughtFault();

// The text of the exception being handled: what() of a standard exception,
// else "unknown exception". Call only inside a catch block.
std::string CurrentExceptionText();
