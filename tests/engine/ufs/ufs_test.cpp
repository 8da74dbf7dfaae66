// UFS reader: the fixture volumes (UFS1 and UFS2, both byte orders) read back
// against their manifest, superblock bounds and group arithmetic, directory
// records with deleted names in their slack, a deleted name and a deleted
// folder on copies edited the way the file system removes entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/ufs/e_uUFS.h"
#include "engine/drives/e_uDriveDamage.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;

namespace {

// Runs the UFS reader over four fixture volumes and over small blocks built in the test. The
// intact volumes are compared with one manifest; for the deletion and damage tests FindRecord
// locates a directory record in a copy, the test edits its bytes, writes the copy back and
// analyses it. Files and Drives are shared by the whole engine, so loops over volumes clear them
// before each analysis. Superblock bounds, group starts and directory blocks are checked by
// calling the decoders directly. This fixture empties the reader's memory after each test, while
// state_ still exists.
class UFSReader : public ::testing::Test {
protected:
    void TearDown() override { UFS.ClearMemory(); }
    EngineState state_;
};

// The byte order is what a test expects the reader to find, and it also tells the editing helpers
// how to read and write the image.
struct Volume {
    const char* image;
    TFileSystem fs;
    bool bigEndian;
};
const Volume kVolumes[] = {
    {"ufs1", fsUFS1, false}, {"ufs1-be", fsUFS1, true}, {"ufs2", fsUFS2, false}, {"ufs2-be", fsUFS2, true}};


// Gives the first folder with this path and deletion state, or nullptr. The pointer leads into
// `entries` and lasts no longer than that vector.
const Entry* FolderAt(const std::vector<Entry>& entries, const std::string& path, bool deleted)
{
    for (const Entry& e : entries)
        if (e.path == path && e.file.FileInfo.blnFolder && e.file.FileInfo.blnDeleted == deleted) return &e;
    return nullptr;
}

TEST_F(UFSReader, EveryManifestFileIsListedAndRecoveredByteExact)
{
    // One manifest serves all four volumes, which therefore must hold the same files.
    const auto rows = engine_test::ReadManifestFields("ufs.manifest.tsv");
    // Guards against a manifest that came back short or empty, which would let the loops below
    // pass without checking anything.
    ASSERT_GT(rows.size(), 300u);
    for (const Volume& v : kVolumes) {
        SCOPED_TRACE(v.image);
        Files.ClearAll();
        Drives.Clear();
        const std::string image = FixturePath(std::string(v.image) + ".img");
        TDriveInfo described;
        // Recognising the file system from the image alone is checked apart from the analysis,
        // which is told the type.
        ASSERT_TRUE(DescribeImageVolume(image, described));
        EXPECT_EQ(described.FileSystem, v.fs);
        const int32_t drive = engine_test::AnalyseVolume(image, v.fs);
        ASSERT_GE(drive, 0);
        ASSERT_EQ(Drives.List[drive].Analysed, aiFull);
        // The byte order is not passed in; the reader has to find it.
        EXPECT_EQ(UFSInfoOf(Drives.List[drive]).BigEndian, v.bigEndian);
        const auto entries = EntriesOf(drive);
        const std::string out = MakeTempDir("ufsout");
        for (const auto& row : rows) {
            const std::string& path = engine_test::Field(row, 0);
            SCOPED_TRACE(path);
            const Entry* e = engine_test::FindFileAt(entries, path, false);
            ASSERT_NE(e, nullptr);
            // Manifest columns used here: 0 is the path, 2 the size, 3 the hash of the content and
            // 5 the modification time in Unix seconds.
            EXPECT_EQ(e->file.FileInfo.aSize, std::stoll(engine_test::Field(row, 2)));
            EXPECT_EQ(RecoveredSha(e->file, out), engine_test::Field(row, 3));
            // Times are compared as fractions of a day, so 1e-6 allows about 0.09 seconds of
            // rounding.
            EXPECT_NEAR(e->file.FileInfo.TimeStamp.dtModified,
                        UtcToLocal(UnixTimeToDateTime(std::stoll(engine_test::Field(row, 5)))), 1e-6);
        }
        // Nothing was deleted on these volumes, so bytes left in directory slack must not turn
        // into entries.
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.file.FileInfo.blnDeleted; }), 0);
        EXPECT_FALSE(GetDriveDamage(Drives.List[drive]).Damaged);
        EXPECT_EQ(GetDriveDamage(Drives.List[drive]).DamagedRecords, 0);
    }
}

// Files past the direct pointers map through single and double indirect
// blocks; allocation counts whole fragments.
TEST_F(UFSReader, IndirectBlocksAndTailFragments)
{
    const int32_t drive = engine_test::AnalyseVolume(FixturePath("ufs2-be.img"), fsUFS2);
    ASSERT_GE(drive, 0);
    const auto entries = EntriesOf(drive);
    const Entry* twice = engine_test::FindFileAt(entries, "big/double-indirect.bin", false);
    const Entry* tail = engine_test::FindFileAt(entries, "big/tail-fragments.bin", false);
    ASSERT_TRUE(twice && tail);
    // The piece that starts 4 MiB in carries its own number.
    const TByteDynArray piece = engine_test::ReadData(twice->file, 4 * 1024 * 1024, 15);
    // Piece 1024 at 4 MiB means pieces of 4096 bytes. A wrong step through the indirect blocks
    // would show another number.
    EXPECT_EQ(std::string(piece.begin(), piece.end()), "double 00001024");
    // 9316 bytes round up to 19 units of 512, which is 9728 bytes on disk.
    EXPECT_EQ(GetFileSizeOnDisk(tail->file), (9 * 1024 + 100 + 511) / 512 * 512);
    TFileFragments fragments;
    bool resident = true;
    GetFileFragments(tail->file, fragments, resident, ADS_UNNAMED);
    int64_t sectors = 0;
    for (const auto& f : fragments) sectors += f.SectorCount;
    // The fragment list must cover the same 19 sectors, with the tail neither dropped nor rounded
    // up to a whole block.
    EXPECT_EQ(sectors, (9 * 1024 + 100 + 511) / 512);
}

// Superblock fields out of range are refused in either byte order.
TEST(UFSSuperblock, GeometryIsBounded)
{
    const std::vector<uint8_t> image = engine_test::ReadFileBytes(FixturePath("ufs1.img"));
    const std::vector<uint8_t> imageBE = engine_test::ReadFileBytes(FixturePath("ufs1-be.img"));
    // Each case changes one 32-bit field, given by its offset in the superblock: 52 fragment size,
    // 48 block size, 44 number of groups, 16 inode table offset, 184 inodes per group, 36 total
    // fragments. A block of 8192 with fragments of 512 makes 16 of them, twice the limit.
    struct Case {
        const char* what;
        int64_t offset;
        uint32_t value;
        bool accepted;
    } cases[] = {
        {"unchanged", 52, 512, true},
        {"fragment size not a power of two", 52, 768, false},
        {"fragment size above 64 KiB", 52, 131072, false},
        {"more than 8 fragments a block", 48, 8192, false},
        {"no groups", 44, 0, false},
        {"inode table past its group", 16, 0x7FFFFFF0, false},
        {"no inodes per group", 184, 0, false},
        {"more fragments than the groups hold", 36, 0x7FFFFFFF, false},
    };
    for (const bool bigEndian : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (bigEndian ? " (big-endian)" : ""));
            // A fresh copy for each case, so that changes do not add up.
            std::vector<uint8_t> sb((bigEndian ? imageBE : image).begin() + kUFS1SuperblockOffset,
                                    (bigEndian ? imageBE : image).begin() + kUFS1SuperblockOffset + 1376);
            // Written in the image's own order; otherwise the decoder would see a different value
            // from the one in the table.
            for (int i = 0; i < 4; ++i)
                sb[c.offset + (bigEndian ? 3 - i : i)] = uint8_t(c.value >> (8 * i));
            TUFSInfo info;
            EXPECT_EQ(DecodeUFSSuperblock(sb, 0, false, info), c.accepted);
            // The decoder is given no byte order, so it must have worked this out from the
            // superblock.
            if (c.accepted) { EXPECT_EQ(info.BigEndian, bigEndian); }
        }
    }
}

// UFS1 staggers group starts by the offset step within a cycle that the group
// mask sets; UFS2 does not.
TEST(UFSSuperblock, GroupStartsFollowTheOffsetCycle)
{
    TUFSInfo ufs1;
    ufs1.BlocksPerGroup = 1000;
    ufs1.BaseOffsetDelta = 32;
    ufs1.BaseOffsetCycle = 16;  // mask 0xFFFFFFF0
    // Group 5 is five steps into its cycle, 5 * 32 = 160. Group 16 begins the next cycle and has
    // no shift.
    EXPECT_EQ(UFSGroupStart(ufs1, 5), 5 * 1000 + 160);
    EXPECT_EQ(UFSGroupStart(ufs1, 16), 16 * 1000);
    // The offset step and cycle are copied along, so only the UFS2 flag can switch the shift off.
    TUFSInfo ufs2 = ufs1;
    ufs2.UFS2 = true;
    EXPECT_EQ(UFSGroupStart(ufs2, 5), 5 * 1000);
}

// One directory record: inode, record length, type, name length, name.
void PutRecord(std::vector<uint8_t>& b, size_t at, uint32_t inode, uint16_t length, uint8_t type,
               const std::string& name)
{
    // Little-endian only. Nothing is written after the name, so the buffer must already be zero
    // there, and it must have room for the record.
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(inode >> (8 * i));
    b[at + 4] = uint8_t(length), b[at + 5] = uint8_t(length >> 8);
    b[at + 6] = type;
    b[at + 7] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), b.begin() + at + 8);
}

// Joins the names in the order found and marks a deleted one with "-", so one string checks order,
// names and states together.
std::string Names(const std::vector<TUFSDirectoryEntry>& entries)
{
    std::string s;
    for (const auto& e : entries) s += (s.empty() ? "" : ",") + e.FileName + (e.Deleted ? "-" : "");
    return s;
}

TEST(UFSDirectoryBlock, LiveRecordsAndDeletedNamesInTheirSlack)
{
    // `whole` is the result expected from the parser. Names found before a fault still count, so a
    // block can fail and yield entries.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> fill;
        bool whole;
        std::string names;
    } cases[] = {
        {"a deleted name in a live record's slack",
         [](auto& b) {
             PutRecord(b, 0, 2, 12, 4, ".");
             PutRecord(b, 12, 2, 12, 4, "..");
             // The record needs 16 bytes (8 of header, the name and its zero, rounded up to 4) but
             // claims 488, so its slack starts at 40, where the deleted record lies.
             PutRecord(b, 24, 7, 488, 8, "a.txt");
             // The length is 0 here, yet the name must be found: a record in slack is not judged
             // by its length.
             PutRecord(b, 40, 9, 0, 8, "old.doc");
         },
         true, ".,..,a.txt,old.doc-"},
        {"a stale name running past the live record is cut at its end",
         [](auto& b) {
             PutRecord(b, 0, 2, 12, 4, ".");
             PutRecord(b, 12, 2, 12, 4, "..");
             PutRecord(b, 24, 7, 28, 8, "a.txt");
             // The slack runs from 40 to 52. After the 8-byte header only four bytes of the name
             // are left, hence "long"; the next record overwrites the rest.
             PutRecord(b, 40, 9, 0, 8, "longer-name");
             PutRecord(b, 52, 8, 460, 8, "b.txt");
         },
         true, ".,..,a.txt,long-,b.txt"},
        {"a first record of inode 0 is a deleted entry",
         [](auto& b) { PutRecord(b, 0, 0, 512, 8, "gone.txt"); }, true, "gone.txt-"},
        {"a chunk never used", [](auto& b) { PutRecord(b, 0, 0, 512, 0, ""); }, true, ""},
        {"a second \".\" ends the parse",
         [](auto& b) {
             // The first "." is kept and the second stops the parser, so the result is false with
             // one name.
             PutRecord(b, 0, 2, 12, 4, ".");
             PutRecord(b, 12, 2, 12, 4, ".");
         },
         false, "."},
        {"a record running past the block", [](auto& b) { PutRecord(b, 0, 5, 1024, 8, "x"); }, false, ""},
        {"a record length of 0", [](auto& b) { PutRecord(b, 0, 5, 0, 8, "x"); }, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b(512, 0);
        c.fill(b);
        std::vector<TUFSDirectoryEntry> entries;
        EXPECT_EQ(ParseUFSDirectoryBlock(b, false, false, entries), c.whole);
        EXPECT_EQ(Names(entries), c.names);
    }
}

// Where the directory record of a name lies, and the record before it.
struct Record {
    // Byte offsets in the whole image; -1 means that no record was found.
    int64_t at = -1, previous = -1;
};

Record FindRecord(const std::vector<uint8_t>& image, const std::string& name, bool bigEndian)
{
    // Reads a 16-bit record length in the volume's byte order.
    auto u16 = [&](int64_t p) { return bigEndian ? image[p] << 8 | image[p + 1] : image[p] | image[p + 1] << 8; };
    // The length byte before the name and the zero after it keep longer names with the same ending
    // or beginning from matching.
    const std::string needle = std::string(1, char(name.size())) + name + std::string(1, '\0');
    for (auto it = std::search(image.begin(), image.end(), needle.begin(), needle.end()); it != image.end();
         it = std::search(it + 1, image.end(), needle.begin(), needle.end())) {
        // The match begins at the name length, which is byte 7 of a record.
        const int64_t at = (it - image.begin()) - 7;
        // The record before it inside its 512-byte chunk.
        int64_t p = at / 512 * 512, previous = -1;
        while (p < at && u16(p + 4) > 0) previous = p, p += u16(p + 4);
        // The walk from the chunk's start must land exactly on the match. That skips the same
        // bytes in file data or in slack, and also a chunk's first record, which has none before
        // it to take over its length.
        if (p == at && previous >= 0) return {at, previous};
    }
    return {};
}

// Removing an entry: the record before it takes its length, as the file
// system does; the name stays in the slack.
void Unlink(std::vector<uint8_t>& image, const Record& r, bool bigEndian)
{
    auto get = [&](int64_t p) { return bigEndian ? image[p] << 8 | image[p + 1] : image[p] | image[p + 1] << 8; };
    // With 20 before and 24 removed, the earlier record becomes 44 long and covers both. The
    // removed record's own bytes stay as they were, its inode number included.
    const int length = get(r.previous + 4) + get(r.at + 4);
    image[r.previous + 4 + (bigEndian ? 1 : 0)] = uint8_t(length);
    image[r.previous + 4 + (bigEndian ? 0 : 1)] = uint8_t(length >> 8);
}

TEST_F(UFSReader, RemovedNamesAndFoldersAreListedAsDeleted)
{
    for (const Volume& v : kVolumes) {
        SCOPED_TRACE(v.image);
        Files.ClearAll();
        Drives.Clear();
        // The edits go to a copy; the fixture itself is shared with other tests.
        const std::string path = CopyOf(std::string(v.image) + ".img");
        std::vector<uint8_t> image = engine_test::ReadFileBytes(path);
        // Both are looked up before anything is changed, since an unlinked record is no longer
        // reached by the walk in FindRecord.
        const Record report = FindRecord(image, "report.txt", v.bigEndian);
        const Record one = FindRecord(image, "one", v.bigEndian);
        ASSERT_GE(report.at, 0);
        ASSERT_GE(one.at, 0);
        Unlink(image, report, v.bigEndian);
        Unlink(image, one, v.bigEndian);
        // The removed folder's inode is freed: its mode is cleared.
        const int64_t inode = v.bigEndian ? int64_t(image[one.at]) << 24 | image[one.at + 1] << 16 | image[one.at + 2] << 8 | image[one.at + 3]
                                          : image[one.at] | image[one.at + 1] << 8 | image[one.at + 2] << 16 | int64_t(image[one.at + 3]) << 24;
        TUFSInfo info;
        // The superblock is tried at the UFS1 place and then at the UFS2 one. The first success
        // ends the test, so info describes the superblock that was accepted.
        ASSERT_TRUE(DecodeUFSSuperblock(image, kUFS1SuperblockOffset, v.fs == fsUFS2, info) ||
                    DecodeUFSSuperblock(image, kUFS2SuperblockOffset, v.fs == fsUFS2, info));
        // The group's start and its table offset count blocks, so they are turned into bytes
        // before the inode's place in the table is added; an inode is 256 bytes in UFS2 and 128 in
        // UFS1.
        const int64_t inodeAt = (UFSGroupStart(info, inode / info.InodesPerGroup) + info.OffsetInodes) * info.BlockSize +
                                inode % info.InodesPerGroup * (v.fs == fsUFS2 ? 256 : 128);
        // The mode is the first two bytes, and with both at zero the byte order does not matter.
        image[inodeAt] = image[inodeAt + 1] = 0;
        // The temporary stream closes at the end of this statement, so the analysis below sees the
        // full file.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(image.data()), image.size());

        const int32_t drive = engine_test::AnalyseVolume(path, v.fs);
        ASSERT_GE(drive, 0);
        const auto entries = EntriesOf(drive);
        EXPECT_NE(engine_test::FindFileAt(entries, "docs/report.txt", true), nullptr);
        // The name must have changed state, not be listed twice, once live and once deleted.
        EXPECT_EQ(engine_test::FindFileAt(entries, "docs/report.txt", false), nullptr);
        // A neighbour in the same folder shows that the longer record before the gap did not
        // swallow a live entry.
        EXPECT_NE(engine_test::FindFileAt(entries, "docs/notes.txt", false), nullptr);
        EXPECT_EQ(FolderAt(entries, "deep/one", false), nullptr);
        // The freed folder's own block is found among the unused fragments: what it held is listed, deleted.
        const bool twoFound = std::any_of(entries.begin(), entries.end(), [](const Entry& e) {
            return e.file.FileInfo.strName == "two" && e.file.FileInfo.blnFolder && e.file.FileInfo.blnDeleted;
        });
        EXPECT_TRUE(twoFound);
    }
}

}  // namespace

namespace {

// What broke a damaged inode or directory block is named in the drive's damage report; a file
// whose inode broke keeps its name but is not offered as whole.
TEST_F(UFSReader, DamageReportNamesWhatBrokeInodesAndDirectoryBlocks)
{
    // `what` picks the edit and `cause` is the text that must appear in the report's reason.
    struct Case {
        const char* what;
        const char* cause;
    };
    const Case cases[] = {{"inode", "damaged inodes (1 bad value)"},
                          {"record", "damaged directory blocks (1 bad value)"}};
    for (const Volume& v : kVolumes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v.image) + " " + c.what);
            Files.ClearAll();
            Drives.Clear();
            const std::string path = CopyOf(std::string(v.image) + ".img");
            std::vector<uint8_t> image = engine_test::ReadFileBytes(path);
            const Record report = FindRecord(image, "report.txt", v.bigEndian);
            ASSERT_GE(report.at, 0);
            if (std::string(c.what) == "record") {
                // A record length below the record header.
                image[report.at + 4] = image[report.at + 5] = 0;
                // The low byte of the length is the second one in big-endian order. Six is less
                // than the eight bytes before the name, so no record can be that short.
                image[report.at + (v.bigEndian ? 5 : 4)] = 6;
            } else {
                // A size with its sign bit set (di_size: 64-bit at 8 in UFS1, 16 in UFS2).
                const int64_t inode = v.bigEndian ? int64_t(image[report.at]) << 24 | image[report.at + 1] << 16 |
                                                        image[report.at + 2] << 8 | image[report.at + 3]
                                                  : image[report.at] | image[report.at + 1] << 8 |
                                                        image[report.at + 2] << 16 | int64_t(image[report.at + 3]) << 24;
                TUFSInfo info;
                ASSERT_TRUE(DecodeUFSSuperblock(image, kUFS1SuperblockOffset, v.fs == fsUFS2, info) ||
                            DecodeUFSSuperblock(image, kUFS2SuperblockOffset, v.fs == fsUFS2, info));
                const int64_t inodeAt =
                    (UFSGroupStart(info, inode / info.InodesPerGroup) + info.OffsetInodes) * info.BlockSize +
                    inode % info.InodesPerGroup * (v.fs == fsUFS2 ? 256 : 128);
                // Both layouts keep a 64-bit size, at different offsets.
                const int64_t sizeAt = inodeAt + (v.fs == fsUFS2 ? 16 : 8);
                // The highest byte comes first in big-endian order and last in little-endian, so
                // this makes the signed size negative in either.
                image[sizeAt + (v.bigEndian ? 0 : 7)] = 0x80;
            }
            // The stream is a temporary and is closed before the analysis starts.
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(image.data()), image.size());

            const int32_t drive = engine_test::AnalyseVolume(path, v.fs);
            ASSERT_GE(drive, 0);
            const TDamageReport damage = GetDriveDamage(Drives.List[drive]);
            // One edit must give one damaged record: the fault may not be counted again elsewhere
            // or spread to other files.
            EXPECT_EQ(damage.DamagedRecords, 1);
            // Only part of the reason is compared, so other text around the cause does not matter;
            // on failure the whole reason is printed.
            EXPECT_NE(damage.Reason.find(c.cause), std::string::npos) << damage.Reason;
            if (std::string(c.what) == "inode") {
                // Listed by its name, but never offered as an empty file read whole.
                const auto entries = EntriesOf(drive);
                // The directory was not touched, so the name must still be found as a live entry.
                const Entry* e = engine_test::FindFileAt(entries, "docs/report.txt", false);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->file.FileInfo.Overwritten, owWhole);
            }
        }
    }
}

}  // namespace
