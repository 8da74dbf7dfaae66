// Partition search of a full scan on disks whose table is gone: ext and XFS
// volumes without their primary superblock are found through their groups'
// copies, ReFS volumes through their header or its copy, each at its true
// first sector, and list their files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/ext/e_uExtX.h"
#include "engine/refs/e_uReFS.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/uSha256.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

using engine_test::EngineState;
using engine_test::EntriesOf;
using engine_test::Field;
using engine_test::ReadData;
using engine_test::ReadManifestFields;

namespace {

struct ScanLinks {
    ScanLinks() { LinkPartitionSearch(); }
    ~ScanLinks()
    {
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
    }
};

int32_t AddDisk(const std::string& path)
{
    const int64_t bytes = int64_t(std::filesystem::file_size(path));
    TDriveInfo disk = ImageFileRecord(path, bytes, 512, dtPhysical);
    disk.DriveTypes.Include(dtMounted);
    return Drives.Add(disk, false);
}

void FullScan(int32_t drive)
{
    TFileSystems types;
    for (TFileSystem fs : {fsExt2, fsExt3, fsExt4, fsXFS, fsReFS}) types.Include(fs);
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = types;
    AnalyseDrive(drive);
}

std::string Sha256Of(const TByteDynArray& data)
{
    TSha256 sha;
    sha.Update(data.data(), data.size());
    return sha.Hex();
}

void CheckScanOf(const std::string& name)
{
    EngineState state;
    ScanLinks links;
    const auto manifest = ReadManifestFields(name + ".manifest.tsv");
    ASSERT_FALSE(manifest.empty());
    const int32_t disk = AddDisk(FixturePath(name + ".img"));
    FullScan(disk);

    size_t volumes = 0;
    for (const auto& row : manifest) {
        if (Field(row, 0) == "volume") {
            ++volumes;
            int32_t found = -1;
            for (int32_t s : Drives.List[disk].SubDrives)
                if (Drives.List[s].FirstSector == std::stoll(Field(row, 1))) found = s;
            ASSERT_GE(found, 0) << Field(row, 3) << " at " << Field(row, 1);
            EXPECT_EQ(FileSystemName(Drives.List[found].FileSystem), Field(row, 3));
            EXPECT_EQ(Drives.List[found].SectorsCount, std::stoll(Field(row, 2))) << Field(row, 3);
            continue;
        }
        int32_t volume = -1;
        for (int32_t s : Drives.List[disk].SubDrives)
            if (Drives.List[s].FirstSector == std::stoll(Field(row, 1))) volume = s;
        ASSERT_GE(volume, 0) << Field(row, 2);
        const engine_test::Entry* listed = nullptr;
        const std::vector<engine_test::Entry> entries = EntriesOf(volume);
        for (const engine_test::Entry& e : entries)
            if (e.path == Field(row, 2) && !e.file.FileInfo.blnDeleted) listed = &e;
        ASSERT_NE(listed, nullptr) << Field(row, 2);
        const int64_t size = std::stoll(Field(row, 3));
        EXPECT_EQ(listed->file.FileInfo.aSize, size) << Field(row, 2);
        EXPECT_EQ(Sha256Of(ReadData(listed->file, 0, size)), Field(row, 4)) << Field(row, 2);
    }
    EXPECT_EQ(Drives.List[disk].SubDrives.size(), volumes) << "no other volume is made up";
}

TEST(ReaderPartitionSearch, FindsVolumesWithoutTheirFirstStructureAndReadsTheirFiles)
{
    // Ext4, ext2 of 1 KiB blocks and XFS without primary superblocks; ReFS
    // version 3 without its main header and version 1 without its copy.
    for (const char* name : {"ps-unix", "ps-refs"}) {
        SCOPED_TRACE(name);
        CheckScanOf(name);
    }
}

// A superblock copy is taken only where its group puts the volume's start:
// the same copy seen a block away from its place names nothing.
TEST(ReaderPartitionSearch, SuperblockCopyAwayFromItsPlaceIsRefused)
{
    EngineState state;
    const int32_t disk = AddDisk(FixturePath("ps-unix.img"));
    TDriveInfo& drive = Drives.List[disk];
    struct Case {
        const char* name;
        int64_t copySector;  // where the copy lies on the disk
        int64_t volumeStart;
        std::function<bool(const TByteDynArray&, int64_t, TDriveContext, int64_t, TDriveInfo&)> probe;
    };
    // Ext4 of 4 KiB blocks and 8192 blocks a group at 2048; ext2 of 1 KiB
    // blocks at 83968, its group 1 copy at block 8193.
    const std::vector<Case> cases = {
        {"ext4", 2048 + 8192 * 8, 2048, ExtPartRecProbe},
        {"ext2", 83968 + 8193 * 2, 83968, ExtPartRecProbe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TByteDynArray buf(512 * 4);
        ASSERT_EQ(ReadSectors(&drive, c.copySector, 4, buf.data()), int64_t(buf.size()));
        TDriveInfo candidate = drive;
        candidate.Identity = NewDriveIdentity();
        ASSERT_TRUE(c.probe(buf, 0, {drive, disk}, c.copySector, candidate));
        EXPECT_EQ(candidate.FirstSector, c.volumeStart);
        ForgetReaderStates(candidate.Identity);
        for (const int64_t shift : {int64_t(-8), int64_t(8), int64_t(2)}) {
            TDriveInfo moved = drive;
            moved.Identity = NewDriveIdentity();
            EXPECT_FALSE(c.probe(buf, 0, {drive, disk}, c.copySector + shift, moved)) << shift;
            ForgetReaderStates(moved.Identity);
        }
    }
}

}  // namespace

namespace {

// An ext volume none of whose superblocks is left is not found, but its
// directory blocks are: their entries end, deleted and with their folder
// paths, on one catch-all ext volume; the volumes that are found keep only
// their own entries.
TEST(ReaderPartitionSearch, DirectoriesOfAVolumeWithoutSuperblocksEndOnACatchAllVolume)
{
    EngineState state;
    ScanLinks links;
    const std::string copy = engine_test::CopyOf("ps-unix.img");
    {
        // The ext2 volume at 83968 (1 KiB blocks): its group 1 copy at block 8193 goes too.
        std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
        const std::vector<char> zeros(1024, 0);
        f.seekp((83968 + 8193 * 2) * int64_t(512));
        f.write(zeros.data(), std::streamsize(zeros.size()));
    }
    const int32_t disk = AddDisk(copy);
    FullScan(disk);
    int32_t catchAll = -1, ext4 = -1;
    for (int32_t s : Drives.List[disk].SubDrives) {
        EXPECT_NE(Drives.List[s].FirstSector, 83968) << "the volume without superblocks is not made up";
        if (Drives.List[s].FirstSector == 2048) ext4 = s;
        if (Drives.List[s].FirstSector == Drives.List[disk].FirstSector) catchAll = s;
    }
    ASSERT_GE(ext4, 0);
    ASSERT_GE(catchAll, 0);
    EXPECT_EQ(FileSystemName(Drives.List[catchAll].FileSystem), "Ext4");
    const auto entries = EntriesOf(catchAll);
    for (const char* path : {"v1ext2/readme.txt", "v1ext2/sub/data.bin", "v1ext2/sub/deeper/note.txt"}) {
        const engine_test::Entry* e = engine_test::FindFileAt(entries, path, true);
        EXPECT_NE(e, nullptr) << path;
    }
    for (const engine_test::Entry& e : entries) EXPECT_TRUE(e.file.FileInfo.blnDeleted) << e.path;
    // The found volume's live entries are listed once.
    std::map<std::string, int> seen;
    for (const engine_test::Entry& e : EntriesOf(ext4)) ++seen[e.path];
    EXPECT_EQ(seen["v0ext4/sub/deeper/note.txt"], 1);
    for (const auto& [path, count] : seen) EXPECT_EQ(count, 1) << path;
}

}  // namespace
