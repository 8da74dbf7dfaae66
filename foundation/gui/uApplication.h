// The program's application object. Its notify() is the one place where an
// exception thrown by a window's event handler ends: the fault is named in a
// log line and the program runs on, the window left as far as it got.
#pragma once

#include <QApplication>
#include <cstdint>
#include <string>

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Names the exception being handled ("where: what") in the log and counts it.
// Call only inside a catch block: at a boundary, a thread's entry or a
// viewer's parse entry.
void ReportCaughtFault(const char* where) noexcept;

// What was reported so far in this process (for the test channel and tests).
int64_t CaughtFaultCount() noexcept;
std::string LastCaughtFault();

// The text of the exception being handled: what() of a standard exception,
// else "unknown exception". Call only inside a catch block.
std::string CurrentExceptionText();
