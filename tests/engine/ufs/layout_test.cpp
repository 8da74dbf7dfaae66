// UFS structure decoders: named fields in both byte orders and both inode
// layouts, structures that do not fit refused, the start of a directory, and
// a damaged pointer counted under its cause.
#include <gtest/gtest.h>

#include <vector>

#include "engine/ufs/e_uUFS.h"
#include "engine/ufs/layout.h"
#include "tests/engine/fat/fat_test_support.h"

using namespace fat_test;

namespace {

// Builds UFS structures byte by byte and checks what the decoders make of them, then damages one
// pointer in a real volume and follows it to the damage counts. Put serves both: it writes the low
// `width` bytes of a value in the chosen order, so 0x41ED in two bytes is 41 ED big-endian and ED
// 41 little-endian. It cuts higher bytes off, which also lets it store negative numbers in narrow
// fields. The fixture test analyses twice, first the intact volume to locate the inode, then a
// patched copy.
void Put(std::vector<uint8_t>& buf, int64_t at, int width, uint64_t value, bool bigEndian)
{
    for (int i = 0; i < width; ++i)
        buf[size_t(at + (bigEndian ? width - 1 - i : i))] = uint8_t(value >> (8 * i));
}

TEST(UFSLayout, InodeFieldsInBothLayoutsAndOrders)
{
    // The offsets are counted from the start of the inode; size is the length of the whole inode.
    struct Case {
        bool ufs2, bigEndian;
        int64_t size, modeAt, sizeAt, mtimeAt, mtimeNsAt, directAt, indirectAt;
    };
    const Case cases[] = {
        {false, false, 128, 0, 8, 24, 28, 40, 88},
        {false, true, 128, 0, 8, 24, 28, 40, 88},
        {true, false, 256, 0, 16, 40, 64, 112, 208},
        {true, true, 256, 0, 16, 40, 64, 112, 208},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ufs2 ? "UFS2" : "UFS1") + (c.bigEndian ? " big-endian" : " little-endian"));
        // Times and block pointers are 8 bytes wide in UFS2 and 4 in UFS1.
        const int width = c.ufs2 ? 8 : 4;
        // The inode ends exactly at the buffer's end, and the eight bytes before it are junk, so a
        // decoder that starts at 0 gives wrong values.
        std::vector<uint8_t> buf(size_t(c.size) + 8, 0xEE);
        std::fill(buf.begin() + 8, buf.end(), 0);
        const int64_t at = 8;  // the decoder honours the offset
        // 0x4000 in the mode marks a directory; the remaining bits are permissions.
        Put(buf, at + c.modeAt, 2, 0x41ED, c.bigEndian);
        Put(buf, at + 2, 2, 7, c.bigEndian);
        // Needs more than 32 bits: a decoder that took only the low half would give 0x23456789.
        Put(buf, at + c.sizeAt, 8, 0x123456789, c.bigEndian);
        // Before 1970: UFS1 seconds are signed 32-bit.
        Put(buf, at + c.mtimeAt, width, uint64_t(int64_t(-5)), c.bigEndian);
        Put(buf, at + c.mtimeNsAt, 4, 999, c.bigEndian);
        // Each pointer has its own value, so a skipped or swapped one shows. The twelve direct
        // pointers end where the indirect ones begin: 40 + 12 * 4 = 88, and 112 + 12 * 8 = 208.
        for (int k = 0; k < 12; ++k) Put(buf, at + c.directAt + k * width, width, 100 + k, c.bigEndian);
        for (int k = 0; k < 3; ++k) Put(buf, at + c.indirectAt + k * width, width, 900 + k, c.bigEndian);

        TUFSInodeFields n;
        ASSERT_TRUE(DecodeUFSInodeFields(buf, at, c.ufs2, c.bigEndian, n));
        EXPECT_TRUE(n.IsDirectory());
        EXPECT_FALSE(n.IsRegular());
        EXPECT_EQ(n.Links, 7);
        EXPECT_EQ(n.Size, 0x123456789);
        // UFS1 stores FFFFFFFB here, which would read as 4294967291 without sign extension.
        EXPECT_EQ(n.Modified.Seconds, -5);
        EXPECT_EQ(n.Modified.Nanoseconds, 999);
        // A creation time is expected from the UFS2 layout only.
        EXPECT_EQ(n.HasCreated, c.ufs2);
        for (int k = 0; k < 12; ++k) EXPECT_EQ(n.Direct[k], 100 + k);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(n.Indirect[k], 900 + k);
        // One byte further on, the inode would end one byte past the buffer.
        EXPECT_FALSE(DecodeUFSInodeFields(buf, at + 1, c.ufs2, c.bigEndian, n));
    }
}

TEST(UFSLayout, StructuresThatDoNotFitAreRefused)
{
    // Sixteen spare bytes make offset 16 the last one at which a superblock fits. The content is
    // all zeros, and the successful calls show that these decoders check room, not values.
    const std::vector<uint8_t> buf(UFS_SUPERBLOCK_SIZE + 16, 0);
    const std::span<const uint8_t> all(buf);
    TUFSSuperblock sb;
    TUFSGroupHeader group;
    TUFSInodeFields inode;
    TUFSDirectoryRecord record;
    EXPECT_TRUE(DecodeUFSSuperblockFields(all, 16, false, sb));
    EXPECT_FALSE(DecodeUFSSuperblockFields(all, 17, false, sb));
    EXPECT_FALSE(DecodeUFSSuperblockFields(all, -1, false, sb));
    // This one returns the magic itself, so a refusal is 0.
    EXPECT_EQ(UFSSuperblockMagic(all, 17, false), 0u);
    EXPECT_TRUE(DecodeUFSGroupHeader(all.first(UFS_GROUP_HEADER_SIZE), 0, true, group));
    EXPECT_FALSE(DecodeUFSGroupHeader(all.first(UFS_GROUP_HEADER_SIZE - 1), 0, true, group));
    EXPECT_TRUE(DecodeUFSInodeFields(all.first(UFS1_INODE_SIZE), 0, false, false, inode));
    // The same bytes hold a UFS1 inode but are too few for a UFS2 one.
    EXPECT_FALSE(DecodeUFSInodeFields(all.first(UFS1_INODE_SIZE), 0, true, false, inode));
    // One byte short of the eight that come before a record's name.
    EXPECT_FALSE(DecodeUFSDirectoryRecord(all.first(7), 0, false, record));
    // Eight bytes hold the four-byte pointers 0 and 1; pointer 2 would begin at byte 8.
    EXPECT_EQ(UFSIndirectPointer(all.first(8), 2, false, false), 0);
}

TEST(UFSLayout, SuperblockFieldsFollowTheByteOrder)
{
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        std::vector<uint8_t> buf(UFS_SUPERBLOCK_SIZE, 0);
        Put(buf, 0x34, 4, 2048, bigEndian);
        Put(buf, 0xBC, 4, 40000, bigEndian);
        // One more than 32 bits can hold, so the upper half of the field must be read too.
        Put(buf, 0x438, 8, 0x100000000, bigEndian);
        Put(buf, UFS_SUPERBLOCK_MAGIC_OFFSET, 4, UFS2_MAGIC, bigEndian);
        TUFSSuperblock sb;
        ASSERT_TRUE(DecodeUFSSuperblockFields(buf, 0, bigEndian, sb));
        EXPECT_EQ(sb.FragmentSize, 2048);
        EXPECT_EQ(sb.FragmentsPerGroup, 40000);
        EXPECT_EQ(sb.TotalFragments, 0x100000000);
        EXPECT_EQ(sb.Magic, UFS2_MAGIC);
        // Read in the opposite order the magic comes back with its bytes swapped; it is not turned
        // into 0.
        EXPECT_EQ(UFSSuperblockMagic(buf, 0, !bigEndian), __builtin_bswap32(UFS2_MAGIC));
    }
}

TEST(UFSLayout, DirectoryStartNeedsDotAndDotDotInItsOrder)
{
    // "." (inode 2, length 12) then ".." (inode 2, length 500), both folders.
    const auto make = [](bool bigEndian) {
        // The two lengths fill the block, 12 + 500 = 512. Type 4 marks a folder.
        std::vector<uint8_t> b(512, 0);
        Put(b, 0, 4, 2, bigEndian);
        Put(b, 4, 2, 12, bigEndian);
        b[6] = 4, b[7] = 1, b[8] = '.';
        Put(b, 12, 4, 2, bigEndian);
        Put(b, 16, 2, 500, bigEndian);
        b[18] = 4, b[19] = 2, b[20] = '.', b[21] = '.';
        return b;
    };
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        std::vector<uint8_t> b = make(bigEndian);
        EXPECT_TRUE(UFSStartsDirectory(b, 0, bigEndian));
        // In the wrong order the first length, 12, reads as 3072 and the inode 2 as 33554432.
        EXPECT_FALSE(UFSStartsDirectory(b, 0, !bigEndian));
        // This check takes no byte order, so it has to accept both forms.
        EXPECT_TRUE(UFSMayStartDirectory(b, 0));
        TUFSDirectoryRecord dotDot;
        ASSERT_TRUE(DecodeUFSDirectoryRecord(b, 12, bigEndian, dotDot));
        EXPECT_EQ(dotDot.Inode, 2);
        EXPECT_EQ(dotDot.Length, 500);
        EXPECT_EQ(dotDot.NameLength, 2);
        // Only the strict check looks at the padding, so the looser one still accepts the block.
        b[22] = 'x';  // ".." is padded with zeros
        EXPECT_FALSE(UFSStartsDirectory(b, 0, bigEndian));
        EXPECT_TRUE(UFSMayStartDirectory(b, 0));
        // A name length of 3 is no longer "..", which even the looser check refuses.
        b[19] = 3;
        EXPECT_FALSE(UFSMayStartDirectory(b, 0));
    }
}

class UFSDamageCause : public ::testing::Test {
protected:
    // Runs before state_ is destroyed, so the reader's memory is emptied while the engine state
    // still exists.
    void TearDown() override { UFS.ClearMemory(); }
    EngineState state_;
};

// A file whose first pointer lies past the volume's end is a damaged inode
// counted as out of range; the other files stay whole.
TEST_F(UFSDamageCause, PointerPastTheVolumeIsOutOfRange)
{
    const std::string source = FixturePath("ufs2.img");
    int32_t drive = engine_test::AnalyseVolume(source, fsUFS2);
    ASSERT_GE(drive, 0);
    const std::vector<Entry> entries = EntriesOf(drive);
    const Entry* file = engine_test::FindFileAt(entries, "docs/notes.txt", false);
    ASSERT_NE(file, nullptr);
    // A copy, which is still needed after Drives is cleared below.
    const TUFSInfo info = UFSInfoOf(Drives.List[drive]);
    EXPECT_EQ(info.Damage.DamagedInodes, 0);
    // For a UFS file this field holds the inode number.
    const int64_t inode = file->file.FileInfo.FirstCluster;
    // The group's start plus the offset of its inode table, in blocks, turned into bytes; then the
    // inode's place within its group.
    const int64_t at = (UFSGroupStart(info, inode / info.InodesPerGroup) + info.OffsetInodes) * info.BlockSize +
                       inode % info.InodesPerGroup * UFS2_INODE_SIZE;

    // Both lists are shared, so the first analysis has to go before the second one starts.
    Files.ClearAll();
    Drives.Clear();
    const std::string image = CopyOf("ufs2.img");
    std::vector<uint8_t> pointer(8, 0);
    Put(pointer, 0, 8, uint64_t(info.TotalBlocks) + 1000, info.BigEndian);
    // 0x70 is 112, the place of the first direct pointer in a UFS2 inode. The copy is patched, so
    // the fixture stays intact for other tests.
    Patch(image, at + 0x70, pointer);
    drive = engine_test::AnalyseVolume(image, fsUFS2);
    ASSERT_GE(drive, 0);
    const TUFSDamage& d = UFSInfoOf(Drives.List[drive]).Damage;
    EXPECT_GE(d.DamagedInodes, 1);
    // The two counts must agree: no inode may be counted as damaged under another cause.
    EXPECT_EQ(d.InodeFaults[int(TUFSStatus::OutOfRange)], d.DamagedInodes);
    const std::vector<Entry> after = EntriesOf(drive);
    // The name comes from the directory, so the file stays listed although its inode is damaged.
    EXPECT_NE(engine_test::FindFileAt(after, "docs/notes.txt", false), nullptr);
}

}  // namespace
