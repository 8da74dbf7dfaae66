// The partition search of a full scan finds UFS, ReiserFS and Hikvision
// recorder volumes on a disk without a partition table: each by its
// superblock or master sector where its own metadata confirms the start, a
// UFS volume without its first superblock by a cylinder group's copy, and a
// ReiserFS superblock only where the tree's root lies as it says. (A volume
// whose catalog stays empty is not kept by the scan: those two are checked
// at the probe.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDriveDamage.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/ufs/e_uUFS.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Sha256.h"

namespace {

// Adds the image as a whole disk of 512-byte sectors and gives it a full scan
// with every file system; its drive number, -1 when it could not be added.
int32_t ScanWholeDisk(const std::string& disk)
{
    TDriveInfo record = ImageFileRecord(disk, int64_t(std::filesystem::file_size(disk)), 512, dtPhysical);
    record.DriveTypes.Include(dtMounted);
    const int32_t n = Drives.Add(record, false);
    if (n < 0) return n;
    PartRecAnalyseInfo.FullAnalyse = true;
    for (const TFileSystemReader* reader : AllFileSystemReaders())
        for (const TFileSystemVariant& v : reader->Variants) PartRecAnalyseInfo.AnalyseTypes.Include(v.FileSystem);
    AnalyseDrive(n);
    return n;
}

TEST(PartitionSearch, FindsUFSReiserFSAndRecorderDisksWithoutTable)
{
    engine_test::EngineState state;
    LinkPartitionSearch();
    struct Volume {
        const char* fixture;
        int64_t first;
        const char* system;
        const char* listed;  // a path the volume's catalog holds; empty: none checked
        bool wipeFirstSuperblock = false;
    } volumes[] = {
        {"ufs2-be", 2048, "UFS2", "docs/notes.txt"},
        {"ufs1", 34879, "UFS1", "docs/notes.txt"},
        {"ufs1-be", 67647, "UFS1", "", true},
        {"reiserfs", 100416, "ReiserFS", ""},
        {"hikvision", 231488, "HikvisionFS", "Camera 03"},
        // Its master sector wiped: found through the copy after the system logs.
        {"hikvision-index2", 266304, "HikvisionFS", "Camera 03"},
    };
    const std::string disk = MakeTempDir("partsearch-unix") + "/disk.img";
    {
        std::ofstream out(disk, std::ios::binary);
        for (const Volume& v : volumes) {
            std::vector<uint8_t> bytes = engine_test::ReadFileBytes(FixturePath(std::string(v.fixture) + ".img"));
            if (v.wipeFirstSuperblock) std::fill(bytes.begin() + kUFS1SuperblockOffset, bytes.begin() + kUFS1SuperblockOffset + 1376, 0);
            out.seekp(v.first * 512);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (std::string(v.fixture) == "reiserfs") {
                // The superblock as the journal logs it, in journal block 19.
                out.seekp((v.first + 19 * 8) * 512);
                out.write(reinterpret_cast<const char*>(bytes.data()) + 65536, 204);
            }
        }
        out.seekp((266304 + 32768 + 2048) * int64_t(512) - 1);
        out.put(0);
    }
    const int32_t n = ScanWholeDisk(disk);
    ASSERT_GE(n, 0);
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.fixture);
        if (!*v.listed) continue;
        int32_t found = -1;
        for (int32_t s : Drives.List[n].SubDrives)
            if (Drives.List[s].FirstSector == v.first && FileSystemName(Drives.List[s].FileSystem) == v.system) found = s;
        ASSERT_GE(found, 0);
        const auto entries = engine_test::EntriesOf(found);
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const engine_test::Entry& e) { return e.path == v.listed; }));
        if (std::string(v.fixture) == "hikvision-index2") {
            const THikvisionInfo* info = HikvisionFS.Volumes.Find(Drives.List[found]);
            ASSERT_NE(info, nullptr);
            EXPECT_TRUE(info->MasterSectorCopy);
        }
    }
    // One sub-drive per recorder disk: the copy of a disk found by its master sector adds none.
    int32_t recorders = 0;
    for (int32_t s : Drives.List[n].SubDrives) recorders += Drives.List[s].FileSystem == fsHikvisionFS;
    EXPECT_EQ(recorders, 2);
    // The UFS volume without its first superblock, through group 1's copy.
    TDriveInfo& scanned = Drives.List[n];
    const TByteDynArray none;
    TUFSInfo info;
    {
        const std::vector<uint8_t> image = engine_test::ReadFileBytes(FixturePath("ufs1-be.img"));
        ASSERT_TRUE(DecodeUFSSuperblock(image, kUFS1SuperblockOffset, false, info));
    }
    TDriveInfo candidate;
    candidate.FileSystem = fsUFS1;
    const int64_t copy = 67647 + (UFSGroupStart(info, 1) + info.OffsetSuperblock) * info.BlockSize / 512;
    ASSERT_TRUE(UFSPartRecProbe(none, 0, {scanned, n}, copy, candidate));
    EXPECT_EQ(candidate.FirstSector, 67647);
    EXPECT_EQ(candidate.SectorsCount, 32768);
    // The empty ReiserFS volume is kept by the scan as a volume.
    bool reiserfs = false;
    for (int32_t s : Drives.List[n].SubDrives)
        reiserfs = reiserfs || (Drives.List[s].FirstSector == 100416 && Drives.List[s].FileSystem == fsReiserFS);
    EXPECT_TRUE(reiserfs);
    // ReiserFS: its superblock names the volume, and so does the journal's copy of
    // it, through the journal's header block, for a scan that has not met the volume yet.
    PartRecInfo.Found.clear();
    TDriveInfo unscanned = scanned;
    unscanned.SubDrives.clear();
    candidate = TDriveInfo();
    candidate.FileSystem = fsReiserFS;
    ASSERT_TRUE(ReiserFSPartRecProbe(none, 0, {unscanned, n}, 100416 + 128, candidate));
    EXPECT_EQ(candidate.FirstSector, 100416);
    EXPECT_EQ(candidate.SectorsCount, 131072);
    candidate = TDriveInfo();
    candidate.FileSystem = fsReiserFS;
    ASSERT_TRUE(ReiserFSPartRecProbe(none, 0, {unscanned, n}, 100416 + 19 * 8, candidate));
    EXPECT_EQ(candidate.FirstSector, 100416);
    EXPECT_EQ(ReiserFSInfoOf(candidate).SuperBlockSector, 19 * 8);
    ForgetReaderStates(candidate.Identity);
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
}

// A superblock that starts in one of a scan window's last sectors runs into
// the next window; the volume is still found where it starts. The fixture's
// superblock lies 16 sectors into the volume: at sectors 510 and 511 of a
// 512-sector window, and at 509 (wholly inside it) for comparison.
TEST(PartitionSearch, FindsAVolumeWhoseSuperblockRunsIntoTheNextWindow)
{
    engine_test::EngineState state;
    LinkPartitionSearch();
    const std::vector<uint8_t> bytes = engine_test::ReadFileBytes(FixturePath("ufs2.img"));
    ASSERT_EQ(bytes.size() % (512 * 512), 0u);
    const int64_t volumeSectors = static_cast<int64_t>(bytes.size()) / 512;
    const int64_t stride = volumeSectors + 2 * 512;  // whole windows between the volumes
    const int64_t firsts[] = {510 - 16, stride + 511 - 16, 2 * stride + 509 - 16};
    const std::string disk = MakeTempDir("partsearch-straddle") + "/disk.img";
    {
        std::ofstream out(disk, std::ios::binary);
        for (const int64_t first : firsts) {
            out.seekp(first * 512);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        out.seekp((3 * stride + 2048) * int64_t(512) - 1);
        out.put(0);
    }
    const int32_t n = ScanWholeDisk(disk);
    ASSERT_GE(n, 0);
    for (const int64_t first : firsts) {
        SCOPED_TRACE("volume at sector " + std::to_string(first));
        int32_t found = -1;
        for (int32_t s : Drives.List[n].SubDrives)
            if (Drives.List[s].FirstSector == first && Drives.List[s].FileSystem == fsUFS2) found = s;
        ASSERT_GE(found, 0);
        EXPECT_EQ(Drives.List[found].SectorsCount, volumeSectors);
        EXPECT_FALSE(engine_test::EntriesOf(found).empty());
    }
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
}

// A UFS volume of one cylinder group keeps one superblock copy, group 0's:
// without its primary, the scan finds it there, as large as that copy says
// (not up to the disk's end), with every file of the manifest whole.
TEST(PartitionSearch, FindsAOneGroupUFSVolumeByGroupZerosCopy)
{
    engine_test::EngineState state;
    LinkPartitionSearch();
    std::vector<uint8_t> bytes = engine_test::ReadFileBytes(FixturePath("ufs1-1cg.img"));
    TUFSInfo info;
    ASSERT_TRUE(DecodeUFSSuperblock(bytes, kUFS1SuperblockOffset, false, info));
    ASSERT_EQ(info.TotalGroups, 1);
    const int64_t volumeSectors = info.TotalBlocks * info.BlockSize / 512;
    std::fill(bytes.begin() + kUFS1SuperblockOffset, bytes.begin() + kUFS1SuperblockOffset + UFS_SUPERBLOCK_SIZE, 0);
    const int64_t first = 2048;
    const std::string disk = MakeTempDir("partsearch-onegroup") + "/disk.img";
    {
        std::ofstream out(disk, std::ios::binary);
        out.seekp(first * 512);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.seekp((first + volumeSectors + 20480) * int64_t(512) - 1);
        out.put(0);
    }
    const int32_t n = ScanWholeDisk(disk);
    ASSERT_GE(n, 0);
    std::vector<int32_t> found;
    for (int32_t s : Drives.List[n].SubDrives)
        if (Drives.List[s].FileSystem == fsUFS1) found.push_back(s);
    ASSERT_EQ(found.size(), 1u);
    const TDriveInfo& volume = Drives.List[found[0]];
    EXPECT_EQ(volume.FirstSector, first);
    EXPECT_EQ(volume.SectorsCount, volumeSectors);
    const TDamageReport damage = GetDriveDamage(volume);
    EXPECT_NE(damage.Reason.find("primary superblock damaged, backup used"), std::string::npos) << damage.Reason;
    const auto entries = engine_test::EntriesOf(found[0]);
    size_t files = 0;
    for (const auto& row : engine_test::ReadManifestFields("ufs.manifest.tsv")) {
        if (engine_test::Field(row, 1) != "file" || engine_test::Field(row, 4) != "0") continue;
        SCOPED_TRACE(engine_test::Field(row, 0));
        ++files;
        const engine_test::Entry* e = engine_test::FindFileAt(entries, engine_test::Field(row, 0), false);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Sha256Hex(engine_test::ReadData(e->file, 0, e->file.FileInfo.aSize)), engine_test::Field(row, 3));
    }
    EXPECT_GT(files, 300u);
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
}

// Every way a full scan finds a UFS volume sizes it from the file system,
// never to the disk's end: the volume (32768 sectors) lies at sector 2048 of
// a disk with 20480 sectors after it, its first bytes zeroed or its
// superblocks and group headers wiped. Found through a group's superblock
// copy, the copy's size; without any superblock, by its folders' inodes, the
// size its last group's header gives, or else no more than the metadata the
// listing read reaches; without the inodes of its folders, over the folders
// found. The damage says which.
TEST(PartitionSearch, SizesAUFSVolumeFromItsOwnMetadataHoweverItIsFound)
{
    struct Case {
        const char* fixture;
        int64_t zeroed;     // bytes zeroed at the volume's start
        bool superblocks;   // every superblock and copy wiped
        int64_t headers;    // group headers wiped: 0 none, 1 group 0's, 2 all
        bool mbr;           // a table entry for it, larger than the volume
        enum { Whole, AsRead, Names } size;  // as the file system says, as far as what was read, over the folders
    } cases[] = {
        // Group 1's superblock copy: UFS1 both byte orders, UFS2.
        {"ufs1", 65536, false, 0, false, Case::Whole},
        {"ufs1-be", 131072, false, 0, false, Case::Whole},
        {"ufs2-be", 65536, false, 0, false, Case::Whole},
        {"ufs1", 65536, false, 0, true, Case::Whole},
        // One group, every superblock gone: its group header.
        {"ufs1-1cg", 0, true, 0, false, Case::Whole},
        {"ufs2", 0, true, 0, false, Case::Whole},
        {"ufs1-1cg", 0, true, 0, true, Case::Whole},
        // Two groups, every superblock gone: group 0's header gives the inodes per group the folders left open.
        {"ufs2-be", 0, true, 0, false, Case::Whole},
        // Two groups, every superblock and group 0's header gone: group 1's header.
        {"ufs1", 0, true, 1, false, Case::Whole},
        // No superblock and no group header: what the folders and files read reach.
        {"ufs1-1cg", 0, true, 1, false, Case::AsRead},
        {"ufs1-be", 0, true, 2, false, Case::AsRead},
        // One group whose first 64 KiB (superblocks, header, its folders' inodes) are gone.
        {"ufs1-1cg", 65536, false, 0, false, Case::Names},
        {"ufs2", 65536, false, 0, true, Case::Names},
    };
    const int64_t first = 2048, after = 20480;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " zeroed " + std::to_string(c.zeroed) +
                     (c.superblocks ? " superblocks" : "") + " headers " + std::to_string(c.headers) +
                     (c.mbr ? " mbr" : ""));
        engine_test::EngineState state;
        LinkPartitionSearch();
        std::vector<uint8_t> bytes = engine_test::ReadFileBytes(FixturePath(std::string(c.fixture) + ".img"));
        TUFSInfo info;
        ASSERT_TRUE(DecodeUFSSuperblock(bytes, kUFS1SuperblockOffset, c.fixture == std::string("ufs2") ||
                                                                         c.fixture == std::string("ufs2-be"), info));
        const int64_t volumeSectors = info.TotalBlocks * info.BlockSize / 512;
        const auto wipe = [&](int64_t at, int64_t length) {
            std::fill(bytes.begin() + at, bytes.begin() + std::min<int64_t>(at + length, int64_t(bytes.size())), 0);
        };
        wipe(0, c.zeroed);
        for (int64_t g = 0; g < info.TotalGroups; ++g) {
            const int64_t group = UFSGroupStart(info, g) * info.BlockSize;
            if (c.superblocks) wipe(group + info.OffsetSuperblock * info.BlockSize, UFS_SUPERBLOCK_SIZE);
            if (c.headers == 2 || (c.headers == 1 && g == 0))
                wipe(group + info.OffsetGroupDescriptor * info.BlockSize, UFS_GROUP_HEADER_SIZE);
        }
        // makefs puts the primary of both kinds at 8 KiB.
        if (c.superblocks) wipe(kUFS1SuperblockOffset, UFS_SUPERBLOCK_SIZE);
        const std::string disk = MakeTempDir("partsearch-ufssize") + "/disk.img";
        {
            std::ofstream out(disk, std::ios::binary);
            if (c.mbr) {
                std::vector<uint8_t> mbr(512, 0);
                uint8_t* e = mbr.data() + 446;
                e[4] = 0xA9;
                const uint32_t start = uint32_t(first), count = uint32_t(volumeSectors + after / 2);
                for (int k = 0; k < 4; ++k) e[8 + k] = uint8_t(start >> (8 * k)), e[12 + k] = uint8_t(count >> (8 * k));
                mbr[510] = 0x55, mbr[511] = 0xAA;
                out.write(reinterpret_cast<const char*>(mbr.data()), 512);
            }
            out.seekp(first * 512);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            out.seekp((first + volumeSectors + after) * int64_t(512) - 1);
            out.put(0);
        }
        const int32_t n = ScanWholeDisk(disk);
        ASSERT_GE(n, 0);
        std::vector<int32_t> found;
        for (int32_t s : Drives.List[n].SubDrives)
            if (Drives.List[s].FileSystem == fsUFS1 || Drives.List[s].FileSystem == fsUFS2) found.push_back(s);
        ASSERT_EQ(found.size(), 1u);
        const TDriveInfo& volume = Drives.List[found[0]];
        const TDamageReport damage = GetDriveDamage(volume);
        if (c.size == Case::Names) {
            EXPECT_GE(volume.FirstSector, first);
            EXPECT_GT(volume.SectorsCount, 0);
            EXPECT_LE(volume.FirstSector + volume.SectorsCount, first + volumeSectors);
            EXPECT_FALSE(engine_test::EntriesOf(found[0]).empty());
            EXPECT_TRUE(damage.Damaged);
            EXPECT_NE(damage.Reason.find("names from loose directories only"), std::string::npos) << damage.Reason;
            continue;
        }
        EXPECT_EQ(volume.FirstSector, first);
        if (c.size == Case::Whole) {
            EXPECT_EQ(volume.SectorsCount, volumeSectors);
        } else {
            EXPECT_GT(volume.SectorsCount, 0);
            EXPECT_LE(volume.SectorsCount, volumeSectors);
            EXPECT_NE(damage.Reason.find("size only as far as the metadata read reaches"), std::string::npos)
                << damage.Reason;
        }
        // Its folders' inodes kept: every file of the manifest is read whole, also when it was sized as far
        // as what was read.
        if (c.zeroed > 0) continue;
        const auto entries = engine_test::EntriesOf(found[0]);
        size_t files = 0;
        for (const auto& row : engine_test::ReadManifestFields("ufs.manifest.tsv")) {
            if (engine_test::Field(row, 1) != "file" || engine_test::Field(row, 4) != "0") continue;
            SCOPED_TRACE(engine_test::Field(row, 0));
            const engine_test::Entry* e = engine_test::FindFileAt(entries, engine_test::Field(row, 0), false);
            if (!e) continue;  // a folder whose first block was zeroed lists nothing
            ++files;
            EXPECT_EQ(Sha256Hex(engine_test::ReadData(e->file, 0, e->file.FileInfo.aSize)), engine_test::Field(row, 3));
        }
        EXPECT_GT(files, 300u);
    }
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
}

}  // namespace

// A recorder disk whose master sector and its copy are both gone is found by
// its first index area's header: the recordings before the index give the
// data area and the block size. An index that lies before the data names no
// recording before it, and no disk.
TEST(PartitionSearch, FindsARecorderDiskByItsIndexAlone)
{
    struct Case {
        const char* fixture;
        int64_t copy;  // the master-sector copy's byte
        bool found;
    } cases[] = {
        {"hikvision", 128 * 1024 + 512, true},
        {"hikvision-index2", 128 * 1024 + 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        engine_test::EngineState state;
        LinkPartitionSearch();
        std::vector<uint8_t> bytes = engine_test::ReadFileBytes(FixturePath(std::string(c.fixture) + ".img"));
        for (const int64_t at : {int64_t(512), c.copy}) std::fill(bytes.begin() + at, bytes.begin() + at + 512, 0);
        const std::string disk = MakeTempDir("partsearch-index") + "/disk.img";
        {
            std::ofstream out(disk, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        const int32_t n = ScanWholeDisk(disk);
        ASSERT_GE(n, 0);
        // The scan of a disk that is just the recorder folds the result into the disk itself.
        std::vector<int32_t> recorders;
        for (int32_t s : Drives.List[n].SubDrives)
            if (Drives.List[s].FileSystem == fsHikvisionFS) recorders.push_back(s);
        if (Drives.List[n].FileSystem == fsHikvisionFS) recorders.push_back(n);
        ASSERT_EQ(recorders.size(), c.found ? 1u : 0u);
        if (!c.found) continue;
        const int32_t d = recorders[0];
        const THikvisionInfo* info = HikvisionFS.Volumes.Find(Drives.List[d]);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->LayoutFromIndex);
        EXPECT_EQ(info->DataAreaOffset, 1024 * 1024);
        EXPECT_EQ(info->DataBlockSize, 256 * 1024);
        const auto entries = engine_test::EntriesOf(d);
        size_t indexed = 0, exact = 0;
        for (const auto& row : engine_test::ReadManifestFields(std::string(c.fixture) + ".manifest.tsv")) {
            if (engine_test::Field(row, 4) != "0") continue;  // the unindexed recordings are found by the data pass
            ++indexed;
            const engine_test::Entry* e = engine_test::FindFileAt(entries, engine_test::Field(row, 0), false);
            if (!e) continue;
            const TByteDynArray data = engine_test::ReadData(e->file, 0, e->file.FileInfo.aSize);
            exact += Sha256Hex(data) == engine_test::Field(row, 3);
        }
        EXPECT_EQ(indexed, 10u);
        EXPECT_EQ(exact, indexed);
    }
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
}
