// Device arrival: a libudev monitor on the "block" subsystem. The interface
// watches Fd() in its event loop and calls ReadEvents when it is readable.
#pragma once

#include <string>
#include <vector>

struct TDeviceEvent {
    std::string Action;   // "add", "remove", "change"
    std::string DevNode;  // "/dev/sdb1"
    std::string DevType;  // "disk" or "partition"
};

class TDeviceMonitor {
public:
    TDeviceMonitor();
    ~TDeviceMonitor();
    TDeviceMonitor(const TDeviceMonitor&) = delete;
    TDeviceMonitor& operator=(const TDeviceMonitor&) = delete;

    // Starts listening; false when udev is not available.
    bool Start();
    void Stop();
    // Readable when events are waiting; -1 when not started.
    int Fd() const;
    // The events waiting now; never blocks.
    std::vector<TDeviceEvent> ReadEvents();

private:
    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
};

// True when an event brings a new disk or partition.
bool IsArrival(const TDeviceEvent& event);
