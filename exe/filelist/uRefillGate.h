// One refill of the file list at a time for the folder the tree shows.
//
// The list is filled on the GUI thread and the fill lets the message loop run,
// so a new selection can come in while a fill runs. Such a request supersedes
// the running fill (which gives up at its next check) and a timer runs one
// fresh fill once it has ended; a burst of selections ends in exactly one fill
// for the last one. A generation counter tells each fill whether it is still
// the newest, and only the call that set the busy flag clears it.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

class TRefillGate : public QObject {
public:
    static constexpr int TickMs = 50;
    static constexpr int ForceAfterTicks = 20;

    explicit TRefillGate(QObject* parent = nullptr);
    void Request();
    bool Running() const { return FRunning; }

    // Fills the list; superseded() answers true once it should give up.
    std::function<void(const std::function<bool()>& superseded)> Fill;

private:
    void Run();

    QTimer FTimer;
    uint64_t FGeneration = 0;
    uint64_t FRunningGeneration = 0;
    bool FRunning = false;
    int FTicks = 0;
};
