// ReiserFS reader: trees built in free blocks of a volume that mkreiserfs
// formatted (no driver is at hand to fill one): tails and indirect items read
// back byte-exact, a moved object whose name comes after its items listed as
// live, a journal-only file found deleted, a folder of thousands of files
// whose names all come before their items, the checks a leaf must pass and the
// superblock's bounds, the files of loose leaves a full scan meets when
// the superblock is gone, the key search that finds a live file's leaves
// at read time in a deep tree, sound or damaged, and volumes the kernel
// filled and emptied (object IDs and blocks taken again, a hard link).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <fstream>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/reiserfs/livenames.h"
#include "engine/savedanalysis/e_uSaveAnalysisInfo.h"
#include "engine/drives/e_uDriveDamage.h"
#include "foundation/uByteReader.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;

namespace {

constexpr int64_t kBlock = 4096;


void Put(std::vector<uint8_t>& b, int64_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(value >> (8 * i));
}

// An item of key format 2 (type in the top bits of the offset field).
struct Item {
    uint32_t dirId, objectId;
    int type;  // 0 stat, 1 indirect, 2 direct, 3 directory
    uint64_t offset;
    std::vector<uint8_t> body;
    uint16_t count = 0;  // directory entries
};

Item Stat(uint32_t dirId, uint32_t objectId, bool folder, uint64_t size, uint32_t mtime)
{
    std::vector<uint8_t> b(44, 0);
    Put(b, 0, folder ? 0x41ED : 0x81A4, 2);
    Put(b, 4, 1, 4);
    Put(b, 8, size, 8);
    Put(b, 24, mtime - 5, 4);
    Put(b, 28, mtime, 4);
    Put(b, 32, mtime + 5, 4);
    return {dirId, objectId, 0, 0, b};
}

// Each entry names its object's key: the folder it was made in (this one
// unless keyDirs says otherwise) and its object ID.
Item Directory(uint32_t dirId, uint32_t objectId, const std::vector<std::pair<std::string, uint32_t>>& names,
               const std::map<uint32_t, uint32_t>& keyDirs = {})
{
    std::vector<std::pair<std::string, uint32_t>> all = {{".", objectId}, {"..", dirId}};
    all.insert(all.end(), names.begin(), names.end());
    int64_t nameBytes = 0;
    for (const auto& [name, id] : all) nameBytes += (name.size() + 7) / 8 * 8;
    std::vector<uint8_t> b(all.size() * 16 + nameBytes, 0);
    int64_t end = static_cast<int64_t>(b.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const int64_t location = end - static_cast<int64_t>((all[i].first.size() + 7) / 8 * 8);
        Put(b, i * 16, i + 1, 4);
        const auto keyDir = keyDirs.find(all[i].second);
        Put(b, i * 16 + 4, i == 0 ? dirId : keyDir != keyDirs.end() ? keyDir->second : objectId, 4);
        Put(b, i * 16 + 8, all[i].second, 4);
        Put(b, i * 16 + 12, location, 2);
        Put(b, i * 16 + 14, 4, 2);
        std::memcpy(b.data() + location, all[i].first.data(), all[i].first.size());
        end = location;
    }
    Item item{dirId, objectId, 3, 1, b};
    item.count = static_cast<uint16_t>(all.size());
    return item;
}

Item Indirect(uint32_t dirId, uint32_t objectId, const std::vector<uint32_t>& blocks)
{
    std::vector<uint8_t> b(blocks.size() * 4);
    for (size_t i = 0; i < blocks.size(); ++i) Put(b, i * 4, blocks[i], 4);
    return {dirId, objectId, 1, 1, b};
}

Item Direct(uint32_t dirId, uint32_t objectId, uint64_t offset, const std::vector<uint8_t>& bytes)
{
    return {dirId, objectId, 2, offset, bytes};
}

std::vector<uint8_t> Leaf(const std::vector<Item>& items, int64_t blockSize = kBlock)
{
    std::vector<uint8_t> b(blockSize, 0);
    Put(b, 0, 1, 2);
    Put(b, 2, items.size(), 2);
    int64_t end = blockSize;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        const int64_t head = 24 + 24 * i;
        end -= static_cast<int64_t>(it.body.size());
        Put(b, head, it.dirId, 4);
        Put(b, head + 4, it.objectId, 4);
        Put(b, head + 8, it.offset | (uint64_t(it.type) << 60), 8);
        Put(b, head + 16, it.count, 2);
        Put(b, head + 18, it.body.size(), 2);
        Put(b, head + 20, end, 2);
        Put(b, head + 22, 1, 2);
        std::memcpy(b.data() + end, it.body.data(), it.body.size());
    }
    Put(b, 4, end - 24 - 24 * static_cast<int64_t>(items.size()), 2);
    return b;
}

std::vector<uint8_t> Internal(int level, const std::vector<std::pair<uint32_t, uint32_t>>& keys,
                              const std::vector<uint32_t>& children)
{
    std::vector<uint8_t> b(kBlock, 0);
    Put(b, 0, level, 2);
    Put(b, 2, keys.size(), 2);
    for (size_t i = 0; i < keys.size(); ++i) Put(b, 24 + 16 * i, keys[i].first, 4), Put(b, 28 + 16 * i, keys[i].second, 4);
    for (size_t i = 0; i < children.size(); ++i) Put(b, 24 + 16 * keys.size() + 8 * i, children[i], 4);
    Put(b, 4, kBlock - 24 - 16 * keys.size() - 8 * children.size(), 2);
    return b;
}

std::vector<uint8_t> Text(size_t n, const std::string& tag)
{
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += tag + " line " + std::to_string(i) + "\n";
    return std::vector<uint8_t>(s.begin(), s.begin() + n);
}

// A volume with this tree, built in free blocks of the formatted image:
//   small.txt (a tail), blocks.bin (two blocks and a tail), early/, later/inner/moved.txt
//   (its items keyed under early/, its name in inner/), and in the journal an
//   older leaf with gone.txt, removed since, and after it an older copy of gone.txt's.
class ReiserFSTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = CopyOf("reiserfs.img");
        bytes_ = engine_test::ReadFileBytes(image_);
        small_ = Text(300, "small");
        blocks_ = Text(2 * kBlock + 100, "blocks");
        moved_ = Text(1000, "moved");
        gone_ = Text(5000, "gone");
        const std::vector<uint8_t> blocksBody(blocks_.begin(), blocks_.begin() + 2 * kBlock);
        const std::vector<uint8_t> blocksTail(blocks_.begin() + 2 * kBlock, blocks_.end());
        const std::vector<uint8_t> goneBody(gone_.begin(), gone_.begin() + kBlock);
        const std::vector<uint8_t> goneTail(gone_.begin() + kBlock, gone_.end());
        Write(9000, blocksBody);
        Write(9100, goneBody);
        Write(9500, Leaf({Stat(1, 2, true, 0, 1600000000),
                          Directory(1, 2, {{"small.txt", 10}, {"blocks.bin", 11}, {"early", 12}, {"later", 13}}),
                          Stat(2, 10, false, small_.size(), 1600000010), Direct(2, 10, 1, small_),
                          Stat(2, 11, false, blocks_.size(), 1600000011), Indirect(2, 11, {9000, 9001}),
                          Direct(2, 11, 2 * kBlock + 1, blocksTail), Stat(2, 12, true, 0, 1600000012),
                          Directory(2, 12, {}), Stat(2, 13, true, 0, 1600000013), Directory(2, 13, {{"inner", 14}})}));
        Write(9501, Leaf({Stat(12, 15, false, moved_.size(), 1600000015), Direct(12, 15, 1, moved_),
                          Stat(13, 14, true, 0, 1600000014), Directory(13, 14, {{"moved.txt", 15}}, {{15, 12}})}));
        Write(9502, Internal(2, {{12, 15}}, {9500, 9501}));
        // The journal keeps an older copy of the root's leaf: gone.txt still named, small.txt as it is now.
        Write(18 + 5, Leaf({Stat(1, 2, true, 0, 1600000000),
                            Directory(1, 2, {{"small.txt", 10}, {"gone.txt", 20}}),
                            Stat(2, 10, false, small_.size(), 1600000010), Direct(2, 10, 1, small_),
                            Stat(2, 20, false, gone_.size(), 1600000020), Indirect(2, 20, {9100}),
                            Direct(2, 20, kBlock + 1, goneTail)}));
        // And, further on, an older one still: gone.txt when it held its first block alone.
        Write(18 + 9, Leaf({Stat(2, 20, false, kBlock, 1600000019), Indirect(2, 20, {9100})}));
        Put(bytes_, 65536 + 8, 9502, 4);  // root block
        Put(bytes_, 65536 + 68, 3, 2);    // tree height
        std::ofstream(image_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }
    void TearDown() override { ReiserFS.ClearMemory(); }

    void Write(int64_t block, const std::vector<uint8_t>& data) { Write(bytes_, block, data); }
    static void Write(std::vector<uint8_t>& into, int64_t block, const std::vector<uint8_t>& data)
    {
        std::copy(data.begin(), data.end(), into.begin() + block * kBlock);
    }

    EngineState state_;
    std::string image_;
    std::vector<uint8_t> bytes_, small_, blocks_, moved_, gone_;
};

std::string Sha(const std::vector<uint8_t>& data) { return Sha256Hex(data); }

// A full scan of the image as a whole disk of 512-byte sectors; the ReiserFS
// sub-drive it made, -1 when none.
int32_t ScanForVolume(const std::string& path, int64_t bytes)
{
    LinkPartitionSearch();
    TDriveInfo record = ImageFileRecord(path, bytes, 512, dtPhysical);
    record.DriveTypes.Include(dtMounted);
    const int32_t disk = Drives.Add(record, false);
    if (disk < 0) return -1;
    PartRecAnalyseInfo.FullAnalyse = true;
    for (const TFileSystemReader* reader : AllFileSystemReaders())
        for (const TFileSystemVariant& v : reader->Variants) PartRecAnalyseInfo.AnalyseTypes.Include(v.FileSystem);
    AnalyseDrive(disk);
    int32_t found = -1;
    for (int32_t s : Drives.List[disk].SubDrives)
        if (Drives.List[s].FileSystem == fsReiserFS) found = s;
    return found;
}

TEST_F(ReiserFSTree, FilesOfTheTreeAndTheJournalReadBack)
{
    TDriveInfo described;
    ASSERT_TRUE(DescribeImageVolume(image_, described));
    EXPECT_EQ(described.FileSystem, fsReiserFS);
    const int32_t drive = engine_test::AnalyseVolume(image_, fsReiserFS);
    ASSERT_GE(drive, 0);
    EXPECT_EQ(Drives.List[drive].Analysed, aiFull);
    EXPECT_EQ(Drives.List[drive].VolumeName, "TARNWICK");
    const auto entries = EntriesOf(drive);
    const std::string out = MakeTempDir("reiserfsout");
    struct Case {
        const char* path;
        const std::vector<uint8_t>* data;
        bool deleted;
        int64_t mtime;
    } cases[] = {
        {"small.txt", &small_, false, 1600000010},
        {"blocks.bin", &blocks_, false, 1600000011},
        {"later/inner/moved.txt", &moved_, false, 1600000015},
        {"gone.txt", &gone_, true, 1600000020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Entry* e = engine_test::FindFileAt(entries, c.path, c.deleted);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.aSize, static_cast<int64_t>(c.data->size()));
        EXPECT_EQ(RecoveredSha(e->file, out), Sha(*c.data));
        EXPECT_NEAR(e->file.FileInfo.TimeStamp.dtModified, UtcToLocal(UnixTimeToDateTime(c.mtime)), 1e-6);
    }
    // The journal's copy of a file the tree still holds adds nothing.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.path == "small.txt"; }), 1);
    EXPECT_EQ(engine_test::FindFileAt(entries, "later/inner/moved.txt", true), nullptr);
    EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
}

// The superblock zeroed: a full scan finds no volume, but the leaves of the
// tree and the journal, met on the way, still give every file with its name,
// its folders and its data (as deleted files of a sub-drive of their own),
// a leaf with stray bytes in its head too.
TEST_F(ReiserFSTree, AFullScanTakesTheFilesOfLooseLeavesWhenTheSuperblockIsGone)
{
    std::fill(bytes_.begin() + 65536, bytes_.begin() + 65536 + kBlock, 0);
    // The kernel leaves stray bytes where a leaf's right key was.
    Put(bytes_, 9500 * kBlock + 8, 0xF57A, 2);
    std::ofstream(image_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    const int32_t found = ScanForVolume(image_, static_cast<int64_t>(bytes_.size()));
    ASSERT_GE(found, 0);
    const auto entries = EntriesOf(found);
    const std::string out = MakeTempDir("reiserfsloose");
    struct Case {
        const char* path;
        const std::vector<uint8_t>* data;
    } cases[] = {
        {"small.txt", &small_},
        {"blocks.bin", &blocks_},
        {"later/inner/moved.txt", &moved_},
        {"gone.txt", &gone_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Entry* e = engine_test::FindFileAt(entries, c.path, true);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.aSize, static_cast<int64_t>(c.data->size()));
        EXPECT_EQ(RecoveredSha(e->file, out), Sha(*c.data));
    }
    // The journal's copy of a leaf the tree holds adds no second small.txt.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.path == "small.txt"; }), 1);
    AnalyseDriverLinks = {};
    PartRecAnalyseInfo = {};
}

// The volume 3 MiB into a disk with its superblock zeroed. With transactions
// in the journal that logged the superblock, the scan places the volume from
// the first copy it meets (by the journal's header block after it, or else by
// the description block at the journal's start) and walks the tree from the
// newest copy's root: the files are live. Without one, the loose leaves give the files,
// placed by the root's child pointer even at a start that is no multiple of
// the block size.
TEST_F(ReiserFSTree, AVolumeWhoseSuperblockIsZeroedIsPlacedFromItsJournalOrItsNodes)
{
    const std::vector<uint8_t> superblock(bytes_.begin() + 65536, bytes_.begin() + 65536 + kBlock);
    std::fill(bytes_.begin() + 65536, bytes_.begin() + 65536 + kBlock, 0);
    // A transaction of the journal: its description block, the blocks it logged, its commit block.
    const auto transaction = [](std::vector<uint8_t>& into, int64_t at, uint32_t id,
                                const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& logged) {
        std::vector<uint8_t> description(kBlock, 0), commit(kBlock, 0);
        Put(description, 0, id, 4);
        Put(description, 4, logged.size(), 4);
        Put(commit, 0, id, 4);
        Put(commit, 4, logged.size(), 4);
        std::memcpy(description.data() + kBlock - 12, "ReIsErLB", 8);
        for (size_t i = 0; i < logged.size(); ++i) {
            Put(description, 12 + 4 * i, logged[i].first, 4);
            Write(into, at + 1 + i, logged[i].second);
        }
        Write(into, at, description);
        Write(into, at + 1 + logged.size(), commit);
    };
    // An older copy names a root since reused: the newest one is taken.
    std::vector<uint8_t> stale = superblock;
    Put(stale, 8, 9501, 4);
    const std::vector<uint8_t> rootLeaf(bytes_.begin() + 9500 * kBlock, bytes_.begin() + 9501 * kBlock);
    struct Case {
        const char* what;
        int64_t lead;  // sectors before the volume
        bool transaction, header;
        bool deleted;  // how the tree's files are listed
    } cases[] = {
        {"by the journal's header", 6144, true, true, false},
        {"by the description block", 6144, true, false, false},
        // The root's first leaf then runs from one scan window into the next.
        {"by loose leaves at an odd sector", 6144 + 281, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> volume = bytes_;
        if (c.transaction) {
            transaction(volume, 18, 6, {{16, stale}});
            transaction(volume, 24, 7, {{16, superblock}, {9500, rootLeaf}});
        }
        if (!c.header) std::fill(volume.begin() + 8210 * kBlock, volume.begin() + 8211 * kBlock, 0);
        const std::string disk = MakeTempDir("reiserfsdisk") + "/disk.img";
        {
            std::ofstream out(disk, std::ios::binary);
            out.seekp(c.lead * 512);
            out.write(reinterpret_cast<const char*>(volume.data()), static_cast<std::streamsize>(volume.size()));
            out.seekp(static_cast<std::streamoff>(c.lead * 512 + volume.size() + (1 << 20) - 1));
            out.put(0);
        }
        const int32_t found = ScanForVolume(disk, c.lead * 512 + static_cast<int64_t>(volume.size()) + (1 << 20));
        ASSERT_GE(found, 0);
        const TDriveInfo& d = Drives.List[found];
        EXPECT_EQ(d.FirstSector, c.lead);
        EXPECT_EQ(ReiserFSInfoOf(d).BlockSize, kBlock);
        if (!c.deleted) EXPECT_EQ(d.SectorsCount, 16384 * 8);
        if (c.transaction) {
            // The copy lies in the journal of the volume found: it names no second volume.
            const int32_t parent = GetParentDriveForSubDrive(found);
            TDriveInfo candidate;
            candidate.FileSystem = fsReiserFS;
            EXPECT_FALSE(ReiserFSPartRecProbe({}, 0, {Drives.List[parent], parent}, c.lead + 19 * 8, candidate));
        }
        const TDamageReport damage = GetDriveDamage(d);
        EXPECT_TRUE(damage.Damaged);
        EXPECT_NE(damage.Reason.find(c.transaction ? "journal" : "loose leaves"), std::string::npos) << damage.Reason;
        const auto entries = EntriesOf(found);
        const std::string out = MakeTempDir("reiserfsplaced");
        struct File {
            const char* path;
            const std::vector<uint8_t>* data;
            bool deleted;
        } files[] = {
            {"small.txt", &small_, c.deleted},
            {"blocks.bin", &blocks_, c.deleted},
            {"later/inner/moved.txt", &moved_, c.deleted},
            {"gone.txt", &gone_, true},
        };
        for (const File& f : files) {
            SCOPED_TRACE(f.path);
            const Entry* e = engine_test::FindFileAt(entries, f.path, f.deleted);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->file.FileInfo.aSize, static_cast<int64_t>(f.data->size()));
            EXPECT_EQ(RecoveredSha(e->file, out), Sha(*f.data));
        }
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
        ReiserFS.ClearMemory();
    }
}

TEST_F(ReiserFSTree, PiecesAcrossTheLastBlockAndTheTail)
{
    const int32_t drive = engine_test::AnalyseVolume(image_, fsReiserFS);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const Entry* e = engine_test::FindFileAt(entries, "blocks.bin", false);
    ASSERT_NE(e, nullptr);
    const TByteDynArray across = engine_test::ReadData(e->file, 2 * kBlock - 100, 200);
    EXPECT_EQ(across, std::vector<uint8_t>(blocks_.begin() + 2 * kBlock - 100, blocks_.begin() + 2 * kBlock + 100));
    const TByteDynArray inTail = engine_test::ReadData(e->file, 2 * kBlock + 10, 1000);
    EXPECT_EQ(inTail, std::vector<uint8_t>(blocks_.begin() + 2 * kBlock + 10, blocks_.end()));
    EXPECT_EQ(GetFileSizeOnDisk(e->file), 2 * kBlock);
    TFileFragments fragments;
    bool resident = true;
    GetFileFragments(e->file, fragments, resident, ADS_UNNAMED);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].FirstSectorInDrive, 9000 * 8);
    EXPECT_EQ(fragments[0].SectorCount, 16);
}

// A folder of 30,000 files whose directory items all come before the files'
// own items (as in any folder: its key sorts before theirs), so every name
// waits for its object: each file gets its own name and data, two files whose
// tails are split across two leaves (one pair of blocks one after the other,
// one not) read back whole, and the journal's older copy of a listed file
// adds nothing while a file only the journal names is found deleted.
TEST_F(ReiserFSTree, ThousandsOfNamesWaitingForTheirObjects)
{
    constexpr uint32_t kFolder = 100, kFirst = 1000, kFiles = 30000, kSplit = 777, kSplitApart = 1555, kLogged = 12345;
    const auto name = [](uint32_t i) {
        char text[48];
        std::snprintf(text, sizeof(text), "entry %05u with a fairly long name", i);
        return std::string(text);
    };
    const auto content = [](uint32_t i) {
        const bool split = i == kSplit || i == kSplitApart;
        const std::string text = "content of file " + std::to_string(i) + (split ? std::string(600, 's') : "") + "\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    std::vector<std::vector<Item>> leaves;
    leaves.push_back({Stat(1, 2, true, 0, 1600000000), Directory(1, 2, {{"big", kFolder}})});
    // The names in an order of their own (as their hashes give it), so that objects, which come in
    // ID order, take them from all over the names held.
    const auto spread = [](uint32_t k) { return uint32_t(uint64_t(k) * 7919 % kFiles); };
    for (uint32_t i = 0; i < kFiles; i += 60) {
        std::vector<std::pair<std::string, uint32_t>> names;
        for (uint32_t k = i; k < std::min(i + 60, kFiles); ++k) names.push_back({name(spread(k)), kFirst + spread(k)});
        leaves.push_back({});
        if (i == 0) leaves.back().push_back(Stat(2, kFolder, true, 0, 1600000001));
        leaves.back().push_back(Directory(2, kFolder, names));
    }
    // Files 30 to a leaf; a split file's second half starts a leaf.
    std::vector<Item> items;
    size_t apart = 0;  // the leaf the second half of kSplitApart starts
    for (uint32_t i = 0; i < kFiles; ++i) {
        const std::vector<uint8_t> body = content(i);
        if (items.size() >= 60) leaves.push_back(std::move(items)), items.clear();
        items.push_back(Stat(kFolder, kFirst + i, false, body.size(), 1600000100 + i));
        if (i == kSplit || i == kSplitApart) {
            items.push_back(Direct(kFolder, kFirst + i, 1, std::vector<uint8_t>(body.begin(), body.begin() + 300)));
            leaves.push_back(std::move(items)), items.clear();
            if (i == kSplitApart) apart = leaves.size();
            items.push_back(Direct(kFolder, kFirst + i, 301, std::vector<uint8_t>(body.begin() + 300, body.end())));
        } else {
            items.push_back(Direct(kFolder, kFirst + i, 1, body));
        }
    }
    leaves.push_back(std::move(items));
    // Leaves from block 10000 in tree order but for one swapped with a leaf further on, 150 to a
    // node of level 2, those under a root of level 3.
    std::vector<uint32_t> blockOf;
    for (size_t i = 0; i < leaves.size(); ++i) blockOf.push_back(10000 + static_cast<uint32_t>(i));
    std::swap(blockOf[apart], blockOf[apart + 40]);
    std::vector<uint32_t> nodes;
    for (size_t i = 0; i < leaves.size(); ++i) Write(blockOf[i], Leaf(leaves[i]));
    const uint32_t firstNode = 10000 + static_cast<uint32_t>(leaves.size());
    for (size_t i = 0; i < leaves.size(); i += 150) {
        std::vector<uint32_t> children;
        std::vector<std::pair<uint32_t, uint32_t>> keys;
        for (size_t k = i; k < std::min(i + 150, leaves.size()); ++k) {
            if (k > i) keys.push_back({leaves[k][0].dirId, leaves[k][0].objectId});
            children.push_back(blockOf[k]);
        }
        nodes.push_back(firstNode + static_cast<uint32_t>(nodes.size()));
        Write(nodes.back(), Internal(2, keys, children));
    }
    std::vector<std::pair<uint32_t, uint32_t>> rootKeys;
    for (size_t i = 150; i < leaves.size(); i += 150) rootKeys.push_back({leaves[i][0].dirId, leaves[i][0].objectId});
    const uint32_t root = firstNode + static_cast<uint32_t>(nodes.size());
    Write(root, Internal(3, rootKeys, nodes));
    const std::vector<uint8_t> old = Text(40, "old");
    Write(18 + 5, Leaf({Directory(2, kFolder, {{name(kLogged), kFirst + kLogged}, {"gone", 500000}}),
                        Stat(kFolder, kFirst + kLogged, false, old.size(), 1500000000), Direct(kFolder, kFirst + kLogged, 1, old),
                        Stat(kFolder, 500000, false, old.size(), 1500000000), Direct(kFolder, 500000, 1, old)}));
    Put(bytes_, 65536 + 8, root, 4);
    Put(bytes_, 65536 + 68, 4, 2);
    std::ofstream(image_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));

    const int32_t drive = engine_test::AnalyseVolume(image_, fsReiserFS);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    std::map<std::string, const Entry*> byPath;
    for (const Entry& e : entries) byPath[e.path + (e.file.FileInfo.blnDeleted ? " (deleted)" : "")] = &e;
    EXPECT_EQ(entries.size(), kFiles + 2);
    for (uint32_t i = 0; i < kFiles; ++i) {
        const auto it = byPath.find("big/" + name(i));
        ASSERT_NE(it, byPath.end()) << i;
        const TFileInfo& f = it->second->file.FileInfo;
        ASSERT_EQ(f.FirstCluster, kFirst + i);
        ASSERT_EQ(f.aSize, static_cast<int64_t>(content(i).size())) << i;
    }
    for (const uint32_t i : {0u, kSplit, kSplitApart, 9999u, kLogged, kFiles - 1}) {
        SCOPED_TRACE(i);
        const TFile& file = byPath.at("big/" + name(i))->file;
        EXPECT_EQ(engine_test::ReadData(file, 0, 4096), content(i));
    }
    const auto gone = byPath.find("big/gone (deleted)");
    ASSERT_NE(gone, byPath.end());
    EXPECT_EQ(engine_test::ReadData(gone->second->file, 0, 4096), old);
}

// A child whose level is not below its parent's is not descended into, and
// a leaf with an item past its end is refused whole when checked. Stray
// bytes in the head (the kernel leaves them in a leaf it makes) pass only
// while the items fill the block as the head says.
TEST(ReiserFSNodes, LeafChecks)
{
    const std::vector<uint8_t> good = Leaf({Stat(2, 10, false, 5, 1), Direct(2, 10, 1, Text(5, "x"))});
    std::vector<TReiserFSItem> items;
    ASSERT_TRUE(DecodeReiserFSLeaf(good, true, items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Type, ritStat);
    EXPECT_EQ(items[1].Type, ritDirect);
    struct Case {
        const char* what;
        int64_t at;
        uint64_t value;
        int bytes;
        bool checkedPasses;
        int64_t uncheckedItems;
        bool stray = false;  // bytes 8 to 23 of the head not zero
    } cases[] = {
        {"an item running past the block", 24 + 24 + 20, kBlock - 2, 2, false, 1},
        {"a zero item length", 24 + 18, 0, 2, false, 1},
        {"stray bytes in the block head", 12, 1, 1, true, 2},
        {"stray bytes, the free space one short", 4, LoadLe(good, 4, 2) - 1, 2, false, 2, true},
        {"stray bytes, an item apart from the one ahead", 24 + 24 + 20, LoadLe(good, 24 + 24 + 20, 2) - 1, 2, false, 2, true},
        {"no items", 2, 0, 2, false, 0},
        {"more items than fit", 2, 500, 2, false, 0},
        {"not a leaf", 0, 2, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = good;
        Put(b, c.at, c.value, c.bytes);
        if (c.stray) Put(b, 8, 0xF57A, 2);
        EXPECT_EQ(DecodeReiserFSLeaf(b, true, items), c.checkedPasses);
        DecodeReiserFSLeaf(b, false, items);
        EXPECT_EQ(static_cast<int64_t>(items.size()), c.uncheckedItems);
    }
}

// A full scan takes a leaf's block size from the leaf itself: its first item
// ends the block and its free space adds up; a node above leaves likewise.
TEST(ReiserFSNodes, ScannedNodesTellTheirBlockSize)
{
    for (const int64_t bs : {int64_t(1024), kBlock, int64_t(8192)}) {
        SCOPED_TRACE(bs);
        std::vector<uint8_t> leaf = Leaf({Stat(2, 10, false, 5, 1), Direct(2, 10, 1, Text(5, "x"))}, bs);
        std::vector<uint8_t> more = leaf;
        more.resize(size_t(bs + 4096), 0x5A);  // what follows the block does not count
        EXPECT_EQ(ReiserFSLooseLeafSize(more), bs);
        EXPECT_EQ(ReiserFSLooseLeafSize(std::span<const uint8_t>(leaf).first(size_t(bs - 512))), 0);  // cut off
        std::vector<uint8_t> wrongFree = leaf;
        Put(wrongFree, 4, LoadLe(leaf, 4, 2) + 1, 2);
        EXPECT_EQ(ReiserFSLooseLeafSize(wrongFree), 0);
    }
    std::vector<uint8_t> node = Internal(2, {{12, 15}}, {9500, 9501});
    EXPECT_EQ(ReiserFSLooseNodeSize(node), kBlock);
    EXPECT_EQ(ReiserFSLooseLeafSize(node), 0);
    Put(node, 24 + 16 + 8, 0, 4);  // a child pointer of 0
    EXPECT_EQ(ReiserFSLooseNodeSize(node), 0);
}

TEST(ReiserFSNodes, DirectoryNamesSkipDotsAndStopAtBadPlaces)
{
    const Item dir = Directory(1, 2, {{"a", 10}, {"longer name.txt", 11}});
    std::vector<TReiserFSName> names;
    DecodeReiserFSDirectoryItem(dir.body, dir.count, names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].Name, "a");
    EXPECT_EQ(names[0].ObjectID, 10u);
    EXPECT_EQ(names[1].Name, "longer name.txt");
    // An entry whose name would lie among the heads ends the item.
    std::vector<uint8_t> bad = dir.body;
    Put(bad, 3 * 16 + 12, 8, 2);
    names.clear();
    DecodeReiserFSDirectoryItem(bad, dir.count, names);
    EXPECT_EQ(names.size(), 1u);
}

TEST_F(ReiserFSTree, ANodeAtItsParentsLevelIsNotEntered)
{
    // The root names an internal node of its own level instead of the second leaf.
    Write(9503, Internal(2, {}, {9501}));
    Write(9502, Internal(2, {{12, 15}}, {9500, 9503}));
    std::ofstream(image_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    const int32_t drive = engine_test::AnalyseVolume(image_, fsReiserFS);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    EXPECT_NE(engine_test::FindFileAt(entries, "small.txt", false), nullptr);
    EXPECT_EQ(engine_test::FindFileAt(entries, "later/inner/moved.txt", false), nullptr);
    const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
    EXPECT_GT(damage.DamagedRecords, 0);
    EXPECT_NE(damage.Reason.find("damaged tree nodes (bad value"), std::string::npos) << damage.Reason;
}

// A tree of height 4: the root's two children are internal nodes over two leaves
// each. big.bin's items span three leaves under both: its stat and first
// pointers, more pointers, its tail; after.txt and last.txt follow it.
class ReiserFSDeepTree : public ReiserFSTree {
protected:
    // rootKey: the root's key between its two children; (2, 30) is the right one.
    void Build(std::pair<uint32_t, uint32_t> rootKey)
    {
        big_ = Text(4 * kBlock + 700, "big");
        after_ = Text(900, "after");
        for (int64_t i = 0; i < 4; ++i)
            Write(9700 + i, std::vector<uint8_t>(big_.begin() + i * kBlock, big_.begin() + (i + 1) * kBlock));
        const std::vector<uint8_t> tail(big_.begin() + 4 * kBlock, big_.end());
        Write(9600, Leaf({Stat(1, 2, true, 0, 1600000000),
                          Directory(1, 2, {{"big.bin", 30}, {"after.txt", 31}, {"last.txt", 32}}),
                          Stat(2, 30, false, big_.size(), 1600000030), Indirect(2, 30, {9700, 9701})}));
        Item more = Indirect(2, 30, {9702, 9703});
        more.offset = 2 * kBlock + 1;
        Write(9601, Leaf({more}));
        Write(9602, Leaf({Direct(2, 30, 4 * kBlock + 1, tail), Stat(2, 31, false, after_.size(), 1600000031),
                          Direct(2, 31, 1, after_)}));
        Write(9603, Leaf({Stat(2, 32, false, 5, 1600000032), Direct(2, 32, 1, Text(5, "last"))}));
        Write(9610, Internal(2, {{2, 30}}, {9600, 9601}));
        Write(9611, Internal(2, {{2, 32}}, {9602, 9603}));
        Write(9612, Internal(3, {rootKey}, {9610, 9611}));
        Put(bytes_, 65536 + 8, 9612, 4);
        Put(bytes_, 65536 + 68, 4, 2);
        Save();
    }
    void Save()
    {
        std::ofstream(image_, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }
    static bool Placed(const TFile& f) { return f.FileInfo.FirstSector >= 0 || !f.FileInfo.FirstClusters.empty(); }

    std::vector<uint8_t> big_, after_;
};

// In a sound tree the live files keep no leaves: the reader's key search finds
// them, across leaves under both of the root's children, straight after the
// analysis and again after the analysis is saved and loaded.
TEST_F(ReiserFSDeepTree, AFileAcrossLeavesReadsBackByKeySearch)
{
    Build({2, 30});
    // Listed as the program lists an image: described from its superblock.
    TDriveInfo listed;
    ASSERT_TRUE(DescribeImageVolume(image_, listed));
    const int32_t drive = Drives.Add(listed, false);
    ASSERT_GE(drive, 0);
    Drives.GetInfo(drive, false, true, false);
    AnalyseDrive(drive);
    ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
    EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
    const auto check = [&](int32_t d, const std::string& out) {
        const auto entries = EntriesOf(d);
        for (const auto& [name, data] : {std::pair{"big.bin", &big_}, std::pair{"after.txt", &after_}}) {
            SCOPED_TRACE(name);
            const engine_test::Entry* e = engine_test::FindFileAt(entries, name, false);
            ASSERT_NE(e, nullptr);
            EXPECT_FALSE(Placed(e->file));
            EXPECT_EQ(RecoveredSha(e->file, out), Sha(*data));
        }
    };
    check(drive, MakeTempDir("reiserfsdeep"));

    const std::string saved = MakeTempDir("reiserfs-saved") + "/deep.dai";
    ASSERT_TRUE(SaveAnalysisInfo.Save(saved, false)) << SaveAnalysisInfo.LastError();
    Files.ClearAll();
    Drives.Clear();
    CloseDeviceHandles();
    ReiserFS.ClearMemory();
    ASSERT_EQ(Drives.Add(listed, false), 0);
    Drives.GetInfo(0, false, true, false);
    ASSERT_TRUE(SaveAnalysisInfo.Load(saved, false)) << SaveAnalysisInfo.LastError();
    ASSERT_EQ(Drives.List[0].Analysed, aiFull);
    check(0, MakeTempDir("reiserfsdeeploaded"));
}

// A tree the walk finds unsound up to a file's end keeps the file's leaves in
// its entry, and it reads from them as before; damage met only after the file
// leaves it to the key search. A search in a broken tree stops at the break.
TEST_F(ReiserFSDeepTree, AFileBeforeDamageIsSearchedAndOneAfterKeepsItsLeaves)
{
    struct Case {
        const char* what;
        std::pair<uint32_t, uint32_t> rootKey;
        int64_t patchBlock;  // an internal node written anew, 0 for none
        std::vector<uint8_t> patch;
        bool placed;          // big.bin keeps its leaves
        bool whole;           // and reads back whole
        bool searchedAsPlaced;  // a search reads the same
    } cases[] = {
        {"the root's key below the left child's items", {2, 20}, 0, {}, true, true, false},
        {"a child at its parent's level", {2, 30}, 9611, Internal(3, {{2, 32}}, {9602, 9603}), true, false, true},
        {"a leaf's place naming the root", {2, 30}, 9610, Internal(2, {{2, 30}}, {9600, 9612}), true, false, false},
        {"the root named after the file's leaves", {2, 30}, 9611, Internal(2, {{2, 32}}, {9602, 9612}), false, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Build(c.rootKey);
        if (c.patchBlock > 0) {
            Write(c.patchBlock, c.patch);
            Save();
        }
        const int32_t drive = engine_test::AnalyseVolume(image_, fsReiserFS);
        ASSERT_GE(drive, 0);
        const auto entries = EntriesOf(drive);
        const engine_test::Entry* e = engine_test::FindFileAt(entries, "big.bin", false);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Placed(e->file), c.placed);
        TFile unplaced = e->file;
        unplaced.FileInfo.FirstSector = -1;
        unplaced.FileInfo.FirstClusters.clear();
        const int64_t size = e->file.FileInfo.aSize;
        const TByteDynArray placed = engine_test::ReadData(e->file, 0, size);
        const TByteDynArray searched = engine_test::ReadData(unplaced, 0, size);
        EXPECT_EQ(placed == TByteDynArray(big_.begin(), big_.end()), c.whole);
        EXPECT_EQ(searched == placed, c.searchedAsPlaced);
        EXPECT_LE(searched.size(), big_.size());
        ReiserFS.ClearMemory();
        Files.ClearAll();
        Drives.Clear();
        CloseDeviceHandles();
    }
}

// The live names against a plain map, through random names, later names for
// the same objects and objects going to the catalog: every object finds its
// latest name and parent, with an arena small enough that names wait outside
// it and with the full one; and once most objects are in the catalog, the
// chunks of the names released are freed.
TEST(ReiserFSLiveNames, EveryObjectFindsItsLatestName)
{
    for (const size_t chunks : {size_t(6), TLiveNames::kMaxChunks}) {
        SCOPED_TRACE(chunks);
        EngineState state;
        TLiveNames names(chunks);
        struct Expected {
            int64_t parent;
            std::string name;
            bool inCatalog;
        };
        std::map<uint32_t, Expected> model;
        std::mt19937 rng(12345);
        const auto parentCluster = [](uint32_t parent) { return parent == 2 ? CLUSTER_ROOT_DIR : int64_t(parent); };
        const auto check = [&] {
            for (const auto& [id, e] : model) {
                const size_t slot = names.Find(id);
                ASSERT_NE(slot, TLiveNames::kNone) << id;
                ASSERT_EQ(names.Name(slot), e.name) << id;
                ASSERT_EQ(names.ParentCluster(slot), e.parent) << id;
                ASSERT_EQ(names.InCatalog(slot), e.inCatalog) << id;
            }
            for (uint32_t id = 5000; id < 5100; ++id) ASSERT_EQ(names.Find(id), TLiveNames::kNone);
        };
        size_t overflowed = 0;
        const auto catalog = [&](uint32_t id) {
            Expected& e = model.at(id);
            TFileInfo f;
            TFiles::ClearInfo(f, 0);
            f.FirstCluster = id;
            f.strName = e.name;
            const int64_t number = Files.Add(f, e.parent, true);
            ASSERT_GE(number, 0);
            names.ToCatalog(names.Find(id), number);
            e.inCatalog = true;
        };
        for (int step = 0; step < 30000; ++step) {
            const uint32_t id = 100 + rng() % 4000;
            const auto it = model.find(id);
            if (it != model.end() && !it->second.inCatalog && rng() % 3 == 0) {
                catalog(id);
            } else {
                const uint32_t parent = 2 + rng() % 50;  // folders apart from the objects
                std::string name = "n" + std::to_string(id) + "-";
                name.append(rng() % 700, char('a' + rng() % 26));
                names.Set(id, parent, name);
                model[id] = {parentCluster(parent), name, false};
            }
            overflowed = std::max(overflowed, names.Overflowed());
            if (step % 5000 == 0) check();
        }
        check();
        EXPECT_EQ(overflowed > 0, chunks < TLiveNames::kMaxChunks);
        // All but a few objects come: the chunks left hold about what still waits.
        ASSERT_GE(names.ArenaChunks(), 4u);
        size_t waiting = 0;
        for (auto& [id, e] : model)
            if (!e.inCatalog && ++waiting > 20) catalog(id);
        check();
        EXPECT_LE(names.ArenaChunks(), 3u);
    }
}

TEST(ReiserFSSuperblock, ValuesAreBounded)
{
    const std::vector<uint8_t> image = engine_test::ReadFileBytes(FixturePath("reiserfs.img"));
    struct Case {
        const char* what;
        int64_t at;
        uint64_t value;
        int bytes;
        bool accepted;
    } cases[] = {
        {"unchanged", 0, 16384, 4, true},
        {"version 0 (the 3.5 format)", 72, 0, 2, false},
        {"block size not a power of two", 44, 3000, 2, false},
        {"tree higher than 32", 68, 33, 2, false},
        {"root past the volume", 8, 16384, 4, false},
        {"magic in other case", 52, 0x726573696572, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> sb(image.begin() + 65536, image.begin() + 65536 + 204);
        Put(sb, c.at, c.value, c.bytes);
        TReiserFSInfo info;
        EXPECT_EQ(DecodeReiserFSSuperblock(sb, 0, info), c.accepted);
    }
    // A journal that would run past the volume is not read.
    std::vector<uint8_t> sb(image.begin() + 65536, image.begin() + 65536 + 204);
    Put(sb, 20, 1u << 30, 4);
    TReiserFSInfo info;
    ASSERT_TRUE(DecodeReiserFSSuperblock(sb, 0, info));
    EXPECT_EQ(info.JournalSize, 0);
}

}  // namespace

// A volume whose files the kernel wrote (user-mode Linux: the host has no
// driver): every file at its path, at its size, read back byte for byte.
TEST(ReiserFSKernelVolume, EveryFileIsListedAndReadsBack)
{
    EngineState state;
    const int32_t drive = AnalyseImage(FixturePath("reiserfs-files.img"), fsReiserFS);
    ASSERT_GE(drive, 0);
    EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
    const auto entries = EntriesOf(drive);
    const std::string out = MakeTempDir("reiserfskernel");
    int files = 0;
    for (const auto& row : engine_test::ReadManifestFields("reiserfs-files.manifest.tsv")) {
        if (engine_test::Field(row, 0) != "file") continue;
        const std::string& path = engine_test::Field(row, 2);
        SCOPED_TRACE(path);
        ++files;
        const engine_test::Entry* e = Find(entries, path, false);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.aSize, std::stoll(engine_test::Field(row, 3)));
        EXPECT_EQ(RecoveredSha(e->file, out), engine_test::Field(row, 4));
    }
    EXPECT_GT(files, 30);
}

// The root folder is the drive's root: no entry names it, so it is neither
// listed nor counted as an object without a name, on an empty volume as on a
// full one.
TEST(ReiserFSKernelVolume, TheRootFolderIsNoNamelessObject)
{
    for (const char* fixture : {"reiserfs.img", "reiserfs-files.img"}) {
        SCOPED_TRACE(fixture);
        EngineState state;
        const int32_t drive = AnalyseImage(FixturePath(fixture), fsReiserFS);
        ASSERT_GE(drive, 0);
        const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
        EXPECT_FALSE(damage.Damaged);
        EXPECT_EQ(damage.Reason, "");
        EXPECT_EQ(ReiserFS.Volumes.Find(Drives.List[drive])->Damage.UnnamedObjects, 0);
        for (const auto& e : EntriesOf(drive)) EXPECT_NE(e.file.FileInfo.FirstCluster, int64_t(kReiserFSRootObject)) << e.path;
    }
}

// The superblock's root block moved by one: the walk takes the node it finds
// there, but the volume is reported damaged, never a quiet short listing.
TEST(ReiserFSKernelVolume, ARootBlockOfAnotherLevelIsDamage)
{
    EngineState state;
    const std::string image = CopyOf("reiserfs-files.img");
    const std::vector<uint8_t> bytes = engine_test::ReadFileBytes(image);
    ASSERT_GT(bytes.size(), size_t(65536 + 12));
    uint32_t root = 0;
    std::memcpy(&root, bytes.data() + 65536 + 8, 4);
    for (const int delta : {-1, 1}) {
        SCOPED_TRACE(delta);
        const uint32_t moved = root + uint32_t(delta);
        Patch(image, 65536 + 8, {uint8_t(moved), uint8_t(moved >> 8), uint8_t(moved >> 16), uint8_t(moved >> 24)});
        Files.ClearAll();
        Drives.Clear();
        const int32_t drive = AnalyseImage(image, fsReiserFS);
        ASSERT_GE(drive, 0);
        const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
        EXPECT_TRUE(damage.Damaged);
        EXPECT_NE(damage.Reason.find("root block holds a node of level"), std::string::npos) << damage.Reason;
    }
}

// Volumes the kernel filled and emptied (tools/fixtures/make-reiserfs-workload.sh:
// deleted files, their blocks and object IDs taken again, a hard link,
// "Trash/old project" made of a deleted file's object ID or deleted itself):
// every live file under each of its names with its bytes, and no deleted
// entry listed plainly deleted with bytes that are not its own, nor at the
// path of a live entry of another kind. Every deleted file is listed under
// its path (the journal holds its name, stat and block map, also where a
// later file of its folder took its object ID): marked overwritten where the
// manifest says its blocks hold other bytes, else with its own bytes.
TEST(ReiserFSKernelVolume, AFilledAndEmptiedVolumeListsWhatTheDiskHolds)
{
    for (const std::string name : {"reiserfs-work1", "reiserfs-work2"}) {
        SCOPED_TRACE(name);
        EngineState state;
        const int32_t drive = AnalyseImage(FixturePath(name + ".img"), fsReiserFS);
        ASSERT_GE(drive, 0);
        EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
        const auto entries = EntriesOf(drive);
        const std::string out = MakeTempDir("reiserfswork");
        std::map<std::string, std::pair<std::string, bool>> manifest;  // path -> sha256, deleted
        std::map<std::string, bool> deletedIntact;  // a deleted file's path -> its blocks hold its bytes
        std::set<std::string> liveFolders;
        for (const auto& row : engine_test::ReadManifestFields(name + ".p0.manifest.tsv")) {
            manifest[row.at(0)] = {row.at(3), row.at(4) == "1"};
            if (row.at(4) == "1") deletedIntact[row.at(0)] = row.at(6) != "0";
            if (row.at(4) == "0")
                for (size_t at = row.at(0).find('/'); at != std::string::npos; at = row.at(0).find('/', at + 1))
                    liveFolders.insert(row.at(0).substr(0, at));
        }
        int live = 0;
        for (const auto& [path, file] : manifest) {
            if (file.second) continue;
            SCOPED_TRACE(path);
            ++live;
            const engine_test::Entry* e = Find(entries, path, false);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(RecoveredSha(e->file, out), file.first);
        }
        EXPECT_GT(live, 20);
        for (const engine_test::Entry& e : entries) {
            const TFileInfo& f = e.file.FileInfo;
            if (!f.blnDeleted) continue;
            SCOPED_TRACE(e.path);
            const auto own = manifest.find(e.path);
            if (f.blnFolder) {
                EXPECT_TRUE(own == manifest.end()) << "a deleted folder at a file's path";
                continue;
            }
            EXPECT_FALSE(liveFolders.count(e.path)) << "a deleted file at a live folder's path";
            if (own != manifest.end() && own->second.second && f.Overwritten == owNone)
                EXPECT_EQ(RecoveredSha(e.file, out), own->second.first) << "plainly deleted with other bytes";
        }
        EXPECT_GE(deletedIntact.size(), 10u);
        for (const auto& [path, intact] : deletedIntact) {
            SCOPED_TRACE(path);
            const engine_test::Entry* e = Find(entries, path, true);
            ASSERT_NE(e, nullptr) << "a deleted file not listed";
            EXPECT_FALSE(e->file.FileInfo.blnFolder);
            EXPECT_EQ(e->file.FileInfo.Overwritten == owNone, intact);
        }
    }
}
