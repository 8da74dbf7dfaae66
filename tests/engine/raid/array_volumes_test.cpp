// The volumes of an assembled array: the partition table read through the
// array, or (a stripe whose table counts one member's sectors) read on the
// first member and scaled by the data members; the gaps between and after the
// volumes; and the caption of a volume found on a candidate array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/ext/e_uExtX.h"
#include "engine/raid/e_uRaid.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/raid/StripeImages.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;
using namespace stripe_images;

constexpr int64_t kMiB = 2048;  // sectors of 512 bytes

struct ArrayCase {
    const char* name;
    TRaidType type;
    int members;
};

class ArrayVolumes : public ::testing::TestWithParam<ArrayCase> {};

// gap-disk: ext4 from 1 MiB to 10 MiB in its MBR, 10 MiB after it that no entry covers.
TEST_P(ArrayVolumes, TheVolumeAndTheGapAfterItAreListed)
{
    const ArrayCase& c = GetParam();
    const std::vector<uint8_t> disk = ReadWholeFile(FixturePath("raid/gap-disk.img"));
    ASSERT_EQ(disk.size(), size_t(20 << 20));
    EngineState state;
    const std::vector<TRaidDisk> disks = MountMembers(LayOut(disk, c.members, c.type == rt5), MakeTempDir("arrayvolumes"));
    ASSERT_EQ(disks.size(), size_t(c.members));
    const TRaidInfo info = StripeInfo(c.type, disks);
    ASSERT_EQ(TRaid::GetSize(info), int64_t(disk.size()));

    std::vector<TDriveInfo> volumes = Raid.FindDrives(info, false);
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].FileSystem, fsExt4);
    EXPECT_EQ(volumes[0].FirstSector, 1 * kMiB);
    EXPECT_EQ(volumes[0].SectorsCount, 9 * kMiB);
    EXPECT_EQ(volumes[1].ReceivedType, rtByUnallocatedSpace);
    EXPECT_EQ(volumes[1].FirstSector, 10 * kMiB);
    EXPECT_EQ(volumes[1].SectorsCount, 10 * kMiB);

    // Added to the drive list, the array's gap is a drive of its own that reads through the array.
    TRaidFound found;
    found.Info = info;
    found.Drives = volumes;
    found.CanShow = true;
    const int32_t array = Raid.AddRaid(found, Drives, false);
    ASSERT_GE(array, 0);
    const std::vector<int32_t> listed = Drives.List[size_t(array)].Volumes;
    ASSERT_EQ(listed.size(), 2u);
    const TDriveInfo& gap = Drives.List[size_t(listed[1])];
    EXPECT_EQ(gap.ReceivedType, rtByUnallocatedSpace);
    EXPECT_EQ(gap.FirstSector, 10 * kMiB);
    EXPECT_TRUE(Drives.IsRaid(listed[1]));
    std::vector<uint8_t> sector(512, 0xEE);
    ASSERT_EQ(ReadSectors(&Drives.List[size_t(listed[0])], 1 * kMiB + 2, 1, sector.data()), 512);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), disk.begin() + (1 << 20) + 1024)) << "the ext4 superblock";
}

// half-table-disk: ext4 of 9 MiB at 1 MiB, its MBR entry at sector 1024 for
// 9216 sectors: in the array's sectors a region of 4.5 MiB, too small to list;
// on the first member of a stripe of two data members, the volume.
TEST_P(ArrayVolumes, ATableThatCountsOneMembersSectorsIsScaled)
{
    const ArrayCase& c = GetParam();
    const std::vector<uint8_t> disk = ReadWholeFile(FixturePath("raid/half-table-disk.img"));
    ASSERT_EQ(disk.size(), size_t(12 << 20));
    EngineState state;
    std::vector<TRaidDisk> disks = MountMembers(LayOut(disk, c.members, c.type == rt5), MakeTempDir("arraytable"));
    ASSERT_EQ(disks.size(), size_t(c.members));
    const TRaidInfo info = StripeInfo(c.type, disks);

    const std::vector<TDriveInfo> volumes = Raid.FindDrives(info, false);
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes[0].FileSystem, fsExt4);
    EXPECT_EQ(volumes[0].FirstSector, 1 * kMiB);
    EXPECT_EQ(volumes[0].SectorsCount, 9 * kMiB);
    for (size_t i = 1; i < volumes.size(); ++i) EXPECT_EQ(volumes[i].ReceivedType, rtByUnallocatedSpace) << i;
}

INSTANTIATE_TEST_SUITE_P(Stripes, ArrayVolumes,
                         ::testing::Values(ArrayCase{"raid0", rt0, 2}, ArrayCase{"raid5", rt5, 3}),
                         [](const ::testing::TestParamInfo<ArrayCase>& info) { return std::string(info.param.name); });

// An array with no volume: gaps only when asked for; a mirror's table is never rescaled.
TEST(ArrayVolumesEmpty, GapsOnlyWhenAskedAndNoScaleForOtherKinds)
{
    EngineState state;
    const std::vector<uint8_t> zeros(size_t(10) << 20, 0);
    const std::vector<TRaidDisk> disks = MountMembers({zeros, zeros}, MakeTempDir("arrayempty"));
    ASSERT_EQ(disks.size(), 2u);
    const TRaidInfo info = StripeInfo(rt0, disks);
    EXPECT_TRUE(Raid.FindDrives(info, false).empty());
    const std::vector<TDriveInfo> gaps = Raid.FindDrives(info, true);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].ReceivedType, rtByUnallocatedSpace);
    EXPECT_EQ(gaps[0].FirstSector, 0);
    EXPECT_EQ(gaps[0].SectorsCount, 20 * kMiB);

    // The half table on a mirror: read as it stands, the region is too small, and nothing scales it.
    const std::vector<uint8_t> disk = ReadWholeFile(FixturePath("raid/half-table-disk.img"));
    const std::vector<TRaidDisk> mirror = MountMembers({disk, disk}, MakeTempDir("arraymirror"));
    ASSERT_EQ(mirror.size(), 2u);
    TRaidInfo r1 = StripeInfo(rt1, mirror);
    EXPECT_TRUE(Raid.FindDrives(r1, false).empty());
}

// A candidate's volume: caption and file system, size, entries of its root folder.
TEST(ArrayVolumeCaption, NamesTheFileSystemTheSizeAndTheRootEntries)
{
    const auto saved = Lang_e_Raid;
    Lang_e_Raid[15] = "%s, %s in root";
    TDriveInfo v;
    TDrives::ClearInfo(v);
    v.Caption = "Volume 0";
    v.BytesPerSector = 4096;
    v.SectorsCount = 2304;
    v.FileSystem = fsExt4;
    const std::string size = FormatSize(int64_t(2304) * 4096);
    const std::string fs = TDrives::GetSystemNameBySystem(fsExt4, false);
    ASSERT_FALSE(fs.empty());
    EXPECT_EQ(TRaid::GetDriveCaption(v, 1234), "Volume 0 " + fs + " (" + size + ", " + FormatThousands(1234) + " in root)");
    EXPECT_EQ(TRaid::GetDriveCaption(v, -1), "Volume 0 " + fs + " (" + size + ")");
    v.FileSystem = fsUnknown;
    EXPECT_EQ(TRaid::GetDriveCaption(v, 7), "Volume 0 (" + size + ")");
    Lang_e_Raid = saved;
}

}  // namespace
