// Ext reader: the fixture volumes read back against their manifests (live
// files, and files deleted after a sync through the journal), a whole disk,
// the superblock's checks and backup copies, directory blocks with slack,
// block maps and extent trees with holes, journal descriptor tags, file data
// at its edges, damaged copies, and the free-block scan beside groups never
// allocated from.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "engine/ext/e_uExtX.h"
#include "engine/ext/freescan.h"
#include "engine/drives/e_uDriveDamage.h"
#include "tests/engine/fat/fat_test_support.h"
#include "tests/engine/unixfs/ReuseCheck.h"

using namespace fat_test;
namespace fs = std::filesystem;

namespace {

class ExtReader : public ::testing::Test {
protected:
    void TearDown() override { ExtX.ClearMemory(); }
    EngineState state_;
};

struct ExtRow {
    std::string path;
    int64_t size = 0;
    std::string sha256;
    bool deleted = false;
    int64_t mtime = 0;
    bool journal = false;
};

std::vector<ExtRow> ReadExtManifest(const std::string& name)
{
    std::vector<ExtRow> rows;
    for (const auto& f : engine_test::ReadManifestFields(name))
        rows.push_back({engine_test::Field(f, 0), std::stoll(engine_test::Field(f, 2)), engine_test::Field(f, 3),
                        engine_test::Field(f, 4) == "1", std::stoll(engine_test::Field(f, 5)),
                        engine_test::Field(f, 6) == "1"});
    return rows;
}

void Patch32(const std::string& path, int64_t offset, uint32_t value)
{
    Patch(path, offset, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

// The byte offset of a live file's directory record name in the image (its
// first occurrence after `from`).
int64_t FindBytes(const std::string& path, const std::string& text, int64_t from = 0)
{
    const std::vector<uint8_t> image = ReadWholeFile(path);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    auto it = std::search(image.begin() + from, image.end(), bytes.begin(), bytes.end());
    return it == image.end() ? -1 : it - image.begin();
}

// Every live file comes back byte-exact with its path and modification time;
// every file deleted after a sync on a journalled volume comes back too.
TEST_F(ExtReader, EveryManifestFileIsListedAndRecoveredByteExact)
{
    struct Case {
        const char* image;
        int32_t sectorSize;
        TFileSystem kind;
    } cases[] = {{"ext2-1k", 512, fsExt2},     {"ext3", 512, fsExt3},      {"ext4", 512, fsExt4},
                 {"ext4-metabg", 512, fsExt4}, {"ext4-4kn", 4096, fsExt4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = FixturePath(std::string(c.image) + ".img");
        TDriveInfo described;
        ASSERT_TRUE(DescribeImageVolume(image, described));
        EXPECT_EQ(described.FileSystem, c.kind);
        const int32_t drive = engine_test::AnalyseVolume(image, fsExt4, c.sectorSize);
        ASSERT_GE(drive, 0);
        ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
        const std::string out = MakeTempDir("extout");
        const auto entries = EntriesOf(drive);
        const auto rows = ReadExtManifest(std::string(c.image) + ".manifest.tsv");
        ASSERT_GT(rows.size(), 50u);
        int64_t deletedRecovered = 0;
        for (const ExtRow& row : rows) {
            SCOPED_TRACE(row.path);
            if (row.deleted && !row.journal) {
                // Emptied without a journal: listed, its records gone (size and places not known).
                const Entry* e = engine_test::FindFileAt(entries, row.path, true);
                if (e) EXPECT_EQ(e->file.FileInfo.Overwritten, owDamaged);
                continue;
            }
            const Entry* e = engine_test::FindFileAt(entries, row.path, row.deleted);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->file.FileInfo.aSize, row.size);
            if (row.size > (int64_t(1) << 32)) {
                // The 5 GiB sparse file: its two written pieces and a hole between.
                const TByteDynArray hole = engine_test::ReadData(e->file, int64_t(1) << 32, 4096);
                EXPECT_EQ(hole, TByteDynArray(4096, 0));
                EXPECT_EQ(engine_test::ReadData(e->file, row.size - 100, 1000).size(), 100u);
                EXPECT_LT(GetFileSizeOnDisk(e->file), 64 * 1024);
            } else {
                EXPECT_EQ(RecoveredSha(e->file, out), row.sha256);
            }
            EXPECT_NEAR(e->file.FileInfo.TimeStamp.dtModified, UtcToLocal(UnixTimeToDateTime(row.mtime)), 1e-6);
            deletedRecovered += row.deleted;
        }
        if (c.kind != fsExt2) {
            EXPECT_EQ(deletedRecovered, 5);
        }
        EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
    }
}

// Files deleted, then their inode numbers, indirect blocks, tree nodes and
// blocks taken by files and folders made afterwards (reuse: a folder "Trash"
// on a deleted file's inode, new files in the same folder, a large file over
// freed blocks; lives: rounds of files written and deleted, folders made and
// removed between): each deleted file comes back exact or marked, never with
// another file's bytes, every one whose bytes all still stand comes back
// exact, and every live file at its own path.
TEST_F(ExtReader, DeletedFilesWhoseInodesAndBlocksWereReusedKeepTheirOwnBytesOrAreMarked)
{
    struct Case {
        const char* image;
        int deleted;
    } cases[] = {{"ext3-reuse", 13}, {"ext4-reuse", 15}, {"ext3-lives", 64}, {"ext4-lives", 54}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const reuse_test::Counts counts = reuse_test::CheckReuseFixture(c.image, fsExt4);
        EXPECT_EQ(counts.deleted, c.deleted);
        EXPECT_EQ(counts.exact, counts.intact);
        EXPECT_EQ(counts.exact + counts.overwritten, counts.deleted);
    }
}

// A deleted file's older inode copy takes its indirect blocks as the journal
// held them then, also when its data is read after the reader let go of what
// the analysis found in the journal (as after loading a saved analysis).
TEST_F(ExtReader, ADeletedFilesIndirectBlocksComeFromTheJournalAgain)
{
    Files.ClearAll();
    Drives.Clear();
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("ext3-lives.img"), fsExt3);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    ExtX.ClearMemory();
    const std::string out = MakeTempDir("extlives");
    int intact = 0;
    for (const auto& f : engine_test::ReadManifestFields("ext3-lives.manifest.tsv")) {
        if (engine_test::Field(f, 4) != "1" || engine_test::Field(f, 6) != "1") continue;
        SCOPED_TRACE(engine_test::Field(f, 0));
        const engine_test::Entry* e = engine_test::FindFileAt(entries, engine_test::Field(f, 0), true);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->file.FileInfo.Overwritten, owNone);
        EXPECT_EQ(RecoveredSha(e->file, out), engine_test::Field(f, 3));
        ++intact;
    }
    EXPECT_GT(intact, 20);
}

// A hashed folder whose leaf splits left deleted copies of records in
// earlier blocks, the same name and inode as a live record further on: the
// live record stands, once, and the copy adds nothing.
TEST_F(ExtReader, ALiveNameAfterADeletedCopyOfItselfIsListedOnce)
{
    const std::string image = FixturePath("ext4-split.img");
    std::map<std::string, std::pair<int64_t, int64_t>> live;  // name: inode, size
    for (const auto& row : engine_test::ReadManifestFields("ext4-split.manifest.tsv"))
        live[engine_test::Field(row, 0)] = {std::stoll(engine_test::Field(row, 1)), std::stoll(engine_test::Field(row, 2))};
    ASSERT_EQ(live.size(), 800u);
    const auto check = [&](const std::vector<std::pair<std::string, TFileInfo>>& listed) {
        std::map<std::string, int> seen;
        for (const auto& [path, f] : listed) {
            if (path.rfind("d/", 0) != 0) continue;
            const auto it = live.find(path.substr(2));
            if (it == live.end() || f.FirstCluster != it->second.first) continue;
            SCOPED_TRACE(path);
            EXPECT_FALSE(f.blnDeleted);
            EXPECT_EQ(f.aSize, it->second.second);
            ++seen[it->first];
        }
        for (const auto& [name, inode] : live) EXPECT_EQ(seen[name], 1) << name;
    };
    const int32_t drive = engine_test::AnalyseVolume(image, fsExt4);
    ASSERT_GE(drive, 0);
    std::vector<std::pair<std::string, TFileInfo>> analysed;
    for (const auto& e : EntriesOf(drive)) analysed.emplace_back(e.path, e.file.FileInfo);
    check(analysed);

    // The listing without the catalog reads the folder the same way.
    IsAnalysing = true;  // the analysis ended by clearing it
    TDriveInfo volume = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
    volume.FileSystem = fsExt4;
    TFileArray all;
    GetDriveFiles(&volume, all, false, nullptr);
    int64_t folder = -1;
    for (const TFile& f : all)
        if (f.ParentCluster == CLUSTER_ROOT_DIR && f.FileInfo.strName == "d") folder = f.FileInfo.FirstCluster;
    ASSERT_GT(folder, 0);
    std::vector<std::pair<std::string, TFileInfo>> listed;
    for (const TFile& f : all)
        if (f.ParentCluster == folder) listed.emplace_back("d/" + f.FileInfo.strName, f.FileInfo);
    check(listed);
}

// A volume made over an earlier one. The free-block scan does not read the
// groups the new volume has never allocated from (BLOCK_UNINIT): an earlier
// folder there would be pinned under whichever new folder has its inode
// number. Earlier folders in freed blocks of groups in use are still found,
// as is the new volume's deleted folder. A group whose descriptor contradicts
// its flag (a free count short of the whole group) is read like any other.
TEST_F(ExtReader, TheFreeBlockScanSkipsGroupsNeverAllocatedFrom)
{
    const auto rows = engine_test::ReadManifestFields("ext4-uninit.manifest.tsv");
    ASSERT_EQ(rows.size(), 36u);
    for (const bool contradicted : {false, true}) {
        SCOPED_TRACE(contradicted ? "free counts contradict the flag" : "as made");
        Files.ClearAll();
        Drives.Clear();
        const std::string image = CopyOf("ext4-uninit.img");
        if (contradicted) {
            // Descriptors of 64 bytes in block 1: flags at 0x12, free blocks (low half) at 0x0C.
            const std::vector<uint8_t> bytes = ReadWholeFile(image);
            for (int64_t at = 4096; at < 4096 + 8 * 64; at += 64)
                if (bytes[at + 0x12] & EXT_BG_BLOCK_UNINIT) {
                    const int free = bytes[at + 0x0C] | bytes[at + 0x0D] << 8;
                    Patch(image, at + 0x0C, {uint8_t(free - 1), uint8_t((free - 1) >> 8)});
                }
        }
        const int32_t drive = engine_test::AnalyseVolume(image, fsExt4);
        ASSERT_GE(drive, 0);
        const auto entries = EntriesOf(drive);
        int skipped = 0;
        for (const auto& row : rows) {
            const std::string path = engine_test::Field(row, 0);
            SCOPED_TRACE(path);
            if (engine_test::Field(row, 1) == "current") {
                EXPECT_NE(engine_test::FindFileAt(entries, path, engine_test::Field(row, 2) == "1"), nullptr);
                continue;
            }
            const std::string name = path.substr(path.find('/') + 1);
            const bool uninit = engine_test::Field(row, 3) == "1";
            const auto listed = std::count_if(entries.begin(), entries.end(), [&](const Entry& e) {
                return e.file.FileInfo.strName == name;
            });
            EXPECT_EQ(listed, uninit && !contradicted ? 0 : 1);
            skipped += uninit;
        }
        EXPECT_GT(skipped, 0);
        // Under "gone" only its own files, whatever the earlier volume held.
        if (!contradicted)
            for (const Entry& e : entries)
                if (e.path.rfind("gone/", 0) == 0) EXPECT_EQ(e.path.find("earlier"), std::string::npos) << e.path;
    }
}

TEST_F(ExtReader, BothVolumesOfAWholeDiskAreFoundAndRead)
{
    const std::string image = FixturePath("disk-ext-mbr.img");
    ASSERT_TRUE(Drives.Mount(image));
    ASSERT_EQ(Drives.List[0].Volumes.size(), 2u);
    const int32_t first = Drives.List[0].Volumes[0], second = Drives.List[0].Volumes[1];
    EXPECT_EQ(Drives.List[first].FileSystem, fsExt4);
    EXPECT_EQ(Drives.List[second].FileSystem, fsExt2);
    AnalyseDrive(second);
    const auto entries = EntriesOf(second);
    const Entry* e = engine_test::FindFileAt(entries, "docs/nested/deeper/deep.dat", false);
    ASSERT_NE(e, nullptr);
    for (const ExtRow& row : ReadExtManifest("ext2-1k.manifest.tsv"))
        if (row.path == "docs/nested/deeper/deep.dat") {
            EXPECT_EQ(RecoveredSha(e->file, MakeTempDir("extdisk")), row.sha256);
        }
}

// A superblock built in memory from the fields a test changes.
std::vector<uint8_t> Superblock(std::map<int, std::pair<int, int64_t>> fields)
{
    std::vector<uint8_t> sb(1024, 0);
    const auto put = [&](int at, int width, int64_t v) {
        for (int i = 0; i < width; ++i) sb[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, 4, 2048), put(4, 4, 8192), put(24, 4, 2), put(32, 4, 32768), put(36, 4, 32768), put(40, 4, 2048);
    put(56, 2, 0xEF53), put(76, 4, 1), put(88, 2, 256);
    for (const auto& [at, v] : fields) put(at, v.first, v.second);
    return sb;
}

TEST(ExtSuperblock, StructuralAndStrictChecks)
{
    struct Case {
        const char* what;
        std::map<int, std::pair<int, int64_t>> fields;
        bool recognised, strict;
        TFileSystem kind;
    } cases[] = {
        {"plain ext2", {}, true, true, fsExt2},
        {"journal: ext3", {{92, {4, 0x4}}}, true, true, fsExt3},
        {"extents: ext4", {{96, {4, 0x40}}}, true, true, fsExt4},
        {"ea_inode with bit 0x800: not ext4 by it", {{96, {4, 0xC00}}}, true, true, fsExt2},
        {"no magic: recognised, refused by the strict check", {{56, {2, 0}}}, true, false, fsExt2},
        {"block size exponent beyond 64 KiB", {{24, {4, 7}}}, false, false, fsUnknown},
        {"huge block size exponent", {{24, {4, 0xFFFFFFF0}}}, false, false, fsUnknown},
        {"blocks per group not a power of two", {{32, {4, 30000}}}, false, false, fsUnknown},
        {"revision 0 with 256 at the inode-size word", {{76, {4, 0}}}, true, false, fsExt2},
        {"inode size above the block size", {{88, {2, 8192}}}, false, false, fsUnknown},
        {"odd inodes per group", {{40, {4, 2047}}}, true, false, fsExt2},
        {"flex_bg exponent out of range", {{96, {4, 0x200}}, {372, {1, 40}}}, false, false, fsUnknown},
        // A geometry that contradicts itself passes only the structural tests.
        {"first data block 1 with 4 KiB blocks", {{20, {4, 1}}}, true, false, fsExt2},
        {"clusters per group not the blocks per group", {{36, {4, 16384}}}, true, false, fsExt2},
        {"inode count not inodes per group times groups", {{0, {4, 4096}}}, true, false, fsExt2},
        {"a 64-bit block count near the largest number, in groups of two blocks",
         {{4, {4, 0xFFFFFFFF}}, {32, {4, 2}}, {36, {4, 2}}, {96, {4, 0x80}}, {336, {4, 0x7FFFFFFF}}}, true, false, fsExt2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> sb = Superblock(c.fields);
        TExtSuperblock decoded;
        EXPECT_EQ(TExtX::IsPartition(sb, 0), c.recognised);
        EXPECT_EQ(DecodeExtSuperblock(sb, 0, true, decoded), c.strict);
        EXPECT_EQ(TExtX::GetFileSystem(sb, 0), c.kind);
    }
    // A 64-bit volume whose descriptor-size word is 0 has 32-byte descriptors and 64-bit counts.
    TExtSuperblock wide;
    // (131073 groups of 2048 inodes)
    ASSERT_TRUE(DecodeExtSuperblock(Superblock({{0, {4, 2048 * 131073}}, {96, {4, 0x80}}, {336, {4, 1}}}), 0, true, wide));
    EXPECT_EQ(wide.DescSize, 32);
    EXPECT_EQ(wide.BlocksCount, (int64_t(1) << 32) + 8192);
}

// With 1 KiB blocks the first data block is 1: group 1's copy is at block 8193.
TEST_F(ExtReader, ADamagedPrimarySuperblockIsReadFromGroupOnesCopy)
{
    const std::string image = CopyOf("ext2-1k.img");
    Patch(image, 1024, std::vector<uint8_t>(1024, 0));
    const int32_t drive = engine_test::AnalyseVolume(image, fsExt4);
    ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
    EXPECT_EQ(ExtXInfoOf(Drives.List[drive]).SuperBlockSector, 8193 * 2);
    const auto entries = EntriesOf(drive);
    EXPECT_NE(engine_test::FindFileAt(entries, "big/double.bin", false), nullptr);
    EXPECT_NE(GetDriveDamage(Drives.List[drive]).Reason.find("backup"), std::string::npos);
}

// A directory block from records: inode, record length, name (type 1, or 2 for names ending in '/').
std::vector<uint8_t> DirectoryBlock(const std::vector<std::tuple<int64_t, uint32_t, int, std::string>>& records,
                                    size_t size = 1024)
{
    std::vector<uint8_t> block(size, 0);
    for (const auto& [at, inode, length, name] : records) {
        const bool folder = !name.empty() && name.back() == '/';
        const std::string n = folder ? name.substr(0, name.size() - 1) : name;
        for (int i = 0; i < 4; ++i) block[at + i] = uint8_t(inode >> (8 * i));
        block[at + 4] = uint8_t(length), block[at + 5] = uint8_t(length >> 8);
        block[at + 6] = uint8_t(n.size()), block[at + 7] = folder ? 2 : 1;
        std::memcpy(block.data() + at + 8, n.data(), n.size());
    }
    return block;
}

TEST(ExtDirectoryBlock, LiveRecordsAndDeletedOnesInTheirSlack)
{
    using E = std::vector<std::pair<std::string, bool>>;  // name, deleted
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        bool requireHeader;
        TExtStatus status;
        E expected;
    } cases[] = {
        {"slack after a live record holds a deleted one",
         DirectoryBlock({{0, 20, 12, "./"}, {12, 2, 12, "../"}, {24, 30, 40, "a.txt"}, {40, 31, 16, "gone.bin"},
                         {64, 32, 960, "b"}}),
         true, TExtStatus::Ok, {{"a.txt", false}, {"gone.bin", true}, {"b", false}}},
        {"a record deleted first in its block keeps its name, not its inode",
         DirectoryBlock({{0, 0, 24, "first"}, {24, 40, 1000, "second"}}), false, TExtStatus::Ok,
         {{"first", true}, {"second", false}}},
        {"a record length of 0 ends the block, earlier entries stay",
         DirectoryBlock({{0, 20, 16, "kept"}, {16, 21, 0, "lost"}}), false, TExtStatus::BadValue, {{"kept", false}}},
        {"a length running past the block",
         DirectoryBlock({{0, 20, 16, "kept"}, {16, 21, 2000, "past"}}), false, TExtStatus::OutOfRange, {{"kept", false}}},
        {"garbage in slack is no entry", [] {
             auto b = DirectoryBlock({{0, 20, 1024, "x"}});
             for (int i = 12; i < 200; ++i) b[i] = uint8_t(i * 37);
             return b;
         }(), false, TExtStatus::Ok, {{"x", false}}},
        {"an index node of a hashed directory has no entries", DirectoryBlock({{0, 0, 1024, ""}}), false, TExtStatus::Ok, {}},
        {"a freed block must start with . and ..", DirectoryBlock({{0, 20, 1024, "file"}}), true, TExtStatus::BadMagic, {}},
        {"an inode beyond the volume's count is no entry",
         DirectoryBlock({{0, 20, 12, "./"}, {12, 2, 12, "../"}, {24, 999999, 1000, "far"}}), true, TExtStatus::Ok, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TExtDirectoryEntry> entries;
        EXPECT_STREQ(DamageStatusName(CheckExtDirectoryBlock(c.block, 4096, c.requireHeader, entries)),
                     DamageStatusName(c.status));
        E got;
        for (const auto& e : entries) got.push_back({e.FileName, e.Deleted});
        EXPECT_EQ(got, c.expected);
    }
}

// A live name no ext name can be (control characters only, or holding a NUL
// or '/') is kept and said to be odd; a deleted one in slack is no entry.
TEST(ExtDirectoryBlock, ANameNoExtNameHoldsIsKeptSanitised)
{
    using E = std::vector<std::tuple<std::string, bool, bool>>;  // name, deleted, odd
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        E expected;
    } cases[] = {
        {"control characters only: kept as they are",
         DirectoryBlock({{0, 20, 24, "\x01\x02\x03"}, {24, 21, 1000, "b"}}), {{"\x01\x02\x03", false, true}, {"b", false, false}}},
        {"a NUL inside: U+FFFD there, the rest kept",
         DirectoryBlock({{0, 20, 1024, std::string("ab\0c", 4)}}), {{"ab\xEF\xBF\xBD" "c", false, true}}},
        {"a '/' inside: kept, escaped where paths are written", DirectoryBlock({{0, 20, 1024, "sl/sh"}}),
         {{"sl/sh", false, true}}},
        {"nothing but NULs", DirectoryBlock({{0, 20, 1024, std::string(3, '\0')}}),
         {{"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false, true}}},
        {"spaces around a name are trimmed as before", DirectoryBlock({{0, 20, 1024, " x "}}), {{"x", false, false}}},
        {"a deleted name of control characters in slack is no entry",
         DirectoryBlock({{0, 20, 12, "./"}, {12, 2, 12, "../"}, {24, 30, 40, "a"}, {36, 31, 12, "\x01\x02"}}),
         {{"a", false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TExtDirectoryEntry> entries;
        CheckExtDirectoryBlock(c.block, 4096, false, entries);
        E got;
        for (const auto& e : entries) got.emplace_back(e.FileName, e.Deleted, e.OddName);
        EXPECT_EQ(got, c.expected);
    }
}

// What a journal logged, by block and transaction: a block as it stood at a
// transaction, the copy holding a journal byte, and the blocks logged since.
TEST(ExtJournalLog, ABlockAsItStoodAtATransactionAndWhatWasLoggedSince)
{
    TDriveInfo drive;
    drive.Identity = 7;
    TExtJournalLog log;
    // In the journal's order; the journal wrapped, so orders do not rise with positions.
    log.Assign(drive, {}, 0, 1024,
               {{500, 1024, 5, false}, {600, 2048, 5, false}, {500, 3072, 9, true}, {700, 4096, 1, false}});
    EXPECT_TRUE(log.Holds(drive));
    ASSERT_NE(log.LastAtOrBefore(500, 7), nullptr);
    EXPECT_EQ(log.LastAtOrBefore(500, 7)->Position, 1024);
    EXPECT_EQ(log.LastAtOrBefore(500, 9)->Position, 3072);
    EXPECT_TRUE(log.LastAtOrBefore(500, 9)->Escaped);
    EXPECT_EQ(log.LastAtOrBefore(500, 4), nullptr);
    EXPECT_EQ(log.LastAtOrBefore(501, 99), nullptr);
    ASSERT_NE(log.At(3072 + 1023), nullptr);
    EXPECT_EQ(log.At(3072 + 1023)->Target, 500);
    EXPECT_EQ(log.At(1000), nullptr);
    EXPECT_EQ(log.At(5120), nullptr);
    // Blocks 498..502 and 600..601 (a hole between): 500 was logged at 5 and 9, 600 at 5.
    const TBlockRuns runs = {{498, 5}, {HOLE_RUN, 3}, {600, 2}};
    EXPECT_EQ(log.LoggedSince(runs, 5), 2);
    EXPECT_EQ(log.LoggedSince(runs, 6), 1);
    EXPECT_EQ(log.LoggedSince(runs, 10), 0);
    log.Clear();
    EXPECT_FALSE(log.Holds(drive));
}

// An inode in memory: mode, size (64-bit), flags and the 60 bytes at 40.
std::vector<uint8_t> Inode(uint16_t mode, int64_t size, uint32_t flags, const std::vector<uint32_t>& words,
                           int inodeSize = 256)
{
    std::vector<uint8_t> inode(static_cast<size_t>(inodeSize), 0);
    const auto put = [&](int at, int width, int64_t v) {
        for (int i = 0; i < width; ++i) inode[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, 2, mode), put(4, 4, size & 0xFFFFFFFF), put(108, 4, size >> 32), put(32, 4, flags);
    put(16, 4, 1600000000);
    for (size_t i = 0; i < words.size() && i < 15; ++i) put(40 + int(i) * 4, 4, words[i]);
    return inode;
}

// Extent-tree words: header then (logical, length | start_hi << 16, start) per entry.
std::vector<uint32_t> Extents(int depth, const std::vector<std::array<uint32_t, 3>>& entries)
{
    std::vector<uint32_t> w = {0xF30A | (uint32_t(entries.size()) << 16), 4u | (uint32_t(depth) << 16), 0};
    for (const auto& e : entries) w.insert(w.end(), e.begin(), e.end());
    return w;
}

TEST(ExtInode, BlockMapsAndExtentTreesWithHoles)
{
    constexpr int64_t bs = 1024;
    std::map<int64_t, std::vector<uint8_t>> blocks;
    // A single indirect block with pointers 500, 0 (a hole), 502.
    blocks[400] = std::vector<uint8_t>(bs, 0);
    blocks[400][0] = 0xF4, blocks[400][1] = 0x01, blocks[400][8] = 0xF6, blocks[400][9] = 0x01;
    TExtInodeContext context;
    context.BlockSize = bs;
    context.TotalBlockCount = 100000;
    context.InodeSize = 256;
    context.ReadBlock = [&](int64_t b, std::vector<uint8_t>& out) {
        auto it = blocks.find(b);
        if (it == blocks.end()) return false;
        out = it->second;
        return true;
    };
    using R = std::vector<std::pair<int64_t, int64_t>>;  // start (-1 hole), count
    std::vector<uint32_t> direct = {100, 101, 0, 0, 104, 105, 106, 107, 108, 109, 110, 111, 400};
    struct Case {
        const char* what;
        std::vector<uint8_t> inode;
        R runs;
        TExtStatus status;  // why the map or tree broke
    } cases[] = {
        {"zero pointers are holes, also in an indirect block", Inode(0x81A4, 15 * bs, 0, direct),
         {{100, 2}, {-1, 2}, {104, 8}, {500, 1}, {-1, 1}, {502, 1}}, TExtStatus::Ok},
        {"twelve blocks never read the indirect block", Inode(0x81A4, 12 * bs, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 77}),
         {{1, 12}}, TExtStatus::Ok},
        {"a pointer beyond the volume ends the map", Inode(0x81A4, 3 * bs, 0, {5, 200000, 7}), {{5, 1}}, TExtStatus::OutOfRange},
        {"an unreadable indirect block ends the map", Inode(0x81A4, 14 * bs, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 9999}),
         {{1, 12}}, TExtStatus::ReadFailed},
        {"a gap between extents is a hole", Inode(0x81A4, 20 * bs, 0x80000, Extents(0, {{0, 5, 1000}, {10, 10, 2000}})),
         {{1000, 5}, {-1, 5}, {2000, 10}}, TExtStatus::Ok},
        {"an unwritten extent is a hole", Inode(0x81A4, 10 * bs, 0x80000, Extents(0, {{0, 32778, 3000}})), {{-1, 10}}, TExtStatus::Ok},
        {"a tree deeper than five levels gives nothing", Inode(0x81A4, 4 * bs, 0x80000, Extents(6, {{0, 1, 3}})), {}, TExtStatus::BadValue},
        {"a tree node without the extent magic", Inode(0x81A4, 4 * bs, 0x80000, Extents(1, {{0, 400, 0}})), {},
         TExtStatus::BadMagic},
        {"a size above 32 bits in a 128-byte inode", Inode(0x81A4, (int64_t(5) << 30) + 7, 0x80000, Extents(0, {{0, 1, 900}}), 128),
         {{900, 1}, {-1, ((int64_t(5) << 30) + 7 + bs - 1) / bs - 1}}, TExtStatus::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TExtInodeContext ctx = context;
        ctx.InodeSize = static_cast<uint16_t>(c.inode.size());
        TExtInode inode;
        ASSERT_TRUE(DecodeExtInode(c.inode, 0, ctx, inode));
        R got;
        for (const TBlockRun& r : inode.DataBlocks) got.push_back({r.Hole() ? -1 : r.Start, r.Count});
        EXPECT_EQ(got, c.runs);
        EXPECT_STREQ(DamageStatusName(inode.BlocksStatus), DamageStatusName(c.status));
    }
    // Times stay whatever the volume's feature flags; links, devices and sockets are not files.
    TExtInode inode;
    ASSERT_TRUE(DecodeExtInode(Inode(0x41ED, 0, 0, {}), 0, context, inode));
    EXPECT_EQ(inode.FileType, ftDirectory);
    EXPECT_NEAR(inode.dtModified, UtcToLocal(UnixTimeToDateTime(1600000000)), 1e-9);
    for (uint16_t mode : {0xA1FF, 0x21A4, 0xC1A4, 0x11A4}) EXPECT_FALSE(DecodeExtInode(Inode(mode, 10, 0, {}), 0, context, inode));
}

TEST(ExtJournal, DescriptorTagLengthsFollowTheFeatures)
{
    // Three tags; the second lacks the same-UUID flag (16 more bytes); the third is the last.
    const auto descriptor = [](int tagBytes, bool v3) {
        std::vector<uint8_t> block(1024, 0);
        const uint8_t head[] = {0xC0, 0x3B, 0x39, 0x98, 0, 0, 0, 1, 0, 0, 0, 9};
        std::memcpy(block.data(), head, 12);
        int p = 12;
        const uint32_t flags[] = {0x2, 0x0, 0xA};
        for (int i = 0; i < 3; ++i) {
            block[p + 3] = uint8_t(50 + i);
            block[p + 7] = uint8_t(flags[i]);  // the low byte of the flags in both layouts
            p += tagBytes + (flags[i] & 2 ? 0 : 16);
        }
        block[p + 3] = 99;  // after the last tag: never read
        return block;
    };
    struct Case {
        bool wide, v2, v3;
        int tagBytes;
    } cases[] = {{false, false, false, 8}, {true, false, false, 12}, {false, true, false, 10},
                 {true, true, false, 14}, {false, false, true, 16}, {true, false, true, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tagBytes);
        TExtXJournal j;
        j.JBD2_FEATURE_INCOMPAT_64BIT = c.wide;
        j.JBD2_FEATURE_INCOMPAT_CSUM_V2 = c.v2;
        j.JBD2_FEATURE_INCOMPAT_CSUM_V3 = c.v3;
        std::vector<TExtJournalTag> tags;
        ASSERT_TRUE(ParseExtJournalDescriptor(descriptor(c.tagBytes, c.v3), j, tags));
        ASSERT_EQ(tags.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(tags[i].Block, 50 + i);
    }
}

TEST_F(ExtReader, FileDataAtItsEdges)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("ext4.img"), fsExt4);
    const auto entries = EntriesOf(drive);
    const Entry* holes = engine_test::FindFileAt(entries, "sparse/small-holes.bin", false);
    const Entry* one = engine_test::FindFileAt(entries, "one.bin", false);
    ASSERT_TRUE(holes && one);
    EXPECT_EQ(engine_test::ReadData(one->file, 0, 1), TByteDynArray{0x7F});
    EXPECT_TRUE(engine_test::ReadData(one->file, 1, 10).empty()) << "past the end";
    EXPECT_EQ(engine_test::ReadData(holes->file, 4096, 60000), TByteDynArray(60000, 0)) << "a hole reads as zeros";
    EXPECT_EQ(engine_test::ReadData(holes->file, 72990, 100).size(), 10u) << "cut at the size";
    TFileFragments fragments;
    bool resident = true;
    GetFileFragments(holes->file, fragments, resident, ADS_UNNAMED);
    ASSERT_GE(fragments.size(), 3u);
    EXPECT_EQ(fragments[1].FirstSectorInDrive, -1) << "the hole";
    int64_t sectors = 0;
    for (const auto& f : fragments) sectors += f.SectorCount;
    EXPECT_EQ(sectors, (73000 + 511) / 512);
    EXPECT_LT(GetFileSizeOnDisk(holes->file), 73000);
    // The same file twice resolves its blocks once.
    const int64_t loads = ExtX.FLastDataBlocks.Loads;
    engine_test::ReadData(holes->file, 0, 10);
    engine_test::ReadData(holes->file, 70000, 10);
    EXPECT_EQ(ExtX.FLastDataBlocks.Loads, loads);
}

// The tail of a file past the end of a cut image reads as zeros, not as the
// bytes of the block read before it.
TEST_F(ExtReader, UnreadableBlocksAreZeros)
{
    const std::string image = CopyOf("ext4.img");
    const int32_t probe = engine_test::AnalyseVolume(image, fsExt4);
    const auto entries = EntriesOf(probe);
    const Entry* big = engine_test::FindFileAt(entries, "big/double.bin", false);
    ASSERT_NE(big, nullptr);
    TFileFragments fragments;
    bool resident = false;
    GetFileFragments(big->file, fragments, resident, ADS_UNNAMED);
    ASSERT_FALSE(fragments.empty());
    const int64_t cut = (fragments[0].FirstSectorInDrive + 8) * 512;  // 4 KiB into the file
    Files.ClearAll();
    Drives.Clear();
    ExtX.ClearMemory();
    const std::vector<uint8_t> whole = ReadWholeFile(image);
    fs::resize_file(image, cut);
    TDriveInfo record = ImageFileRecord(image, int64_t(whole.size()), 512, dtVolume);
    record.FileSystem = fsExt4;
    const int32_t drive = Drives.Add(record, false);
    ASSERT_TRUE(ExtX.GetDriveInfo(&Drives.List[drive], true));
    TFile file = big->file;
    file.FileInfo.aDriveNumber = drive;
    ASSERT_EQ(std::vector<uint8_t>(whole.begin() + cut - 4096, whole.begin() + cut), engine_test::ReadData(file, 0, 4096));
    const TByteDynArray data = engine_test::ReadData(file, 0, 16384);
    ASSERT_EQ(data.size(), 16384u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 4096, data.end()), std::vector<uint8_t>(12288, 0));
}

// Damaged copies analyse to the end: the live tree stays where it can.
TEST_F(ExtReader, DamagedCopiesAnalyseWithoutCrashOrHang)
{
    const std::string base = FixturePath("ext4.img");
    TDriveInfo probe = ImageFileRecord(base, GetDeviceSize(base), 512, dtVolume);
    ASSERT_TRUE(ExtX.GetDriveInfo(&probe, true));
    const TExtXInfo info = ExtXInfoOf(probe);
    const int64_t bs = info.BlockSize;
    const int64_t descriptors = ExtX.DescriptorBlock(info, 0) * bs;
    ExtX.Volumes.Forget(probe.Identity);

    // "deeper" made to name "docs", two levels up: a loop.
    const int32_t listed = engine_test::AnalyseVolume(base, fsExt4);
    int64_t docs = 0;
    for (const Entry& e : EntriesOf(listed))
        if (e.path == "docs" && e.file.FileInfo.blnFolder) docs = e.file.FileInfo.FirstCluster;
    ASSERT_GT(docs, 0);
    const int64_t deeperRecord = FindBytes(base, "deeper") - 8;
    ASSERT_GT(deeperRecord, 0);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        bool listsDocs;
        const char* reason;
    } cases[] = {
        // The descriptors are read from group 1's copy.
        {"descriptors zeroed", [&](const std::string& p) { Patch(p, descriptors, std::vector<uint8_t>(bs, 0)); }, true,
         "group descriptor blocks damaged, backup used"},
        {"descriptors as noise", [&](const std::string& p) { Patch(p, descriptors, std::vector<uint8_t>(bs, 0xA7)); }, true,
         "group descriptor blocks damaged, backup used"},
        {"a folder pointing at its grandparent", [&](const std::string& p) { Patch32(p, deeperRecord, uint32_t(docs)); }, true, "loop"},
        {"a huge journal block size", [&](const std::string& p) {
             const int64_t journal = FindBytes(p, std::string("\xC0\x3B\x39\x98\x00\x00\x00\x04", 8));
             ASSERT_GE(journal, 0);
             Patch(p, journal + 12, {0x40, 0, 0, 0});
         }, true, "journal superblock damaged"},
        {"a cut image", [&](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 3); }, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Files.ClearAll();
        Drives.Clear();
        ExtX.ClearMemory();
        const std::string image = CopyOf("ext4.img");
        c.damage(image);
        const int32_t drive = engine_test::AnalyseVolume(image, fsExt4);
        ASSERT_GE(drive, 0);
        EXPECT_EQ(Drives.List[drive].Analysed, aiFull);
        const auto entries = EntriesOf(drive);
        EXPECT_EQ(engine_test::FindFileAt(entries, "docs/notes.txt", false) != nullptr, c.listsDocs);
        EXPECT_NE(GetDriveDamage(Drives.List[drive]).Reason.find(c.reason), std::string::npos)
            << GetDriveDamage(Drives.List[drive]).Reason;
        for (const Entry& e : entries) EXPECT_LE(int64_t(engine_test::ReadData(e.file, 0, 65536).size()), e.file.FileInfo.aSize);
    }
}

// The free-block scan's groups are scanned ahead while the walk still makes
// its claims; a scan made so stands only where no claim falls on a block the
// group's bitmap says is free. Where none does, it finds what a scan with the
// claims finds; a claim on a found block is seen, and the block is then
// passed by.
TEST_F(ExtReader, AGroupScannedAheadStandsOnlyWhereNoClaimFallsOnAFreeBlock)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("ext4-uninit.img"), fsExt4);
    ASSERT_GE(drive, 0);
    PDriveInfo d = &Drives.List[drive];
    const TExtXInfo& info = ExtXInfoOf(*d);
    const int64_t limit = ExtFreeScanLimit(info);
    TByteDynArray chunk;
    const std::function<bool()> goOn = [] { return false; };
    const auto blocks = [](const TExtFreeGroup& scan) {
        std::vector<std::pair<int64_t, int64_t>> found;
        for (const TExtFreeGroup::TFind& f : scan.Finds) found.emplace_back(f.First, f.Count);
        return found;
    };
    int found = 0;
    for (int64_t g = 0; g < static_cast<int64_t>(info.Groups.size()); ++g) {
        const std::vector<uint8_t>& claims = info.Groups[g].DataBitmap;
        if (claims.empty()) continue;
        SCOPED_TRACE(g);
        TExtFreeGroup ahead, with;
        ScanExtFreeGroup(d, info, g, limit, nullptr, chunk, goOn, ahead);
        ScanExtFreeGroup(d, info, g, limit, &claims, chunk, goOn, with);
        if (!ExtClaimsFreeBlocks(info, g, claims, ahead)) EXPECT_EQ(blocks(ahead), blocks(with));
        if (ahead.Finds.empty()) continue;
        ++found;
        // A claim on the first block found: the scan made ahead no longer stands.
        std::vector<uint8_t> claimed = claims;
        const int64_t bit = ahead.Finds[0].First - (g * int64_t(info.BlocksPerGroup) + info.FirstDataBlock);
        claimed[size_t(bit / 8)] |= uint8_t(1u << (bit % 8));
        EXPECT_TRUE(ExtClaimsFreeBlocks(info, g, claimed, ahead));
        TExtFreeGroup again;
        ScanExtFreeGroup(d, info, g, limit, &claimed, chunk, goOn, again);
        for (const TExtFreeGroup::TFind& f : again.Finds) EXPECT_NE(f.First, ahead.Finds[0].First);
    }
    EXPECT_GT(found, 0);
}

// The walk reads folders and decodes their inodes ahead of itself on other
// threads where the process has the cores. On one core it reads them itself:
// the catalog (entries, numbers, sizes, times, states) and the damage it
// reports are the same either way, on sound volumes and on a cut one.
TEST_F(ExtReader, OneCoreListsWhatSeveralList)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: the walk reads every folder itself";
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    const auto listing = [](const std::string& image, TFileSystem fs) {
        Files.ClearAll();
        Drives.Clear();
        ExtX.ClearMemory();
        const int32_t drive = engine_test::AnalyseVolume(image, fs);
        std::vector<std::string> lines{GetDriveDamage(Drives.List[drive]).Reason};
        for (int64_t n = 0; n < Files.Count(); ++n) {
            TFile f;
            Files.Get(n, f);
            const TFileInfo& i = f.FileInfo;
            lines.push_back(std::to_string(f.ParentCluster) + " " + i.strName + " " + std::to_string(i.FirstCluster) +
                            " " + std::to_string(i.aSize) + " " + std::to_string(i.blnDeleted) +
                            std::to_string(i.blnFolder) + std::to_string(int(Files.Overwritten(n))) + " " +
                            std::to_string(i.TimeStamp.dtModified) + " " + std::to_string(i.TimeStamp.dtCreated));
        }
        return lines;
    };
    const std::string cut = CopyOf("ext4-split.img");
    fs::resize_file(cut, fs::file_size(cut) * 2 / 3);
    for (const auto& [image, fs] : {std::pair{FixturePath("ext4-split.img"), fsExt4},
                                    std::pair{FixturePath("ext3-reuse.img"), fsExt3},
                                    std::pair{FixturePath("hidden1-ext4.img"), fsExt4}, std::pair{cut, fsExt4}}) {
        SCOPED_TRACE(image);
        const std::vector<std::string> several = listing(image, fs);
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        const std::vector<std::string> alone = listing(image, fs);
        ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
        EXPECT_GT(several.size(), 30u);
        EXPECT_EQ(alone, several);
    }
}

TEST_F(ExtReader, ListingWithoutTheCatalogAndRootOnly)
{
    const std::string image = FixturePath("ext3.img");
    TDriveInfo drive = ImageFileRecord(image, GetDeviceSize(image), 512, dtVolume);
    drive.FileSystem = fsExt3;
    TFileArray all, root;
    int calls = 0;
    GetDriveFiles(&drive, all, false, [&](PDriveInfo, const TFileArray& batch, bool&) { calls += int(batch.size()); });
    GetDriveFiles(&drive, root, true, nullptr);
    EXPECT_EQ(Files.Count(), 0);
    EXPECT_EQ(calls, int(all.size()));
    EXPECT_GT(all.size(), 50u);
    for (const TFile& f : root) EXPECT_EQ(f.ParentCluster, CLUSTER_ROOT_DIR) << f.FileInfo.strName;
    EXPECT_GE(root.size(), 8u);
    // Stopping from the callback ends the listing.
    TFileArray stopped;
    GetDriveFiles(&drive, stopped, false, [](PDriveInfo, const TFileArray&, bool& canBreak) { canBreak = true; });
    EXPECT_EQ(stopped.size(), 1u);
}

}  // namespace
