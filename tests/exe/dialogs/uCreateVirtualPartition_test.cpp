// The virtual partition dialog over a drive list made by hand.
#include "exe/dialogs/uCreateVirtualPartition.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "exe/dialogs/uDiskSize.h"

namespace {

struct DriveList {
    DriveList() { Drives.Clear(); }
    ~DriveList()
    {
        Files.ClearAll();
        Drives.Clear();
    }
};

// The path does not exist, so these records carry geometry only: no test here can depend on data
// being read.
int32_t AddDrive(const std::string& caption, bool physical, int64_t first, int64_t sectors, int32_t bps)
{
    TDriveInfo d;
    d.Caption = caption;
    d.Drive = "/nonexistent/disk-" + caption;
    d.DriveTypes.Include(physical ? dtPhysical : dtVolume);
    d.FirstSector = first;
    d.SectorsCount = sectors;
    d.BytesPerSector = bps;
    return Drives.Add(d, false);
}

TEST(CreateVirtualPartition, OpenedForAVolumeShowsItsDiskAndExtent)
{
    // Extents are counted in sectors, so the same 2048 and 4096 are expected whatever the sector
    // size; a conversion through bytes with a fixed 512 would fail the second pass.
    for (const int32_t bps : {512, 4096}) {
        DriveList list;
        AddDrive("other", true, 0, 1000, 512);
        const int32_t disk = AddDrive("disk", true, 0, 100000, bps);
        const int32_t volume = AddDrive("volume", false, 2048, 4096, bps);
        // This link is what ties the volume to its disk. The unrelated drive comes first in the
        // list, so simply choosing the first drive would not pass.
        Drives.List[disk].Volumes = {volume};
        TfCreateVirtualPartition dialog(volume);
        EXPECT_EQ(dialog.SelectedDrive(), disk);
        EXPECT_TRUE(dialog.Region()->PartialContent()->isChecked());
        EXPECT_EQ(dialog.Region()->FirstSector(), 2048) << bps;
        EXPECT_EQ(dialog.Region()->SectorsCount(), 4096) << bps;
        ASSERT_TRUE(dialog.CreateButton()->isEnabled());
        dialog.CreateButton()->click();
        // CreatedDrive() is used as an index next, so a negative value must end the test here.
        ASSERT_GE(dialog.CreatedDrive(), 0);
        const TDriveInfo& made = Drives.List[dialog.CreatedDrive()];
        EXPECT_EQ(made.FirstSector, 2048);
        EXPECT_EQ(made.SectorsCount, 4096);
        EXPECT_TRUE(made.DriveTypes.Contains(dtVirtual));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST(CreateVirtualPartition, NothingToCreateOnAnEmptyDriveOrWithoutDrives)
{
    {
        DriveList list;
        AddDrive("empty", true, 0, 0, 512);
        // The list was just cleared, so the one drive added has index 0.
        TfCreateVirtualPartition dialog(0);
        EXPECT_FALSE(dialog.CreateButton()->isEnabled());
    }
    {
        DriveList list;
        TfCreateVirtualPartition dialog(-1);
        EXPECT_EQ(dialog.SelectedDrive(), -1);
        EXPECT_FALSE(dialog.CreateButton()->isEnabled());
    }
}

}  // namespace
