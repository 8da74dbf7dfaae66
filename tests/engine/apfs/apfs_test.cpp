// APFS reader on containers written by the test's own writer (no tool here
// makes APFS): the checkpoint superblock in use (newest with a good
// checksum, else an older one whose volumes read), volumes as folders, the
// live tree read at the checkpoint's transaction, file data with holes, and
// the bounds of the node, time and extent parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "engine/apfs/e_uAPFS.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/drives/e_uDriveDamage.h"
#include "foundation/uCommonLanguage.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/apfs/APFSImageWriter.h"

using namespace apfs_test;
using engine_test::EntriesOf;

namespace {

constexpr int64_t kVolumeOid = 1026, kRootOid = 1028, kLeafOid = 1030;

uint8_t Pattern(int64_t block, int64_t i) { return static_cast<uint8_t>(block * 31 + i * 7); }

// A container whose checkpoint at xid 9 is current; xid 12 is a torn copy and
// the object map also holds mappings from xid 5 (older) and 12 (newer).
TImage MakeContainer(bool newestVolumeUnmapped = false)
{
    TImage img(40);
    img.Container(0, 5, 1, 4, 5, {kVolumeOid});
    img.Container(1, 5, 1, 4, 5, {kVolumeOid});
    img.Container(2, 9, 1, 4, 5, {newestVolumeUnmapped ? 1099 : kVolumeOid});
    img.Container(3, 12, 1, 4, 5, {kVolumeOid});
    img.Put(3, 200 * 8, 8, 0x1234);  // torn after sealing
    img.ObjectMap(5, 6, 5, {{kVolumeOid, 5, 7}});
    img.Volume(7, kVolumeOid, 5, 8, kRootOid, "Data");
    img.ObjectMap(8, 9, 9,
                  {{kRootOid, 5, 10}, {kRootOid, 9, 11}, {kRootOid, 12, 12}, {kLeafOid, 3, 14}, {kLeafOid, 9, 13}});
    const uint16_t dir = 0x41ED, reg = 0x81A4;
    img.Node(10, kRootOid, 5, true, 0, 14, false,
             {TImage::Inode(2, 1, dir, "root", -1), TImage::Inode(40, 2, reg, "old.txt", 0)});
    img.Node(11, kRootOid, 9, true, 1, 14, false, {{TImage::Le(TImage::Hdr(1, 3), 8), TImage::Le(kLeafOid, 8)}});
    img.Node(12, kRootOid, 12, true, 0, 14, false,
             {TImage::Inode(2, 1, dir, "root", -1), TImage::Inode(41, 2, reg, "future.txt", 0),
              TImage::Inode(18, 2, reg, "sparse.bin", 40960)});
    img.Node(13, kLeafOid, 9, false, 0, 14, false,
             {TImage::Inode(2, 1, dir, "root", -1, 1'000'000'000),
              TImage::Inode(16, 2, dir, "docs", -1),
              TImage::DirRecord(2, "docs", 16, 4),
              TImage::Inode(17, 16, reg, "hello.txt", 5000),
              TImage::Extent(17, 0, 8192, 20),
              TImage::Inode(18, 2, reg, "sparse.bin", 40960),
              TImage::Extent(18, 0, 8192, 22),
              TImage::Extent(18, 32768, 8192, 24),
              TImage::Inode(19, 2, reg, "", 10),
              TImage::DirRecord(2, "noname.txt", 19, 8),
              TImage::Extent(19, 0, 4096, 26),
              TImage::Inode(20, 2, 0xA1FF, "link", 4),
              TImage::DirRecord(2, "photo-dead.jpg", 21, 8),
              TImage::Inode(21, 2, reg, "", 0)});
    img.Node(14, kLeafOid, 3, false, 0, 14, false,
             {TImage::Inode(42, 2, reg, "stale.txt", 100), TImage::Extent(42, 0, 100, 27),
              TImage::DirRecord(2, "gone-dir", 43, 4)});
    for (int64_t b = 20; b < 28; ++b)
        for (int64_t i = 0; i < kBlock; ++i) img.At(b)[i] = Pattern(b, i);
    return img;
}

class APFSReader : public ::testing::Test {
protected:
    void TearDown() override { APFS.ClearMemory(); }

    int32_t Analyse(const TImage& img)
    {
        const std::string path = MakeTempDir("apfs") + "/container.img";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(img.bytes.data()), std::streamsize(img.bytes.size()));
        return engine_test::AnalyseVolume(path, fsAPFS);
    }

    static std::set<std::string> Paths(int32_t drive, bool deleted = false)
    {
        std::set<std::string> paths;
        for (const auto& e : EntriesOf(drive))
            if (e.file.FileInfo.blnDeleted == deleted) paths.insert(e.path);
        return paths;
    }

    engine_test::EngineState state_;
};

TEST_F(APFSReader, ReadsTheLiveTreeAtTheNewestGoodCheckpoint)
{
    const int32_t drive = Analyse(MakeContainer());
    ASSERT_GE(drive, 0);
    ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
    const TAPFSInfo& info = APFSInfoOf(Drives.List[drive]);
    EXPECT_EQ(info.CheckpointXid, 9);
    EXPECT_EQ(info.Damage.BadCheckpoints, 1);
    ASSERT_EQ(info.Volumes.size(), 1u);
    EXPECT_EQ(info.Volumes[0].VolumeName, "Data");
    // A name containing "-dead" is a name like any other.
    EXPECT_EQ(Paths(drive), (std::set<std::string>{"Data", "Data/docs", "Data/docs/hello.txt", "Data/sparse.bin",
                                                   "Data/noname.txt", "Data/photo-dead.jpg"}));
    // Old leaves: files no live tree reaches come back deleted, with their data;
    // the old copy of a live file (sparse.bin) is not listed twice.
    EXPECT_EQ(Paths(drive, true), (std::set<std::string>{"Data/old.txt", "Data/future.txt", "Data/stale.txt",
                                                         "Data/gone-dir"}));
    for (const auto& e : EntriesOf(drive)) {
        if (e.path == "Data/stale.txt") {
            const TByteDynArray data = engine_test::ReadData(e.file, 0, 100);
            ASSERT_EQ(data.size(), 100u);
            EXPECT_EQ(data[99], Pattern(27, 99));
        }
        if (e.path == "Data/gone-dir") { EXPECT_TRUE(e.file.FileInfo.blnFolder); }
    }
    for (const auto& e : EntriesOf(drive))
        if (e.path == "Data") { EXPECT_NEAR(e.file.FileInfo.TimeStamp.dtCreated, 25569.0 + 1.0 / 86400, 1e-9); }
}

TEST_F(APFSReader, FallsBackToAnOlderCheckpointWhoseVolumesRead)
{
    // The newest good copy names a volume the object map lacks: the xid 5
    // copy is used, and its tree is read as of xid 5.
    const int32_t drive = Analyse(MakeContainer(true));
    ASSERT_GE(drive, 0);
    EXPECT_EQ(APFSInfoOf(Drives.List[drive]).CheckpointXid, 5);
    EXPECT_EQ(Paths(drive), (std::set<std::string>{"Data", "Data/old.txt"}));
    // The newer checkpoint passed over is damage the drive reports.
    EXPECT_EQ(APFSInfoOf(Drives.List[drive]).Damage.SkippedCheckpoints, 1);
    const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
    EXPECT_TRUE(damage.Damaged);
    EXPECT_NE(damage.Reason.find("1 newer checkpoints whose volumes could not be read"), std::string::npos)
        << damage.Reason;
}

TEST_F(APFSReader, VolumeTheContainerMapLosesIsSearchedFor)
{
    // The container's object-map tree is gone at every checkpoint: the volume
    // superblock is searched for, its newest copy not newer than the
    // checkpoint in use (xid 9) taken; a copy of xid 12 is passed over.
    struct Case {
        const char* name;
        bool superblockGone;
        std::set<std::string> paths;
        const char* cause;
    } cases[] = {
        {"superblock found", false,
         {"Searched", "Searched/docs", "Searched/docs/hello.txt", "Searched/sparse.bin", "Searched/noname.txt",
          "Searched/photo-dead.jpg"},
         "1 volume superblocks found by a search"},
        {"superblock gone too", true, {}, "1 volumes the container lists that could not be found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files.ClearAll();
        Drives.Clear();
        TImage img = MakeContainer();
        std::memset(img.At(6), 0, kBlock);
        if (!c.superblockGone) {
            img.Volume(28, kVolumeOid, 9, 8, kRootOid, "Searched");
            img.Volume(29, kVolumeOid, 12, 8, kRootOid, "Future");
        } else {
            std::memset(img.At(7), 0, kBlock);
        }
        const int32_t drive = Analyse(img);
        ASSERT_GE(drive, 0);
        const TAPFSInfo& info = APFSInfoOf(Drives.List[drive]);
        EXPECT_EQ(info.CheckpointXid, 9);
        EXPECT_EQ(Paths(drive), c.paths);
        if (!c.superblockGone) {
            ASSERT_EQ(info.Volumes.size(), 1u);
            EXPECT_EQ(info.Volumes[0].SuperBlockSector, 28 * kBlock / 512);
            // Its files read through the volume's own map.
            for (const auto& e : EntriesOf(drive)) {
                if (e.path != "Searched/docs/hello.txt") continue;
                const TByteDynArray data = engine_test::ReadData(e.file, 0, 5000);
                ASSERT_EQ(data.size(), 5000u);
                EXPECT_EQ(data[4999], Pattern(21, 4999 - kBlock));
            }
        }
        const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(damage.Damaged);
        EXPECT_NE(damage.Reason.find(c.cause), std::string::npos) << damage.Reason;
    }
}

TEST_F(APFSReader, VolumeSuperblockFailingItsChecksumOrIdIsDamage)
{
    // The superblock the map gives (block 7) is damaged, its checksum not made
    // again: a sound copy found by the search replaces it; else it is used as read.
    struct Case {
        const char* name;
        int64_t at, size;  // bytes of block 7 zeroed
        bool copy;         // a sound copy at block 28
        const char* volume;
        const char* cause;
    } cases[] = {
        {"object id zeroed", 8, 8, false, "Data", "1 volume superblocks failing their checksum or object id"},
        {"name zeroed", 512, 512, false, "", "1 volume superblocks failing their checksum or object id"},
        {"name zeroed, sound copy", 512, 512, true, "Copy",
         "1 damaged volume superblocks replaced by a sound copy found by a search"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files.ClearAll();
        Drives.Clear();
        TImage img = MakeContainer();
        std::memset(img.At(7) + c.at, 0, static_cast<size_t>(c.size));
        if (c.copy) img.Volume(28, kVolumeOid, 5, 8, kRootOid, "Copy");
        const int32_t drive = Analyse(img);
        ASSERT_GE(drive, 0);
        const TAPFSInfo& info = APFSInfoOf(Drives.List[drive]);
        ASSERT_EQ(info.Volumes.size(), 1u);
        EXPECT_EQ(info.Volumes[0].ID, kVolumeOid);
        EXPECT_EQ(info.Volumes[0].VolumeName, c.volume);
        EXPECT_EQ(info.Volumes[0].SuperBlockSector, (c.copy ? 28 : 7) * kBlock / 512);
        // The files are listed under the volume's folder whatever its name.
        std::set<std::string> tails;
        for (const std::string& p : Paths(drive))
            if (const size_t slash = p.find('/'); slash != std::string::npos) tails.insert(p.substr(slash + 1));
        EXPECT_EQ(tails, (std::set<std::string>{"docs", "docs/hello.txt", "sparse.bin", "noname.txt",
                                                "photo-dead.jpg"}));
        const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(damage.Damaged);
        EXPECT_NE(damage.Reason.find(c.cause), std::string::npos) << damage.Reason;
    }
}

TEST_F(APFSReader, CheckpointAreaLaidOutAsATreeIsReadThroughItsRuns)
{
    // The descriptor area's top bit says tree: its leaf names blocks 1 to 4,
    // the same copies as the plain area, so the same checkpoint is chosen.
    TImage img = MakeContainer();
    img.Container(0, 5, 30, 0x80000001, 5, {kVolumeOid});
    img.Node(30, 30, 5, true, 0, 0, false, {{TImage::Le(0, 8) + TImage::Le(0, 8), TImage::Le(1, 8) + TImage::Le(4, 8)}});
    const int32_t drive = Analyse(img);
    ASSERT_GE(drive, 0);
    const TAPFSInfo& info = APFSInfoOf(Drives.List[drive]);
    EXPECT_EQ(info.CheckpointXid, 9);
    EXPECT_EQ(info.Damage.BadCheckpoints, 1);
    EXPECT_TRUE(Paths(drive).count("Data/docs/hello.txt"));
}

TEST_F(APFSReader, DamagedBlockZeroGivesNoContainer)
{
    TImage img = MakeContainer();
    img.Put(0, 32, 4, 0);
    const int32_t drive = Analyse(img);
    ASSERT_GE(drive, 0);
    EXPECT_NE(Drives.List[drive].Analysed, aiFull);
    EXPECT_TRUE(EntriesOf(drive).empty());
}

TEST_F(APFSReader, FileDataFollowsExtentsWithHoles)
{
    const int32_t drive = Analyse(MakeContainer());
    ASSERT_GE(drive, 0);
    std::map<std::string, TFile> files;
    for (const auto& e : EntriesOf(drive)) files[e.path] = e.file;

    const TFile& hello = files.at("Data/docs/hello.txt");
    TByteDynArray data = engine_test::ReadData(hello, 0, 5000);
    ASSERT_EQ(data.size(), 5000u);
    for (int64_t i = 0; i < 5000; ++i) ASSERT_EQ(data[size_t(i)], Pattern(20 + i / kBlock, i % kBlock)) << i;
    data = engine_test::ReadData(hello, 4000, 100);
    ASSERT_EQ(data.size(), 100u);
    EXPECT_EQ(data[0], Pattern(20, 4000));
    EXPECT_EQ(data[99], Pattern(21, 3));

    const TFile& sparse = files.at("Data/sparse.bin");
    data = engine_test::ReadData(sparse, 0, 40960);
    ASSERT_EQ(data.size(), 40960u);
    EXPECT_EQ(data[8191], Pattern(23, 4095));
    for (int64_t i = 8192; i < 32768; ++i) ASSERT_EQ(data[size_t(i)], 0) << i;
    EXPECT_EQ(data[32768], Pattern(24, 0));
    EXPECT_EQ(data[40959], Pattern(25, 4095));

    TAPFSInfo& info = APFSInfoOf(Drives.List[drive]);
    TFileFragments fragments;
    APFS.GetFileFragments(&Drives.List[drive], hello, fragments);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].SectorCount, 10);
    EXPECT_EQ(APFS.GetSizeOnDisk(&Drives.List[drive], sparse), 4 * kBlock);
    EXPECT_EQ(info.Damage.BadExtents, 0);
}

// clone.bin (object 51), whose inode names split.bin's stream (object 50) as its own.
TEntry CloneOfSplit()
{
    TEntry clone = TImage::Inode(51, 2, 0x81A4, "clone.bin", 2 * kBlock);
    const std::vector<uint8_t> stream = TImage::Le(50, 8);
    std::copy(stream.begin(), stream.end(), clone.Value.begin() + 8);
    return clone;
}

// A live tree of two leaves: split.bin's extents lie in both; first and
// later are further records of the first and the later leaf.
void AddTwoLeaves(TImage& img, const std::vector<TEntry>& first, const std::vector<TEntry>& later)
{
    constexpr int64_t kLeaf2Oid = 1032;
    img.ObjectMap(8, 9, 9, {{kRootOid, 9, 11}, {kLeafOid, 9, 13}, {kLeaf2Oid, 9, 14}});
    img.Node(11, kRootOid, 9, true, 1, 14, false,
             {{TImage::Le(TImage::Hdr(1, 3), 8), TImage::Le(kLeafOid, 8)},
              {TImage::Le(TImage::Hdr(50, 8), 8) + TImage::Le(kBlock, 8), TImage::Le(kLeaf2Oid, 8)}});
    std::vector<TEntry> leaf = {TImage::Inode(2, 1, 0x41ED, "root", -1),
                                TImage::Inode(50, 2, 0x81A4, "split.bin", 2 * kBlock), TImage::Extent(50, 0, kBlock, 20)};
    leaf.insert(leaf.end(), first.begin(), first.end());
    img.Node(13, kLeafOid, 9, false, 0, 14, false, leaf);
    leaf = {TImage::Extent(50, kBlock, kBlock, 21)};
    leaf.insert(leaf.end(), later.begin(), later.end());
    img.Node(14, kLeaf2Oid, 9, false, 0, 14, false, leaf);
}

// A live tree of two leaves: split.bin's extents lie in both, clone.bin's
// inode names split.bin's stream as its own, and a second record of
// split.bin's inode in the later leaf does not replace the first.
TEST_F(APFSReader, ExtentsInTwoLeavesAndAClonedStreamReadWhole)
{
    TImage img = MakeContainer();
    const uint16_t reg = 0x81A4;
    AddTwoLeaves(img, {CloneOfSplit()}, {TImage::Inode(50, 2, reg, "late.bin", 10)});
    const int32_t drive = Analyse(img);
    ASSERT_GE(drive, 0);
    EXPECT_EQ(Paths(drive), (std::set<std::string>{"Data", "Data/split.bin", "Data/clone.bin"}));
    for (const auto& e : EntriesOf(drive)) {
        if (e.file.FileInfo.blnDeleted || e.file.FileInfo.blnFolder) continue;
        SCOPED_TRACE(e.path);
        // The first leaf by its sector; the other found in the live tree when the data is read.
        EXPECT_EQ(e.file.FileInfo.FirstSector, 13 * kBlock / 512);
        EXPECT_TRUE(e.file.FileInfo.FirstClusters.empty());
        EXPECT_TRUE(e.file.FileInfo.blnFragmented);
        const TByteDynArray data = engine_test::ReadData(e.file, 0, 2 * kBlock);
        ASSERT_EQ(data.size(), size_t(2 * kBlock));
        for (int64_t i = 0; i < 2 * kBlock; ++i) ASSERT_EQ(data[size_t(i)], Pattern(20 + i / kBlock, i % kBlock)) << i;
    }
}

// A clone's data is its original's stream, extents in two leaves: read the
// same after the analysis is saved and loaded into an empty catalog.
TEST_F(APFSReader, ClonedFileReadsTheSameAfterSaveAndLoad)
{
    TImage img = MakeContainer();
    AddTwoLeaves(img, {}, {CloneOfSplit()});
    const int32_t drive = Analyse(img);
    ASSERT_GE(drive, 0);
    const std::string image = Drives.List[drive].Drive;
    const std::string saved = MakeTempDir("apfs-saved") + "/clone.dai";
    ASSERT_TRUE(SaveAnalysisInfo.Save(saved, false)) << SaveAnalysisInfo.LastError();

    Files.ClearAll();
    Drives.Clear();
    CloseDeviceHandles();
    APFS.ClearMemory();
    TDriveInfo listed = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
    listed.FileSystem = fsAPFS;
    ASSERT_EQ(Drives.Add(listed, false), 0);
    ASSERT_TRUE(SaveAnalysisInfo.Load(saved, false)) << SaveAnalysisInfo.LastError();
    ASSERT_EQ(Drives.List[0].Analysed, aiFull);
    const auto entries = EntriesOf(0);
    for (const std::string name : {"Data/split.bin", "Data/clone.bin"}) {
        SCOPED_TRACE(name);
        const engine_test::Entry* e = engine_test::FindFileAt(entries, name, false);
        ASSERT_NE(e, nullptr);
        const TByteDynArray data = engine_test::ReadData(e->file, 0, 2 * kBlock);
        ASSERT_EQ(data.size(), size_t(2 * kBlock));
        for (int64_t i = 0; i < 2 * kBlock; ++i) ASSERT_EQ(data[size_t(i)], Pattern(20 + i / kBlock, i % kBlock)) << i;
    }
}

TEST(APFSParsers, ContainerSuperblockNeedsABoundedBlockSize)
{
    TImage img(4);
    struct Case {
        int64_t blockSize;
        bool accepted;
    } cases[] = {{4096, true}, {65536, true}, {0, false}, {1000, false}, {131072, false}, {4097, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockSize);
        img.Container(0, 1, 1, 1, 2, {});
        img.Put(0, 36, 4, c.blockSize);
        EXPECT_EQ(TAPFS::IsPartition(std::span<const uint8_t>(img.At(0), kBlock), 0), c.accepted);
    }
    img.Container(0, 1, 1, 1, 2, {});
    EXPECT_TRUE(APFSChecksumValid(std::span<const uint8_t>(img.At(0), kBlock)));
    img.At(0)[kBlock - 1] ^= 1;
    EXPECT_FALSE(APFSChecksumValid(std::span<const uint8_t>(img.At(0), kBlock)));
}

TEST(APFSParsers, NodeEntriesStayInsideTheNode)
{
    TImage img(1);
    img.Node(0, 5, 1, false, 0, 14, false, {TImage::Extent(7, 0, 4096, 3), TImage::Extent(7, 4096, 4096, 4)});
    std::span<const uint8_t> node(img.At(0), kBlock);
    TAPFSTreeInfo tree;
    TAPFSNode parsed;
    ASSERT_TRUE(ParseAPFSNode(node, tree, parsed));
    EXPECT_EQ(parsed.Entries.size(), 2u);
    EXPECT_FALSE(parsed.Truncated);

    img.Put(0, 42, 2, 8);  // table holds one entry of the two counted
    ASSERT_TRUE(ParseAPFSNode(node, tree, parsed));
    EXPECT_EQ(parsed.Entries.size(), 1u);
    EXPECT_TRUE(parsed.Truncated);

    img.Put(0, 42, 2, 16);
    img.Put(0, 56 + 4, 2, 5000);  // a value offset past the node's start
    ASSERT_TRUE(ParseAPFSNode(node, tree, parsed));
    EXPECT_EQ(parsed.Entries.size(), 1u);

    img.Put(0, 40, 2, 4090);  // table beyond the node
    EXPECT_FALSE(ParseAPFSNode(node, tree, parsed));
    img.Put(0, 40, 2, 0);
    img.Put(0, 34, 2, 1);  // leaf flag with a level above 0
    EXPECT_FALSE(ParseAPFSNode(node, tree, parsed));
    EXPECT_FALSE(ParseAPFSNode(node.first(1000), tree, parsed));
}

TEST(APFSParsers, MappingIsTheNewestNotNewerThanTheCheckpoint)
{
    const TAPFSMap map{{7, 5, 100}, {7, 9, 200}, {7, 12, 300}, {8, 20, 400}};
    struct Case {
        int64_t oid, maxXid, address;
    } cases[] = {{7, 9, 200}, {7, 11, 200}, {7, 100, 300}, {7, 5, 100}, {7, 4, -1}, {8, 19, -1}, {6, 100, -1}};
    for (const Case& c : cases) {
        const TAPFSMapElement* e = FindAPFSMapping(map, c.oid, c.maxXid);
        EXPECT_EQ(e ? e->Address : -1, c.address) << c.oid << " " << c.maxXid;
    }
}

TEST(APFSParsers, TimesRoundToTheEvenMillisecond)
{
    const double ms = 1.0 / 86400e3;
    EXPECT_EQ(APFSTimeToDateTime(0), 0);
    EXPECT_NEAR(APFSTimeToDateTime(1'500'000), 25569.0 + 2 * ms, 1e-12);
    EXPECT_NEAR(APFSTimeToDateTime(2'500'000), 25569.0 + 2 * ms, 1e-12);
    EXPECT_NEAR(APFSTimeToDateTime(1'000'000'000), 25569.0 + 1000 * ms, 1e-12);
}

TEST(APFSParsers, ExtentsBecomeRunsWithHolesAndBounds)
{
    int64_t bad = 0;
    const TBlockRuns runs = APFSExtentsToRuns(
        {{32768, 8192, 30}, {0, 8192, 10}, {8192, 5000, 12}, {40960, 4096, 0}, {49152, 4096, 100}, {4096, 4096, 50}},
        4096, 100, &bad);
    // 0: 10-11, 8192: 12-13, hole 16384-32767, 32768: 30-31, sparse 40960, 49152 beyond the container.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].Start, 10);
    EXPECT_EQ(runs[0].Count, 4);
    EXPECT_TRUE(runs[1].Hole());
    EXPECT_EQ(runs[1].Count, 4);
    EXPECT_EQ(runs[2].Start, 30);
    EXPECT_EQ(runs[2].Count, 2);
    EXPECT_TRUE(runs[3].Hole());
    EXPECT_EQ(bad, 2);  // the overlapping one and the one past the end
}

}  // namespace

namespace {

TEST_F(APFSReader, TreeLoopsAndMisleveledNodesEndTheWalk)
{
    struct Case {
        const char* name;
        int64_t leafAt;  // where the object map puts the leaf's newest copy
        const char* cause;
    } cases[] = {{"child is the root itself", 11, "1 cycle"}, {"child claims the root's level", 16, "1 bad value"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files.ClearAll();
        Drives.Clear();
        TImage img = MakeContainer();
        img.ObjectMap(8, 9, 9, {{kRootOid, 9, 11}, {kLeafOid, 9, c.leafAt}});
        img.Node(16, kLeafOid, 9, false, 1, 14, false, {{TImage::Le(TImage::Hdr(1, 3), 8), TImage::Le(kLeafOid, 8)}});
        const int32_t drive = Analyse(img);
        ASSERT_GE(drive, 0);
        EXPECT_EQ(Drives.List[drive].Analysed, aiFull);
        EXPECT_EQ(Paths(drive), (std::set<std::string>{"Data"}));
        EXPECT_GT(APFSInfoOf(Drives.List[drive]).Damage.DamagedNodes, 0);
        EXPECT_NE(GetDriveDamage(Drives.List[drive]).Reason.find(c.cause), std::string::npos)
            << GetDriveDamage(Drives.List[drive]).Reason;
    }
}

TEST_F(APFSReader, ListingWithRootOnlyGivesTheVolumeAndItsTopLevel)
{
    const int32_t drive = Analyse(MakeContainer());
    ASSERT_GE(drive, 0);
    IsAnalysing = true;  // as during the RAID engine's listing
    for (bool rootOnly : {false, true}) {
        TFileArray listed;
        int offered = 0;
        APFS.GetFiles(&Drives.List[drive], listed, rootOnly,
                      [&offered](PDriveInfo, const TFileArray& files, bool&) { offered += int(files.size()); });
        std::set<std::string> names;
        for (const TFile& f : listed) names.insert(f.FileInfo.strName);
        std::set<std::string> expected{"Data", "docs", "sparse.bin", "noname.txt", "photo-dead.jpg"};
        if (!rootOnly) expected.insert("hello.txt");
        EXPECT_EQ(names, expected);
        EXPECT_EQ(offered, int(listed.size()));
    }
}

}  // namespace

namespace {

TEST_F(APFSReader, SameObjectInTwoVolumesGetsTwoKeys)
{
    TImage img = MakeContainer();
    img.Container(2, 9, 1, 4, 5, {kVolumeOid, 1027});
    img.ObjectMap(5, 6, 9, {{kVolumeOid, 5, 7}, {1027, 9, 30}});
    img.Volume(30, 1027, 9, 31, 1500, "");
    img.ObjectMap(31, 32, 9, {{1500, 9, 33}});
    img.Node(33, 1500, 9, true, 0, 14, false,
             {TImage::Inode(2, 1, 0x41ED, "root", -1), TImage::Inode(17, 2, 0x81A4, "other.txt", 3),
              TImage::Extent(17, 0, 3, 27)});
    const int32_t drive = Analyse(img);
    ASSERT_GE(drive, 0);
    ASSERT_EQ(APFSInfoOf(Drives.List[drive]).Volumes.size(), 2u);
    const TFile* hello = nullptr;
    const TFile* other = nullptr;
    int folders = 0;
    const auto entries = EntriesOf(drive);
    for (const auto& e : entries) {
        if (e.file.ParentCluster == CLUSTER_ROOT_DIR) {
            ++folders;
            EXPECT_FALSE(e.file.FileInfo.strName.empty());
        }
        if (e.path == "Data/docs/hello.txt") hello = &e.file;
        if (e.file.FileInfo.strName == "other.txt" && e.path != "Data/other.txt") other = &e.file;
    }
    EXPECT_EQ(folders, 2);
    ASSERT_TRUE(hello && other);
    EXPECT_NE(hello->FileInfo.FirstCluster, other->FileInfo.FirstCluster);
    const TByteDynArray data = engine_test::ReadData(*other, 0, 3);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[2], Pattern(27, 2));
}

}  // namespace

// The vote over where physical objects lie: sizes that are no whole 4 KiB
// blocks, equal block numbers and excluded answers cast no vote.
TEST(APFSDriveList, VotePlacesTheContainerFromAgreeingPairs)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> objects;  // sector, stated block
        int32_t needed;
        bool excludeZero;
        bool answered;
        int64_t first, size;
    } cases[] = {
        {"three objects, two pairs", {{8, 1}, {16, 2}, {24, 3}}, 2, false, true, 0, 4096},
        {"8 sectors for 3 blocks is no block size", {{8, 1}, {16, 4}, {24, 7}}, 2, false, false, 0, 0},
        {"equal blocks cast no vote", {{8, 1}, {9, 1}, {16, 2}, {24, 3}}, 2, false, false, 0, 0},
        {"equal blocks, then two pairs", {{8, 1}, {9, 1}, {17, 2}, {25, 3}, {33, 4}}, 2, false, true, 1, 4096},
        {"16 KiB blocks from sector 2048", {{2048 + 32, 1}, {2048 + 96, 3}, {2048 + 160, 5}}, 2, false, true, 2048, 16384},
        {"objects met in falling order", {{24, 3}, {16, 2}, {8, 1}}, 2, false, true, 0, 4096},
        {"negative sizes cast no vote", {{8, 2}, {16, 1}, {24, 0}}, 2, false, false, 0, 0},
        {"blocks above 64 KiB", {{256, 1}, {512, 2}, {768, 3}}, 2, false, false, 0, 0},
        {"an excluded answer is never given", {{8, 1}, {16, 2}, {24, 3}, {32, 4}}, 2, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAPFSContainerVote vote(512, c.needed);
        if (c.excludeZero) vote.Exclude(0, 4096);
        TAPFSContainerVote::TAnswer answer;
        bool answered = false;
        for (const auto& [sector, block] : c.objects) answered = answered || vote.Add(sector, block, answer);
        EXPECT_EQ(answered, c.answered);
        if (!c.answered) continue;
        EXPECT_EQ(answer.FirstSector, c.first);
        EXPECT_EQ(answer.BlockSize, c.size);
    }
}

// Which 4 KiB units are physical objects that state their own block.
TEST(APFSDriveList, PhysicalObjectsAreMapsAndTheirNodes)
{
    TImage img(8);
    img.ObjectMap(1, 2, 5, {{1026, 5, 7}});  // object-map object and its root leaf (subtype 11)
    img.Node(3, 3, 5, false, 0, 11, true, {{TImage::Le(1, 8) + TImage::Le(0, 8), TImage::Le(0, 8) + TImage::Le(9, 8)}}, 16, 16);
    img.Put(3, 26, 2, 0x4000);
    img.Node(4, 4, 5, false, 0, 14, false, {TImage::Inode(2, 1, 0x41ED, "root", -1)});  // a file-system node
    img.Put(4, 26, 2, 0x4000);
    img.ObjectMap(5, 6, 5, {});
    img.Put(5, 200, 1, 1);  // an object map with bytes past its header
    img.Header(6, 0, 5, 11, 0x4000, 0);  // no identifier
    const struct {
        int64_t block;
        bool physical;
    } cases[] = {{1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, false}, {7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        int64_t stated = -1;
        EXPECT_EQ(IsAPFSPhysicalObject(img.bytes, c.block * kBlock, stated), c.physical);
        if (c.physical) { EXPECT_EQ(stated, c.block); }
    }
}

// The caption of a container after what it holds.
TEST_F(APFSReader, ContainerCaptionNamesItsVolumes)
{
    const std::string saved41 = Lang_e_Drives[41], saved42 = Lang_e_Drives[42];
    Lang_e_Drives[41] = "no volumes";
    Lang_e_Drives[42] = "volumes: %d";
    TDriveInfo d;
    TAPFSInfo& info = APFSInfoOf(d);
    EXPECT_EQ(TAPFS::GetContainerCaption(d), "no volumes");
    info.Volumes.resize(1);
    EXPECT_EQ(TAPFS::GetContainerCaption(d), "volumes: 1");
    info.Volumes[0].VolumeName = "Macintosh HD";
    EXPECT_EQ(TAPFS::GetContainerCaption(d), "Macintosh HD");
    info.Volumes.resize(2);
    EXPECT_EQ(TAPFS::GetContainerCaption(d), "volumes: 2");
    APFS.Volumes.Forget(d.Identity);
    Lang_e_Drives[41] = saved41;
    Lang_e_Drives[42] = saved42;
}
