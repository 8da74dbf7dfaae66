/*
 * Collects block-device events from udev without blocking. Start opens the monitor, the caller
 * watches Fd, ReadEvents drains what is queued, and IsArrival picks out additions and changes of
 * disks and partitions.
 */
#include "platform/DeviceMonitor.h"

#include <libudev.h>
#include <poll.h>

TDeviceMonitor::TDeviceMonitor() = default;

TDeviceMonitor::~TDeviceMonitor() { Stop(); }

bool TDeviceMonitor::Start()
{
    if (monitor_) return true;
    udev_ = udev_new();
    if (!udev_) return false;
    // The "udev" source reports an event after the udev daemon has handled it, unlike the raw
    // "kernel" one.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        Stop();
        return false;
    }
    return true;
}

void TDeviceMonitor::Stop()
{
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
    monitor_ = nullptr;
    udev_ = nullptr;
}

int TDeviceMonitor::Fd() const { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

std::vector<TDeviceEvent> TDeviceMonitor::ReadEvents()
{
    std::vector<TDeviceEvent> events;
    if (!monitor_) return events;
    // The cap keeps a flood of events from holding the caller; the rest waits for the next call.
    for (int i = 0; i < 1024; ++i) {
        pollfd p{Fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) break;
        auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
        // Copied before the unref, since the strings belong to the device.
        events.push_back({text(udev_device_get_action(device)), text(udev_device_get_devnode(device)),
                          text(udev_device_get_devtype(device))});
        udev_device_unref(device);
    }
    return events;
}

bool IsArrival(const TDeviceEvent& event)
{
    return (event.Action == "add" || event.Action == "change") &&
           (event.DevType == "disk" || event.DevType == "partition");
}
