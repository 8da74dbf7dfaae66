#include "exe/filelist/uRefillGate.h"

#include <QScopeGuard>

TRefillGate::TRefillGate(QObject* parent) : QObject(parent)
{
    FTimer.setInterval(TickMs);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        // A fill that never ends is passed over after about a second.
        if (FRunning && ++FTicks <= ForceAfterTicks) return;
        FTimer.stop();
        Run();
    });
}

void TRefillGate::Request()
{
    if (FRunning) {
        ++FGeneration;  // the running fill gives up at its next check
        FTicks = 0;
        FTimer.start();
        return;
    }
    Run();
}

void TRefillGate::Run()
{
    FTimer.stop();  // this run is the one a waiting timer would have made
    const uint64_t generation = ++FGeneration;
    FRunning = true;
    FRunningGeneration = generation;
    const auto done = qScopeGuard([this, generation] {
        if (FRunningGeneration == generation) FRunning = false;
    });
    if (Fill) Fill([this, generation] { return generation != FGeneration; });
}
