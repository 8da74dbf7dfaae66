// The find-partitions search on a whole disk whose table is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/discovery/e_uFindPartitions.h"
#include "engine/base/e_uReaderTable.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

using engine_test::EngineState;
using engine_test::Field;
using engine_test::ReadManifestFields;

namespace {

int32_t AddDisk(const std::string& name, int32_t sectorSize)
{
    const std::string path = FixturePath(name + ".img");
    TDriveInfo disk = ImageFileRecord(path, int64_t(std::filesystem::file_size(path)), sectorSize, dtPhysical);
    disk.DriveTypes.Include(dtMounted);
    return Drives.Add(disk, false);
}

// File system name by first sector, of the manifest's volumes.
std::map<int64_t, std::string> ManifestVolumes(const std::string& name)
{
    std::map<int64_t, std::string> volumes;
    for (const auto& row : ReadManifestFields(name + ".manifest.tsv"))
        if (Field(row, 0) == "volume") volumes[std::stoll(Field(row, 1))] = Field(row, 3);
    return volumes;
}

// The found drives of the disk: first sector to file system name.
std::map<int64_t, std::string> FoundOn(int32_t disk)
{
    std::map<int64_t, std::string> found;
    for (int32_t v : Drives.List[disk].Volumes)
        if (Drives.List[v].DriveTypes.Contains(dtFound)) found[Drives.List[v].FirstSector] = FileSystemName(Drives.List[v].FileSystem);
    return found;
}

TEST(FindPartitions, FindsEveryVolumeOnceAndAnnouncesItAgainOnASecondSearch)
{
    for (const auto& [name, sectorSize] : {std::pair<std::string, int32_t>{"ps-mbr2048", 512}, {"ps-gpt4k", 4096}}) {
        SCOPED_TRACE(name);
        EngineState state;
        AllFileSystemReaders();
        const int32_t disk = AddDisk(name, sectorSize);
        std::multiset<int32_t> announced;
        Drives.OnFound = [&](int32_t n) { announced.insert(n); };
        const int32_t counted = Drives.FoundCount;  // never reset: captions go on numbering
        FindPartitions(disk, 0, Drives.List[disk].SectorsCount, {});
        EXPECT_FALSE(Drives.CanSearch);
        const auto expected = ManifestVolumes(name);
        EXPECT_EQ(FoundOn(disk), expected);
        EXPECT_EQ(Drives.FoundCount - counted, int32_t(expected.size()));
        for (int32_t v : Drives.List[disk].Volumes) {
            EXPECT_TRUE(announced.count(v)) << Drives.List[v].Caption;
            EXPECT_EQ(Drives.List[v].DriveLetter.substr(0, 1), "$");
        }

        const int32_t drivesBefore = Drives.Count();
        announced.clear();
        FindPartitions(disk, 0, Drives.List[disk].SectorsCount, {});
        EXPECT_EQ(Drives.Count(), drivesBefore) << "a partition found again is not added again";
        EXPECT_EQ(std::set<int32_t>(announced.begin(), announced.end()).size(), expected.size());
        Drives.OnFound = nullptr;
    }
}

TEST(FindPartitions, KeepsToTheChosenSystemsAndRegion)
{
    EngineState state;
    AllFileSystemReaders();
    const int32_t disk = AddDisk("ps-mbr2048", 512);
    const auto volumes = ManifestVolumes("ps-mbr2048");
    const int32_t counted = Drives.FoundCount;
    TFileSystems ntfs;
    ntfs.Include(FileSystemByName("NTFS"));
    FindPartitions(disk, 0, Drives.List[disk].SectorsCount, ntfs);
    EXPECT_EQ(FoundOn(disk), (std::map<int64_t, std::string>{{2048, "NTFS"}}));

    // A region holding just the exFAT volume. The pass from the drive's start
    // meets no exFAT volume within its reach (the first lies 94,208 sectors in).
    int64_t exfat = -1;
    for (const auto& [first, fs] : volumes)
        if (fs == "exFAT") exfat = first;
    ASSERT_GE(exfat, 0);
    TFileSystems exFAT;
    exFAT.Include(FileSystemByName("exFAT"));
    FindPartitions(disk, exfat, 24576, exFAT);
    EXPECT_EQ(FoundOn(disk), (std::map<int64_t, std::string>{{2048, "NTFS"}, {exfat, "exFAT"}}));
    EXPECT_EQ(Drives.FoundCount - counted, 2);
}

TEST(FindPartitions, ThePassFromTheStartJumpsFromVolumeToVolumeOutsideTheRegion)
{
    // Volumes back to back from sector 2048: from the drive's start each one
    // found leads to the next, whatever region the last pass searches.
    EngineState state;
    AllFileSystemReaders();
    const int32_t disk = AddDisk("ps-mbr2048", 512);
    FindPartitions(disk, Drives.List[disk].SectorsCount - 128, 128, {});
    EXPECT_EQ(FoundOn(disk), ManifestVolumes("ps-mbr2048"));
}

TEST(FindPartitions, StoppingEndsWithProgressZero)
{
    EngineState state;
    AllFileSystemReaders();
    const int32_t disk = AddDisk("ps-mbr2048", 512);
    std::vector<double> progress;
    Drives.OnFindProgressChanged = [&](double p) {
        progress.push_back(p);
        if (progress.size() == 3) Drives.CanSearch = false;
    };
    // FAT16 only: its volume lies beyond the reach of the pass from the start.
    TFileSystems fat16;
    fat16.Include(FileSystemByName("FAT16"));
    FindPartitions(disk, 0, Drives.List[disk].SectorsCount, fat16);
    Drives.OnFindProgressChanged = nullptr;
    ASSERT_EQ(progress.size(), 4u) << "three steps, then the final zero";
    EXPECT_GT(progress[2], 0);
    EXPECT_EQ(progress.back(), 0);
    EXPECT_FALSE(Drives.CanSearch);
    EXPECT_TRUE(FoundOn(disk).empty()) << "stopped before the first volume";
}

}  // namespace
