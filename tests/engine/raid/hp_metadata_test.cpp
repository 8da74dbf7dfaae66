// HP Smart Array metadata written onto sparse member images as the controller
// lays it out (a disk mark with the slot, a table of logical-drive records near
// the disk's end): the arrays assemble by themselves when the members are
// mounted, and every array sector reads back its own stamp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;

// Each member image (sparse); the reserved area starts 63488 sectors before its end, past the data.
constexpr int64_t kDiskSectors = 262144;
// Distances in sectors back from the end of the disk, indexed by the place argument of WriteMark
// and WriteRecords: 0 for the first place, 1 for the second. At both places the table base lies 56
// sectors after the mark (63488 - 63432 and 63168 - 63112), so the two arrays must change
// together.
constexpr int64_t kMarkBack[] = {63488, 63168};
constexpr int64_t kBaseBack[] = {63432, 63112};

// One logical drive as the table stores it. The constructor takes the identifier and the level
// with its codes; BuildArray fills the slots and sizes, and tests that skip it set them by hand.
// diskSectors counts the disk's own sectors, while raidSectors counts 512-byte ones, which matters
// once bps is 4096.
struct Record {
    Record(uint64_t id_, uint8_t level_, uint8_t strip_ = 0, uint8_t groups_ = 1)
        : id(id_), level(level_), strip(strip_), groups(groups_)
    {
    }
    uint64_t id = 0;
    uint8_t level = 0;
    std::vector<uint8_t> slots;
    uint8_t strip = 0;   // strip size code
    uint8_t groups = 1;  // parity groups
    uint64_t raidSectors = 0, diskSectors = 0;
    int32_t count = -1;  // stored member count; -1: the slots'
};

// A member image kept sparse: its data area and the sectors the metadata touches.
struct Member {
    std::vector<uint8_t> data;
    // Save writes these in order after the data area, so a later patch over the same bytes wins.
    // The damage cases rely on that when they write a second mark or table over a good one.
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> patches;  // byte offset, bytes
    int64_t sectors = kDiskSectors;
    int32_t bps = 512;  // the disk's sector size; the data area is laid out in 512-byte array sectors

    void Put(int64_t at, std::vector<uint8_t> bytes) { patches.emplace_back(at, std::move(bytes)); }
    void PutLE(int64_t at, int width, uint64_t v)
    {
        std::vector<uint8_t> b(static_cast<size_t>(width), 0);
        for (int i = 0; i < width; ++i) b[size_t(i)] = uint8_t(v >> (8 * i));
        Put(at, b);
    }
    void PutBE(int64_t at, int width, uint64_t v)
    {
        std::vector<uint8_t> b(static_cast<size_t>(width), 0);
        for (int i = 0; i < width; ++i) b[size_t(width - 1 - i)] = uint8_t(v >> (8 * i));
        Put(at, b);
    }
};

void WriteMarkAt(Member& m, int64_t sector, int slot, const char* signature = "HPSA_RIS")
{
    // The slot is the single byte at the start of the mark sector, and the signature takes the 8
    // bytes from offset 8. Exactly 8 characters are copied, without a terminator, so a signature
    // passed in must have at least that many.
    m.PutLE(sector * m.bps, 1, uint64_t(slot));
    m.Put(sector * m.bps + 8, std::vector<uint8_t>(signature, signature + 8));
}

void WriteMark(Member& m, int slot, int place = 0, const char* signature = "HPSA_RIS")
{
    // The position comes from m.sectors and m.bps as they are now, so both must be set before a
    // mark or a table is written; changing them afterwards would leave the patches at the old
    // offsets.
    WriteMarkAt(m, m.sectors - kMarkBack[place], slot, signature);
}

void WriteRecordsAt(Member& m, int64_t base, const std::vector<Record>& records)
{
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        // Records are spaced by four of the disk's sectors plus 32 bytes, not by whole sectors.
        // The second record starts 2080 bytes after the first on a 512-byte disk, and 16416 bytes
        // after it on a 4096-byte disk.
        const int64_t at = (base + 4 * int64_t(i)) * m.bps + 32 * int64_t(i);
        m.PutLE(at + 8, 8, r.id);
        // A count of 0 or more replaces the real number of slots, which lets a test store a count
        // that disagrees with the slot list. One byte is stored, so 255 is the largest that fits.
        m.PutLE(at + 145, 1, uint64_t(r.count >= 0 ? r.count : int32_t(r.slots.size())));
        m.PutLE(at + 147, 1, r.level);
        m.Put(at + 152, r.slots);
        m.PutLE(at + 604, 1, r.strip);
        m.PutLE(at + 612, 1, r.groups);
        // The two sizes are big-endian, unlike the little-endian identifier above: 0x1234 sectors
        // ends up as 0x12 at offset 622 and 0x34 at 623.
        m.PutBE(at + 616, 8, r.raidSectors);
        m.PutBE(at + 640, 8, r.diskSectors);
    }
}

void WriteRecords(Member& m, const std::vector<Record>& records, int place = 0)
{
    WriteRecordsAt(m, m.sectors - kBaseBack[place], records);
}

std::string Save(const std::string& dir, const std::string& name, const Member& m)
{
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0) << path;
    // The function returns a string, so a fatal ASSERT cannot be used here. The failure is
    // recorded and the path returned before the invalid descriptor is used.
    if (fd < 0) return path;
    // Extending the empty file gives it the full disk size with holes that read as zeros. A
    // default member is 262144 * 512 bytes, 128 MiB, of which little more than the data area is
    // written.
    EXPECT_EQ(::ftruncate(fd, m.sectors * m.bps), 0);
    if (!m.data.empty()) {
        EXPECT_EQ(::pwrite(fd, m.data.data(), m.data.size(), 0), ssize_t(m.data.size()));
    }
    for (const auto& [at, bytes] : m.patches)
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
    ::close(fd);
    return path;
}

// ---- the array layouts, written the controller's way ----
//
// Parity rotates every 16 rows; its column walks from the group's last to its
// first, and the data columns of a row are the others in ascending order.

struct Layout {
    TRaidType type = rt0;
    // perGroup shapes the placement for RAID 50 and 60 alone. For the other types it is just the
    // DisksInGroup value the level test expects, such as 2 for a striped mirror of four.
    int32_t n = 2, perGroup = 2;  // members, members per group
    int64_t strip = 128;          // sectors
};

int32_t Groups(const Layout& l) { return l.type == rt50 || l.type == rt60 ? l.n / l.perGroup : 1; }
int32_t Parities(const Layout& l)
{
    return l.type == rt5 || l.type == rt50 ? 1 : l.type == rt6 || l.type == rt60 ? 2 : 0;
}
// How many members' worth of array data one row holds. RAID 50 over six in groups of three gives 6
// - 2 * 1 = 4, RAID 60 over eight in groups of four gives 8 - 2 * 2 = 4, and a mirror gives 1
// however many copies it has.
int32_t DataColumns(const Layout& l)
{
    if (l.type == rt1) return 1;
    if (l.type == rt01) return l.n / 2;
    return l.n - Groups(l) * Parities(l);
}

// The parity columns of a row within its group (P, Q; -1 when none).
std::pair<int32_t, int32_t> ParityOf(const Layout& l, int64_t row)
{
    const int32_t g = Groups(l) > 1 ? l.perGroup : l.n;
    // With four columns, rows 0 to 15 give column 3, rows 16 to 31 column 2, and row 64 is back at
    // column 3. Rows are counted per member, so the groups of a RAID 50 or 60 rotate in step.
    const auto last = int32_t(g - 1 - (row / 16) % g);
    if (Parities(l) == 1) return {last, -1};
    // Q takes the walking column and P the one before it, wrapping around. In rows 48 to 63 of a
    // group of four, Q is column 0 and P column 3; adding g keeps the remainder from going
    // negative.
    if (Parities(l) == 2) return {(last + g - 1) % g, last};
    return {-1, -1};
}

// Where array block blk lives: its row and every column that holds a copy.
int64_t Place(const Layout& l, int64_t blk, std::vector<int32_t>& columns)
{
    columns.clear();
    switch (l.type) {
        // The cases without parity return from inside the switch. A plain stripe gives one column
        // and the mirrored kinds give all copies, so Stamp writes the same sector to both halves
        // of a RAID 1+0.
        case rt0: columns = {int32_t(blk % l.n)}; return blk / l.n;
        case rt1:
            for (int32_t c = 0; c < l.n; ++c) columns.push_back(c);
            return blk;
        case rt01: {
            const int32_t half = l.n / 2;
            columns = {int32_t(blk % half), int32_t(blk % half) + half};
            return blk / half;
        }
        default: break;
    }
    const int32_t groups = Groups(l), g = Groups(l) > 1 ? l.perGroup : l.n, perRow = g - Parities(l);
    // Blocks fill a group's data columns, then go on to the next group, and a row ends after the
    // last group. For RAID 50 over six in groups of three, block 7 gives row 7 / 4 = 1, group (7 /
    // 2) % 2 = 1 and data index 1. Parity is in the group's column 2, so the block lands in column
    // 1 * 3 + 1 = 4.
    const int64_t row = blk / DataColumns(l);
    const auto group = int32_t((blk / perRow) % groups);
    auto d = int32_t(blk % perRow);
    const auto [p, q] = ParityOf(l, row);
    for (int32_t c = 0; c < g; ++c) {
        if (c == p || c == q) continue;
        // d counts down over data columns alone, since the parity columns were skipped above; it
        // reaches 0 at the column that holds the block.
        if (d-- == 0) {
            columns = {group * g + c};
            break;
        }
    }
    return row;
}

// Array sector a holds its address and the tag; each member holds `sectors` data sectors.
void Stamp(std::vector<Member>& members, const Layout& l, int64_t sectors, const char* tag = "STAMP")
{
    for (Member& m : members) m.data.assign(size_t(sectors) * 512, 0);
    // sectors has to be a multiple of the strip. Otherwise the last row would be only partly
    // inside the member, and the offset computed below could run past its data.
    const int64_t total = sectors * DataColumns(l);
    std::vector<int32_t> columns;
    for (int64_t a = 0; a < total; ++a) {
        const int64_t row = Place(l, a / l.strip, columns);
        const int64_t at = (row * l.strip + a % l.strip) * 512;
        for (const int32_t c : columns) {
            std::memcpy(&members[size_t(c)].data[size_t(at)], &a, sizeof a);
            // The tag sits in the last 8 bytes of the sector, so it may have at most 8 characters.
            // It tells arrays with the same addresses apart, and it tells array sector 0, whose
            // address is 0, from a blank sector.
            std::memcpy(&members[size_t(c)].data[size_t(at) + 504], tag, std::strlen(tag));
        }
    }
    if (Parities(l) == 0) return;
    // P of every row of every group: the XOR of the group's data columns. Q is left empty:
    // the arrays with two parities are read with all their members.
    const int32_t g = Groups(l) > 1 ? l.perGroup : l.n;
    // This has to follow the stamping loop, because the XOR is taken over finished data columns.
    // With one column lost, the remaining data and P give back its stamps.
    for (int64_t row = 0; row < sectors / l.strip; ++row) {
        const int32_t p = ParityOf(l, row).first, q = ParityOf(l, row).second;
        for (int32_t group = 0; group < Groups(l); ++group)
            for (int64_t s = row * l.strip * 512; s < (row + 1) * l.strip * 512; ++s) {
                uint8_t x = 0;
                for (int32_t c = 0; c < g; ++c)
                    if (c != p && c != q) x ^= members[size_t(group * g + c)].data[size_t(s)];
                members[size_t(group * g + p)].data[size_t(s)] = x;
            }
    }
}

int64_t GoodStamps(int32_t array, const char* tag = "STAMP")
{
    // Counts the sectors that carry their own address and the right tag; a full match equals the
    // array's size in 512-byte sectors. Addresses are relative to the start of the array, hence
    // the comparison with s + i and not with FirstSector added.
    TDriveInfo& d = Drives.List[size_t(array)];
    std::vector<uint8_t> buf(512 * 256);
    int64_t good = 0;
    for (int64_t s = 0; s < d.SectorsCount; s += 256) {
        const int64_t n = std::min<int64_t>(256, d.SectorsCount - s);
        // The result of the read is not checked. If a read leaves the buffer untouched, the stamps
        // of the previous run stay in it, but their addresses are 256 too low and none of them is
        // counted.
        ReadSectors(&d, d.FirstSector + s, n, buf.data());
        for (int64_t i = 0; i < n; ++i) {
            int64_t stamp = -1;
            std::memcpy(&stamp, &buf[size_t(i) * 512], sizeof stamp);
            good += stamp == s + i && std::memcmp(&buf[size_t(i) * 512 + 504], tag, std::strlen(tag)) == 0;
        }
    }
    return good;
}

std::vector<int32_t> Arrays()
{
    std::vector<int32_t> arrays;
    for (int32_t n = 0; n < Drives.Count(); ++n)
        if (Drives.IsRaidPhysical(n)) arrays.push_back(n);
    return arrays;
}

// One logical drive over `l.n` members whose slots run backwards (slot n-1 is
// the first column), each member carrying the mark and the record.
std::vector<Member> BuildArray(const Layout& l, Record& record, int64_t sectors, const char* tag = "STAMP")
{
    std::vector<Member> members(size_t(l.n));
    Stamp(members, l, sectors, tag);
    record.slots.clear();
    // For four members the list is {3, 2, 1, 0}: column 0 is the disk whose mark says slot 3. An
    // assembly that ordered disks by slot number instead of by the record's list would fail the
    // stamp check.
    for (int32_t c = 0; c < l.n; ++c) record.slots.push_back(uint8_t(l.n - 1 - c));
    // The record is filled for the caller as well: tests compare the assembled size and the number
    // of good stamps with raidSectors afterwards.
    record.diskSectors = uint64_t(sectors);
    record.raidSectors = uint64_t(sectors * DataColumns(l));
    for (int32_t c = 0; c < l.n; ++c) {
        // The mark goes in before the records, so its two patches are the first two of the member.
        // The test of the second places erases exactly those.
        WriteMark(members[size_t(c)], record.slots[size_t(c)]);
        WriteRecords(members[size_t(c)], {record});
    }
    return members;
}

// Mounts the members in reverse order, leaving out the columns in `skip`.
void MountAll(const std::string& dir, const std::vector<Member>& members, const std::vector<int32_t>& skip = {},
              const std::string& prefix = "m")
{
    // The last column is mounted first, so with BuildArray's slots the disks arrive in slot order,
    // the reverse of the column order. Arrays saved in one directory need different prefixes, or
    // their images would overwrite each other.
    for (size_t k = members.size(); k-- > 0;) {
        if (std::find(skip.begin(), skip.end(), int32_t(k)) != skip.end()) continue;
        ASSERT_TRUE(Drives.Mount(Save(dir, prefix + std::to_string(k) + ".img", members[k])));
    }
}

TEST(HpMetadata, LogicalDrivesOfEveryLevelAssembleAndReadBack)
{
    // Strip code, strip length and expected block size have to agree in each row: code 1 goes with
    // 256 sectors and 131072 bytes. Level 2 appears twice, since the number of members decides
    // between a mirror and a striped mirror. The parity rows use at least 32 rows per member, so
    // the parity column moves at least once.
    const struct {
        const char* what;
        uint8_t level, strip, groups;
        Layout layout;
        int64_t sectors;
        int32_t blockSize, rotate;
    } cases[] = {
        {"RAID 0 over three", 0, 0, 1, {rt0, 3, 3, 128}, 2048, 65536, 0},
        {"RAID 1 over two", 2, 1, 1, {rt1, 2, 2, 256}, 2048, 131072, 0},
        {"RAID 1+0 over four", 2, 0, 1, {rt01, 4, 2, 128}, 2048, 65536, 0},
        {"RAID 5 over four", 3, 2, 1, {rt5, 4, 4, 512}, 16384, 262144, 16},
        {"RAID 50 of two groups of three", 3, 0, 2, {rt50, 6, 3, 128}, 4096, 65536, 16},
        {"RAID 6 over four", 5, 0, 1, {rt6, 4, 4, 128}, 4096, 65536, 16},
        {"RAID 60 of two groups of four", 5, 0, 2, {rt60, 8, 4, 128}, 4096, 65536, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineState state;
        RaidVendors.Clear();
        const std::string dir = MakeTempDir("hp-levels");
        Record record(0x4850000000000001ull, c.level, c.strip, c.groups);
        const std::vector<Member> members = BuildArray(c.layout, record, c.sectors);
        MountAll(dir, members);
        const std::vector<int32_t> arrays = Arrays();
        ASSERT_EQ(arrays.size(), 1u);
        const TRaidInfo& info = Drives.List[size_t(arrays[0])].Details().RaidInfo;
        EXPECT_EQ(info.Manufacturer, rmHP);
        EXPECT_EQ(info.RaidType, c.layout.type);
        EXPECT_EQ(info.BlockOrder, rboHP);
        EXPECT_EQ(info.BlockSize, c.blockSize);
        EXPECT_EQ(info.DisksInGroup, c.layout.perGroup);
        EXPECT_EQ(info.RotateParity, c.rotate);
        EXPECT_EQ(info.Status, rsGood);
        EXPECT_EQ(info.Size, int64_t(record.raidSectors) * 512);
        ASSERT_EQ(info.Disks.size(), size_t(c.layout.n));
        // A member's size is the data extent from the record, not the size of the image: 2048
        // sectors make 1 MiB of a 128 MiB disk.
        for (const TRaidDisk& d : info.Disks) EXPECT_EQ(d.Size, c.sectors * 512);
        EXPECT_EQ(GoodStamps(arrays[0]), int64_t(record.raidSectors));
        ASSERT_FALSE(RaidVendors.EngineerItems().empty());
        EXPECT_EQ(RaidVendors.EngineerItems().back().ReceivedFunction, "HP");
        EXPECT_EQ(RaidVendors.EngineerItems().back().OndiskRaidType, std::to_string(c.level));
        EXPECT_FALSE(RaidVendors.EngineerItems().back().BigEndian);
    }
}

TEST(HpMetadata, MissingMembersKeepTheirPlaceAndParityRebuildsThem)
{
    // Columns 0 and 5 of the RAID 50 lie in different groups of three, so each group loses one
    // member and can still be rebuilt. The two missing from a RAID 0's point of view would be
    // fatal, as its single missing column shows.
    const struct {
        const char* what;
        uint8_t level, groups;
        Layout layout;
        std::vector<int32_t> missing;
        TRaidStatus status;
    } cases[] = {
        {"RAID 5 without its second column", 3, 1, {rt5, 4, 4, 128}, {1}, rsRecoverable},
        {"RAID 50 without a member of each group", 3, 2, {rt50, 6, 3, 128}, {0, 5}, rsRecoverable},
        {"RAID 1 without its first column", 2, 1, {rt1, 2, 2, 128}, {0}, rsRecoverable},
        {"RAID 1+0 without a copy", 2, 1, {rt01, 4, 2, 128}, {3}, rsRecoverable},
        {"RAID 0 without a column", 0, 1, {rt0, 2, 2, 128}, {1}, rsBroken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineState state;
        const std::string dir = MakeTempDir("hp-missing");
        Record record(0x4850000000000002ull, c.level, 0, c.groups);
        const std::vector<Member> members = BuildArray(c.layout, record, 4096);
        MountAll(dir, members, c.missing);
        const std::vector<int32_t> arrays = Arrays();
        ASSERT_EQ(arrays.size(), 1u);
        const TRaidInfo& info = Drives.List[size_t(arrays[0])].Details().RaidInfo;
        EXPECT_EQ(info.Status, c.status);
        ASSERT_EQ(info.Disks.size(), size_t(c.layout.n));
        for (int32_t k = 0; k < c.layout.n; ++k) {
            const bool gone = std::find(c.missing.begin(), c.missing.end(), k) != c.missing.end();
            // The record still names the absent slot, so the array keeps an entry for that column
            // with a negative drive number. Closing the gap would shift the later columns and
            // scramble the layout.
            EXPECT_EQ(info.Disks[size_t(k)].DriveNumber < 0, gone) << "column " << k;
        }
        const int64_t good = GoodStamps(arrays[0]);
        if (c.status == rsRecoverable) {
            EXPECT_EQ(good, int64_t(record.raidSectors));
        } else {
            // Only a shortfall is required, since the stamps on the remaining column can still be
            // read.
            EXPECT_LT(good, int64_t(record.raidSectors));
        }
    }
}

TEST(HpMetadata, DisksOfTwoControllersWithTheSameSlotsAreNeverMixed)
{
    // Controller A: RAID 5 over slots 2,1,0; controller B: RAID 0 over slots 1,0.
    // B's disks are mounted first, so slot numbers alone would give A two of them.
    EngineState state;
    const std::string dir = MakeTempDir("hp-two");
    Record a(0xA0A0A0A0A0A0A0A0ull, 3);
    Record b(0xB0B0B0B0B0B0B0B0ull, 0);
    const std::vector<Member> ma = BuildArray({rt5, 3, 3, 128}, a, 4096, "ARRAYA");
    const std::vector<Member> mb = BuildArray({rt0, 2, 2, 128}, b, 4096, "ARRAYB");
    // The b and a prefixes keep the two sets of images apart in the shared directory.
    MountAll(dir, mb, {}, "b");
    MountAll(dir, ma, {}, "a");
    const std::vector<int32_t> arrays = Arrays();
    ASSERT_EQ(arrays.size(), 2u);
    for (const int32_t n : arrays) {
        const TRaidInfo& info = Drives.List[size_t(n)].Details().RaidInfo;
        EXPECT_EQ(info.Status, rsGood);
        const bool isA = info.RaidType == rt5;
        // Both arrays hold stamps for the same low addresses, so the tag is what shows that a
        // sector came from the right controller's disks.
        EXPECT_EQ(GoodStamps(n, isA ? "ARRAYA" : "ARRAYB"), int64_t(isA ? a.raidSectors : b.raidSectors));
    }
    const auto members = [&](int32_t n) { return Drives.List[size_t(n)].Details().RaidInfo.Disks; };
    for (const TRaidDisk& x : members(arrays[0]))
        for (const TRaidDisk& y : members(arrays[1])) EXPECT_NE(x.DriveNumber, y.DriveNumber);
}

TEST(HpMetadata, SameIdentifierWithAnotherLayoutIsAnotherLogicalDrive)
{
    // Two controllers that happen to give their logical drives one identifier.
    EngineState state;
    const std::string dir = MakeTempDir("hp-same-id");
    // The identifier and the member data size (2048 sectors) are the same in both records. The
    // level and the array size differ: 4096 sectors for the stripe, 2048 for the mirror.
    Record a(1, 0);
    Record b(1, 2);
    const std::vector<Member> ma = BuildArray({rt0, 2, 2, 128}, a, 2048, "ARRAYA");
    const std::vector<Member> mb = BuildArray({rt1, 2, 2, 128}, b, 2048, "ARRAYB");
    MountAll(dir, ma, {}, "a");
    MountAll(dir, mb, {}, "b");
    const std::vector<int32_t> arrays = Arrays();
    ASSERT_EQ(arrays.size(), 2u);
    for (const int32_t n : arrays) {
        const TRaidInfo& info = Drives.List[size_t(n)].Details().RaidInfo;
        EXPECT_EQ(info.Status, rsGood);
        const bool isA = info.RaidType == rt0;
        EXPECT_EQ(GoodStamps(n, isA ? "ARRAYA" : "ARRAYB"), int64_t(isA ? a.raidSectors : b.raidSectors));
    }
}

TEST(HpMetadata, DisksOf4096ByteSectorsPlaceTheTableAndSizeTheMembersInTheirSectors)
{
    EngineState state;
    const std::string dir = MakeTempDir("hp-4k");
    const Layout l{rt0, 2, 2, 128};
    constexpr int64_t kData = 512;  // 4096-byte sectors of data on each member
    std::vector<Member> members(2);
    // Stamp works in 512-byte sectors, so 512 sectors of 4096 bytes are passed as 4096. The record
    // below keeps both units: diskSectors is 512, while raidSectors is 2 * 512 * 8 = 8192.
    Stamp(members, l, kData * 8);
    Record record(0x4B4B, 0);
    record.slots = {1, 0};
    record.diskSectors = kData;
    record.raidSectors = 2 * kData * 8;
    for (int32_t c = 0; c < 2; ++c) {
        Member& m = members[size_t(c)];
        // Set before the mark and the table, whose offsets depend on both values. The mark lands
        // at sector 65536 - 63488 = 2048, which is 8 MiB into the disk and clear of the 2 MiB data
        // area.
        m.bps = 4096;
        m.sectors = 65536;
        // A second record follows the first by four sectors and 32 bytes.
        Record other(0x4C4C, 2);
        other.slots = {1, 0};
        other.diskSectors = kData;
        other.raidSectors = kData * 8;
        WriteMark(m, record.slots[size_t(c)]);
        WriteRecords(m, {record, other});
        // The drive is described by hand to give it 4096-byte sectors. Detection is then started
        // explicitly, once both disks are in the list.
        TDriveInfo d;
        d.Drive = Save(dir, "m" + std::to_string(c) + ".img", m);
        d.DeviceKind = dkImageFile;
        d.DriveTypes = {dtMounted, dtPhysical};
        d.BytesPerSector = 4096;
        d.SectorsCount = m.sectors;
        Drives.Add(d, false);
    }
    RaidVendors.Autodetect(Drives, false);
    const std::vector<int32_t> arrays = Arrays();
    ASSERT_EQ(arrays.size(), 2u);
    for (const int32_t n : arrays) {
        const TRaidInfo& info = Drives.List[size_t(n)].Details().RaidInfo;
        EXPECT_EQ(info.Status, rsGood);
        for (const TRaidDisk& d : info.Disks) EXPECT_EQ(d.Size, kData * 4096);
        // The second record describes a mirror over the same two disks, but no data was laid out
        // for it, so the stamps are read back through the stripe alone.
        if (info.RaidType == rt0) {
            EXPECT_EQ(GoodStamps(n), 2 * kData * 8);
        }
    }
}

TEST(HpMetadata, RecordFieldsAndDerivedLayouts)
{
    // Strip codes 1, 2, 4 and 8 give 128 KiB times the code; 0 and the unlisted 3 give 64 KiB.
    // Members are divided by groups, so six in two groups make 3, but a group count of 0 or one
    // above the member count leaves all members in one group.
    const struct {
        const char* what;
        uint8_t level, strip, groups;
        int32_t members;
        TRaidType type;
        int32_t blockSize, disksInGroup;
    } cases[] = {
        {"level 0", 0, 0, 0, 3, rt0, 65536, 3},
        {"level 2 over four is a striped mirror of two halves", 2, 1, 1, 4, rt01, 131072, 2},
        {"level 2 over two is a mirror", 2, 0, 1, 2, rt1, 65536, 2},
        {"level 3, one group", 3, 2, 1, 4, rt5, 262144, 4},
        {"level 3, two groups", 3, 4, 2, 6, rt50, 524288, 3},
        {"level 5, one group", 5, 8, 1, 4, rt6, 1048576, 4},
        {"level 5, two groups", 5, 3, 2, 8, rt60, 65536, 4},
        {"more groups than members", 3, 0, 9, 4, rt50, 65536, 4},
        {"an unknown level", 7, 0, 1, 3, rtAuto, 65536, 3},
        {"a member count of 200 is read as 128", 0, 0, 1, 200, rt0, 65536, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> r(2048, 0);
        r[8] = 0x11;
        r[15] = 0x22;
        r[145] = uint8_t(c.members);
        r[147] = c.level;
        // The XOR swaps neighbouring slots (1, 0, 3, 2, ...), so Slots[1] being 0 shows that the
        // list is read in its stored order.
        for (int32_t k = 0; k < c.members; ++k) r[152 + size_t(k)] = uint8_t(k ^ 1);
        r[604] = c.strip;
        r[612] = c.groups;
        r[622] = 0x12;  // big-endian sizes
        r[623] = 0x34;
        r[647] = 0x05;
        THPRecord record;
        ASSERT_TRUE(DecodeHPRecord(r, 0, record));
        EXPECT_EQ(record.ID, 0x2200000000000011ull);
        EXPECT_EQ(record.RaidSectors, 0x1234u);
        EXPECT_EQ(record.DiskSectors, 5u);
        const int32_t m = std::min(c.members, 128);
        ASSERT_EQ(record.Slots.size(), size_t(m));
        EXPECT_EQ(record.Slots[1], 0);
        TRaidInfo info;
        HPRaidKind(record, info);
        EXPECT_EQ(info.RaidType, c.type);
        EXPECT_EQ(info.BlockSize, c.blockSize);
        EXPECT_EQ(info.DisksInGroup, c.disksInGroup);
    }
    // A record cut short reads zeros past its end; identifier or member count 0 ends the table.
    std::vector<uint8_t> r(150, 0);
    r[8] = 1;
    r[145] = 2;
    THPRecord record;
    ASSERT_TRUE(DecodeHPRecord(r, 0, record));
    EXPECT_EQ(record.Slots, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(record.DiskSectors, 0u);
    r[145] = 0;
    EXPECT_FALSE(DecodeHPRecord(r, 0, record));
    r[145] = 2;
    r[8] = 0;
    EXPECT_FALSE(DecodeHPRecord(r, 0, record));
}

TEST(HpMetadata, SecondPlacesAreReadOnlyWhenTheFirstHoldNothing)
{
    EngineState state;
    const std::string dir = MakeTempDir("hp-second");
    const Layout l{rt0, 2, 2, 128};
    Record first(0x1111, 0);
    std::vector<Member> members = BuildArray(l, first, 2048);  // mark and records at the first places
    Record second = first;
    second.id = 0x2222;
    for (size_t k = 0; k < members.size(); ++k) {
        // The first disk's mark is at the second place only; both disks hold
        // another table at the second base, which the first base hides.
        if (k == 0) {
            // Removes the slot byte and the signature of the first mark, leaving this disk's table
            // at the first base. Its mark and its table are thus found at different places, which
            // shows that the two searches fall back independently.
            members[k].patches.erase(members[k].patches.begin(), members[k].patches.begin() + 2);
            WriteMark(members[k], first.slots[k], 1);
        }
        WriteRecords(members[k], {second}, 1);
    }
    // A third disk keeps its table at the second base only: a mirror of itself.
    Member lone;
    lone.data.assign(2048 * 512, 0);
    // The reverse of the disk above: the mark is at the first place and the table at the second
    // base alone. The record names one slot, so this disk forms an array by itself.
    WriteMark(lone, 0);
    Record mirror(0x3333, 2);
    mirror.slots = {0};
    mirror.raidSectors = mirror.diskSectors = 2048;
    WriteRecords(lone, {mirror}, 1);
    MountAll(dir, members);
    ASSERT_TRUE(Drives.Mount(Save(dir, "lone.img", lone)));

    std::vector<std::string> ids;
    for (const int32_t n : Arrays()) ids.push_back(Drives.List[size_t(n)].Details().RaidInfo.Uuid);
    std::sort(ids.begin(), ids.end());
    // 2222 must be absent, because both disks that carry it have a table at the first base. The
    // identifiers are sorted since the order of the arrays is not part of the check.
    EXPECT_EQ(ids, (std::vector<std::string>{"0000000000001111", "0000000000003333"}));
    for (const int32_t n : Arrays())
        if (Drives.List[size_t(n)].Details().RaidInfo.Uuid == "0000000000001111") {
            EXPECT_EQ(Drives.List[size_t(n)].Details().RaidInfo.Status, rsGood);
            EXPECT_EQ(GoodStamps(n), 2 * 2048);
        }
}

TEST(HpMetadata, DamagedMetadataIsRefusedOrBounded)
{
    const struct {
        const char* what;
        // Runs after BuildArray and before the images are saved, so what it writes is appended to
        // the patches and replaces the good bytes. The lambdas capture nothing, which lets them
        // convert to this plain function pointer.
        void (*damage)(std::vector<Member>&, Record&);
        size_t arrays;
    } cases[] = {
        {"the mark's signature is wrong",
         [](std::vector<Member>& m, Record&) {
             for (Member& x : m) WriteMark(x, 0, 0, "HPSA_RIX");
         },
         0},
        {"the identifier is 0",
         [](std::vector<Member>& m, Record& r) {
             r.id = 0;
             for (Member& x : m) WriteRecords(x, {r});
         },
         0},
        {"the member count is 0",
         [](std::vector<Member>& m, Record& r) {
             r.count = 0;
             for (Member& x : m) WriteRecords(x, {r});
         },
         0},
        {"the disks are smaller than the reserved area",
         [](std::vector<Member>& m, Record& r) {
             // The area as it would lie on a larger disk, cut off before sector 0.
             for (Member& x : m) {
                 x.patches.clear();
                 // With 60000 sectors the first mark would start at sector 60000 - 63488 = -3488.
                 // The mark and table are written at sectors 0 and 56, so a position clamped to
                 // the start of the disk would find them and wrongly give an array.
                 x.sectors = 60000;
                 WriteMarkAt(x, 0, 0);
                 WriteRecordsAt(x, 56, {r});
             }
         },
         0},
        {"the sizes are all ones",
         [](std::vector<Member>& m, Record& r) {
             r.raidSectors = r.diskSectors = ~uint64_t(0);
             for (Member& x : m) WriteRecords(x, {r});
         },
         1},
        {"the member count exceeds the slots written",
         [](std::vector<Member>& m, Record& r) {
             // The decoder limits 255 to 128 slots. Only two were written and the bytes after them
             // are zero, so slot 0 is named 127 times, which the duplicate check below depends on.
             r.count = 255;
             for (Member& x : m) WriteRecords(x, {r});
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineState state;
        const std::string dir = MakeTempDir("hp-damaged");
        Record record(0x4850000000000003ull, 0);
        std::vector<Member> members = BuildArray({rt0, 2, 2, 128}, record, 2048);
        c.damage(members, record);
        MountAll(dir, members);
        const std::vector<int32_t> arrays = Arrays();
        ASSERT_EQ(arrays.size(), c.arrays);
        for (const int32_t n : arrays) {
            // Whatever was found stays within what the members hold.
            const TDriveInfo& array = Drives.List[size_t(n)];
            const TRaidInfo& info = array.Details().RaidInfo;
            std::vector<int32_t> present;
            for (const TRaidDisk& d : info.Disks) {
                EXPECT_LE(d.Size, kDiskSectors * 512);
                if (d.DriveNumber >= 0) present.push_back(d.DriveNumber);
            }
            // A slot named more than once gives its disk one place only.
            std::sort(present.begin(), present.end());
            EXPECT_EQ(std::adjacent_find(present.begin(), present.end()), present.end());
            // With sizes of all ones the recorded values are useless as limits, so the array must
            // have a positive size no larger than its member entries times the 128 MiB of a disk.
            EXPECT_GT(info.Size, 0);
            EXPECT_LE(info.Size, int64_t(info.Disks.size()) * kDiskSectors * 512);
            EXPECT_EQ(array.SectorsCount * 512, info.Size);
        }
    }
}

}  // namespace
