/*
 * Lets queued commands out one per timer tick. Push and Wake start a single-shot timer; when it
 * fires, RunNext takes one command if the busy callback allows it and starts the timer again while
 * commands remain.
 */
#include "exe/mainwindow/uCommandPump.h"

#include <utility>

TCommandPump::TCommandPump(std::function<bool()> busy, std::function<void(const std::string&)> run, QObject* parent)
    : QObject(parent), busy_(std::move(busy)), run_(std::move(run))
{
    timer_.setInterval(IntervalMs);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { RunNext(); });
}

void TCommandPump::Push(std::string text)
{
    queue_.Push(std::move(text));
    Wake();
}

void TCommandPump::Wake()
{
    if (!queue_.Empty()) timer_.start();
}

void TCommandPump::RunNext()
{
    std::string text;
    // The command has left the queue before it runs, so a message loop inside it cannot take the
    // same one again.
    if (queue_.Take(busy_(), text)) run_(text);
    // Busy, or more wait: looked at again.
    Wake();
}
