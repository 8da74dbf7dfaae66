// Device arrival and removal for the main window: the libudev monitor of
// platform/ watched from the event loop, or, where udev does not run
// (containers, minimal systems), a poll of the kernel's disk list. Changes are
// debounced: the drive list is read again one settling interval after the
// last one, and not before a running analysis has ended.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <set>
#include <string>

class QSocketNotifier;
class TDeviceMonitor;

class TDeviceArrival : public QObject {
public:
    explicit TDeviceArrival(QObject* parent = nullptr);
    ~TDeviceArrival() override;

    // Watches udev (when canUseUdev), else polls every pollMs; false when neither can run.
    bool Start(int pollMs = 2000, bool canUseUdev = true);
    void Stop();
    bool UsesUdev() const { return FNotifier != nullptr; }
    // A device came or went: settle, wait for the analysis to end, then tell.
    void Arrived();
    void SetIntervals(int waitMs, int settleMs);

    std::function<bool()> IsBusy;           // an analysis runs
    std::function<void()> OnDeviceInserted;  // read the drive list again

private:
    std::set<std::string> Snapshot() const;
    void Poll();

    std::unique_ptr<TDeviceMonitor> FMonitor;
    QSocketNotifier* FNotifier = nullptr;
    QTimer tmrPoll, tmrDeviceInserted, tmrDeviceInserted2;
    std::set<std::string> FKnown;
};
