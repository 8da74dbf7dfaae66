// Vendor RAID metadata (SNIA DDF, Intel) written onto member images as the
// controllers lay it out: the arrays assemble by themselves when the members
// are mounted, and every array sector reads back its own stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/raid/MemberImages.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;
using namespace member_images;

// The metadata writers count back from this size to place their structures in the last sectors, so
// changing it moves the DDF anchor, the Intel block and the LDM private header together.
constexpr int64_t kMemberSectors = 4096;
// The stamped area has to end before any metadata begins: it reaches sector 2048, or 2049 when it
// starts at sector 1, while the DDF copies start at 3000 and the LDM area at 3072. It is also a
// whole number of the strips used here, 128 and 256 sectors.
constexpr int64_t kDataSectors = 2048;  // array data on each member

// Array sector a of a RAID 0 over `disks` members with strips of `strip` sectors holds its address.
void StampRaid0(std::vector<Image>& members, int64_t strip, int64_t startSector)
{
    // The stripe holds pointers so that the stamps go into the caller's images; their order is the
    // order of the members in the array.
    std::vector<Image*> stripe;
    for (Image& m : members) stripe.push_back(&m);
    StampStripe(stripe, strip, startSector, kDataSectors);
}

// ---- DDF ----

constexpr int64_t kPrimary = 3000, kSecondary = 3500;
// Sector offsets from the start of either copy. The furthest one used, 120 + 8 for a vendor log
// entry, stays well inside the 500 sectors between the two copies.
constexpr uint32_t kController = 1, kVirtualDisks = 2, kConfig = 40, kDiskData = 110, kVendorLog = 120;

// What differs from disk to disk; the virtual disks and records are passed separately because the
// members of a set share them.
struct DdfMember {
    // Stored in the disk data section and matched against the references in the records, which is
    // how a disk is given its slot.
    uint32_t reference = 0;
    // The maker of the array is derived from this text; the default leads to rmDell.
    std::string vendor = "DELL    ";
    bool primary = true;  // false: only the secondary copy holds the sections
};

// One record describes one group of members. An array of several groups needs a record for each,
// with the same id and a different sequence.
struct DdfRecord {
    uint64_t id = 0;
    // The strip is 2 to the power of exponent in sectors, so the default 7 means 128 sectors or 64
    // KiB. In a grouped array sequence is the zero-based place of this record's group among
    // groups.
    uint8_t level = 0, qualifier = 0, exponent = 7, groups = 1, sequence = 0;
    uint64_t blockCount = kDataSectors, virtualSize = 0;
    // The position in this list is the member's slot within the group.
    std::vector<uint32_t> references;
    // One value serves all members of the record; WriteDdf repeats it for each slot.
    uint64_t start = 0;
};

// Numbers are stored in the byte order selected by img.big, so a caller that wants a little-endian
// header must set that first. Stamps written earlier survive, since everything here lies beyond
// the array data.
void WriteDdf(Image& img, const DdfMember& m, const std::vector<std::pair<uint64_t, std::string>>& vds,
              const std::vector<DdfRecord>& records)
{
    // The anchor goes into the last sector, and the two copies are found through the addresses it
    // holds.
    const int64_t anchor = (kMemberSectors - 1) * 512;
    img.Put(anchor, 4, 0xDE11DE11);
    img.Text(anchor + 32, "02.00.00");
    // All ones stands for an absent primary address, so a reader has to turn to the secondary one.
    img.Put(anchor + 96, 8, m.primary ? kPrimary : 0xFFFFFFFFFFFFFFFFull);
    img.Put(anchor + 104, 8, kSecondary);
    // Section addresses are relative to the start of a copy, which lets one anchor serve both: the
    // records are at 3000 + 40 in the primary and at 3500 + 40 in the secondary.
    img.Put(anchor + 192, 4, kController);
    img.Put(anchor + 208, 4, kVirtualDisks);
    img.Put(anchor + 216, 4, kConfig);
    img.Put(anchor + 224, 4, kDiskData);
    img.Put(anchor + 248, 4, kVendorLog);
    for (const int64_t base : {kPrimary, kSecondary}) {
        // Leaving the sectors unwritten matches the absent address in the anchor.
        if (base == kPrimary && !m.primary) continue;
        img.Text((base + kController) * 512 + 8, m.vendor);
        const int64_t vd = (base + kVirtualDisks) * 512;
        img.Put(vd, 4, 0xDDDDDDDD);
        img.Put(vd + 8, 2, vds.size());
        for (size_t j = 0; j < vds.size(); ++j) {
            // Entries of 64 bytes follow a 64-byte header. For the second entry the identifier
            // lands at 64 + 64 + 16 = 144 and the name at 176.
            img.Put(vd + 64 + 64 * int64_t(j) + 16, 8, vds[j].first);
            img.Text(vd + 64 + 64 * int64_t(j) + 48, vds[j].second);
        }
        for (size_t r = 0; r < records.size(); ++r) {
            const DdfRecord& c = records[r];
            // Records are four sectors apart. The starts begin at byte 1536 of a record, so 2048
            // bytes leave room for 64 of them before the next record would be overwritten.
            const int64_t at = (base + kConfig + 4 * int64_t(r)) * 512;
            img.Put(at, 4, 0xEEEEEEEE);
            img.Put(at + 24, 8, c.id);
            img.Put(at + 64, 2, c.references.size());
            img.Put(at + 66, 1, c.exponent);
            img.Put(at + 67, 1, c.level);
            img.Put(at + 68, 1, c.qualifier);
            img.Put(at + 69, 1, c.groups);
            img.Put(at + 70, 1, c.sequence);
            img.Put(at + 72, 8, c.blockCount);
            img.Put(at + 80, 8, c.virtualSize);
            for (size_t k = 0; k < c.references.size(); ++k) {
                // A reference of 0 in the test's list marks a slot without a disk and is stored as
                // all ones.
                img.Put(at + 512 + 4 * int64_t(k), 4, c.references[k] ? c.references[k] : 0xFFFFFFFF);
                // The starts come after a full table of 256 references: 512 + 4 * 256 = 1536. The
                // anchor's entry count is left at zero, which the decoder takes as 256.
                img.Put(at + 1536 + 8 * int64_t(k), 8, c.start);
            }
        }
        img.Put((base + kDiskData) * 512, 4, 0x33333333);
        // The disk's own reference; without a match among a record's references the disk would
        // belong to no slot.
        img.Put((base + kDiskData) * 512 + 32, 4, m.reference);
    }
}

// Mounting a member triggers detection, so the array is expected to appear with the first disk and
// be completed, not duplicated, by the second.
TEST(DdfMetadata, MembersMountedOneByOneAssembleOneArrayThatReadsBack)
{
    EngineState state;
    const std::string dir = MakeTempDir("ddf-raid0");
    std::vector<Image> members(2);
    // The strip must equal the record's exponent, 2 to the 7th = 128 sectors; otherwise the array
    // would assemble and the stamps would read back in the wrong order.
    StampRaid0(members, 128, 0);
    const DdfRecord record{.id = 0x1122334455667788ull, .level = 0x00, .exponent = 7,
                           .references = {0xA0000001, 0xA0000002}};
    for (size_t k = 0; k < members.size(); ++k)
        WriteDdf(members[k], {.reference = record.references[k]}, {{record.id, "Data"}}, {record});

    // The record names both members, so one disk is enough to list the array. RAID 0 has no
    // redundancy, which makes it broken until the other arrives.
    ASSERT_TRUE(Drives.Mount(Save(dir, "m0.img", members[0])));
    ASSERT_EQ(Arrays().size(), 1u);
    EXPECT_EQ(Drives.List[size_t(Arrays()[0])].Details().RaidInfo.Status, rsBroken);
    ASSERT_TRUE(Drives.Mount(Save(dir, "m1.img", members[1])));
    const std::vector<int32_t> arrays = Arrays();
    ASSERT_EQ(arrays.size(), 1u) << "the second member completes the listed array";
    const TRaidInfo& info = Drives.List[size_t(arrays[0])].Details().RaidInfo;
    EXPECT_EQ(info.Manufacturer, rmDell);
    EXPECT_EQ(info.RaidType, rt0);
    // 128 sectors of 512 bytes.
    EXPECT_EQ(info.BlockSize, 65536);
    EXPECT_EQ(info.Name, "Data");
    EXPECT_EQ(info.Status, rsGood);
    // Two members with 2048 data sectors each give 4096 stamped sectors.
    EXPECT_EQ(GoodStamps(arrays[0]), 2 * kDataSectors);
}

TEST(DdfMetadata, TwoGroupRecordsFillOneArrayAndUnreportedMembersStayMissing)
{
    // A RAID 50 of two groups of three: each group's record names its half;
    // the disk of the last member is not present.
    EngineState state;
    const std::string dir = MakeTempDir("ddf-raid50");
    const uint64_t id = 0x0102030405060708ull;
    // Exponent 5 gives strips of 32 sectors, 16384 bytes. Level 5 with qualifier 3 is expected to
    // come out as the left synchronous order.
    DdfRecord g0{.id = id, .level = 0x05, .qualifier = 0x03, .exponent = 5, .groups = 2, .sequence = 0,
                 .references = {11, 12, 13}};
    // The copy keeps the id, which ties both halves to one array; the sequence and references
    // below are what set them apart.
    DdfRecord g1 = g0;
    g1.sequence = 1;
    g1.references = {21, 22, 23};
    // Reference 23 is absent here but still named by the second record, so its slot has to exist
    // without a drive.
    const uint32_t present[] = {11, 12, 13, 21, 22};
    for (size_t k = 0; k < std::size(present); ++k) {
        Image img;
        // The first disk has only the secondary copy of the sections.
        WriteDdf(img, {.reference = present[k], .vendor = "ACME", .primary = k != 0}, {{id, ""}}, {g0, g1});
        ASSERT_TRUE(Drives.Mount(Save(dir, "m" + std::to_string(k) + ".img", img)));
    }
    const std::vector<int32_t> arrays = Arrays();
    ASSERT_EQ(arrays.size(), 1u);
    const TRaidInfo& info = Drives.List[size_t(arrays[0])].Details().RaidInfo;
    EXPECT_EQ(info.Manufacturer, rmUnknown);
    EXPECT_EQ(info.RaidType, rt50);
    EXPECT_EQ(info.BlockOrder, rboLeftSynchronous);
    EXPECT_TRUE(info.ParityGroupOffset);
    EXPECT_EQ(info.DisksInGroup, 3);
    EXPECT_EQ(info.BlockSize, 16384);
    // The second group fills slots 3 to 5, so the absent reference 23 is slot 3 + 2 = 5.
    ASSERT_EQ(info.Disks.size(), 6u);
    for (size_t k = 0; k < 5; ++k) EXPECT_GE(info.Disks[k].DriveNumber, 0) << k;
    EXPECT_EQ(info.Disks[5].DriveNumber, -1);
    // Each RAID 5 group can do without one member, and only the second group has lost one.
    EXPECT_EQ(info.Status, rsRecoverable);
}

TEST(DdfMetadata, LittleEndianHeaderIsReadWithItsVendorLogBlockSize)
{
    EngineState state;
    const std::string dir = MakeTempDir("ddf-le");
    const uint64_t id = 0x00000000CAFEF00Dull;  // upper half empty: a 32-bit identifier
    // Exponent 0 would mean a strip of one sector. The expected size is far larger, which shows
    // that it comes from the vendor log.
    const DdfRecord record{.id = id, .level = 0x01, .exponent = 0, .references = {7, 8}};
    for (uint32_t k = 0; k < 2; ++k) {
        Image img;
        // Set before WriteDdf because Put and the signatures follow this flag; the reader has to
        // recognise the byte order from the reversed signature.
        img.big = false;
        WriteDdf(img, {.reference = 7 + k, .vendor = "Adaptec"}, {{id, "Mirror"}}, {record});
        // vendor log: identifier at 8, a wrong size at 92, 512 sectors at 96
        const int64_t log = (kPrimary + kVendorLog + 8) * 512;
        // Four bytes are enough to match the entry to the virtual disk, since this id has an empty
        // upper half.
        img.Put(log + 8, 4, id);
        // Three sectors are not an acceptable strip, so the reader has to pass over this field and
        // take the one at 96: 512 sectors of 512 bytes are 256 KiB.
        img.Put(log + 92, 4, 3);
        img.Put(log + 96, 4, 512);
        ASSERT_TRUE(Drives.Mount(Save(dir, "m" + std::to_string(k) + ".img", img)));
    }
    const std::vector<int32_t> arrays = Arrays();
    ASSERT_EQ(arrays.size(), 1u);
    const TRaidInfo& info = Drives.List[size_t(arrays[0])].Details().RaidInfo;
    EXPECT_EQ(info.Manufacturer, rmAdaptec);
    EXPECT_EQ(info.RaidType, rt1);
    EXPECT_EQ(info.BlockSize, 256 * 1024);
    EXPECT_EQ(info.Name, "Mirror");
    EXPECT_EQ(info.Status, rsGood);
    ASSERT_FALSE(RaidVendors.EngineerItems().empty());
    EXPECT_EQ(RaidVendors.EngineerItems().back().Version, "02.00.00");
    EXPECT_FALSE(RaidVendors.EngineerItems().back().BigEndian);
}

TEST(DdfMetadata, LevelsMapPerMaker)
{
    // The same level byte can mean different things: 0x0F is a JBOD for rmAdaptec and RAID 5E for
    // rmIBM. The last row is a level that leads to no known kind and leaves rtAuto with no block
    // order.
    const struct {
        TRaidManufacturer maker;
        uint8_t level, qualifier;
        int32_t groups;
        TRaidType type;
        TRaidBlockOrder order;
        bool groupOffset;
    } cases[] = {
        {rmDell, 0x05, 0x03, 1, rt5, rboLeftSynchronous, true},
        {rmAdaptec, 0x0F, 0, 1, rtJbod, rboLeftAsynchronous, false},
        {rmIBM, 0x0F, 0, 1, rt5e, rboRightAsynchronous, true},
        {rmAdaptec, 0x16, 0, 2, rt60, rboLeftAsynchronousQP, false},
        {rmAdaptec, 0x11, 1, 1, rt1e, rboInterleaved, false},
        {rmAdaptec, 0x06, 0, 1, rt6, rboLeftAsynchronousQP, false},  // not in the maker's table: the standard one
        {rmNEC, 0x23, 0x02, 2, rt50, rboLeftAsynchronous, true},
        {rmOracle, 0x42, 0x07, 1, rtAuto, rboNone, true},
    };
    for (const auto& c : cases) {
        // A fresh structure for each row keeps one row's result from showing up in the next.
        TRaidInfo info;
        DdfRaidKind(c.maker, c.level, c.qualifier, c.groups, info);
        EXPECT_EQ(info.RaidType, c.type) << int(c.level);
        EXPECT_EQ(info.BlockOrder, c.order) << int(c.level);
        EXPECT_EQ(info.ParityGroupOffset, c.groupOffset) << int(c.level);
    }
}

TEST(DdfMetadata, DamagedSectionsAreRefused)
{
    std::vector<uint8_t> b(64 * 512, 0);
    std::vector<TDdfVirtualDisk> disks;
    TDdfConfigRecord config;
    TDdfHeader header;
    // The buffer is still all zeros, so the signature is missing.
    EXPECT_FALSE(DecodeDdfAnchor(std::span(b).first(512), 0, true, header));
    // a records section with 256 entries is not one
    b[0] = b[1] = b[2] = b[3] = 0xDD;
    // Big-endian, the two bytes read 0x0100 = 256.
    b[8] = 1, b[9] = 0;
    EXPECT_FALSE(DecodeDdfVirtualDisks(b, 0, true, disks));
    // a record declaring 300 members keeps none; one cut short keeps its members empty
    std::fill(b.begin(), b.end(), 0);
    b[0] = b[1] = b[2] = b[3] = 0xEE;
    // 0x012C is 300, more than the 256 entries assumed when no table length is passed. The record
    // itself still decodes, so callers must allow for an empty member list.
    b[64] = 0x01, b[65] = 0x2C;
    ASSERT_TRUE(DecodeDdfConfigRecord(b, 0, true, config));
    EXPECT_TRUE(config.MemberIDs.empty());
    b[64] = 0, b[65] = 4;
    // The low byte of the first reference, which occupies bytes 512 to 515.
    b[512 + 3] = 9;
    // 600 bytes contain the four references, which end at 528, but not the starts at 1536. The
    // members are therefore kept and their starts read as zero.
    ASSERT_TRUE(DecodeDdfConfigRecord(std::span(b).first(600), 0, true, config));
    ASSERT_EQ(config.MemberIDs.size(), 4u);
    EXPECT_EQ(config.MemberIDs[0], 9u);
    EXPECT_EQ(config.MemberStarts[0], 0u);
}

TEST(DdfMetadata, VirtualDiskNamesAreTrimmedAndUtf16NamesKeepEveryCharacter)
{
    std::vector<uint8_t> b(512, 0);
    b[0] = b[1] = b[2] = b[3] = 0xDD;
    // The low byte of the count at 8.
    b[9] = 2;  // two entries, big-endian
    // entry 0: a UTF-16 name (flag 4) with a letter outside the first plane
    b[64 + 16 + 3] = 0x11;
    // The entry's flags are a big-endian number at offset 28, so its low byte is at 31.
    b[64 + 28 + 3] = 4;
    // 0xD83D and 0xDE00 are a surrogate pair for one character, U+1F600. The space before the
    // terminator is there to be trimmed.
    const uint16_t units[] = {u'D', 0x00E9, 0xD83D, 0xDE00, u' ', 0};
    for (size_t i = 0; i < std::size(units); ++i) {
        // The name's units are stored low byte first even though the section's numbers are
        // big-endian.
        b[64 + 48 + 2 * i] = uint8_t(units[i]);
        b[64 + 48 + 2 * i + 1] = uint8_t(units[i] >> 8);
    }
    // entry 1: a single-byte name padded with spaces
    b[128 + 16 + 3] = 0x22;
    const char ansi[] = "  Data  ";
    // Copies the eight characters without the terminator, so the name has to end at the zeros
    // already in the buffer.
    std::copy(ansi, ansi + 8, b.begin() + 128 + 48);
    std::vector<TDdfVirtualDisk> disks;
    ASSERT_TRUE(DecodeDdfVirtualDisks(b, 0, true, disks));
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].ID, 0x11u);
    // One byte for D, two for U+00E9 and four for the pair. Converting the two surrogates
    // separately would not give this valid UTF-8 sequence.
    EXPECT_EQ(disks[0].Name, "D\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(disks[1].ID, 0x22u);
    EXPECT_EQ(disks[1].Name, "Data");
}

TEST(DdfMetadata, MemberTablesFollowTheHeadersEntryCount)
{
    // The starting blocks follow a reference table as long as the header's maximum
    // entry count: 64 entries put them at 768, not at 1536.
    std::vector<uint8_t> anchor(512, 0);
    const uint8_t magic[] = {0xDE, 0x11, 0xDE, 0x11};
    std::memcpy(anchor.data(), magic, sizeof magic);
    TDdfHeader header;
    // Zero and 0xFFFF count as not filled in and fall back to 256; other values are taken as
    // stored, so 0x1000 gives 4096.
    for (const auto& [stored, used] : {std::pair{0x0040, 64}, {0x0000, 256}, {0xFFFF, 256}, {0x1000, 4096}}) {
        anchor[136] = uint8_t(stored >> 8), anchor[137] = uint8_t(stored);
        ASSERT_TRUE(DecodeDdfAnchor(anchor, 0, true, header));
        EXPECT_EQ(header.MaxPrimaryEntries, used) << stored;
    }

    Image record;
    record.Put(0, 4, 0xEEEEEEEE);
    record.Put(64, 2, 3);
    for (int64_t k = 0; k < 3; ++k) {
        record.Put(512 + 4 * k, 4, 0x100 + uint64_t(k));
        // With 64 references of four bytes the starts begin at 512 + 256 = 768.
        record.Put(512 + 4 * 64 + 8 * k, 8, 2048 * uint64_t(k + 1));
    }
    TDdfConfigRecord config;
    // The last argument is the entry count from the header. Without it the starts would be looked
    // for at 1536, where this record holds zeros.
    ASSERT_TRUE(DecodeDdfConfigRecord(record.bytes, 0, true, config, 64));
    ASSERT_EQ(config.MemberStarts.size(), 3u);
    EXPECT_EQ(config.MemberIDs[2], 0x102u);
    EXPECT_EQ(config.MemberStarts[0], 2048u);
    EXPECT_EQ(config.MemberStarts[2], 6144u);
    // More members than the tables hold: none is read.
    record.Put(64, 2, 65);
    ASSERT_TRUE(DecodeDdfConfigRecord(record.bytes, 0, true, config, 64));
    EXPECT_TRUE(config.MemberIDs.empty());
}

TEST(DdfMetadata, StripIsCountedInTheDisksSectors)
{
    // Exponent 7 gives 128 * 512 = 64 KiB or 128 * 4096 = 512 KiB. A nonzero default wins over the
    // exponent, as in the row with exponent 12. The largest strip accepted is 1 GiB, 2 to the 21st
    // times 512; one exponent more would be 2 to the 31st, which does not fit an int32_t, and
    // yields -1.
    const struct {
        uint8_t exponent;
        int32_t sectorSize, defaultBlock, expected;
    } cases[] = {
        {7, 512, 0, 64 * 1024},       {7, 4096, 0, 512 * 1024},     {0, 512, 256 * 1024, 256 * 1024},
        {12, 4096, 128 * 1024, 128 * 1024}, {21, 512, 0, 1 << 30},  {18, 4096, 0, 1 << 30},
        {19, 4096, 0, -1},            {22, 512, 0, -1},             {255, 512, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DdfBlockSize(c.exponent, c.sectorSize, c.defaultBlock), c.expected)
            << int(c.exponent) << " on " << c.sectorSize;
}

// ---- Intel ----

struct IntelMember {
    // The key by which a record is matched to a mounted drive.
    std::string serial;
    uint32_t sectors = 0;
};

// The block starts in the second-to-last sector and goes on, when longer
// than a sector, in the sector before it; `count` is the stored member count.
void WriteIntel(Image& img, const std::vector<IntelMember>& members, uint8_t count, const std::string& name,
                uint64_t volumeSectors, uint16_t strip, uint8_t level, bool deleted)
{
    // The block is put together in one piece and cut into sectors at the end, so fields can be
    // placed without regard to the sector border.
    Image block;
    block.big = false;
    block.Text(0, "Intel Raid ISM Cfg Sig. 1.0.00");
    // A zeroed first character turns the block into a deleted one, which the decoder still
    // accepts.
    if (deleted) block.bytes[0] = 0;
    block.Put(36, 4, 1024);
    block.Put(40, 4, 0x5EED1234);
    // Kept apart from members.size() so that a test can store a count of 0 next to real records.
    block.Put(56, 1, count);
    for (size_t k = 0; k < members.size(); ++k) {
        block.Text(216 + 48 * int64_t(k), members[k].serial);
        block.Put(216 + 48 * int64_t(k) + 16, 4, members[k].sectors);
    }
    // The volume record has no fixed place; it follows the last member record, at 216 + 48 * 2 =
    // 312 for two members and at 408 for four.
    const int64_t v = 216 + 48 * int64_t(members.size());
    block.Text(v, name);
    block.Put(v + 16, 8, volumeSectors);
    block.Put(v + 124, 2, strip);
    block.Put(v + 127, 1, level);
    block.Put(v + 128, 1, uint8_t(members.size()));
    // The first half goes to sector 4094 and the second to 4093, so the halves are in reverse
    // order on the disk. With four members the level byte is at 408 + 127 = 535, which makes the
    // sector before the block's start necessary.
    std::memcpy(&img.bytes[size_t(kMemberSectors - 2) * 512], block.bytes.data(), 512);
    std::memcpy(&img.bytes[size_t(kMemberSectors - 3) * 512], block.bytes.data() + 512, 512);
}

TEST(IntelMetadata, MembersFoundBySerialAssembleOnceAndReadBack)
{
    EngineState state;
    const std::string dir = MakeTempDir("intel-raid0");
    std::vector<Image> members(2);
    // 256 sectors, the same strip that is written into the metadata below.
    StampRaid0(members, 256, 0);
    const std::vector<IntelMember> records = {{"SERIAL-A", kMemberSectors}, {"SERIAL-B", kMemberSectors}};
    for (size_t k = 0; k < members.size(); ++k) {
        // The first disk's copy has no name and the second's has one, so that the name can only
        // come from merging the copies.
        WriteIntel(members[k], records, 2, k == 0 ? "" : "Volume0", 2 * kDataSectors, 256, 0, false);
        ASSERT_TRUE(Drives.Mount(Save(dir, "m" + std::to_string(k) + ".img", members[k])));
    }
    // Images carry no serial: the array is listed, none of its members found.
    ASSERT_EQ(Arrays().size(), 1u);
    EXPECT_EQ(Drives.List[size_t(Arrays()[0])].Details().RaidInfo.Status, rsBroken);
    int32_t disk = 0;
    // The listed array is itself a drive and must be skipped. The remaining drives are taken in
    // list order, which is the order of mounting and of the records.
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsPhysical(Drives.List[size_t(n)]) && !Drives.IsRaidPhysical(n))
            Drives.List[size_t(n)].Details().Serial = records[size_t(disk++)].serial;
    ASSERT_EQ(disk, 2);
    // The serials were set after the disks had been examined, so the findings are dropped and
    // detection runs again. The array stays in the drive list, and this run has to update it.
    RaidVendors.Clear();
    RaidVendors.Autodetect(Drives, true);
    const std::vector<int32_t> arrays = Arrays();
    ASSERT_EQ(arrays.size(), 1u) << "both copies describe the listed array, which takes its members";
    const TRaidInfo& info = Drives.List[size_t(arrays[0])].Details().RaidInfo;
    EXPECT_EQ(info.Manufacturer, rmIntel);
    EXPECT_EQ(info.RaidType, rt0);
    EXPECT_EQ(info.BlockSize, 256 * 512);
    EXPECT_EQ(info.Name, "Volume0") << "a later copy names the array";
    EXPECT_EQ(info.Status, rsGood);
    // Two disks carry a copy of the metadata, yet they add up to one entry.
    ASSERT_EQ(RaidVendors.EngineerItems().size(), 1u);
    EXPECT_EQ(RaidVendors.EngineerItems()[0].ReceivedFunction, "Intel");
    EXPECT_EQ(RaidVendors.EngineerItems()[0].Version, "1.0.00");
    EXPECT_EQ(GoodStamps(arrays[0]), 2 * kDataSectors);
}

TEST(IntelMetadata, BlockFieldsAndDerivedLayouts)
{
    // Level 1 with four members is read as RAID 10 in groups of two. The expected member size is
    // the volume divided by the members that hold distinct data: two of four in RAID 10, two of
    // three in RAID 5, one of two in a mirror. A missing strip size gives -1 where the data is
    // striped and 0 for a mirror.
    const struct {
        const char* what;
        uint8_t level, count;
        size_t members;
        uint16_t strip;
        bool deleted;
        TRaidType type;
        int32_t group, blockSize;
        int64_t memberSize;
    } cases[] = {
        {"four mirrored members stripe", 1, 4, 4, 128, false, rt10, 2, 65536, 4000 * 512 / 2},
        {"raid 5", 5, 3, 3, 128, false, rt5, 3, 65536, 4000 * 512 / 2},
        {"raid 0 without strip", 0, 2, 2, 0, false, rt0, 2, -1, 4000 * 512 / 2},
        {"raid 1 without strip", 1, 2, 2, 0, false, rt1, 2, 0, 4000 * 512},
        {"deleted block counts its records", 0, 0, 3, 64, true, rt0, 3, 32768, 4000 * 512 / 3},
    };
    for (const auto& c : cases) {
        EngineState state;
        const std::string dir = MakeTempDir("intel-kinds");
        std::vector<IntelMember> records;
        // The serials differ in their fourth character, so they remain distinct even when just the
        // first eight are compared.
        for (size_t k = 0; k < c.members; ++k) records.push_back({"DSK" + std::to_string(k) + "-SERIAL", 1000});
        Image img;
        WriteIntel(img, records, c.count, "V", 4000, c.strip, c.level, c.deleted);
        ASSERT_TRUE(Drives.Mount(Save(dir, "m.img", img))) << c.what;
        // the deleted block's drive is matched on the first 8 characters of the serial
        Drives.List[0].Details().Serial = c.deleted ? "DSK0-SERXYZ" : "DSK0-SERIAL";
        RaidVendors.Clear();
        // The Intel reader works from the disk ends collected here, so this has to come before it;
        // they are released again once the result is in raids.
        RaidVendors.FillDiskEnds(Drives);
        TRaidsInfo raids;
        AutodetectIntel(RaidVendors, Drives, raids);
        RaidVendors.ClearDiskEnds();
        ASSERT_EQ(raids.size(), 1u) << c.what;
        const TRaidInfo& info = raids[0];
        EXPECT_EQ(info.RaidType, c.type) << c.what;
        EXPECT_EQ(info.DisksInGroup, c.group) << c.what;
        EXPECT_EQ(info.BlockSize, c.blockSize) << c.what;
        ASSERT_EQ(info.Disks.size(), c.members) << c.what;
        EXPECT_EQ(info.Disks[0].Size, c.memberSize) << c.what;
        EXPECT_EQ(info.Disks[0].DriveNumber, 0) << c.what;
        // One image is mounted, and its serial matches the first record; the other slots must stay
        // without a drive.
        EXPECT_EQ(info.Disks[1].DriveNumber, -1) << c.what;
    }
}

TEST(IntelMetadata, ABlockDeclaringMoreMembersThanItHoldsReadsZerosPastItsEnd)
{
    std::vector<uint8_t> block(2048, 0);
    std::memcpy(block.data(), "Intel Raid ISM Cfg Sig. ", 24);
    // 255 records would reach 216 + 48 * 255 = 12456, far beyond the 2048 bytes. The decoder still
    // returns 255 serials, and the volume fields behind them come out as zero.
    block[56] = 255;
    TIntelBlock intel;
    ASSERT_TRUE(DecodeIntelBlock(block, 0, intel));
    EXPECT_EQ(intel.Serials.size(), 255u);
    EXPECT_EQ(intel.Members, 0);
    EXPECT_EQ(intel.VolumeSectors, 0u);
    // A changed second character breaks the signature, unlike the zeroed first one of a deleted
    // block.
    block[1] = 'X';
    EXPECT_FALSE(DecodeIntelBlock(block, 0, intel));
}

TEST(IntelMetadata, VolumeSlotsComeFromTheMapsDiskOrderTable)
{
    // Three member records; the map's table (at 160 past the volume record)
    // names record 2 for the first slot, with the rebuild flag in its top byte.
    const struct {
        const char* what;
        std::vector<uint32_t> table;
        std::vector<int32_t> order;
    } cases[] = {
        {"replaced first slot", {0x01000002, 0, 1}, {2, 0, 1}},
        {"as the records", {0, 1, 2}, {0, 1, 2}},
        {"a record twice", {1, 1, 2}, {}},
        {"a record past the table", {0, 3, 1}, {}},
    };
    for (const auto& c : cases) {
        Image block;
        block.big = false;
        block.Text(0, "Intel Raid ISM Cfg Sig. 1.2.02");
        block.Put(56, 1, 3);
        // The volume record starts at 360, so the table's entries are at 520, 524 and 528.
        const int64_t v = 216 + 48 * 3;
        block.Put(v + 127, 1, 5);
        block.Put(v + 128, 1, 3);
        for (size_t i = 0; i < c.table.size(); ++i) block.Put(v + 160 + 4 * int64_t(i), 4, c.table[i]);
        TIntelBlock intel;
        ASSERT_TRUE(DecodeIntelBlock(std::span(block.bytes).first(2048), 0, intel)) << c.what;
        EXPECT_EQ(intel.Order, c.order) << c.what;
    }
}

}  // namespace

// ---- Windows dynamic disks ----

namespace ldm {

// A number as the database stores it: a length byte, then the big-endian digits without leading
// zeros. 1000 becomes 02 03 E8, and 0 is a single zero byte.
std::vector<uint8_t> Num(uint64_t v)
{
    std::vector<uint8_t> b;
    for (; v; v >>= 8) b.insert(b.begin(), uint8_t(v));
    b.insert(b.begin(), uint8_t(b.size()));
    return b;
}
// The length takes one byte, so s may have at most 255 characters; an empty string is one zero
// byte.
std::vector<uint8_t> Text(const std::string& s)
{
    std::vector<uint8_t> b{uint8_t(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
// A big-endian number without a length byte. The width must not exceed 8, as the shift would
// otherwise pass the 64 bits of v.
std::vector<uint8_t> Fixed(uint64_t v, int width)
{
    std::vector<uint8_t> b(static_cast<size_t>(width), 0);
    for (int i = 0; i < width; ++i) b[size_t(width - 1 - i)] = uint8_t(v >> (8 * i));
    return b;
}
// An 8-byte head, with the type in byte 3 and the size in bytes 4 to 7, is followed by the fields.
// The size counts the head too, so it is computed after the fields have been added.
std::vector<uint8_t> Record(uint8_t type, const std::vector<std::vector<uint8_t>>& fields)
{
    std::vector<uint8_t> r(8, 0);
    r[3] = type;
    for (const auto& f : fields) r.insert(r.end(), f.begin(), f.end());
    const std::vector<uint8_t> size = Fixed(r.size(), 4);
    std::copy(size.begin(), size.end(), r.begin() + 4);
    return r;
}
// Fills the places of fields these tests do not set; the width must be exact, because the fields
// after it are found by position.
std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

struct Part {
    // The links to the other records: component is a Component's id, and disk is the one-based
    // number Database gives to a disk GUID.
    uint64_t id, component, disk;
    // All in sectors. The start counts from the beginning of the disk's data area, so 0 on a disk
    // made by WriteDisk is sector kPartStart.
    uint64_t start, offsetInColumn, size, column;
};
// Ties partitions to a volume. As the expected results show, layout 1 is striped, 2 is
// concatenated and 3 is RAID 5; two components of one volume mirror each other.
struct Component {
    uint64_t id, volume;
    uint8_t layout;
    uint64_t partitions, stripe, columns;
};

// The database of a disk group: disks 1.., one volume (id 100, GUID bytes 0xA0..).
std::vector<uint8_t> Database(const std::vector<std::string>& diskGuids, const std::vector<Component>& components,
                              const std::vector<Part>& parts, uint64_t volumeSectors)
{
    // The order is disks, the volume, components, partitions. The damage tests rely on it: with
    // one disk, slot 0 is the disk, slot 1 the volume and slot 2 the component.
    std::vector<std::vector<uint8_t>> records;
    for (size_t k = 0; k < diskGuids.size(); ++k)
        records.push_back(Record(0x34, {Num(k + 1), Text("Disk" + std::to_string(k + 1)), Text(diskGuids[k])}));
    std::vector<uint8_t> guid(16);
    // Sixteen different bytes, so a swapped or shifted byte would show in the GUID text.
    for (size_t i = 0; i < 16; ++i) guid[i] = uint8_t(0xA0 + i);
    records.push_back(Record(0x51, {Num(100), Text("Volume1"), Text("gen"), Text(""), Zeros(15), Num(0), Zeros(4),
                                    Num(components.size()), Zeros(16), Num(volumeSectors), Zeros(5), guid}));
    for (const Component& c : components)
        records.push_back(Record(0x32, {Num(c.id), Text("Volume1-01"), Text("ACTIVE"), {c.layout}, Zeros(4),
                                        Num(c.partitions), Zeros(16), Num(c.volume), Num(0), Num(c.stripe),
                                        Num(c.columns)}));
    for (const Part& p : parts)
        records.push_back(Record(0x33, {Num(p.id), Text("Disk1-01"), Zeros(12), Fixed(p.start, 8),
                                        Fixed(p.offsetInColumn, 8), Num(p.size), Num(p.component), Num(p.disk),
                                        Num(p.column)}));
    // A slot spends 16 bytes on its own head, which leaves 112 for a record. The copy below does
    // not check this, so longer names or more fields would run into the next slot.
    constexpr size_t kBlock = 128;
    // One slot more than there are records: its zeros lack the signature and so end the walk.
    std::vector<uint8_t> db(512 + kBlock * (records.size() + 1), 0);
    std::memcpy(db.data(), "VMDB", 4);
    db[11] = uint8_t(kBlock);
    // Byte 14 is the second lowest of a big-endian number, so 0x02 there means 0x0200 = 512.
    db[14] = 0x02;  // first VBLK at 512
    for (size_t i = 0; i < records.size(); ++i) {
        uint8_t* b = &db[512 + kBlock * i];
        std::memcpy(b, "VBLK", 4);
        b[15] = 1;
        std::copy(records[i].begin(), records[i].end(), b + 16);
    }
    return db;
}

// In sectors. The database address counts from the end of the partition, giving 3072 + 100 = 3172,
// while the table of contents is counted back from the last sector, giving 4095 - 2 = 4093.
constexpr int64_t kPartStart = 1, kPartEnd = 3072, kDbStart = 100, kToc = 2;

// An MBR disk with one dynamic partition over the whole disk, the metadata
// area (from kPartEnd) at its end and the private header in its last sector.
void WriteDisk(Image& img, const std::string& guid, const std::vector<uint8_t>& db)
{
    // The partition table is little-endian and the dynamic disk structures are big-endian, so the
    // flag changes halfway through.
    img.big = false;
    // The type byte of the first partition entry; 0x42 marks a Windows dynamic disk.
    img.bytes[446 + 4] = 0x42;
    img.Put(446 + 8, 4, kPartStart);
    img.Put(446 + 12, 4, kMemberSectors - kPartStart);
    img.bytes[510] = 0x55, img.bytes[511] = 0xAA;
    img.big = true;
    const int64_t ph = (kMemberSectors - 1) * 512;
    img.Text(ph, "PRIVHEAD");
    // Has to equal one of the GUIDs given to Database, as this is what connects the disk to its
    // record there.
    img.Text(ph + 48, guid);
    img.Put(ph + 283, 8, kPartStart);
    img.Put(ph + 299, 8, kPartEnd);
    img.Put(ph + 315, 8, kToc);
    img.Put(ph + 323, 8, 0);
    const int64_t toc = (kMemberSectors - 1 - kToc) * 512;
    img.Text(toc, "TOCBLOCK");
    img.Put(toc + 46, 8, kDbStart);
    // The database is identical on each disk of the group; the private header's GUID tells which
    // of the disks this one is.
    std::memcpy(&img.bytes[size_t(kPartEnd + kDbStart) * 512], db.data(), db.size());
}

}  // namespace ldm

TEST(LdmMetadata, StripedVolumeOverTwoDynamicDisksAssemblesAndReadsBack)
{
    EngineState state;
    const std::string dir = MakeTempDir("ldm-stripe");
    const std::vector<std::string> guids = {"1b77da20-c717-11d0-a5be-00a0c91db73c", "2b77da20-c717-11d0-a5be-00a0c91db73c"};
    // partitions listed column 1 first: the members follow the columns
    const std::vector<uint8_t> db = ldm::Database(
        guids, {{10, 100, 1, 2, 128, 2}},
        {{21, 10, 2, 0, 0, kDataSectors, 1}, {20, 10, 1, 0, 0, kDataSectors, 0}}, 2 * kDataSectors);
    std::vector<Image> members(2);
    // Stamping starts at the partition's first sector, so sector 0 stays free for the partition
    // table.
    StampRaid0(members, 128, ldm::kPartStart);
    for (size_t k = 0; k < 2; ++k) {
        ldm::WriteDisk(members[k], guids[k], db);
        ASSERT_TRUE(Drives.Mount(Save(dir, "m" + std::to_string(k) + ".img", members[k])));
    }
    const std::vector<int32_t> arrays = Arrays();
    ASSERT_EQ(arrays.size(), 1u);
    const TRaidInfo& info = Drives.List[size_t(arrays[0])].Details().RaidInfo;
    EXPECT_EQ(info.Manufacturer, rmWindows);
    EXPECT_EQ(info.RaidType, rt0);
    EXPECT_EQ(info.BlockSize, 65536);
    EXPECT_EQ(info.Size, 2 * kDataSectors * 512);
    ASSERT_EQ(info.Disks.size(), 2u);
    // The partition's start of 0 plus kPartStart, in bytes.
    EXPECT_EQ(info.Disks[0].Offset, ldm::kPartStart * 512);
    EXPECT_EQ(info.Status, rsGood);
    EXPECT_EQ(GoodStamps(arrays[0]), 2 * kDataSectors);
}

TEST(LdmMetadata, LayoutsOfTheDatabase)
{
    // Nothing is mounted in this test and the GUIDs are merely compared as text, so short names
    // will do.
    const std::vector<std::string> guids = {"g1", "g2", "g3"};
    // A RAID 5 stripe of 64 sectors is 32768 bytes, while 96 sectors, not a power of two, give a
    // block size of 0. A concatenation has no block size either. In the spanned row the partition
    // at offset 500 is listed first and must still come second.
    const struct {
        const char* what;
        std::vector<ldm::Component> components;
        std::vector<ldm::Part> parts;
        TRaidType type;
        TRaidBlockOrder order;
        int32_t blockSize;
        std::vector<std::string> memberGuids;
    } cases[] = {
        {"spanned, ordered by offset in column",
         {{10, 100, 2, 2, 0, 0}},
         {{21, 10, 2, 0, 500, 100, 0}, {20, 10, 1, 0, 0, 500, 0}},
         rtJbod, rboNone, 0, {"g1", "g2"}},
        {"raid 5", {{10, 100, 3, 3, 64, 3}},
         {{20, 10, 1, 0, 0, 9, 0}, {21, 10, 2, 0, 0, 9, 1}, {22, 10, 3, 0, 0, 9, 2}},
         rt5, rboLeftSynchronous, 32768, {"g1", "g2", "g3"}},
        {"stripe of 96 sectors", {{10, 100, 1, 2, 96, 2}},
         {{20, 10, 1, 0, 0, 9, 0}, {21, 10, 2, 0, 0, 9, 1}}, rt0, rboNone, 0, {"g1", "g2"}},
        {"mirrored stripes", {{10, 100, 1, 1, 128, 1}, {11, 100, 1, 1, 128, 1}},
         {{20, 10, 1, 0, 0, 9, 0}, {21, 11, 2, 0, 0, 9, 0}}, rt01, rboNone, 65536, {"g1", "g2"}},
        {"mirror of simple volumes", {{10, 100, 2, 1, 0, 1}, {11, 100, 2, 1, 0, 1}},
         {{20, 10, 1, 0, 0, 9, 0}, {21, 11, 2, 0, 0, 9, 0}}, rt1, rboNone, 0, {"g1", "g2"}},
        {"a component takes no more partitions than it has", {{10, 100, 1, 1, 128, 1}},
         {{20, 10, 1, 0, 0, 9, 0}, {21, 10, 2, 0, 0, 9, 1}}, rt0, rboNone, 65536, {"g1"}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = ldm::Database(guids, c.components, c.parts, 1000);
        TLdmDatabase db;
        ASSERT_TRUE(DecodeLdmDatabase(bytes, 512, db)) << c.what;
        std::vector<TLdmRaid> raids;
        BuildLdmVolumes(db, raids);
        BuildLdmVolumes(db, raids);  // another disk's copy of the database adds nothing
        ASSERT_EQ(raids.size(), 1u) << c.what;
        EXPECT_EQ(raids[0].Kind.RaidType, c.type) << c.what;
        EXPECT_EQ(raids[0].Kind.BlockOrder, c.order) << c.what;
        EXPECT_EQ(raids[0].Kind.BlockSize, c.blockSize) << c.what;
        EXPECT_EQ(raids[0].Kind.Size, 1000 * 512) << c.what;
        // The bytes 0xA0 to 0xAF from Database, written in four groups of four.
        EXPECT_EQ(raids[0].VolumeGUID, "a0a1a2a3-a4a5a6a7-a8a9aaab-acadaeaf") << c.what;
        std::vector<std::string> members;
        for (const TLdmPartition& p : raids[0].Partitions) members.push_back(p.DiskGUID);
        EXPECT_EQ(members, c.memberGuids) << c.what;
    }
}

TEST(LdmMetadata, DamagedDatabasesEndTheWalk)
{
    std::vector<uint8_t> bytes = ldm::Database({"g1"}, {{10, 100, 1, 1, 128, 1}}, {{20, 10, 1, 0, 0, 9, 0}}, 1000);
    TLdmDatabase db;
    // a record claiming more than its block: that block contributes nothing more
    std::vector<uint8_t> damaged = bytes;
    // The low byte of the disk record's size, behind 512 bytes of header and 16 of slot head. 0xF0
    // is 240, more than the 112 bytes a slot can hold.
    damaged[512 + 16 + 7] = 0xF0;
    ASSERT_TRUE(DecodeLdmDatabase(damaged, 512, db));
    EXPECT_TRUE(db.Disks.empty());
    // The next slot is found from the slot size and not from the damaged record, so the volume is
    // still read.
    EXPECT_EQ(db.Volumes.size(), 1u);
    // a slot without "VBLK" ends the walk
    damaged = bytes;
    // The third slot, which holds the component; the disk and the volume before it are kept.
    damaged[512 + 128 * 2] = 'X';
    ASSERT_TRUE(DecodeLdmDatabase(damaged, 512, db));
    EXPECT_EQ(db.Disks.size(), 1u);
    EXPECT_EQ(db.Volumes.size(), 1u);
    EXPECT_TRUE(db.Components.empty());
    // a database cut inside its volume record reads the rest as zeros
    ASSERT_TRUE(DecodeLdmDatabase(std::span(bytes).first(512 + 128 + 60), 512, db));
    EXPECT_EQ(db.Volumes.size(), 0u) << "the block no longer fits";
    damaged = bytes;
    // Clears the slot size; a walk in steps of zero would never advance, so the whole database is
    // refused.
    damaged[8] = damaged[9] = damaged[10] = damaged[11] = 0;
    EXPECT_FALSE(DecodeLdmDatabase(damaged, 512, db));
    // a number longer than 64 bits (the volume's object id) refuses its record only
    damaged = bytes;
    // The slot head takes 16 bytes and the record head 8, so this is the length byte in front of
    // the first field. The check guards against a changed layout that would make the damage below
    // land elsewhere.
    ASSERT_EQ(damaged[512 + 128 + 16 + 8], 1) << "the volume's object id is one byte long";
    damaged[512 + 128 + 16 + 8] = 9;
    ASSERT_TRUE(DecodeLdmDatabase(damaged, 512, db));
    // The volume is lost, but the records in the slots before and after it are not.
    EXPECT_TRUE(db.Volumes.empty());
    EXPECT_EQ(db.Disks.size(), 1u);
    EXPECT_EQ(db.Components.size(), 1u);
}
