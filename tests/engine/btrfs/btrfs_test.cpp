// Btrfs reader: the fixture volumes read back against their manifests
// (top-level files beside subvolume 256 and its snapshot, inline, sparse,
// preallocated and rewritten files, zlib, LZO and zstd extents; a volume made
// from a folder with xxhash checksums), deleted files from old leaves, the
// superblock's bounds and copies, chunk items and the stripe mapping, the
// LZO framing, and damaged copies.
#include <gtest/gtest.h>

#include <lzo/lzo1x.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/drives/e_uRaidLayouts.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/drives/e_uDriveDamage.h"
#include "tests/engine/fat/fat_test_support.h"
#include "tests/engine/unixfs/ReuseCheck.h"

using namespace fat_test;

namespace {

class BtrfsReader : public ::testing::Test {
protected:
    void TearDown() override { Btrfs.ClearMemory(); }
    EngineState state_;
};

std::vector<uint8_t> ReadAt(const std::string& path, int64_t offset, int64_t count)
{
    std::vector<uint8_t> b(static_cast<size_t>(count));
    std::ifstream f(path, std::ios::binary);
    f.seekg(offset);
    f.read(reinterpret_cast<char*>(b.data()), count);
    return b;
}

// Every live file comes back byte-exact with its path and modification
// time; the deleted files are listed as deleted only, and come back
// byte-exact from the old leaves that still hold them.
TEST_F(BtrfsReader, EveryManifestFileIsListedAndRecoveredByteExact)
{
    struct Case {
        const char* image;
        size_t minimumDeletedFound;
    } cases[] = {{"btrfs", 3}, {"btrfs-rootdir", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = FixturePath(std::string(c.image) + ".img");
        TDriveInfo described;
        ASSERT_TRUE(DescribeImageVolume(image, described));
        EXPECT_EQ(described.FileSystem, fsBtrfs);
        const int32_t drive = engine_test::AnalyseVolume(image, fsBtrfs);
        ASSERT_GE(drive, 0);
        ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
        const std::string out = MakeTempDir("btrfsout");
        const auto entries = EntriesOf(drive);
        const auto rows = ReadManifest(std::string(c.image) + ".manifest.tsv");
        ASSERT_GT(rows.size(), 300u);
        size_t deletedRows = 0, deletedFound = 0;
        for (const ManifestRow& row : rows) {
            SCOPED_TRACE(row.path);
            if (row.deleted) {
                ++deletedRows;
                EXPECT_EQ(engine_test::FindFileAt(entries, row.path, false), nullptr);
                const Entry* e = engine_test::FindFileAt(entries, row.path, true);
                if (e && e->file.FileInfo.aSize == row.size && RecoveredSha(e->file, out) == row.sha256) ++deletedFound;
                continue;
            }
            const Entry* e = engine_test::FindFileAt(entries, row.path, false);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->file.FileInfo.aSize, row.size);
            EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
            EXPECT_NEAR(e->file.FileInfo.TimeStamp.dtModified, UtcToLocal(UnixTimeToDateTime(row.mtime)), 1e-6);
        }
        std::cout << c.image << ": deleted files recovered byte-exact " << deletedFound << " of " << deletedRows << "\n";
        EXPECT_GE(deletedFound, c.minimumDeletedFound);
        EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
    }
}

// Files of several names, written through the kernel: one linked from
// another folder, one with two names in one reference item, one with 120
// long names (most of them in extended reference items). Every name is
// listed live, in its own folder, and reads back the file's bytes.
TEST_F(BtrfsReader, EveryNameOfAFileIsListed)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("btrfs-links.img"), fsBtrfs);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const std::string out = MakeTempDir("btrfslinks");
    const auto rows = ReadManifest("btrfs-links.manifest.tsv");
    ASSERT_GT(rows.size(), 120u);
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.path);
        const Entry* e = engine_test::FindFileAt(entries, row.path, false);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.aSize, row.size);
        EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
    }
    size_t files = 0;
    for (const Entry& e : entries) files += !e.file.FileInfo.blnFolder;
    EXPECT_EQ(files, rows.size()) << "no name twice, none made up";
    EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
}

// Deleted files whose extents newer files took (the volume was nearly full
// when they were deleted): each one the extent tree now gives to something
// else is marked overwritten; the others, unmarked, come back exact. In
// btrfs-reuse-gone the newer files are deleted in their turn: the extents
// they took are unallocated again, and only their own deleted extents say so.
TEST_F(BtrfsReader, DeletedFilesWhoseExtentsWereTakenAreMarkedOverwritten)
{
    for (const auto [name, deleted] : {std::pair{"btrfs-reuse", 15}, {"btrfs-reuse-gone", 20}}) {
        SCOPED_TRACE(name);
        const reuse_test::Counts counts = reuse_test::CheckReuseFixture(name, fsBtrfs);
        EXPECT_EQ(counts.deleted, deleted);
        EXPECT_EQ(counts.exact + counts.overwritten, counts.deleted);
        EXPECT_GE(counts.overwritten, counts.deleted - counts.intact);
        EXPECT_EQ(counts.exact, counts.intact) << "a deleted file whose bytes stand is not marked";
    }
}

// The top-level tree and subvolume 256 keep their own keys: the snapshot
// holds the subvolume's files as they were, and neither shows the other's.
TEST_F(BtrfsReader, SubvolumesAndSnapshotsAreFoldersOfTheirOwn)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("btrfs.img"), fsBtrfs);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    std::map<std::string, const Entry*> byPath;
    for (const Entry& e : entries)
        if (!e.file.FileInfo.blnDeleted) byPath[e.path] = &e;
    ASSERT_TRUE(byPath.count("sub1") && byPath.count("snap1"));
    EXPECT_TRUE(byPath["sub1"]->file.FileInfo.blnFolder);
    EXPECT_EQ(byPath["sub1"]->file.ParentCluster, CLUSTER_ROOT_DIR);
    EXPECT_TRUE(byPath.count("sub1/after-snapshot.txt"));
    EXPECT_FALSE(byPath.count("snap1/after-snapshot.txt"));
    EXPECT_FALSE(byPath.count("in-subvolume.txt"));
    EXPECT_FALSE(byPath.count("sub1/README.txt"));
    ASSERT_TRUE(byPath.count("sub1/in-subvolume.txt") && byPath.count("snap1/in-subvolume.txt"));
    EXPECT_NE(byPath["sub1/in-subvolume.txt"]->file.FileInfo.FirstCluster,
              byPath["snap1/in-subvolume.txt"]->file.FileInfo.FirstCluster);
}

// The listing for the RAID engine gives the live files without the catalog
// and leaves the keys the catalog's files are read through as they were.
TEST_F(BtrfsReader, ListingKeepsTheCatalogsKeys)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("btrfs.img"), fsBtrfs);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    // A deleted file's key was handed out after the live ones; a
    // subvolume's files have keys of the table.
    const Entry* gone = engine_test::FindFileAt(entries, "doomed/victim-4.txt", true);
    const Entry* inSub = engine_test::FindFileAt(entries, "sub1/in-subvolume.txt", false);
    ASSERT_TRUE(gone && inSub);
    const TByteDynArray before = engine_test::ReadData(gone->file, 0, 1 << 20);
    const TByteDynArray beforeSub = engine_test::ReadData(inSub->file, 0, 1 << 20);
    ASSERT_EQ(before.size(), size_t(gone->file.FileInfo.aSize));
    ASSERT_EQ(beforeSub.size(), size_t(inSub->file.FileInfo.aSize));
    Btrfs.ClearMemory();
    TFileArray listed, rootOnly;
    IsAnalysing = true;  // the RAID engine lists while an analysis runs
    GetDriveFiles(&Drives.List[drive], listed, false, nullptr);
    GetDriveFiles(&Drives.List[drive], rootOnly, true, nullptr);
    size_t live = 0;
    for (const Entry& e : entries) live += e.file.FileInfo.blnDeleted ? 0 : 1;
    EXPECT_EQ(listed.size(), live);
    ASSERT_FALSE(rootOnly.empty());
    for (const TFile& f : rootOnly) EXPECT_EQ(f.ParentCluster, CLUSTER_ROOT_DIR);
    EXPECT_LT(rootOnly.size(), listed.size());
    Btrfs.ClearMemory();
    EXPECT_EQ(engine_test::ReadData(gone->file, 0, 1 << 20), before);
    EXPECT_EQ(engine_test::ReadData(inSub->file, 0, 1 << 20), beforeSub);
}

// A file tree whose leaves come out of key order is gathered whole before
// it is listed: with two pointers of the top-level tree's root swapped the
// same entries are listed and read the same.
TEST_F(BtrfsReader, TreeOutOfKeyOrderListsTheSameEntries)
{
    const auto listing = [](int32_t drive) {
        std::map<std::string, std::string> byPath;
        for (const Entry& e : EntriesOf(drive)) {
            const TFileInfo& f = e.file.FileInfo;
            std::string facts = (f.blnFolder ? "dir " : "file ") + std::to_string(f.aSize);
            if (!f.blnFolder && !f.blnDeleted) {
                const TByteDynArray data = engine_test::ReadData(e.file, 0, 1 << 20);
                facts.append(data.begin(), data.end());
            }
            byPath[e.path + (f.blnDeleted ? " (deleted)" : "")] = facts;
        }
        return byPath;
    };
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("btrfs.img"), fsBtrfs);
    ASSERT_GE(drive, 0);
    const auto before = listing(drive);
    TDriveInfo& d = Drives.List[drive];
    const TBtrfsInfo& info = BtrfsInfoOf(d);
    std::vector<uint8_t> node(static_cast<size_t>(info.NodeSize));
    ASSERT_TRUE(Btrfs.ReadLogical(&d, info.Root, info.NodeSize, node.data()));
    TBtrfsNodeHeader h;
    ASSERT_TRUE(ParseBtrfsNodeHeader(node, 0, h));
    ASSERT_EQ(h.Level, 0);
    int64_t fsRoot = 0;
    for (const TBtrfsItem& item : GetBtrfsItems(node, h)) {
        TBtrfsRootItem root;
        if (item.Key.ObjectID == kBtrfsFsTree && item.Key.ItemType == btRootItem && ParseBtrfsRootItem(item.Data, root))
            fsRoot = root.Bytenr;
    }
    ASSERT_GT(fsRoot, 0);
    ASSERT_TRUE(Btrfs.ReadLogical(&d, fsRoot, info.NodeSize, node.data()));
    ASSERT_TRUE(ParseBtrfsNodeHeader(node, 0, h));
    ASSERT_GE(h.Level, 1) << "the top-level tree needs more than one leaf";
    ASSERT_GE(h.ItemsCount, 2);
    std::swap_ranges(node.begin() + kBtrfsNodeHeader, node.begin() + kBtrfsNodeHeader + kBtrfsKeyPointerSize,
                     node.begin() + kBtrfsNodeHeader + kBtrfsKeyPointerSize);
    const std::string copy = CopyOf("btrfs.img");
    for (int32_t mirror : {0, 1})
        for (const TBtrfsPhysical& p : Btrfs.MapLogical(&d, fsRoot, info.NodeSize, mirror)) {
            ASSERT_TRUE(p.Mapped && p.DriveNumber < 0 && p.Count == info.NodeSize);
            Patch(copy, p.Offset, node);
        }
    Files.ClearAll();
    Drives.Clear();
    Btrfs.ClearMemory();
    const int32_t swapped = engine_test::AnalyseVolume(copy, fsBtrfs);
    ASSERT_GE(swapped, 0);
    EXPECT_EQ(listing(swapped), before);
    std::filesystem::remove(copy);
}

// Keys come back as handed out, across trees, with objects that do not
// pack (negative or past 48 bits) and past the table's growth.
TEST(BtrfsKeys, PairsComeBackByKeyAndKeysByPair)
{
    TBtrfsKeyTable table;
    std::vector<std::pair<int64_t, int64_t>> pairs;
    for (int64_t n = 0; n < 3000; ++n) pairs.push_back({n % 3 ? kBtrfsFsTree : 257 + n % 7, 256 + n});
    pairs.push_back({kBtrfsFsTree, CLUSTER_ROOT_DIR});
    pairs.push_back({258, int64_t(1) << 50});
    pairs.push_back({-7, 300});
    pairs.push_back({INT64_MAX, INT64_MIN});
    for (const auto& [tree, object] : pairs) {
        ASSERT_EQ(table.Find(tree, object), 0);
        const int64_t key = table.Add(tree, object);
        EXPECT_EQ(key, table.Count());
    }
    ASSERT_EQ(table.Count(), int64_t(pairs.size()));
    for (size_t k = 0; k < pairs.size(); ++k) {
        EXPECT_EQ(table.At(int64_t(k) + 1), pairs[k]);
        EXPECT_EQ(table.Find(pairs[k].first, pairs[k].second), int64_t(k) + 1);
    }
    EXPECT_EQ(table.Find(kBtrfsFsTree, 256 + 3000), 0);
    EXPECT_EQ(table.Find(259, 256), 0);
    table.Clear();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.Find(kBtrfsFsTree, 257), 0);
}

// An object of the top-level tree is its own key past a base; other trees,
// and objects that do not fit, take keys of the table; a pair the table
// already holds (a saved analysis of an older build) keeps its key.
TEST(BtrfsKeys, TopLevelObjectsNeedNoTable)
{
    TBtrfsInfo info;
    const int64_t own = Btrfs.GetObjectKey(info, kBtrfsFsTree, 300, true);
    EXPECT_EQ(info.Keys.Count(), 0);
    const int64_t sub = Btrfs.GetObjectKey(info, 257, 300, true);
    const int64_t subRoot = Btrfs.GetObjectKey(info, 257, kBtrfsFirstFreeObject, true);
    const int64_t orphan = Btrfs.GetObjectKey(info, kBtrfsFsTree, -5, true);
    EXPECT_EQ(info.Keys.Count(), 3);
    EXPECT_EQ(Btrfs.GetObjectKey(info, kBtrfsFsTree, kBtrfsFirstFreeObject, true), CLUSTER_ROOT_DIR);
    EXPECT_EQ(Btrfs.GetObjectKey(info, kBtrfsFsTree, 300, false), own);
    EXPECT_EQ(Btrfs.GetObjectKey(info, 257, 300, false), sub);
    EXPECT_EQ(Btrfs.GetObjectKey(info, 258, 300, false), -1);
    const std::pair<int64_t, std::pair<int64_t, int64_t>> back[] = {
        {own, {kBtrfsFsTree, 300}},
        {sub, {257, 300}},
        {subRoot, {257, kBtrfsFirstFreeObject}},
        {orphan, {kBtrfsFsTree, -5}},
        {CLUSTER_ROOT_DIR, {kBtrfsFsTree, kBtrfsFirstFreeObject}},
    };
    std::set<int64_t> keys;
    for (const auto& [key, pair] : back) {
        keys.insert(key);
        int64_t tree = 0, object = 0;
        ASSERT_TRUE(Btrfs.GetKeyObject(info, key, tree, object)) << key;
        EXPECT_EQ(std::make_pair(tree, object), pair) << key;
    }
    EXPECT_EQ(keys.size(), std::size(back));
    int64_t tree = 0, object = 0;
    for (int64_t bad : {int64_t(0), info.Keys.Count() + 1, kBtrfsDirectKeys, int64_t(-3)})
        EXPECT_FALSE(Btrfs.GetKeyObject(info, bad, tree, object)) << bad;

    TBtrfsInfo older;
    const int64_t kept = older.Keys.Add(kBtrfsFsTree, 300);
    EXPECT_EQ(Btrfs.GetObjectKey(older, kBtrfsFsTree, 300, true), kept);
    EXPECT_EQ(Btrfs.GetObjectKey(older, kBtrfsFsTree, 301, true), kBtrfsDirectKeys + 301);
}

// The leaves that may hold an object's items: from the last one starting
// below it to the last one starting at it, across a change of the high half.
TEST(BtrfsTreeLeaves, SpanHoldsEveryLeafThatMayHoldTheObject)
{
    const uint64_t high = uint64_t(1) << 32;
    TBtrfsTreeLeaves t;
    const uint64_t firsts[] = {256, 300, 300, 450, high + 5, high + 5};
    for (size_t k = 0; k < std::size(firsts); ++k) t.Add(int64_t(k) * 16384, firsts[k]);
    const struct {
        uint64_t object;
        size_t first, end;
    } cases[] = {{100, 0, 0}, {256, 0, 1}, {280, 0, 1}, {300, 0, 3}, {301, 2, 3},
                 {451, 3, 4}, {high + 5, 3, 6}, {high + 6, 5, 6}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.Span(c.object), std::make_pair(c.first, c.end)) << c.object;
        std::vector<int64_t> addresses;
        t.LeavesOf(c.object, addresses);
        ASSERT_EQ(addresses.size(), c.end - c.first) << c.object;
        for (size_t k = 0; k < addresses.size(); ++k) EXPECT_EQ(addresses[k], int64_t(c.first + k) * 16384);
    }
}

// Holes (implicit, no-holes is the default), preallocated ranges and a
// rewritten middle read in place; inline data from any offset.
TEST_F(BtrfsReader, HolesPreallocatedAndInlineRangesReadInPlace)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("btrfs.img"), fsBtrfs);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const Entry* holes = engine_test::FindFileAt(entries, "sparse/holes.bin", false);
    const Entry* prealloc = engine_test::FindFileAt(entries, "sparse/prealloc.bin", false);
    const Entry* inl = engine_test::FindFileAt(entries, "inline.txt", false);
    const Entry* zlib = engine_test::FindFileAt(entries, "zlib/large.txt", false);
    ASSERT_TRUE(holes && prealloc && inl && zlib);
    EXPECT_EQ(engine_test::ReadData(holes->file, 8192, 4096), TByteDynArray(4096, 0));
    const TByteDynArray tail = engine_test::ReadData(holes->file, 1 << 20, 22);
    EXPECT_EQ(std::string(tail.begin(), tail.end()), "btrfs tail line 000000");
    EXPECT_LE(GetFileSizeOnDisk(holes->file), 32 * 1024);
    EXPECT_EQ(engine_test::ReadData(prealloc->file, 0, 4096), TByteDynArray(4096, 0));
    EXPECT_EQ(engine_test::ReadData(prealloc->file, 256 * 1024, 4096), TByteDynArray(4096, 0x5a));
    EXPECT_EQ(engine_test::ReadData(prealloc->file, 256 * 1024 + 4096, 4096), TByteDynArray(4096, 0));
    const TByteDynArray middle = engine_test::ReadData(inl->file, 100, 50);
    ASSERT_EQ(middle.size(), 50u);
    EXPECT_EQ(GetFileSizeOnDisk(inl->file), 0);
    // A piece in the middle of a compressed extent.
    const TByteDynArray piece = engine_test::ReadData(zlib->file, 200 * 1024 + 3, 4096);
    const TByteDynArray whole = engine_test::ReadData(zlib->file, 0, zlib->file.FileInfo.aSize);
    ASSERT_EQ(piece.size(), 4096u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + 200 * 1024 + 3));
    // Fragments are sectors of the drive, inside it.
    TFileFragments fragments;
    const Entry* large = engine_test::FindFileAt(entries, "big/large.bin", false);
    ASSERT_NE(large, nullptr);
    Btrfs.GetFileFragments(&Drives.List[drive], large->file, fragments);
    ASSERT_FALSE(fragments.empty());
    for (const TFileFragment& f : fragments)
        EXPECT_LT(f.FirstSectorInDrive + f.SectorCount, Drives.List[drive].SectorsCount);
}

// A primary superblock that is gone: the copy at 64 MiB describes the volume.
TEST_F(BtrfsReader, DamagedPrimarySuperblockFallsBackToTheCopy)
{
    const std::string copy = CopyOf("btrfs.img");
    Patch(copy, 65536, std::vector<uint8_t>(4096, 0));
    const int32_t drive = engine_test::AnalyseVolume(copy, fsBtrfs);
    ASSERT_GE(drive, 0);
    EXPECT_EQ(BtrfsInfoOf(Drives.List[drive]).SuperBlockOffset, int64_t(64) << 20);
    // The copies the hex viewer lists: the one at 256 GiB lies beyond this volume.
    std::vector<TBtrfsStructureRow> rows;
    Btrfs.FillStructure(&Drives.List[drive], rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Name, "Main");
    EXPECT_EQ(rows[0].Address, 128);
    EXPECT_EQ(rows[1].Address, 64 * 2048);
    EXPECT_NE(engine_test::FindFileAt(EntriesOf(drive), "docs/nested/deeper/deep.dat", false), nullptr);
}

// Damaged copies analyse without a crash or a hang: a node size that is not
// a power of two is refused before anything is sized from it; broken chunk
// items and scribbled tree nodes are counted as damage.
TEST_F(BtrfsReader, DamagedCopiesAnalyseWithoutCrash)
{
    const std::string image = FixturePath("btrfs.img");
    const std::vector<uint8_t> super = ReadAt(image, 65536, 4096);
    TBtrfsInfo info;
    ASSERT_TRUE(DecodeBtrfsSuperblock(super, 0, info));
    ASSERT_FALSE(info.Chunks.empty());
    {
        std::vector<uint8_t> b = super;
        b[0x94] = 0x88, b[0x95] = 0x13, b[0x96] = 0, b[0x97] = 0;  // 5000
        EXPECT_FALSE(TBtrfs::IsPartition(b, 0));
        b[0x94] = 0, b[0x95] = 0, b[0x96] = 0, b[0x97] = 0;
        b[0x98] = 0, b[0x99] = 0x40, b[0x9A] = 0, b[0x9B] = 0;  // node size 0, leaf size 16384
        TBtrfsInfo leaf;
        ASSERT_TRUE(DecodeBtrfsSuperblock(b, 0, leaf));
        EXPECT_EQ(leaf.NodeSize, 16384);
        b[0x99] = 0, b[0x9A] = 0, b[0x9B] = 0x40;  // 4 GiB
        EXPECT_FALSE(TBtrfs::IsPartition(b, 0));
        for (uint8_t v : {0x00, 0xE8}) {  // sector size 0 or 1000
            std::vector<uint8_t> s = super;
            s[0x90] = v, s[0x91] = v ? 0x03 : 0;
            EXPECT_FALSE(TBtrfs::IsPartition(s, 0));
        }
    }
    // The same change in both superblock copies the image holds (their checksums then fail).
    const auto patchSupers = [&](const std::string& p, int64_t at, const std::vector<uint8_t>& bytes) {
        for (const int64_t super : {int64_t(65536), int64_t(64) << 20}) Patch(p, super + at, bytes);
    };
    struct Damage {
        const char* what;
        std::function<void(const std::string&)> apply;
        bool reported;      // the drive's damage report says so
        const char* cause;  // and names this, when given
    } damages[] = {
        {"system chunk with no stripes", [&](const std::string& p) { patchSupers(p, 0x32B + 17 + 44, {0, 0}); }, true,
         "bad chunk items"},
        {"system chunk of length 0", [&](const std::string& p) { patchSupers(p, 0x32B + 17, std::vector<uint8_t>(8, 0)); },
         true, "bad chunk items"},
        // Logical 4 KiB lies before every chunk mkfs makes.
        {"chunk tree root elsewhere", [&](const std::string& p) { patchSupers(p, 0x58, {0, 0x10, 0, 0, 0, 0, 0, 0}); },
         true, "out of range"},
        {"root tree at the end of the address space",
         [&](const std::string& p) { patchSupers(p, 0x50, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}); }, true,
         "out of range"},
        {"main superblock's root tree naming no place, the copy sound",
         [&](const std::string& p) { Patch(p, 65536 + 0x50, {0, 0, 0, 0, 0, 0, 0, 0x80}); }, true,
         "superblock damaged, copy 1 used"},
        {"system and metadata chunks scribbled", [&](const std::string& p) {
             std::mt19937 rng(7);
             for (int64_t at = int64_t(22) << 20; at < int64_t(72) << 20; at += 16384) {
                 std::vector<uint8_t> junk(200);
                 for (auto& x : junk) x = uint8_t(rng());
                 Patch(p, at + 101 + int64_t(rng() % 1000), junk);
             }
         }, false, nullptr},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        Files.ClearAll();
        Drives.Clear();
        const std::string copy = CopyOf("btrfs.img");
        d.apply(copy);
        const int32_t drive = engine_test::AnalyseVolume(copy, fsBtrfs);
        ASSERT_GE(drive, 0);
        EXPECT_EQ(Drives.List[drive].Analysed, aiFull);
        if (d.reported) {
            const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
            EXPECT_TRUE(damage.Damaged);
            if (d.cause) EXPECT_NE(damage.Reason.find(d.cause), std::string::npos) << damage.Reason;
        }
        // Whatever is listed reads back within the asked range.
        for (const Entry& e : EntriesOf(drive))
            if (!e.file.FileInfo.blnFolder) {
                EXPECT_LE(engine_test::ReadData(e.file, 0, 1 << 20).size(), size_t(1) << 20);
            }
        std::filesystem::remove(copy);
    }
}

// Volumes spread over several devices, each member a drive of the list:
// every file comes back byte-exact, also with one member missing where the
// profile keeps a copy or parity.
TEST_F(BtrfsReader, MultiDeviceVolumesReadThroughTheirMembers)
{
    struct Case {
        const char* profile;
        int members;
        int missing;  // -1: all present
    } cases[] = {
        {"raid0", 2, -1}, {"raid1", 2, -1}, {"raid1", 2, 0}, {"raid10", 4, -1}, {"raid10", 4, 1},
        {"raid5", 3, -1}, {"raid5", 3, 1}, {"raid6", 4, -1}, {"raid6", 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " missing " + std::to_string(c.missing));
        Files.ClearAll();
        Drives.Clear();
        Btrfs.ClearMemory();
        int32_t first = -1;
        for (int m = 0; m < c.members; ++m) {
            if (m == c.missing) continue;
            const std::string path = FixturePath("btrfs-" + std::string(c.profile) + ".m" + std::to_string(m) + ".img");
            TDriveInfo record = ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume);
            record.FileSystem = fsBtrfs;
            const int32_t n = Drives.Add(record, false);
            ASSERT_GE(n, 0);
            if (first < 0) first = n;
        }
        AnalyseDrive(first);
        ASSERT_EQ(Drives.List[first].Analysed, aiFull);
        const auto entries = EntriesOf(first);
        const std::string out = MakeTempDir("btrfsraid");
        const auto rows = ReadManifest("btrfs-" + std::string(c.profile) + ".manifest.tsv");
        ASSERT_EQ(rows.size(), 7u);
        for (const ManifestRow& row : rows) {
            SCOPED_TRACE(row.path);
            const Entry* e = engine_test::FindFileAt(entries, row.path, false);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->file.FileInfo.aSize, row.size);
            EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
        }
    }
}

// The layout shown for a volume over several devices: the chunk tree's
// profile and stripe length, every member device once, described as the
// whole drive that holds it; parity members lead a chunk's member order.
TEST_F(BtrfsReader, MultiDeviceVolumesDescribeTheirChunksAsArrays)
{
    struct Case {
        const char* profile;
        int members;
        TRaidType type;
        size_t parity;
    } cases[] = {
        {"raid1", 2, rt1, 0}, {"raid10", 4, rt10, 0}, {"raid5", 3, rt5, 1}, {"raid6", 4, rt6, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Files.ClearAll();
        Drives.Clear();
        Btrfs.ClearMemory();
        std::vector<int32_t> numbers;
        for (int m = 0; m < c.members; ++m) {
            const std::string path = FixturePath("btrfs-" + std::string(c.profile) + ".m" + std::to_string(m) + ".img");
            TDriveInfo record = ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume);
            record.FileSystem = fsBtrfs;
            numbers.push_back(Drives.Add(record, false));
            ASSERT_GE(numbers.back(), 0);
            ASSERT_TRUE(Btrfs.GetDriveInfo(&Drives.List[numbers.back()]));
        }
        TDriveInfo& first = Drives.List[numbers[0]];
        bool canEdit = true;
        ASSERT_TRUE(HasRaidLayout(first, canEdit, numbers[0]));
        EXPECT_FALSE(canEdit);
        const TBtrfsInfo& info = BtrfsInfoOf(first);
        ASSERT_TRUE(info.ChunksFilled);
        ASSERT_GT(info.Chunks.size(), 2u) << "the chunk tree was read, not only the system chunks";

        const TRaidInfo& raid = first.Details().RaidInfo;
        EXPECT_EQ(raid.RaidType, c.type);
        EXPECT_EQ(raid.BlockSize, 65536);
        EXPECT_EQ(raid.BytesPerSector, info.SectorSize);
        EXPECT_EQ(raid.BlockOrder, c.parity ? rboRightSynchronous : rboNone);
        ASSERT_EQ(raid.Disks.size(), size_t(c.members));
        std::set<int32_t> seen;
        for (const TRaidDisk& d : raid.Disks) {
            seen.insert(d.DriveNumber);
            EXPECT_EQ(d.Offset, 0);
            EXPECT_EQ(d.Size, Drives.List[d.DriveNumber].SectorsCount * 512);
        }
        EXPECT_EQ(seen, std::set<int32_t>(numbers.begin(), numbers.end()));
        EXPECT_EQ(first.Details().DefaultRaidInfo.Disks.size(), raid.Disks.size());

        // Each chunk's members: its stripes' devices at their offsets, the parity ones first.
        for (const TBtrfsChunk& chunk : info.Chunks) {
            if (chunk.Stripes.size() != size_t(c.members)) continue;
            const TRaidInfo one = Btrfs.ChunkToRaidInfo(&first, numbers[0], chunk);
            for (size_t i = 0; i < chunk.Stripes.size(); ++i) {
                const TBtrfsStripe& s = chunk.Stripes[(i + chunk.Stripes.size() - c.parity) % chunk.Stripes.size()];
                EXPECT_EQ(one.Disks[i].DriveNumber, numbers[size_t(s.DeviceID - 1)]);
                EXPECT_EQ(one.Disks[i].Offset, s.Offset);
            }
            EXPECT_EQ(one.Size, one.Disks[0].Size * int64_t(one.Disks.size()));
        }
    }
}

// One device whose metadata is DUP: its two copies are the layout's two
// members on the same drive; a volume without chunks has none.
TEST_F(BtrfsReader, DupMetadataIsAMirrorOnOneDrive)
{
    const std::string path = FixturePath("btrfs.img");
    TDriveInfo record = ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume);
    record.FileSystem = fsBtrfs;
    const int32_t n = Drives.Add(record, false);
    ASSERT_TRUE(Btrfs.GetDriveInfo(&Drives.List[n]));
    bool canEdit = true;
    ASSERT_TRUE(HasRaidLayout(Drives.List[n], canEdit, n));
    const TRaidInfo& raid = Drives.List[n].Details().RaidInfo;
    EXPECT_EQ(raid.RaidType, rt1);
    ASSERT_EQ(raid.Disks.size(), 2u);
    EXPECT_EQ(raid.Disks[0].DriveNumber, n);
    EXPECT_EQ(raid.Disks[1].DriveNumber, n);

    BtrfsInfoOf(Drives.List[n]).Chunks.clear();
    BtrfsInfoOf(Drives.List[n]).ChunksFilled = true;
    EXPECT_FALSE(HasRaidLayout(Drives.List[n], canEdit, n));
    EXPECT_EQ(Drives.List[n].Details().RaidInfo.Disks.size(), 2u) << "the last layout is kept";
}

// A volume whose partition table is gone is found by its superblock during
// a full scan, placed where it starts and read back.
TEST_F(BtrfsReader, FullScanFindsAVolumeWithoutPartitionTable)
{
    LinkPartitionSearch();
    const std::string disk = MakeTempDir("btrfsscan") + "/disk.img";
    {
        const std::string volume = FixturePath("btrfs.img");
        std::ifstream in(volume, std::ios::binary);
        std::ofstream out(disk, std::ios::binary);
        out.seekp(1 << 20);
        out << in.rdbuf();
        out.seekp((int64_t(200) << 20) - 1);
        out.put(0);
    }
    TDriveInfo record = ImageFileRecord(disk, int64_t(std::filesystem::file_size(disk)), 512, dtPhysical);
    record.DriveTypes.Include(dtMounted);
    const int32_t number = Drives.Add(record, false);
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes.Include(fsBtrfs);
    AnalyseDrive(number);
    int32_t found = -1;
    for (int32_t sub : Drives.List[number].SubDrives)
        if (Drives.List[sub].FileSystem == fsBtrfs) found = sub;
    ASSERT_GE(found, 0);
    EXPECT_EQ(Drives.List[found].FirstSector, 2048);
    EXPECT_EQ(Drives.List[found].SectorsCount, 160 * 2048);
    const auto entries = EntriesOf(found);
    const Entry* deep = engine_test::FindFileAt(entries, "docs/nested/deeper/deep.dat", false);
    ASSERT_NE(deep, nullptr);
    std::string want;
    for (const ManifestRow& row : ReadManifest("btrfs.manifest.tsv"))
        if (row.path == "docs/nested/deeper/deep.dat") want = row.sha256;
    EXPECT_EQ(RecoveredSha(deep->file, MakeTempDir("btrfsscanout")), want);
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
    std::filesystem::remove(disk);
}

// A volume (xxhash checksums) whose superblocks and partition table are
// gone: its leaves, whatever their checksum's first bytes, make a volume at
// the place most of them agree on, and every file comes back from them.
TEST_F(BtrfsReader, FullScanRebuildsAVolumeFromItsLeaves)
{
    LinkPartitionSearch();
    const std::string disk = MakeTempDir("btrfsleaves") + "/disk.img";
    {
        std::ifstream in(FixturePath("btrfs-rootdir.img"), std::ios::binary);
        std::ofstream out(disk, std::ios::binary);
        out.seekp(1 << 20);
        out << in.rdbuf();
        out.seekp((int64_t(160) << 20) - 1);
        out.put(0);
    }
    for (int64_t copy : {int64_t(65536), int64_t(64) << 20})
        Patch(disk, (1 << 20) + copy, std::vector<uint8_t>(4096, 0));
    TDriveInfo record = ImageFileRecord(disk, int64_t(std::filesystem::file_size(disk)), 512, dtPhysical);
    record.DriveTypes.Include(dtMounted);
    const int32_t number = Drives.Add(record, false);
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes.Include(fsBtrfs);
    AnalyseDrive(number);
    int32_t found = -1;
    for (int32_t sub : Drives.List[number].SubDrives)
        if (Drives.List[sub].FileSystem == fsBtrfs) found = sub;
    ASSERT_GE(found, 0);
    EXPECT_EQ(Drives.List[found].FirstSector, 2048);
    const auto entries = EntriesOf(found);
    const std::string out = MakeTempDir("btrfsleavesout");
    size_t checked = 0;
    for (const ManifestRow& row : ReadManifest("btrfs-rootdir.manifest.tsv")) {
        SCOPED_TRACE(row.path);
        const Entry* e = engine_test::FindFileAt(entries, row.path, true);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.aSize, row.size);
        EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
        ++checked;
    }
    EXPECT_GT(checked, 300u);
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
    std::filesystem::remove(disk);
}

// Inode times: otime is the creation, ctime the change of metadata.
TEST(BtrfsItems, InodeTimesAndItemBounds)
{
    std::vector<uint8_t> inode(160, 0);
    const auto put = [&](size_t at, int64_t v, int n) {
        for (int i = 0; i < n; ++i) inode[at + i] = uint8_t(uint64_t(v) >> (8 * i));
    };
    put(16, 1000, 8);
    put(52, 0x81A4, 4);
    put(64, 0x805, 8);
    put(112, 1600000001, 8);  // atime
    put(124, 1600000002, 8);  // ctime
    put(136, 1600000003, 8);  // mtime
    put(148, 1600000004, 8);  // otime
    TBtrfsInode parsed;
    ASSERT_TRUE(ParseBtrfsInode(inode, parsed));
    EXPECT_EQ(parsed.FileType, bftRegularFile);
    EXPECT_TRUE(parsed.ReadOnly() && parsed.Compressed());
    EXPECT_EQ(parsed.Accessed, UnixTimeToLocal(1600000001));
    EXPECT_EQ(parsed.Changed, UnixTimeToLocal(1600000002));
    EXPECT_EQ(parsed.Modified, UnixTimeToLocal(1600000003));
    EXPECT_EQ(parsed.Created, UnixTimeToLocal(1600000004));
    EXPECT_FALSE(ParseBtrfsInode(std::span<const uint8_t>(inode).first(159), parsed));

    // A leaf of three items whose third has no data, and one whose data runs past the node.
    std::vector<uint8_t> node(4096, 0);
    node[96] = 3;
    for (int i = 0; i < 3; ++i) {
        const size_t at = 101 + 25 * i;
        node[at] = uint8_t(257 + i), node[at + 1] = 1, node[at + 8] = btExtentData;
        const uint32_t offset = 3000 - 100 * i, size = i == 2 ? 0 : 21;
        std::memcpy(&node[at + 17], &offset, 4);
        std::memcpy(&node[at + 21], &size, 4);
    }
    TBtrfsNodeHeader h;
    ASSERT_TRUE(ParseBtrfsNodeHeader(node, 0, h));
    EXPECT_EQ(GetBtrfsItems(node, h).size(), 2u);
    const uint32_t past = 4096;
    std::memcpy(&node[101 + 17], &past, 4);
    EXPECT_TRUE(GetBtrfsItems(node, h).empty());
    // An extent item of 52 bytes does not parse; an inline one of 21 bytes has no data.
    std::vector<uint8_t> extent(53, 0);
    extent[20] = 1;
    TBtrfsExtent e;
    EXPECT_TRUE(ParseBtrfsExtent(extent, e));
    EXPECT_FALSE(ParseBtrfsExtent(std::span<const uint8_t>(extent).first(52), e));
    extent[20] = 0, extent[8] = 77;
    ASSERT_TRUE(ParseBtrfsExtent(std::span<const uint8_t>(extent).first(21), e));
    EXPECT_TRUE(e.InlineData.empty());
    EXPECT_EQ(e.FileSize, 77);
}

// A chunk item of the given profile and stripes (device ids 1..n, offsets 1 MiB apart).
std::vector<uint8_t> ChunkItem(int64_t length, int64_t type, int stripes, int subStripes = 0)
{
    std::vector<uint8_t> b(48 + 32 * stripes, 0);
    const auto put = [&](size_t at, int64_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = uint8_t(uint64_t(v) >> (8 * i));
    };
    put(0, length, 8);
    put(16, 65536, 8);
    put(24, type, 8);
    put(40, 4096, 4);
    put(44, stripes, 2);
    put(46, subStripes, 2);
    for (int i = 0; i < stripes; ++i) {
        put(48 + 32 * i, i + 1, 8);
        put(48 + 32 * i + 8, int64_t(i + 1) << 20, 8);
    }
    return b;
}

TEST(BtrfsChunks, ItemsAreBoundedAndOverlapsDropped)
{
    TBtrfsChunk c;
    EXPECT_TRUE(ParseBtrfsChunkItem(ChunkItem(1 << 20, 0x1 | 0x20, 2), 0, 1 << 22, c));
    EXPECT_EQ(c.Profile, bpDup);
    EXPECT_FALSE(ParseBtrfsChunkItem(ChunkItem(1 << 20, 0x1, 0), 0, 1 << 22, c));
    EXPECT_FALSE(ParseBtrfsChunkItem(ChunkItem(0, 0x1, 1), 0, 1 << 22, c));
    EXPECT_FALSE(ParseBtrfsChunkItem(ChunkItem(1 << 20, 0x40, 4, 0), 0, 1 << 22, c));
    const auto cut = ChunkItem(1 << 20, 0x1, 3);
    EXPECT_FALSE(ParseBtrfsChunkItem(std::span<const uint8_t>(cut).first(100), 0, 1 << 22, c));
    std::vector<TBtrfsChunk> chunks;
    for (int64_t at : {int64_t(8) << 20, int64_t(2) << 20}) {
        ASSERT_TRUE(ParseBtrfsChunkItem(ChunkItem(1 << 20, 0x1, 1), 0, at, c));
        EXPECT_TRUE(AddBtrfsChunk(chunks, c));
    }
    ASSERT_TRUE(ParseBtrfsChunkItem(ChunkItem(1 << 20, 0x1, 1), 0, (int64_t(8) << 20) - 4096, c));
    EXPECT_FALSE(AddBtrfsChunk(chunks, c));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].AddressVirtual, int64_t(2) << 20);
}

// Stripe units land on the device and offset the kernel puts them on.
TEST(BtrfsChunks, StripedProfilesMapByTheKernelsRotation)
{
    EngineState state;
    TDriveInfo drive;
    TBtrfsInfo& info = BtrfsInfoOf(drive);
    info.DevItem.ID = 1;
    struct Case {
        const char* what;
        int64_t type;
        int stripes, subStripes;
        int64_t offset;  // in the chunk
        int64_t device;
        int64_t physical;  // on that device, from its stripe's start
    } cases[] = {
        {"raid0 third unit", 0x8, 3, 0, 2 * 65536 + 5, 3, 5},
        {"raid0 fourth unit", 0x8, 3, 0, 3 * 65536, 1, 65536},
        {"raid10 second unit", 0x40, 4, 2, 65536 + 7, 3, 7},
        {"raid5 row 1 first unit", 0x80, 3, 0, 2 * 65536, 2, 65536},
        {"raid5 row 0 second unit", 0x80, 3, 0, 65536, 2, 0},
        {"raid6 row 1 second unit", 0x100, 4, 0, 3 * 65536, 3, 65536},
        {"dup", 0x20, 2, 0, 12345, 1, 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBtrfsChunk chunk;
        ASSERT_TRUE(ParseBtrfsChunkItem(ChunkItem(int64_t(64) << 20, c.type, c.stripes, c.subStripes), 0, 1 << 30, chunk));
        info.Chunks = {chunk};
        const auto pieces = Btrfs.MapLogical(&drive, (1 << 30) + c.offset, 1);
        ASSERT_EQ(pieces.size(), 1u);
        // Only device 1 is this drive: the others are on no known drive.
        EXPECT_EQ(pieces[0].Mapped, c.device == 1);
        EXPECT_EQ(pieces[0].Offset, (c.device << 20) + c.physical);
    }
    // No chunk map: logical is physical; a gap between chunks is unmapped.
    info.Chunks.clear();
    EXPECT_EQ(Btrfs.MapLogical(&drive, 777, 10).at(0).Offset, 777);
    Btrfs.Volumes.Forget(drive.Identity);
}

// LZO framing: segments that follow each other, a header moved to the next
// page, the output bound, and lengths that lie.
std::vector<uint8_t> LzoSegment(const std::vector<uint8_t>& plain)
{
    static std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    std::vector<uint8_t> out(plain.size() + plain.size() / 16 + 64 + 3);
    lzo_uint n = out.size();
    EXPECT_EQ(lzo1x_1_compress(plain.data(), plain.size(), out.data(), &n, work.data()), LZO_E_OK);
    out.resize(n);
    return out;
}

TEST(BtrfsLZO, FramedSegmentsDecodeWhole)
{
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    std::mt19937 rng(3);
    std::vector<uint8_t> plain;
    for (int i = 0; i < 3 * 4096; ++i) plain.push_back(i % 50 == 0 ? uint8_t(rng()) : uint8_t('a' + i % 5));
    const auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    // Zero padding up to two bytes before the page's end, the third header on the next page.
    std::vector<uint8_t> clean(4, 0);
    {
        size_t p = 0;
        for (int s = 0; s < 3; ++s) {
            const auto seg = LzoSegment({plain.begin() + s * 4096, plain.begin() + (s + 1) * 4096});
            if (s == 2) {
                ASSERT_LT(clean.size(), 4096u - 2);
                clean.resize(4096 - 2, 0);
            }
            if (4096 - clean.size() % 4096 < 4) clean.resize((clean.size() / 4096 + 1) * 4096, 0);
            p = clean.size();
            clean.resize(p + 4 + seg.size());
            put32(clean, p, uint32_t(seg.size()));
            std::copy(seg.begin(), seg.end(), clean.begin() + p + 4);
        }
    }
    put32(clean, 0, uint32_t(clean.size()));
    ASSERT_GT(clean.size(), 4096u);
    std::vector<uint8_t> out(plain.size());
    EXPECT_EQ(DecompressBtrfsLZO(clean, out), int64_t(plain.size()));
    EXPECT_EQ(out, plain);
    // The output bounds the decoding.
    std::vector<uint8_t> small(5000);
    EXPECT_EQ(DecompressBtrfsLZO(clean, small), 5000);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), plain.begin()));
    EXPECT_EQ(DecompressBtrfsLZO(clean, std::span<uint8_t>()), 0);
    // A total beyond the input, or an input of a few bytes, decodes nothing.
    std::vector<uint8_t> lying = clean;
    put32(lying, 0, uint32_t(clean.size() + 1));
    EXPECT_EQ(DecompressBtrfsLZO(lying, out), 0);
    EXPECT_EQ(DecompressBtrfsLZO(std::span<const uint8_t>(clean).first(3), out), 0);
    // A segment length past the total stops cleanly after what decoded.
    std::vector<uint8_t> cut = clean;
    put32(cut, 4 + 4 + LzoSegment({plain.begin(), plain.begin() + 4096}).size(), 0x7FFFFFF0);
    EXPECT_EQ(DecompressBtrfsLZO(cut, out), 4096);
}

}  // namespace

// File data is checked against its checksums as it is read: a data byte
// changed in one copy of a RAID1 volume is read from the other copy; changed
// in both, its sector is written as zeros, the file named incomplete and the
// volume damaged.
TEST_F(BtrfsReader, DataFailingItsChecksumIsReadFromTheOtherCopyOrNamed)
{
    Files.ClearAll();
    Drives.Clear();
    Btrfs.ClearMemory();
    const std::string dir = MakeTempDir("btrfssums");
    int32_t first = -1;
    std::vector<std::string> copies;
    for (int m = 0; m < 2; ++m) {
        copies.push_back(dir + "/m" + std::to_string(m) + ".img");
        std::filesystem::copy_file(FixturePath("btrfs-raid1.m" + std::to_string(m) + ".img"), copies.back(),
                                   std::filesystem::copy_options::overwrite_existing);
        TDriveInfo record = ImageFileRecord(copies.back(), GetDeviceSize(copies.back()), 512, dtVolume);
        record.FileSystem = fsBtrfs;
        const int32_t n = Drives.Add(record, false);
        ASSERT_GE(n, 0);
        if (first < 0) first = n;
    }
    AnalyseDrive(first);
    ASSERT_EQ(Drives.List[first].Analysed, aiFull);
    const auto entries = EntriesOf(first);
    const Entry* e = engine_test::FindFileAt(entries, "data/file-1.txt", false);
    ASSERT_NE(e, nullptr);
    const TFile file = e->file;
    std::string sha;
    for (const ManifestRow& row : ReadManifest("btrfs-raid1.manifest.tsv"))
        if (row.path == "data/file-1.txt") sha = row.sha256;
    PDriveInfo drive = &Drives.List[first];
    ASSERT_TRUE(Btrfs.LoadFileExtents(drive, file));
    ASSERT_FALSE(Btrfs.FLastFileExtents.Extents.empty());
    const int64_t at = Btrfs.FLastFileExtents.Extents.front().VirtualAddress + 100;
    const std::string out = MakeTempDir("btrfssumsout");
    for (int32_t mirror = 0; mirror < 2; ++mirror) {
        SCOPED_TRACE(mirror);
        const std::vector<TBtrfsPhysical> place = Btrfs.MapLogical(drive, at, 1, mirror);
        ASSERT_EQ(place.size(), 1u);
        ASSERT_TRUE(place[0].Mapped);
        const int32_t member = place[0].DriveNumber < 0 ? first : place[0].DriveNumber;
        const TDriveInfo& d = Drives.List[member];
        const std::string& image = d.Drive;
        std::vector<uint8_t> bytes = engine_test::ReadFileBytes(image);
        const int64_t offset = d.FirstSector * 512 + place[0].Offset;
        ASSERT_LT(offset, int64_t(bytes.size()));
        Patch(image, offset, {uint8_t(bytes[size_t(offset)] ^ 0x5A)});
        Btrfs.ClearMemory();
        IsRecovering = true;
        const std::string name = out + "/f" + std::to_string(mirror);
        TSaveReport report;
        ASSERT_TRUE(SaveFileToDisk(file, name, ADS_UNNAMED, -1, TSaveOptions{out, true}, &report));
        if (mirror == 0) {
            EXPECT_EQ(Sha256OfFile(name), sha);
            EXPECT_EQ(report.UnreadableBytes, 0);
            EXPECT_FALSE(GetDriveDamage(Drives.List[first]).Damaged);
        } else {
            EXPECT_NE(Sha256OfFile(name), sha);
            EXPECT_EQ(report.UnreadableBytes, 4096);
            const TDamageReport damage = GetDriveDamage(Drives.List[first]);
            EXPECT_TRUE(damage.Damaged);
            EXPECT_NE(damage.Reason.find("data sectors failing their checksum"), std::string::npos) << damage.Reason;
        }
    }
}
