/*
 * Checks the rows that THexAreaTable builds for the hex viewer's area panel. Most tests list a
 * fixture image as a drive, build the table from it, and compare row texts, target sectors and
 * jump flags with values read straight from the image file. A row is addressed by root and child
 * index, where child -1 means the root row itself. Targets count 512-byte sectors, so a test
 * multiplies by 512 to get a byte offset. The last two tests build from a bare record, a fragment
 * list and a file description instead.
 */
#include "exe/hexview/uHexViewerAreas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/drives/e_uRecognition.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using engine_test::EngineState;

// The volume image as a listed drive, recognised as the viewer does on opening.
int32_t AddVolume(const std::string& fixture)
{
    const std::string path = FixturePath(fixture);
    // Both failures give a negative number, which callers must rule out with ASSERT_GE before they
    // index Drives.List.
    if (path.empty()) return -1;
    const int32_t n = Drives.Add(ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume), false);
    if (n >= 0) Drives.GetInfo(n, true, true, false);
    return n;
}

std::vector<uint8_t> BytesAt(const std::string& fixture, int64_t offset, size_t count)
{
    // The buffer starts zeroed and read errors are not reported: bytes past the end of the image,
    // or of a file that did not open, come back as 0.
    std::vector<uint8_t> bytes(count);
    std::ifstream in(FixturePath(fixture), std::ios::binary);
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
    return bytes;
}

uint64_t LE(const std::vector<uint8_t>& b, size_t at, size_t n)
{
    uint64_t v = 0;
    // The lowest byte comes first: 34 12 gives 0x1234. The caller keeps n to 8 at most and at + n
    // within the vector.
    for (size_t i = 0; i < n; ++i) v |= uint64_t(b[at + i]) << (8 * i);
    return v;
}

// The row of a root whose column 0 reads name, as (root, child count).
int64_t RootNamed(const THexAreaTable& t, const std::string& name)
{
    for (int64_t r = 0; r < t.RootCount(); ++r)
        if (t.Text(r, -1, 0) == name) return r;
    // The first match wins; -1 says that no root has this name. As a root index it is out of
    // range, so callers either assert on it or let TargetOf report the failure.
    return -1;
}

int64_t TargetOf(const THexAreaTable& t, int64_t root, int64_t child)
{
    int64_t sector = -1;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The test goes on after a failure, and the message names the root and child.
    EXPECT_TRUE(t.Target(root, child, sector)) << t.Text(root, -1, 0) << " " << child;
    return sector;
}

bool MagicAt(const std::string& fixture, int64_t offset, const char* magic)
{
    // The length comes from strlen, so a magic containing a zero byte would be compared only up to
    // it.
    const std::vector<uint8_t> b = BytesAt(fixture, offset, std::strlen(magic));
    return std::memcmp(b.data(), magic, b.size()) == 0;
}

TEST(HexViewerAreas, FATAndExFATFromTheirBootSectors)
{
    struct Case {
        const char* fixture;
        TTableState state;
        // Sectors the boot rows must lead to, main one first. FAT32 keeps its copy at sector 6 and
        // exFAT at sector 12; FAT12 and FAT16 have no copy.
        std::vector<int64_t> boot;
    };
    for (const Case& c : {Case{"fat12.img", tsFAT, {0}}, Case{"fat16.img", tsFAT, {0}}, Case{"fat32.img", tsFAT, {0, 6}},
                          Case{"exfat.img", tsExFAT, {0, 12}}}) {
        // Declared inside the loop, so each fixture gets its own engine state and drive list
        // entry.
        EngineState state;
        const int32_t n = AddVolume(c.fixture);
        ASSERT_GE(n, 0) << c.fixture;
        THexAreaTable t;
        t.BuildForDrive(Drives.List[size_t(n)], {});
        ASSERT_EQ(t.State, c.state) << c.fixture;
        ASSERT_EQ(t.RootCount(), 4);
        ASSERT_EQ(t.ChildCount(0), int64_t(c.boot.size())) << c.fixture;
        for (size_t i = 0; i < c.boot.size(); ++i) {
            EXPECT_EQ(TargetOf(t, 0, int64_t(i)), c.boot[i]);
            EXPECT_EQ(t.Text(0, int64_t(i), 0), i == 0 ? "Main" : "Copy");
        }
        const std::vector<uint8_t> boot = BytesAt(c.fixture, 0, 512);
        int64_t fatStart, fatSize, fatCount;
        if (c.state == tsExFAT) {
            // exFAT stores the FAT's start at byte 80, its length at 84 and the number of FATs at
            // 110.
            fatStart = int64_t(LE(boot, 80, 4));
            fatSize = int64_t(LE(boot, 84, 4));
            fatCount = boot[110];
            EXPECT_EQ(t.Text(2, -1, 0), "Allocation Bitmap");
        } else {
            // On FAT the reserved sector count at byte 14 is also the start of the first FAT.
            fatStart = int64_t(LE(boot, 14, 2));
            // FAT32 leaves the 16-bit size at byte 22 as 0 and stores a 32-bit one at byte 36.
            fatSize = LE(boot, 22, 2) ? int64_t(LE(boot, 22, 2)) : int64_t(LE(boot, 36, 4));
            fatCount = boot[16];
            EXPECT_EQ(t.Text(2, -1, 0), "Data area");
        }
        // The boot sector counts in its own sectors; the rows in the drive's 512-byte ones.
        const int64_t scale = c.state == tsExFAT ? (int64_t(1) << boot[108]) / 512 : int64_t(LE(boot, 11, 2)) / 512;
        // For example, with 4096-byte sectors scale is 8, and a FAT at boot-sector unit 32 is
        // expected at sector 256. With 512-byte sectors scale is 1 and nothing changes.
        fatStart *= scale;
        fatSize *= scale;
        ASSERT_EQ(t.ChildCount(1), fatCount) << c.fixture;
        for (int64_t i = 0; i < fatCount; ++i) {
            // The FATs lie back to back, so copy i starts i whole FAT sizes after the first.
            EXPECT_EQ(TargetOf(t, 1, i), fatStart + i * fatSize) << c.fixture;
            EXPECT_EQ(t.Text(1, i, 1), "Sector " + std::to_string(fatStart + i * fatSize));
        }
        // The data area and the root directory are rows to jump to; the two group rows are not.
        EXPECT_TRUE(t.JumpEnabled(2, -1));
        EXPECT_TRUE(t.JumpEnabled(3, -1));
        EXPECT_FALSE(t.JumpEnabled(0, -1));
        EXPECT_GT(TargetOf(t, 2, -1), fatStart);
    }
}

TEST(HexViewerAreas, NTFSBootCopiesAndMFTRecords)
{
    EngineState state;
    const int32_t n = AddVolume("ntfs-basic.img");
    ASSERT_GE(n, 0);
    TDriveInfo& drive = Drives.List[size_t(n)];
    THexAreaTable t;
    t.BuildForDrive(drive, {});
    ASSERT_EQ(t.State, tsNTFS);
    ASSERT_GE(t.RootCount(), 2);
    // NTFS keeps its spare boot sector in the volume's last sector, hence SectorsCount - 1.
    EXPECT_EQ(t.Text(0, 1, 1), "Sector " + std::to_string(drive.SectorsCount - 1));
    EXPECT_EQ(t.Text(1, -1, 0), "MFT");
    const std::vector<uint8_t> boot = BytesAt("ntfs-basic.img", 0, 512);
    // Byte 48 holds the first MFT cluster and byte 13 the sectors per cluster: cluster 4 with 8
    // sectors each would be sector 32.
    const int64_t mft = int64_t(LE(boot, 48, 8)) * boot[13];
    EXPECT_EQ(TargetOf(t, 1, 0), mft);
    // Every record row of the first fragment points at a record.
    for (int64_t j : {0, 1, 5, 11})
        EXPECT_TRUE(MagicAt("ntfs-basic.img", TargetOf(t, 1, j) * 512, "FILE")) << j;
    // Records follow each other in a fragment: one record size apart.
    EXPECT_EQ(TargetOf(t, 1, 1) - TargetOf(t, 1, 0), int64_t(1024) / 512);
    // The last row may belong to a later fragment, so only the volume's end is checked for it.
    EXPECT_LT(TargetOf(t, 1, t.ChildCount(1) - 1), drive.SectorsCount);
    EXPECT_FALSE(t.JumpEnabled(1, -1));
    EXPECT_TRUE(t.JumpEnabled(1, 0));

    // The rows decode to the system files they hold.
    TFile file;
    ASSERT_TRUE(t.DecodeMFTRecord(drive, 1, 0, file));
    EXPECT_EQ(file.FileInfo.strName, "$MFT");
    ASSERT_TRUE(t.DecodeMFTRecord(drive, 1, 5, file));
    EXPECT_EQ(file.FileInfo.strName, ".");
    // For a decoded MFT record this field holds the record number: row 5, the root directory,
    // gives 5.
    EXPECT_EQ(file.FileInfo.FirstCluster, 5);
    EXPECT_FALSE(t.DecodeMFTRecord(drive, 0, 0, file));  // a boot sector row
}

TEST(HexViewerAreas, ExtSuperblocksAndGroups)
{
    EngineState state;
    const int32_t n = AddVolume("ext4.img");
    ASSERT_GE(n, 0);
    THexAreaTable t;
    t.BuildForDrive(Drives.List[size_t(n)], {});
    ASSERT_EQ(t.State, tsExtX);
    ASSERT_EQ(t.RootCount(), 7);
    // Roots are looked up by name here, so the test does not depend on their order.
    const int64_t supers = RootNamed(t, "Superblocks");
    ASSERT_GE(t.ChildCount(supers), 1);
    EXPECT_EQ(t.Text(supers, 0, 1), "Byte 1,024");
    // The first superblock starts at byte 1024 whatever the block size, and 1024 / 512 = 2.
    EXPECT_EQ(TargetOf(t, supers, 0), 2);
    // Each superblock row lands on an ext superblock (magic EF53 at byte 56).
    for (int64_t i = 0; i < t.ChildCount(supers); ++i) {
        const int64_t offset = i == 0 ? 1024 : TargetOf(t, supers, i) * 512;
        const std::vector<uint8_t> sb = BytesAt("ext4.img", offset, 64);
        EXPECT_EQ(LE(sb, 56, 2), 0xEF53u) << "superblock row " << i;
    }
    const std::vector<uint8_t> sb = BytesAt("ext4.img", 1024, 1024);
    // The field at byte 24 is a shift: 0 means 1024-byte blocks, 2 means 4096.
    const int64_t blockSize = int64_t(1024) << LE(sb, 24, 4);
    // The group descriptor row points at the table: group 0's block bitmap is its first field.
    const int64_t gdt = TargetOf(t, RootNamed(t, "Group descriptors"), 0);
    const std::vector<uint8_t> gd = BytesAt("ext4.img", gdt * 512, 8);
    // The descriptor holds a block number, so it is converted to sectors: block 10 of 4096 bytes
    // would be 10 * 4096 / 512 = sector 80.
    EXPECT_EQ(TargetOf(t, RootNamed(t, "Block bitmaps"), 0), int64_t(LE(gd, 0, 4)) * blockSize / 512);
    EXPECT_EQ(t.ChildCount(RootNamed(t, "Groups")), t.ChildCount(RootNamed(t, "Data")));
}

TEST(HexViewerAreas, XFSGroupHeaders)
{
    EngineState state;
    const int32_t n = AddVolume("xfs5.img");
    ASSERT_GE(n, 0);
    THexAreaTable t;
    t.BuildForDrive(Drives.List[size_t(n)], {});
    ASSERT_EQ(t.State, tsXFS);
    ASSERT_GE(t.RootCount(), 5);
    const int64_t groups = t.ChildCount(0);
    ASSERT_GE(groups, 2);
    // Roots 1 to 4 have a row for each allocation group: superblock, free space header, inode
    // header and free list. The free list carries a magic only in XFS version 5, so the fixture
    // must be of that version.
    for (int64_t g = 0; g < groups; ++g) {
        EXPECT_TRUE(MagicAt("xfs5.img", TargetOf(t, 1, g) * 512, "XFSB")) << g;
        EXPECT_TRUE(MagicAt("xfs5.img", TargetOf(t, 2, g) * 512, "XAGF")) << g;
        EXPECT_TRUE(MagicAt("xfs5.img", TargetOf(t, 3, g) * 512, "XAGI")) << g;
        EXPECT_TRUE(MagicAt("xfs5.img", TargetOf(t, 4, g) * 512, "XAFL")) << g;
    }
    // The journal root is optional; when it is there, it must have rows with a text.
    if (t.RootCount() == 6) {
        ASSERT_GT(t.ChildCount(5), 0);
        EXPECT_EQ(t.Text(5, -1, 0), "Journal");
        EXPECT_FALSE(t.Text(5, 0, 1).empty());
    }
}

TEST(HexViewerAreas, BtrfsSuperblockCopies)
{
    EngineState state;
    const std::string path = FixturePath("btrfs.img");
    ASSERT_FALSE(path.empty());
    TDriveInfo record = ImageFileRecord(path, GetDeviceSize(path), 512, dtVolume);
    const int32_t n = Drives.Add(record, false);
    ASSERT_GE(n, 0);
    // Recognised by a direct call so that its result can be asserted; AddVolume does not look at
    // the outcome.
    ASSERT_TRUE(RecognizeFileSystem(Drives.List[size_t(n)]));
    THexAreaTable t;
    t.BuildForDrive(Drives.List[size_t(n)], {});
    ASSERT_EQ(t.State, tsBtrfs);
    ASSERT_EQ(t.RootCount(), 1);
    ASSERT_EQ(t.ChildCount(0), 2);  // below 256 GiB: the main copy and the one at 64 MiB
    EXPECT_EQ(t.Text(0, 1, 0), "Copy 1");
    // 64 MiB / 512 = 131072. This text groups thousands, unlike the fragment rows further down
    // ("Sector 1005").
    EXPECT_EQ(t.Text(0, 1, 1), "Sector 131,072");
    // The Btrfs magic lies 64 bytes into each superblock copy.
    for (int64_t i = 0; i < 2; ++i) EXPECT_TRUE(MagicAt("btrfs.img", TargetOf(t, 0, i) * 512 + 64, "_BHRfS_M"));
    EXPECT_TRUE(t.JumpEnabled(0, 0));
}

TEST(HexViewerAreas, ReiserFSSuperblockAndBitmaps)
{
    EngineState state;
    const int32_t n = AddVolume("reiserfs.img");
    ASSERT_GE(n, 0);
    THexAreaTable t;
    t.BuildForDrive(Drives.List[size_t(n)], {});
    ASSERT_EQ(t.State, tsReiserFS);
    ASSERT_EQ(t.RootCount(), 4);
    // The superblock row lands on the superblock ("ReIsEr" at byte 52 of it).
    EXPECT_EQ(TargetOf(t, 1, -1), 65536 / 512);
    EXPECT_TRUE(MagicAt("reiserfs.img", 65536 + 52, "ReIsEr"));
    const std::vector<uint8_t> sb = BytesAt("reiserfs.img", 65536, 64);
    const int64_t blockSize = int64_t(LE(sb, 44, 2));
    const int64_t blocks = int64_t(LE(sb, 0, 4));
    ASSERT_GT(blockSize, 0);
    // One bitmap block has a bit for each of blockSize * 8 blocks, and a partly used one counts
    // too. With 4096-byte blocks that is 32768 blocks each, so 40000 blocks need 2 rows.
    EXPECT_EQ(t.ChildCount(3), (blocks + blockSize * 8 - 1) / (blockSize * 8));
    // The first bitmap is the block right after the superblock's: with 4096-byte blocks, 65536 /
    // 4096 + 1 = block 17, sector 136.
    EXPECT_EQ(TargetOf(t, 3, 0), (65536 / blockSize + 1) * blockSize / 512);
    // The group row is itself a jump target here and leads to the same place as its first child.
    EXPECT_EQ(TargetOf(t, 3, -1), TargetOf(t, 3, 0));
    // Byte 12 of the superblock holds the journal's first block.
    EXPECT_EQ(TargetOf(t, 2, -1), int64_t(LE(sb, 12, 4)) * blockSize / 512);
    EXPECT_TRUE(t.JumpEnabled(1, -1));
}

TEST(HexViewerAreas, UFSCylinderGroups)
{
    // Little- and big-endian UFS1 and UFS2: every superblock row holds the
    // superblock's magic, every header row a cylinder-group header.
    for (const char* fixture : {"ufs1.img", "ufs2.img", "ufs1-be.img", "ufs2-be.img"}) {
        EngineState state;
        const int32_t n = AddVolume(fixture);
        ASSERT_GE(n, 0) << fixture;
        THexAreaTable t;
        t.BuildForDrive(Drives.List[size_t(n)], {});
        ASSERT_EQ(t.State, tsUFS) << fixture;
        ASSERT_EQ(t.RootCount(), 4) << fixture;
        const int64_t groups = t.ChildCount(1);
        ASSERT_GE(groups, 1) << fixture;
        // Reads four bytes in both byte orders so that one check serves all fixtures: 54 19 01 00
        // read as little-endian and 00 01 19 54 read as big-endian both give 0x011954.
        auto value = [&](int64_t offset) {
            const std::vector<uint8_t> b = BytesAt(fixture, offset, 4);
            const uint32_t le = uint32_t(LE(b, 0, 4));
            const uint32_t be = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
            return std::pair<uint32_t, uint32_t>(le, be);
        };
        for (int64_t g = 0; g < groups; ++g) {
            // The magic sits 1372 bytes into the superblock: 0x011954 for UFS1, 0x19540119 for
            // UFS2.
            const auto magic = value(TargetOf(t, 1, g) * 512 + 1372);
            EXPECT_TRUE(magic.first == 0x19540119 || magic.second == 0x19540119 || magic.first == 0x011954 ||
                        magic.second == 0x011954)
                << fixture << " superblock of group " << g;
            // A cylinder-group header has its magic 0x090255 at byte 4, the same for UFS1 and
            // UFS2.
            const auto header = value(TargetOf(t, 2, g) * 512 + 4);
            EXPECT_TRUE(header.first == 0x090255 || header.second == 0x090255) << fixture << " header of group " << g;
        }
        // Groups are numbered from 0, so the last label is one less than the count.
        EXPECT_EQ(t.Text(0, groups - 1, 0), "Group " + std::to_string(groups - 1));
    }
}

TEST(HexViewerAreas, HikvisionAreas)
{
    EngineState state;
    const int32_t n = AddVolume("hikvision.img");
    ASSERT_GE(n, 0);
    THexAreaTable t;
    t.BuildForDrive(Drives.List[size_t(n)], {});
    ASSERT_EQ(t.State, tsHikvision);
    ASSERT_EQ(t.RootCount(), 6);
    EXPECT_EQ(t.Text(0, -1, 1), "Sector 1");
    // The text and the target are checked apart: the row says sector 1, and the signature has to
    // be found 16 bytes into the sector it leads to.
    EXPECT_TRUE(MagicAt("hikvision.img", TargetOf(t, 0, -1) * 512 + 16, "HIKVISION@HANGZHOU"));
    EXPECT_EQ(t.Text(4, -1, 0), "HIK Btree");
    EXPECT_TRUE(MagicAt("hikvision.img", TargetOf(t, 4, -1) * 512 + 16, "HIKBTREE"));
    EXPECT_TRUE(t.JumpEnabled(3, -1));
}

TEST(HexViewerAreas, HFSHeadersAndSystemFiles)
{
    EngineState state;
    const int32_t n = AddVolume("hfs.img");
    ASSERT_GE(n, 0);
    THexAreaTable t;
    t.BuildForDrive(Drives.List[size_t(n)], {});
    ASSERT_EQ(t.State, tsHFS);
    ASSERT_EQ(t.RootCount(), 2);
    // Both volume headers carry the signature "H+" (or "HX").
    ASSERT_EQ(t.ChildCount(0), 2);
    // The main HFS+ volume header starts at byte 1024, which is sector 2.
    EXPECT_EQ(TargetOf(t, 0, 0), 2);
    for (int64_t i = 0; i < 2; ++i) {
        const int64_t offset = TargetOf(t, 0, i) * 512;
        EXPECT_TRUE(MagicAt("hfs.img", offset, "H+") || MagicAt("hfs.img", offset, "HX")) << i;
    }
    // The catalog and extents rows lead to B-tree header nodes (kind 1); rows ascend by block.
    ASSERT_GE(t.ChildCount(1), 2);
    // -1 lets the first row pass at any sector; equal sectors in a row are accepted too.
    int64_t previous = -1;
    for (int64_t i = 0; i < t.ChildCount(1); ++i) {
        const int64_t sector = TargetOf(t, 1, i);
        EXPECT_GE(sector, previous);
        previous = sector;
        const std::string name = t.Text(1, i, 0);
        if (name == "Catalog" || name == "Extents") {
            // Byte 8 of a B-tree node is its kind. Rows with other names are checked for their
            // order only.
            EXPECT_EQ(BytesAt("hfs.img", sector * 512 + 8, 1)[0], 1) << name;
        }
    }
}

TEST(HexViewerAreas, APFSContainerAndVolumeStructures)
{
    EngineState state;
    const int32_t n = AddVolume("apfs.img");
    ASSERT_GE(n, 0);
    THexAreaTable t;
    t.BuildForDrive(Drives.List[size_t(n)], {});
    ASSERT_EQ(t.State, tsAPFS);
    ASSERT_EQ(t.RootCount(), 2);  // the container and its one volume
    // The volume's root row is named after the volume, which is called "Fixture" in this image.
    const int64_t container = RootNamed(t, "Container"), volume = RootNamed(t, "Fixture");
    ASSERT_GE(container, 0);
    ASSERT_GE(volume, 0);
    // Each row leads to its object: the type in the object header at byte 24.
    const std::map<std::string, int> types = {{"Superblock", 1},  {"Object map", 11}, {"Checkpoint descriptors", 12},
                                              {"Extent-reference tree", 2}, {"Snapshot tree", 2}};
    ASSERT_GE(t.ChildCount(container), 3);
    for (int64_t i = 0; i < t.ChildCount(container); ++i) {
        const std::string name = t.Text(container, i, 0);
        // Container rows without an entry in the map are passed over; types.at would throw for
        // them.
        if (!types.count(name)) continue;
        // The type is little-endian with flags in its upper half, so the first byte is enough to
        // compare these small values.
        EXPECT_EQ(BytesAt("apfs.img", TargetOf(t, container, i) * 512 + 24, 1)[0], types.at(name)) << name;
    }
    // An APFS object header is 32 bytes long, and the superblock's magic follows it.
    EXPECT_TRUE(MagicAt("apfs.img", TargetOf(t, container, 0) * 512 + 32, "NXSB"));
    ASSERT_EQ(t.ChildCount(volume), 4);
    EXPECT_EQ(t.Text(volume, 0, 0), "Superblock");
    EXPECT_TRUE(MagicAt("apfs.img", TargetOf(t, volume, 0) * 512 + 32, "APSB"));
    // No row is passed over here: a name that is not in the map makes types.at throw, which fails
    // the test.
    for (int64_t i = 1; i < 4; ++i)
        EXPECT_EQ(BytesAt("apfs.img", TargetOf(t, volume, i) * 512 + 24, 1)[0], types.at(t.Text(volume, i, 0)))
            << t.Text(volume, i, 0);
}

TEST(HexViewerAreas, ReFSIndexes)
{
    EngineState state;
    const int32_t n = AddVolume("refs3.img");
    ASSERT_GE(n, 0);
    THexAreaTable t;
    t.BuildForDrive(Drives.List[size_t(n)], {});
    ASSERT_EQ(t.State, tsReFS);
    ASSERT_GT(t.RootCount(), 0);
    int64_t rows = 0;
    for (int64_t r = 0; r < t.RootCount(); ++r) {
        EXPECT_FALSE(t.Text(r, -1, 0).empty());
        for (int64_t c = 0; c < t.ChildCount(r); ++c, ++rows) {
            int64_t sector = -1;
            // Rows without a target are allowed; those that have one must stay inside the volume.
            if (t.Target(r, c, sector)) { EXPECT_LT(sector, Drives.List[size_t(n)].SectorsCount); }
        }
    }
    // Guards against the loops passing because no root had children.
    EXPECT_GT(rows, 0);
}

TEST(HexViewerAreas, UnknownSystemHasNoRows)
{
    EngineState state;
    TDriveInfo record;
    record.SectorsCount = 100;
    record.BytesPerSector = 512;
    record.DriveTypes.Include(dtVolume);
    THexAreaTable t;
    // The record is never added to Drives and names no file system, so there is nothing to build
    // from.
    t.BuildForDrive(record, {});
    EXPECT_EQ(t.State, tsUnknown);
    EXPECT_EQ(t.RootCount(), 0);
    // Asking for rows that do not exist is allowed: the text is empty and Target returns false.
    EXPECT_TRUE(t.Text(0, -1, 0).empty());
    int64_t sector;
    EXPECT_FALSE(t.Target(0, 0, sector));
}

TEST(HexViewerAreas, FileFragmentsAreCapped)
{
    THexAreaTable t;
    // Each fragment is a disk sector, a position in the file and a length, all in sectors; disk
    // sector -1 marks a sparse one.
    t.BuildForFragments({{1000, 0, 20000000}, {-1, 20000000, 50}});
    ASSERT_EQ(t.RootCount(), 2);
    EXPECT_EQ(t.LabelText, 46);
    EXPECT_EQ(t.ChildCount(0), HEX_AREA_ROWS_LIMIT - 2);
    EXPECT_EQ(t.ChildCount(1), 11);
    EXPECT_EQ(t.Text(0, -1, 1), "[20000000 sectors]");
    EXPECT_EQ(t.Text(0, 5, 1), "Sector 1005");
    // The last row left to the long fragment is the faded marker that stands for the rest of it.
    EXPECT_TRUE(t.IsFaded(0, HEX_AREA_ROWS_LIMIT - 3));
    EXPECT_EQ(t.Text(0, HEX_AREA_ROWS_LIMIT - 3, 1), "[Truncated]");
    EXPECT_EQ(t.Text(1, 3, 1), "[Sparse]");
    // The text shows the disk sector but the target is a position in the file: 20000000 + 3, valid
    // even where nothing is stored on disk.
    EXPECT_EQ(TargetOf(t, 1, 3), 20000003);
    EXPECT_FALSE(t.JumpEnabled(1, -1));
    // 11 rows means child indexes 0 to 10, although the fragment has 50 sectors.
    EXPECT_TRUE(t.Text(1, 11, 1).empty());  // outside the rows

    // A carved file of 1000 bytes on 512-byte sectors: one fragment of two sectors.
    EngineState state;
    TDriveInfo record;
    record.BytesPerSector = 512;
    TFile carved;
    carved.FileInfo.blnFolder = false;
    carved.FileInfo.aDeepAnalyse = true;
    carved.FileInfo.aSize = 1000;
    carved.FileInfo.FirstCluster = 77;
    // The table is reused: building again replaces the fragments above. 1000 bytes round up to 2
    // sectors.
    t.BuildForFile(carved, &record);
    ASSERT_EQ(t.RootCount(), 1);
    EXPECT_EQ(t.ChildCount(0), 2);
    // FirstCluster counts as a sector for this file, so row 1 shows 77 + 1, while its target is
    // sector 1 of the file.
    EXPECT_EQ(t.Text(0, 1, 1), "Sector 78");
    EXPECT_EQ(TargetOf(t, 0, 1), 1);
}

}  // namespace
