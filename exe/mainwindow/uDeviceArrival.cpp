#include "exe/mainwindow/uDeviceArrival.h"

#include <QSocketNotifier>
#include <algorithm>
#include <filesystem>
#include <unistd.h>

#include "foundation/uCaughtFault.h"
#include "platform/BlockDevices.h"
#include "platform/DeviceMonitor.h"

TDeviceArrival::TDeviceArrival(QObject* parent) : QObject(parent)
{
    tmrDeviceInserted.setInterval(100);
    tmrDeviceInserted2.setInterval(1000);
    tmrDeviceInserted2.setSingleShot(true);
    connect(&tmrDeviceInserted, &QTimer::timeout, this, [this] {
        if (IsBusy && IsBusy()) return;  // keep waiting
        tmrDeviceInserted.stop();
        tmrDeviceInserted2.start();
    });
    connect(&tmrDeviceInserted2, &QTimer::timeout, this, [this] {
        if (IsBusy && IsBusy()) {
            tmrDeviceInserted.start();
            return;
        }
        if (OnDeviceInserted) OnDeviceInserted();
    });
    connect(&tmrPoll, &QTimer::timeout, this, [this] { Poll(); });
}

TDeviceArrival::~TDeviceArrival() { Stop(); }

void TDeviceArrival::SetIntervals(int waitMs, int settleMs)
{
    tmrDeviceInserted.setInterval(waitMs);
    tmrDeviceInserted2.setInterval(settleMs);
}

bool TDeviceArrival::Start(int pollMs, bool canUseUdev)
{
    Stop();
    FMonitor = std::make_unique<TDeviceMonitor>();
    // Without a udev daemon the monitor opens but never hears anything.
    const bool udevRuns = canUseUdev && access("/run/udev/control", F_OK) == 0;
    if (udevRuns && FMonitor->Start() && FMonitor->Fd() >= 0) {
        FNotifier = new QSocketNotifier(FMonitor->Fd(), QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, [this] {
            bool arrival = false;
            // A disk that goes is read again as well: its drives leave the list.
            for (const TDeviceEvent& e : FMonitor->ReadEvents())
                arrival = arrival || IsArrival(e) || e.Action == "remove";
            if (arrival) Arrived();
        });
        return true;
    }
    FMonitor.reset();
    FKnown = Snapshot();
    tmrPoll.start(std::max(pollMs, 50));
    return true;
}

void TDeviceArrival::Stop()
{
    delete FNotifier;
    FNotifier = nullptr;
    FMonitor.reset();
    tmrPoll.stop();
}

void TDeviceArrival::Arrived()
{
    // Several arrivals within the settling interval give one re-read.
    if (IsBusy && IsBusy()) {
        tmrDeviceInserted2.stop();
        tmrDeviceInserted.start();
    } else if (!tmrDeviceInserted.isActive()) {
        tmrDeviceInserted2.start();
    }
}

std::set<std::string> TDeviceArrival::Snapshot() const
{
    std::set<std::string> names;
    try {
        for (const TSysDisk& disk : DeviceSource().ListDisks()) {
            names.insert(disk.Name + ":" + disk.BackingFile + ":" + std::to_string(disk.Size512));
            for (const TSysPartition& p : disk.Partitions) names.insert(p.Name + ":" + std::to_string(p.Size512));
        }
    } catch (const std::filesystem::filesystem_error&) {
        // A disk that goes while it is listed: the changed list is read again.
        ReportCaughtFault("device list");
    }
    return names;
}

void TDeviceArrival::Poll()
{
    std::set<std::string> now = Snapshot();
    // Any change, a disk that came or one that went, reads the drives again.
    const bool changed = now != FKnown;
    FKnown = std::move(now);
    if (changed) Arrived();
}
