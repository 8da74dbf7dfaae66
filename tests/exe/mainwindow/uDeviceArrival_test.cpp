#include "exe/mainwindow/uDeviceArrival.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/drives/e_uDrives.h"
#include "foundation/uCommonLanguage.h"
#include "tests/engine/DriveTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

// Waits until cond holds or ms pass.
template <typename F>
void WaitFor(F cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) QTest::qWait(5);
}

}  // namespace

TEST(DeviceArrival, BurstsGiveOneReread)
{
    TDeviceArrival arrival;
    arrival.SetIntervals(10, 60);
    int rereads = 0;
    arrival.OnDeviceInserted = [&] { ++rereads; };
    for (int i = 0; i < 5; ++i) {
        arrival.Arrived();
        QTest::qWait(5);
    }
    WaitFor([&] { return rereads > 0; }, 2000);
    QTest::qWait(150);
    EXPECT_EQ(rereads, 1);
}

TEST(DeviceArrival, WaitsForTheAnalysisToEnd)
{
    TDeviceArrival arrival;
    arrival.SetIntervals(10, 40);
    bool busy = true;
    int rereads = 0;
    arrival.IsBusy = [&] { return busy; };
    arrival.OnDeviceInserted = [&] { ++rereads; };
    arrival.Arrived();
    QTest::qWait(200);
    EXPECT_EQ(rereads, 0);
    busy = false;
    WaitFor([&] { return rereads > 0; }, 2000);
    EXPECT_EQ(rereads, 1);

    // An analysis that starts while the arrival settles puts it back to waiting.
    busy = false;
    arrival.Arrived();
    QTest::qWait(10);
    busy = true;
    QTest::qWait(150);
    EXPECT_EQ(rereads, 1);
    busy = false;
    WaitFor([&] { return rereads > 1; }, 2000);
    EXPECT_EQ(rereads, 2);
}

// The kernel's disk list polled as the window does where udev does not run:
// a loop device attached before the system disk in the list is one new disk
// node; detached, its nodes go; the system disk is never listed twice.
TEST(DeviceArrival, AttachedAndDetachedDisksChangeTheDriveListOnce)
{
    Lang_e_Drives[18] = "Disk %d";
    const std::string system = FixturePath("drives-gpt.img"), loop = FixturePath("drives-mbr.img");
    TFakeDeviceSource source;
    TSysDisk systemDisk = ImageAsDisk(system, int64_t(std::filesystem::file_size(system)));
    systemDisk.Serial = "S1";
    source.Disks = {systemDisk};
    TScopedDeviceSource scoped(source);
    Drives.Fill();
    const int32_t before = Drives.Count();
    auto disks = [] {
        int count = 0;
        for (const TDriveInfo& d : Drives.List) count += TDrives::IsPhysical(d);
        return count;
    };
    ASSERT_EQ(disks(), 1);

    TDeviceArrival arrival;
    arrival.SetIntervals(10, 30);
    int rereads = 0;
    arrival.OnDeviceInserted = [&] {
        ++rereads;
        Drives.DeviceInserted();
    };
    ASSERT_TRUE(arrival.Start(20, false));
    TSysDisk loopDisk = ImageAsDisk(loop, int64_t(std::filesystem::file_size(loop)));
    loopDisk.Name = "loop0";
    loopDisk.BackingFile = "/images/x.img";
    source.Disks = {loopDisk, systemDisk};
    WaitFor([&] { return disks() == 2; }, 3000);
    EXPECT_EQ(disks(), 2);
    QTest::qWait(150);
    EXPECT_EQ(rereads, 1);
    EXPECT_EQ(disks(), 2) << "the system disk is not listed again";
    EXPECT_GT(Drives.Count(), before);

    source.Disks = {systemDisk};
    WaitFor([&] { return Drives.Count() == before; }, 3000);
    EXPECT_EQ(Drives.Count(), before);
    EXPECT_EQ(disks(), 1);
    EXPECT_EQ(rereads, 2);
    arrival.Stop();
    Drives.Clear();
}
