// Runs the commands that reach the main window, one at a time, from its
// event loop, oldest first. A command waits while the window is busy and runs
// once it is not: the pump looks again while commands wait, so nothing has to
// tell it that a busy spell ended (a listing of a volume inside a previewed
// file marks the run state busy for a moment without the window's notice).
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "exe/mainwindow/uCommands.h"

class TCommandPump : public QObject {
public:
    // busy: whether a command must wait now; run: carries one out.
    TCommandPump(std::function<bool()> busy, std::function<void(const std::string&)> run, QObject* parent = nullptr);

    void Push(std::string text);
    // Looks at the queue soon, e.g. once a run the window knows of has ended.
    void Wake();
    size_t Waiting() const { return queue_.Size(); }
    // The waiting test hooks, oldest first, taken out of the queue.
    std::vector<std::string> TakeTestHooks() { return queue_.TakeTestHooks(); }

    static constexpr int IntervalMs = 100;

private:
    void RunNext();

    std::function<bool()> busy_;
    std::function<void(const std::string&)> run_;
    TCommandQueue queue_;
    QTimer timer_;
};
