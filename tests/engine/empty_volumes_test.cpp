// Freshly made, empty volumes of every kind mkfs makes: listed with their size
// and free space, analysed without damage, and kept by a full scan whether the
// partition table is there or wiped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/drives/e_uDriveDamage.h"
#include "engine/drives/e_uDrives.h"
#include "engine/base/e_uReaderTable.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

using engine_test::EngineState;
using engine_test::Field;
using engine_test::ReadManifestFields;

namespace {

struct TEmptyVolume {
    int64_t First = 0;
    int64_t Sectors = 0;
    std::string FileSystem;
    std::string Label;
};

std::vector<TEmptyVolume> ManifestVolumes()
{
    std::vector<TEmptyVolume> volumes;
    for (const auto& row : ReadManifestFields("empty-volumes.manifest.tsv"))
        if (Field(row, 0) == "volume")
            volumes.push_back({std::stoll(Field(row, 1)), std::stoll(Field(row, 2)), Field(row, 3), Field(row, 4)});
    return volumes;
}

// The drive among `numbers` that starts at `first`; -1 when none.
int32_t StartingAt(const std::vector<int32_t>& numbers, int64_t first)
{
    for (int32_t n : numbers)
        if (!Drives.IsWrongNumber(n) && Drives.List[n].FirstSector == first) return n;
    return -1;
}

// NTFS keeps its boot sector's copy in the partition's last sector, outside the volume it counts.
void ExpectSized(const TDriveInfo& d, const TEmptyVolume& v)
{
    EXPECT_LE(d.SectorsCount, v.Sectors) << v.FileSystem;
    EXPECT_GE(d.SectorsCount, v.Sectors - (v.FileSystem == "NTFS" ? 1 : 0)) << v.FileSystem;
}

TFileSystems EveryFileSystem()
{
    TFileSystems all;
    for (const TFileSystemReader* reader : AllFileSystemReaders())
        for (const TFileSystemVariant& variant : reader->Variants) all.Include(variant.FileSystem);
    return all;
}

struct ScanLinks {
    ScanLinks() { LinkPartitionSearch(); }
    ~ScanLinks()
    {
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
    }
};

}  // namespace

TEST(EmptyVolumes, ListedSizedWithFreeSpaceAndAnalysedWithoutDamage)
{
    EngineState state;
    const std::vector<TEmptyVolume> volumes = ManifestVolumes();
    ASSERT_EQ(volumes.size(), 6u);
    const std::string path = FixturePath("empty-volumes.img");
    ASSERT_TRUE(Drives.Mount(path));
    const std::vector<int32_t> listed = Drives.List[0].Volumes;
    for (const TEmptyVolume& v : volumes) {
        SCOPED_TRACE(v.FileSystem);
        const int32_t n = StartingAt(listed, v.First);
        ASSERT_GE(n, 0) << "not listed";
        const TDriveInfo& d = Drives.List[n];
        EXPECT_EQ(FileSystemName(d.FileSystem), v.FileSystem);
        ExpectSized(d, v);
        EXPECT_NE(d.Caption.find(v.Label), std::string::npos) << d.Caption;
        // Nearly all of an empty volume is free.
        EXPECT_GT(d.aFreeSize, Drives.GetSize(n) / 2) << "free space";
        EXPECT_LE(d.aFreeSize, Drives.GetSize(n));

        AnalyseDrive(n);
        EXPECT_EQ(Drives.List[n].Analysed, aiFull);
        const TDamageReport damage = GetDriveDamage(Drives.List[n]);
        EXPECT_FALSE(damage.Damaged) << damage.Reason;
    }
}

// A full scan of the disk keeps every volume it finds, empty ones too, with
// the table in place (its partitions known) and with the table wiped.
TEST(EmptyVolumes, FullScanKeepsEveryEmptyVolume)
{
    for (const bool wiped : {false, true}) {
        SCOPED_TRACE(wiped ? "table wiped" : "table intact");
        EngineState state;
        ScanLinks links;
        std::string path = FixturePath("empty-volumes.img");
        if (wiped) {
            std::vector<uint8_t> bytes = ReadWholeFile(path);
            ASSERT_GT(bytes.size(), size_t(68 * 512));
            // The protective MBR, the GPT and its copy at the end.
            std::fill(bytes.begin(), bytes.begin() + 34 * 512, 0);
            std::fill(bytes.end() - 33 * 512, bytes.end(), 0);
            path = MakeTempDir("empty-volumes") + "/wiped.img";
            ASSERT_TRUE(WriteWholeFile(path, bytes));
        }
        ASSERT_TRUE(Drives.Mount(path));
        const uint64_t disk = Drives.List[0].Identity;
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes = EveryFileSystem();
        AnalyseDrive(0);
        const int32_t n = Drives.FindByIdentity(disk);
        ASSERT_GE(n, 0);
        EXPECT_EQ(Drives.List[n].DeepAnalysed, aiFull);
        const std::vector<TEmptyVolume> volumes = ManifestVolumes();
        const std::vector<int32_t> subs = Drives.List[n].SubDrives;
        for (const TEmptyVolume& v : volumes) {
            SCOPED_TRACE(v.FileSystem);
            const int32_t s = StartingAt(subs, v.First);
            ASSERT_GE(s, 0) << "dropped by the scan";
            EXPECT_EQ(FileSystemName(Drives.List[s].FileSystem), v.FileSystem);
            ExpectSized(Drives.List[s], v);
            EXPECT_FALSE(GetDriveDamage(Drives.List[s]).Damaged) << GetDriveDamage(Drives.List[s]).Reason;
        }
        EXPECT_EQ(subs.size(), volumes.size()) << "nothing else is left as a volume";
    }
}

// A FAT32 volume whose boot sector is gone is read through its backup, and
// named damaged for it, as the other readers name theirs.
TEST(EmptyVolumes, FAT32ReadThroughItsBackupBootSectorIsDamaged)
{
    EngineState state;
    for (const TEmptyVolume& v : ManifestVolumes()) {
        if (v.FileSystem != "FAT32") continue;
        const std::vector<uint8_t> disk = ReadWholeFile(FixturePath("empty-volumes.img"));
        ASSERT_GE(disk.size(), size_t((v.First + v.Sectors) * 512));
        std::vector<uint8_t> volume(disk.begin() + v.First * 512, disk.begin() + (v.First + v.Sectors) * 512);
        std::fill(volume.begin(), volume.begin() + 512, 0);
        const std::string path = MakeTempDir("fat32-backup") + "/volume.img";
        ASSERT_TRUE(WriteWholeFile(path, volume));
        TDriveInfo d;
        ASSERT_TRUE(DescribeImageVolume(path, d));
        ASSERT_EQ(FileSystemName(d.FileSystem), "FAT32");
        const int32_t n = Drives.Add(d, false);
        AnalyseDrive(n);
        EXPECT_EQ(Drives.List[n].Analysed, aiFull);
        const TDamageReport damage = GetDriveDamage(Drives.List[n]);
        EXPECT_TRUE(damage.Damaged);
        EXPECT_NE(damage.Reason.find("backup"), std::string::npos) << damage.Reason;
        return;
    }
    FAIL() << "the fixture has no FAT32 volume";
}
