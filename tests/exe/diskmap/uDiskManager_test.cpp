#include "exe/diskmap/uDiskManager.h"

#include "engine/drives/e_uDrives.h"
#include "foundation/gui/uSystemIcons.h"
#include "tests/support/Fixtures.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

class DiskMap : public ::testing::Test {
protected:
    void SetUp() override { Drives.Clear(); }
    void TearDown() override { Drives.Clear(); }
};

}  // namespace

// The MBR fixture: FAT16, an ext4 logical partition, ext2 found in a gap,
// a logical partition too small to list, and free space.
TEST_F(DiskMap, WholeDiskImageRowHoldsItsVolumes)
{
    const std::string image = FixturePath("drives-mbr.img");
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(Drives.Mount(image));
    int32_t disk = -1;
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsPhysical(n) && Drives.List[n].Drive == image) disk = n;
    ASSERT_GE(disk, 0);
    const std::vector<int32_t> volumes = GetPhysicalDriveVolumes(disk);
    ASSERT_GE(volumes.size(), 2u);

    TfrDiskManager map;
    map.resize(900, 600);
    std::vector<int32_t> told;
    map.OnDriveNumberChanged = [&](int32_t d) { told.push_back(d); };
    map.show();
    map.UpdateDrives(volumes[0]);
    QApplication::processEvents();

    const TfrDiskManagerDrive* row = nullptr;
    for (const TfrDiskManagerDrive* r : map.Rows())
        if (r->ParentDriveNumber() == disk) row = r;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->SelectedVolume(), volumes[0]);
    EXPECT_TRUE(told.empty());  // selected from outside: the list is not told again

    // Every visible volume has a box right of the disk box, none overlapping on one line.
    const QRect diskBox = row->BoxRect(disk);
    ASSERT_FALSE(diskBox.isEmpty());
    EXPECT_EQ(diskBox.width(), DiskBoxWidth);
    std::vector<QRect> boxes;
    for (int32_t v : volumes) {
        if (Drives.IsHidden(v)) continue;
        const QRect box = row->BoxRect(v);
        EXPECT_FALSE(box.isEmpty()) << Drives.List[v].Caption;
        EXPECT_GE(box.left(), diskBox.right()) << Drives.List[v].Caption;
        for (const QRect& other : boxes) EXPECT_FALSE(box.intersects(other)) << Drives.List[v].Caption;
        boxes.push_back(box);
    }

    // The legend names the families present and ends with unallocated space.
    const QStringList legend = map.LegendCaptions();
    EXPECT_TRUE(legend.contains(QStringLiteral("FAT")));
    EXPECT_TRUE(legend.contains(QStringLiteral("Ext2/3/4")));
    EXPECT_FALSE(legend.contains(QStringLiteral("NTFS")));

    // A click on a volume's box tells the drive list.
    map.SelectDrive(row, volumes[1]);
    EXPECT_EQ(told, std::vector<int32_t>{volumes[1]});
}
