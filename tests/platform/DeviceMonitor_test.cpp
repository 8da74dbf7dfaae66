/*
 * Checks which device events count as arrivals, and that a monitor can be read before Start as
 * well as while running. Its descriptor is -1 outside the span from Start to Stop.
 */
#include "platform/DeviceMonitor.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(DeviceMonitor, ArrivalEvents)
{
    // A "change" on a disk counts as well as an "add".
    struct Case {
        TDeviceEvent event;
        bool arrival;
    } cases[] = {
        {{"add", "/dev/sdb", "disk"}, true},
        {{"add", "/dev/sdb1", "partition"}, true},
        {{"change", "/dev/sdb", "disk"}, true},
        {{"remove", "/dev/sdb", "disk"}, false},
        {{"add", "", "other"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsArrival(c.event), c.arrival) << c.event.Action << " " << c.event.DevType;
}

// The monitor never blocks its caller: with nothing waiting it answers at once.
TEST(DeviceMonitor, ReadingWithoutEventsDoesNotBlock)
{
    TDeviceMonitor monitor;
    EXPECT_EQ(monitor.Fd(), -1);
    EXPECT_TRUE(monitor.ReadEvents().empty());
    if (!monitor.Start()) GTEST_SKIP() << "udev is not available here";
    EXPECT_GE(monitor.Fd(), 0);
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) monitor.ReadEvents();
    // The bound is loose, so a slow machine passes while a read that waits for an event does not.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    monitor.Stop();
    EXPECT_EQ(monitor.Fd(), -1);
}
