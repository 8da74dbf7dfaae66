// XFS reader: the fixture volumes read back against their manifests (v5 with
// bigtime stamps, sparse, preallocated and B+tree files, node directories;
// v4 without file types), deleted entries from directory free regions,
// superblock bounds, extents placed at their offsets, and damaged copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "engine/xfs/e_uXFS.h"
#include "engine/drives/e_uDriveDamage.h"
#include "foundation/uSha256.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;
namespace fs = std::filesystem;

namespace {

class XFSReader : public ::testing::Test {
protected:
    void TearDown() override { XFS.ClearMemory(); }
    EngineState state_;
};

// Every live file comes back byte-exact with its path (and, where the files
// were written through a mount, its modification time); the entries deleted
// from block and node directories are listed as deleted.
TEST_F(XFSReader, EveryManifestFileIsListedAndRecoveredByteExact)
{
    struct Case {
        const char* image;
        bool checkTimes;  // the protofile does not carry times
        std::set<std::string> deletedListed;
    } cases[] = {
        {"xfs5", true,
         {"block/file-07-with-a-longer-name.txt", "node/entry-0100.txt", "node/entry-0101.txt"}},
        {"xfs4", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = FixturePath(std::string(c.image) + ".img");
        TDriveInfo described;
        ASSERT_TRUE(DescribeImageVolume(image, described));
        EXPECT_EQ(described.FileSystem, fsXFS);
        const int32_t drive = engine_test::AnalyseVolume(image, fsXFS);
        ASSERT_GE(drive, 0);
        ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
        const std::string out = MakeTempDir("xfsout");
        const auto entries = EntriesOf(drive);
        const auto rows = ReadManifest(std::string(c.image) + ".manifest.tsv");
        ASSERT_GT(rows.size(), 1000u);
        for (const ManifestRow& row : rows) {
            SCOPED_TRACE(row.path);
            if (row.deleted) {
                if (c.deletedListed.count(row.path)) {
                    EXPECT_NE(engine_test::FindFileAt(entries, row.path, true), nullptr);
                }
                EXPECT_EQ(engine_test::FindFileAt(entries, row.path, false), nullptr);
                continue;
            }
            const Entry* e = engine_test::FindFileAt(entries, row.path, false);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->file.FileInfo.aSize, row.size);
            EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
            if (c.checkTimes) {
                EXPECT_NEAR(e->file.FileInfo.TimeStamp.dtModified, UtcToLocal(UnixTimeToDateTime(row.mtime)), 1e-6);
            }
        }
        EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
    }
}

// A folder removed with its files, whose inode chunk XFS then freed whole:
// the chunk's cores still read as the live objects they were, but the inode
// tree no longer holds them. The folder and its files are deleted ones, at
// their own path and with their own bytes; no file of it is listed live, and
// the sound volume is not called damaged.
TEST_F(XFSReader, AFolderWhoseInodeChunkWasFreedWholeIsListedDeleted)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("xfs-dropchunk.img"), fsXFS);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const std::string out = MakeTempDir("xfsdropped");
    const auto rows = ReadManifest("xfs-dropchunk.manifest.tsv");
    size_t liveRows = 0, deletedRows = 0;
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.path);
        const Entry* e = engine_test::FindFileAt(entries, row.path, row.deleted);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(engine_test::FindFileAt(entries, row.path, !row.deleted), nullptr);
        EXPECT_EQ(e->file.FileInfo.Overwritten, owNone);
        EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
        ++(row.deleted ? deletedRows : liveRows);
    }
    ASSERT_GT(deletedRows, 3u);
    size_t liveFiles = 0;
    for (const Entry& e : entries) liveFiles += !e.file.FileInfo.blnFolder && !e.file.FileInfo.blnDeleted;
    EXPECT_EQ(liveFiles, liveRows);
    const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
    EXPECT_FALSE(damage.Damaged) << damage.Reason;
}

// The inode chunk holding the root and the first files and folders made
// zeroed: the walk cannot start, and the log names what the lost folders
// held. A folder that cannot be read is not a freed one, nor is a name whose
// inode is lost: where the log's last copies of that inode are of the life in
// which it listed the name, in use, the name stands, live, with the data of
// that copy; a name of an earlier life of its inode is a deleted one. With the
// log whole, the listing (kinds, deleted and overwritten states) and every
// file's bytes are those of the sound volume, and the volume says why.
TEST_F(XFSReader, ALostRootChunkLeavesTheListingAsTheLogHoldsIt)
{
    // Volumes written through a mount: the log holds their making (xfs-reuse:
    // a folder whose inode a new folder took, a file whose inode a new file took).
    for (const char* name : {"xfs5", "xfs5log", "xfs-reuse"}) {
        SCOPED_TRACE(name);
        Files.ClearAll();
        Drives.Clear();
        XFS.ClearMemory();
        const std::string image = FixturePath(std::string(name) + ".img");
        std::vector<uint8_t> volume = ReadWholeFile(image);
        ASSERT_GT(volume.size(), size_t(1) << 20);
        const auto be = [&](size_t at, size_t width) {
            uint64_t v = 0;
            for (size_t i = 0; i < width; ++i) v = v << 8 | volume[at + i];
            return v;
        };
        const uint64_t blockSize = be(4, 4), root = be(56, 8), inodeSize = be(104, 2);
        const unsigned perBlockLog = volume[123], blocksLog = volume[124];
        ASSERT_EQ(root % 64, 0u);
        const uint64_t agino = root & ((uint64_t(1) << (blocksLog + perBlockLog)) - 1);
        const uint64_t at =
            (agino >> perBlockLog) * blockSize + (agino & ((uint64_t(1) << perBlockLog) - 1)) * inodeSize;
        // Each entry's kind, states and, for a file not overwritten, its bytes.
        const auto listing = [](int32_t drive) {
            std::multiset<std::tuple<std::string, bool, bool, int, std::string>> rows;
            for (const Entry& e : EntriesOf(drive)) {
                const TFileInfo& f = e.file.FileInfo;
                std::string digest;
                if (!f.blnFolder && f.Overwritten == owNone) {
                    const TByteDynArray data = engine_test::ReadData(e.file, 0, f.aSize);
                    TSha256 sha;
                    sha.Update(data.data(), data.size());
                    digest = sha.Hex();
                }
                rows.insert({e.path, f.blnFolder, f.blnDeleted, int(f.Overwritten), digest});
            }
            return rows;
        };
        const int32_t intact = engine_test::AnalyseVolume(image, fsXFS);
        ASSERT_GE(intact, 0);
        const auto before = listing(intact);
        size_t lost = 0;
        for (const Entry& e : EntriesOf(intact)) {
            const TFileInfo& f = e.file.FileInfo;
            lost += f.FirstCluster >= int64_t(root) && f.FirstCluster < int64_t(root + 64) && !f.blnDeleted;
        }
        EXPECT_GT(lost, 3u) << "live entries whose inodes lie in the root's chunk";

        std::fill(volume.begin() + int64_t(at), volume.begin() + int64_t(at + 64 * inodeSize), 0);
        const std::string damaged = MakeTempDir("xfsnoroot") + "/volume.img";
        WriteWholeFile(damaged, volume);
        Files.ClearAll();
        Drives.Clear();
        XFS.ClearMemory();
        const int32_t drive = engine_test::AnalyseVolume(damaged, fsXFS);
        ASSERT_GE(drive, 0);
        const auto after = listing(drive);
        std::vector<std::tuple<std::string, bool, bool, int, std::string>> missing, extra;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(missing));
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(extra));
        for (const auto& [path, folder, deleted, overwritten, digest] : missing)
            ADD_FAILURE() << "not listed as on the sound volume: " << path << (folder ? " (folder)" : "")
                          << (deleted ? " deleted" : " live") << " overwritten=" << overwritten;
        for (const auto& [path, folder, deleted, overwritten, digest] : extra)
            ADD_FAILURE() << "listed otherwise: " << path << (folder ? " (folder)" : "")
                          << (deleted ? " deleted" : " live") << " overwritten=" << overwritten;
        const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(damage.Damaged);
        EXPECT_NE(damage.Reason.find("entries whose inode cannot be read, listed as the log last holds them"),
                  std::string::npos)
            << damage.Reason;
        EXPECT_EQ(damage.Reason.find("directory loop"), std::string::npos) << damage.Reason;
    }
}

// The path below the lost and found's folder: entry paths are "lost and
// found/Folder N/...".
std::string BelowLostFolder(const std::string& path)
{
    const size_t first = path.find('/');
    const size_t second = first == std::string::npos ? first : path.find('/', first + 1);
    return second == std::string::npos ? std::string() : path.substr(second + 1);
}

// The root's inode chunk zeroed with no copy of it in the log (v5: the log
// zeroed by xfs_repair -L first; v4: made by a protofile): nothing of the root
// is left to walk from. The folders mkdir put in other groups are in use by
// their group's inode tree: each is walked under lost and found, its live
// files listed live and read byte-exact, none overwritten, no live folder
// deleted; the files whose inodes lay in the chunk are not claimed, and the
// volume says why.
TEST_F(XFSReader, ALostRootChunkWithoutLogCopiesLeavesTheOtherFoldersLive)
{
    for (const char* name : {"xfs-lostroot", "xfs4-lostroot"}) {
        SCOPED_TRACE(name);
        Files.ClearAll();
        Drives.Clear();
        XFS.ClearMemory();
        const int32_t drive = engine_test::AnalyseVolume(FixturePath(std::string(name) + ".img"), fsXFS);
        ASSERT_GE(drive, 0);
        ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
        const auto entries = EntriesOf(drive);
        // The files by their path below the lost and found's folder; every entry is under one.
        std::multimap<std::string, const Entry*> listed;
        for (const Entry& e : entries) {
            const TFileInfo& f = e.file.FileInfo;
            if (e.file.ParentCluster == CLUSTER_LOST_AND_FOUND || TFiles::IsLostAndFound(f)) continue;
            EXPECT_FALSE(f.blnFolder && f.blnDeleted) << e.path << ": a live folder listed deleted";
            if (!f.blnFolder) listed.emplace(BelowLostFolder(e.path), &e);
        }
        const std::string out = MakeTempDir("xfslostroot");
        size_t live = 0, inChunk = 0;
        for (const auto& row : engine_test::ReadManifestFields(std::string(name) + ".manifest.tsv")) {
            const std::string path = engine_test::Field(row, 0);
            SCOPED_TRACE(path);
            // Those listed under a tail of the path: the folders above the first one reached lost their names.
            std::vector<const Entry*> found;
            for (size_t at = 0; at != std::string::npos && found.empty(); at = path.find('/', at + 1)) {
                const auto [from, to] = listed.equal_range(path.substr(at == 0 ? 0 : at + 1));
                for (auto it = from; it != to; ++it) found.push_back(it->second);
            }
            if (engine_test::Field(row, 6) == "1") {
                ++inChunk;
                for (const Entry* e : found)
                    EXPECT_NE(RecoveredSha(e->file, out), engine_test::Field(row, 3)) << "a lost chunk's file claimed";
                continue;
            }
            if (engine_test::Field(row, 4) == "1") continue;
            ++live;
            const Entry* own = nullptr;
            for (const Entry* e : found)
                if (!e->file.FileInfo.blnDeleted && RecoveredSha(e->file, out) == engine_test::Field(row, 3)) own = e;
            ASSERT_NE(own, nullptr) << "not listed live with its bytes";
            EXPECT_EQ(own->file.FileInfo.Overwritten, owNone);
            EXPECT_EQ(own->file.FileInfo.aSize, std::stoll(engine_test::Field(row, 2)));
        }
        EXPECT_GT(live, 25u);
        EXPECT_GT(inChunk, 5u);
        const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(damage.Damaged);
        EXPECT_NE(damage.Reason.find("root folder not found"), std::string::npos) << damage.Reason;
        EXPECT_NE(damage.Reason.find("folders in use that no folder names, listed in the lost and found"),
                  std::string::npos)
            << damage.Reason;
    }
}

// Holes and unwritten extents read as zeros at their own offsets, and only
// written blocks count as allocated.
TEST_F(XFSReader, SparseAndPreallocatedRangesReadAsZerosInPlace)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("xfs5.img"), fsXFS);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const Entry* holes = engine_test::FindFileAt(entries, "sparse/holes.bin", false);
    const Entry* prealloc = engine_test::FindFileAt(entries, "sparse/prealloc.bin", false);
    ASSERT_TRUE(holes && prealloc);
    EXPECT_EQ(engine_test::ReadData(holes->file, 8192, 4096), TByteDynArray(4096, 0));
    const TByteDynArray tail = engine_test::ReadData(holes->file, 1 << 20, 16);
    EXPECT_EQ(std::string(tail.begin(), tail.end()), "xfs5 tail line 0");
    EXPECT_LE(GetFileSizeOnDisk(holes->file), 16 * 1024);
    EXPECT_EQ(engine_test::ReadData(prealloc->file, 0, 4096), TByteDynArray(4096, 0));
    EXPECT_EQ(engine_test::ReadData(prealloc->file, 256 * 1024, 4096), TByteDynArray(4096, 0x5a));
    EXPECT_EQ(engine_test::ReadData(prealloc->file, 256 * 1024 + 4096, 4096), TByteDynArray(4096, 0));
}

// An attribute fork offset that leaves the data fork less than it holds (a
// short-form folder's size, an extent list, a B+tree root) or that lies past
// the inode is damaged: the data fork reads as if there were no attribute
// fork, whole, and the inode says so. An offset that leaves room changes nothing.
TEST_F(XFSReader, AForkOffsetThatCutsTheDataForkIsReadAsIfThereWereNone)
{
    const std::string image = FixturePath("xfs5.img");
    const int32_t drive = engine_test::AnalyseVolume(image, fsXFS);
    ASSERT_GE(drive, 0);
    PDriveInfo d = &Drives.List[drive];
    const TXFSInfo& info = XFSInfoOf(*d);
    const std::vector<uint8_t> volume = ReadWholeFile(image);
    // The root (short form) and the first file of each other data fork format.
    std::map<int, int64_t> byFormat;
    TXFSInode inode;
    ASSERT_TRUE(XFS.ReadInode(d, info.RootInode, inode));
    ASSERT_EQ(inode.Format, XFS_FORMAT_LOCAL);
    byFormat[XFS_FORMAT_LOCAL] = info.RootInode;
    for (const Entry& e : EntriesOf(drive)) {
        const TFileInfo& f = e.file.FileInfo;
        if (!f.blnFolder && !f.blnDeleted && XFS.ReadInode(d, f.FirstCluster, inode) && inode.Extents.size() > 1 &&
            !byFormat.count(inode.Format))
            byFormat[inode.Format] = f.FirstCluster;
    }
    ASSERT_EQ(byFormat.size(), 3u) << "the fixture has short-form, extent-list and B+tree forks";
    const TXFSContext context = XFS.Context(d);
    const auto decode = [&](int64_t number, int forkOffset, TXFSInode& out) {
        const int64_t at = XFSInodePosition(info, number);
        std::vector<uint8_t> raw(volume.begin() + at, volume.begin() + at + info.InodeSize);
        if (forkOffset >= 0) raw[0x52] = uint8_t(forkOffset);
        return DecodeXFSInode(raw, 0, context, out);
    };
    const auto extents = [](const TXFSInode& i) {
        std::vector<std::tuple<int64_t, int64_t, int64_t>> v;
        for (const TXFSExtent& e : i.Extents) v.emplace_back(e.Offset, e.Block, e.Count);
        return v;
    };
    for (const auto& [format, number] : byFormat) {
        SCOPED_TRACE(format);
        TXFSInode sound;
        ASSERT_TRUE(decode(number, -1, sound));
        ASSERT_FALSE(sound.ForkOffsetWrong);
        // What the sound fork needs, in 8-byte units, rounded up: room enough.
        const int64_t needs = format == XFS_FORMAT_LOCAL    ? sound.Size
                              : format == XFS_FORMAT_EXTENTS ? int64_t(sound.Extents.size()) * 16
                                                             : -1;
        struct Case {
            int forkOffset;
            bool wrong;
        };
        std::vector<Case> cases = {{1, true}, {255, true}};
        if (needs >= 0) cases.push_back({int((needs + 7) / 8), false});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.forkOffset);
            TXFSInode damaged;
            ASSERT_TRUE(decode(number, c.forkOffset, damaged));
            EXPECT_EQ(damaged.ForkOffsetWrong, c.wrong);
            EXPECT_FALSE(damaged.Damaged());
            EXPECT_EQ(damaged.Local, sound.Local);
            EXPECT_EQ(extents(damaged), extents(sound));
        }
    }
    // The root read through the forkoff cut: every entry of the short form.
    TXFSInode root;
    ASSERT_TRUE(decode(info.RootInode, 1, root));
    std::vector<TXFSDirectoryEntry> entries;
    EXPECT_TRUE(ParseXFSShortForm(root.Local, true, entries));
    EXPECT_EQ(entries.size(), 8u);
}

// A data-block entry: 8-byte inode, name length, name, optional type, tag.
void PutEntry(std::vector<uint8_t>& b, size_t at, uint64_t inode, const std::string& name, bool fileType, uint8_t type)
{
    for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(inode >> (56 - 8 * i));
    b[at + 8] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), b.begin() + at + 9);
    if (fileType) b[at + 9 + name.size()] = type;
}

TEST(XFSDirectoryBlock, LiveAndFreedEntriesWithAndWithoutFileTypes)
{
    for (bool fileType : {true, false}) {
        SCOPED_TRACE(fileType);
        std::vector<uint8_t> b(4096, 0);
        b[0] = 'X', b[1] = 'D', b[2] = 'D', b[3] = '3';  // v5 data block, 64-byte header
        const size_t entry = fileType ? 24 : 16;  // 8 + 1 + 5 (+ 1) + 2, rounded up to 8
        PutEntry(b, 64, 0x100000080ull, "a.txt", fileType, 1);
        // A freed entry: free tag and length over the inode's high half.
        PutEntry(b, 64 + entry, 1234, "old.jpeg", fileType, 1);
        b[64 + entry] = 0xFF, b[64 + entry + 1] = 0xFF, b[64 + entry + 3] = 32;
        PutEntry(b, 64 + entry + 32, 99, "sub", fileType, 2);
        // The rest of the block is one free region.
        const size_t rest = 64 + entry + 32 + 16;
        b[rest] = 0xFF, b[rest + 1] = 0xFF, b[rest + 2] = uint8_t((4096 - rest) >> 8), b[rest + 3] = uint8_t(4096 - rest);
        std::vector<TXFSDirectoryEntry> entries;
        ASSERT_TRUE(ParseXFSDirectoryBlock(b, fileType, entries));
        ASSERT_EQ(entries.size(), 3u);
        EXPECT_EQ(entries[0].FileName, "a.txt");
        EXPECT_EQ(entries[0].Inode, 0x100000080ll);
        EXPECT_FALSE(entries[0].Deleted);
        EXPECT_EQ(entries[1].FileName, "old.jpeg");
        EXPECT_EQ(entries[1].Inode, 1234);
        EXPECT_TRUE(entries[1].Deleted);
        // Without a type byte nothing is guessed from the extension.
        EXPECT_EQ(entries[1].FileType, fileType ? xftRegularFile : xftUnknown);
        EXPECT_EQ(entries[2].FileName, "sub");
        EXPECT_EQ(entries[2].FileType, fileType ? xftDirectory : xftUnknown);
    }
}

TEST(XFSDirectoryBlock, BrokenBlocksAreRefusedWithTheReason)
{
    const auto status = [](const std::vector<uint8_t>& block) {
        std::vector<TXFSDirectoryEntry> entries;
        const TXFSStatus s = CheckXFSDirectoryBlock(block, true, entries);
        EXPECT_TRUE(entries.empty());
        return std::string(DamageStatusName(s));
    };
    std::vector<uint8_t> b(4096, 0);
    b[0] = 'X', b[1] = 'D', b[2] = '2', b[3] = 'B';  // v4 block directory
    b[4092 - 4] = 0x7F;                              // a leaf count that overruns the block
    EXPECT_EQ(status(b), "bad value");
    b[4092 - 4] = 0;
    b[16] = 0xFF, b[17] = 0xFF, b[18] = 0x40, b[19] = 0x00;  // a free region past the end
    EXPECT_EQ(status(b), "out of range");
    b[0] = 'Q';
    EXPECT_EQ(status(b), "bad magic");
    EXPECT_EQ(status(std::vector<uint8_t>(32, 0)), "out of range");
}

TEST(XFSExtents, PlacedAtTheirFileOffsets)
{
    struct Case {
        const char* what;
        std::vector<TXFSExtent> extents;
        int64_t blocks;
        std::vector<std::pair<int64_t, int64_t>> runs;
    } cases[] = {
        {"hole at the start and between", {{2, 100, 2, false}, {6, 200, 1, false}}, 8,
         {{-1, 2}, {100, 2}, {-1, 2}, {200, 1}, {-1, 1}}},
        {"unwritten reads as a hole", {{0, 50, 4, true}, {4, 54, 2, false}}, 6, {{-1, 4}, {54, 2}}},
        {"cut at the file's blocks", {{0, 10, 100, false}}, 3, {{10, 3}}},
        {"an overlapping extent does not shift what follows", {{0, 10, 4, false}, {2, 90, 4, false}}, 6,
         {{10, 4}, {92, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TBlockRuns runs = XFSExtentsToRuns(c.extents, c.blocks);
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const TBlockRun& r : runs) got.push_back({r.Hole() ? -1 : r.Start, r.Count});
        EXPECT_EQ(got, c.runs);
    }
}

// The fixture's primary superblock with one field changed.
TEST(XFSSuperblock, GeometryIsBoundedBeforeUse)
{
    std::vector<uint8_t> good(512);
    std::ifstream(FixturePath("xfs5.img"), std::ios::binary).read(reinterpret_cast<char*>(good.data()), 512);
    TXFSInfo info;
    ASSERT_TRUE(DecodeXFSSuperblock(good, 0, info));
    EXPECT_EQ(info.Version, 5);
    EXPECT_TRUE(info.FileTypeInDirectory);
    EXPECT_EQ(info.DirectoryBlockSize, 8192);
    struct Case {
        const char* what;
        int at, width;
        int64_t value;
    } cases[] = {
        {"block size 0", 4, 4, 0},         {"block size not a power of two", 4, 4, 3000},
        {"block size 128 KiB", 4, 4, 1 << 17}, {"sector size 0", 102, 2, 0},
        {"inode size above the block", 104, 2, 8192}, {"directory blocks of 128 KiB", 192, 1, 5},
        {"no groups", 88, 4, 0},           {"more blocks than the groups hold", 8, 8, int64_t(1) << 40},
        {"group log too small", 124, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> sb = good;
        for (int i = 0; i < c.width; ++i) sb[c.at + i] = uint8_t(c.value >> (8 * (c.width - 1 - i)));
        TXFSInfo bad;
        EXPECT_FALSE(DecodeXFSSuperblock(sb, 0, bad));
        EXPECT_FALSE(TXFS::IsPartition(sb, 0));
    }
}

// A superblock whose AG block bits do not fit its AG size, or a volume cut
// short, is reported damaged; the bits are derived from the AG size, so that
// edit costs nothing of the listing.
TEST_F(XFSReader, WrongAGBlockBitsOrACutVolumeIsDamage)
{
    Files.ClearAll();
    Drives.Clear();
    const int32_t whole = engine_test::AnalyseVolume(FixturePath("xfs4.img"), fsXFS);
    ASSERT_GE(whole, 0);
    const size_t wholeCount = EntriesOf(whole).size();
    EXPECT_FALSE(GetDriveDamage(Drives.List[whole]).Damaged);
    struct Case {
        const char* what;
        int64_t truncateTo;  // 0: keep the size
        uint8_t agBlockLog;  // 0: keep it
        const char* reason;
    } cases[] = {
        {"AG block bits one too many", 0, 13, "AG block bits"},
        {"AG block bits doubled", 0, 24, "AG block bits"},
        {"cut to a third", 22 << 20, 0, "past the end of its source"},
        {"cut inside the first group", 437766, 0, "past the end of its source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        const std::string copy = CopyOf("xfs4.img");
        if (c.truncateTo) fs::resize_file(copy, c.truncateTo);
        if (c.agBlockLog) Patch(copy, 0x7C, {c.agBlockLog});
        const int32_t drive = engine_test::AnalyseVolume(copy, fsXFS);
        ASSERT_GE(drive, 0);
        const TDamageReport report = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(report.Damaged);
        EXPECT_NE(report.Reason.find(c.reason), std::string::npos) << report.Reason;
        if (c.agBlockLog) EXPECT_EQ(EntriesOf(drive).size(), wholeCount);
    }
}

// Truncated and overwritten copies analyse to the end without a crash.
TEST_F(XFSReader, DamagedCopiesAnalyseWithoutFault)
{
    struct Case {
        const char* what;
        int64_t truncateTo;  // 0: keep the size
        int64_t patchAt;
        size_t patchBytes;
    } cases[] = {
        {"truncated to 4 MiB", 4 << 20, 0, 0},
        {"first inode chunk overwritten", 0, 64 * 512, 8192},
        {"a stretch of metadata overwritten", 0, 1 << 20, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        const std::string copy = CopyOf("xfs5.img");
        if (c.truncateTo) fs::resize_file(copy, c.truncateTo);
        if (c.patchBytes) Patch(copy, c.patchAt, std::vector<uint8_t>(c.patchBytes, 0xA5));
        const int32_t drive = engine_test::AnalyseVolume(copy, fsXFS);
        ASSERT_GE(drive, 0);
        EXPECT_NE(Drives.List[drive].Analysed, aiNone);
        for (const Entry& e : EntriesOf(drive))
            if (!e.file.FileInfo.blnFolder) engine_test::ReadData(e.file, 0, 1 << 16);
    }
}

}  // namespace
