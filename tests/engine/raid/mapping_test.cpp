// Address mapping of every array kind, checked against hand-drawn stripe maps,
// and the layout rules that depend on which members are present.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uRaid.h"

namespace {

// These tests build array descriptions in memory and ask TRaid where a sector range would be read,
// so no member is opened and no byte is read. Each test calls Array, changes a few fields of the
// returned TRaidInfo (a member marked missing, a size, a group width), then compares the plan from
// GetReadBlocks, or the size or status, with values worked out by hand. The drive list is global,
// which is why it is emptied around each test.
class RaidMappingTest : public ::testing::Test {
protected:
    void SetUp() override { Drives.Clear(); }
    void TearDown() override { Drives.Clear(); }

    // An array of n members, all present, members numbered 0 .. n-1 in the drive list.
    static TRaidInfo Array(TRaidType type, TRaidBlockOrder order, int32_t n, int32_t blockSize = 65536,
                           int64_t memberSize = 0)
    {
        // Emptied here as well as in SetUp, so a test that calls Array in a loop gets numbers from
        // 0 each time. An info from an earlier call then points into the new list, so finish with
        // one array before building the next.
        Drives.Clear();
        TRaidInfo info;
        TRaid::ClearInfo(info);
        info.RaidType = type;
        info.BlockOrder = order;
        info.BlockSize = blockSize;
        // All members form one group by default; tests of nested kinds such as RAID 10 and RAID 01
        // lower this afterwards.
        info.DisksInGroup = n;
        for (int32_t i = 0; i < n; ++i) {
            TDriveInfo d;
            d.Drive = "member" + std::to_string(i);
            d.BytesPerSector = 512;
            // The fields are drive number, data offset and size in bytes. A size of 0 means that
            // no size is given, so the member's end is not checked.
            info.Disks.push_back({Drives.Add(d, false), 0, memberSize});
        }
        return info;
    }

    // The stripe map of `rows` rows: for each row the data block number of each
    // column ("P", "Q", "S" for parity and spare columns are what is left).
    static std::vector<std::string> StripeMap(const TRaidInfo& info, int32_t rows, int32_t dataPerRow)
    {
        // Sectors per block: 65536 / 512 = 128 with the default block size.
        const int64_t u = info.BlockSize / 512;
        const auto n = int32_t(info.Disks.size());
        std::map<std::pair<int64_t, int32_t>, std::string> cells;
        for (int64_t blk = 0; blk < int64_t(rows) * dataPerRow; ++blk) {
            const auto plan = TRaid::GetReadBlocks(info, blk * u, u, 512);
            // A whole, aligned block has to come back as a single run. Otherwise the map becomes
            // this one message, which matches no expected map and names the block in the failure
            // output.
            if (plan.size() != 1) return {"bad plan for block " + std::to_string(blk)};
            // The cell is keyed by row and column. If two blocks landed on the same cell, the
            // later would replace the earlier, and the missing number would make the comparison
            // fail.
            cells[{plan[0].StartingSector / u, plan[0].Column}] = std::to_string(blk);
        }
        std::vector<std::string> map;
        for (int64_t r = 0; r < rows; ++r) {
            std::string line;
            for (int32_t c = 0; c < n; ++c) {
                auto it = cells.find({r, c});
                line += (c ? " " : "") + (it == cells.end() ? std::string("-") : it->second);
            }
            map.push_back(line);
        }
        return map;
    }
};

// Parity columns show as "-": the maps below write them as P, Q or S.
std::vector<std::string> Blank(std::vector<std::string> rows)
{
    // Once blanked, a map fixes where the data lies and that the other columns hold none, but not
    // which of them is P, Q or S. The two RAID 6 orders that differ just in P and Q therefore
    // compare against equal maps.
    for (std::string& r : rows)
        for (char& ch : r)
            if (ch == 'P' || ch == 'Q' || ch == 'S') ch = '-';
    return rows;
}

TEST_F(RaidMappingTest, Raid5OrdersPlaceDataAndParity)
{
    // Four rows on four members let the parity visit each column once. In row 1 parity is in
    // column 2: the synchronous order starts the data right after it, so block 3 is in column 3
    // and block 4 wraps to column 0, while the asynchronous order fills from column 0 and skips
    // parity.
    const struct { TRaidBlockOrder order; std::vector<std::string> rows; } cases[] = {
        {rboLeftSynchronous, {"0 1 2 P", "4 5 P 3", "8 P 6 7", "P 9 10 11"}},
        {rboLeftAsynchronous, {"0 1 2 P", "3 4 P 5", "6 P 7 8", "P 9 10 11"}},
        {rboHP, {"0 1 2 P", "3 4 P 5", "6 P 7 8", "P 9 10 11"}},
        {rboRightSynchronous, {"P 0 1 2", "5 P 3 4", "7 8 P 6", "9 10 11 P"}},
        {rboRightAsynchronous, {"P 0 1 2", "3 P 4 5", "6 7 P 8", "9 10 11 P"}},
    };
    for (const auto& c : cases) {
        const TRaidInfo info = Array(rt5, c.order, 4);
        EXPECT_EQ(StripeMap(info, 4, 3), Blank(c.rows)) << TRaid::GetBlockOrder(c.order);
    }
}

TEST_F(RaidMappingTest, Raid6OrdersPlaceDataAndBothParities)
{
    // Five rows on five members cover a full rotation, including the row where the parity pair
    // wraps: in row 4 of the first order P is in column 4 and Q in column 0. With
    // rboLeftSynchronousP_Q that wrap comes in row 0 instead, so block 0 starts in column 1.
    const struct { TRaidBlockOrder order; std::vector<std::string> rows; } cases[] = {
        {rboLeftSynchronous, {"0 1 2 P Q", "4 5 P Q 3", "8 P Q 6 7", "P Q 9 10 11", "Q 12 13 14 P"}},
        {rboLeftAsynchronous, {"0 1 2 P Q", "3 4 P Q 5", "6 P Q 7 8", "P Q 9 10 11", "Q 12 13 14 P"}},
        {rboRightSynchronous, {"P Q 0 1 2", "5 P Q 3 4", "7 8 P Q 6", "9 10 11 P Q", "Q 12 13 14 P"}},
        {rboLeftSynchronousQP, {"0 1 2 Q P", "4 5 Q P 3", "8 Q P 6 7", "Q P 9 10 11", "P 12 13 14 Q"}},
        {rboLeftSynchronousP_Q, {"Q 0 1 2 P", "3 4 5 P Q", "7 8 P Q 6", "11 P Q 9 10", "P Q 12 13 14"}},
    };
    for (const auto& c : cases) {
        const TRaidInfo info = Array(rt6, c.order, 5);
        EXPECT_EQ(StripeMap(info, 5, 3), Blank(c.rows)) << TRaid::GetBlockOrder(c.order);
    }
}

TEST_F(RaidMappingTest, Raid5eeLeavesTheSpareColumnOut)
{
    // The spare sits just before parity in the left orders and just after it in the right ones,
    // wrapping at the edge: with left parity in column 0, the spare is in column 3. That leaves
    // two data blocks a row, hence 2 as the last argument of StripeMap.
    const struct { TRaidBlockOrder order; std::vector<std::string> rows; } cases[] = {
        {rboLeftSynchronous, {"0 1 S P", "3 S P 2", "S P 4 5", "P 6 7 S"}},
        {rboLeftAsynchronous, {"0 1 S P", "2 S P 3", "S P 4 5", "P 6 7 S"}},
        {rboRightSynchronous, {"P S 0 1", "3 P S 2", "4 5 P S", "S 6 7 P"}},
        {rboRightAsynchronous, {"P S 0 1", "2 P S 3", "4 5 P S", "S 6 7 P"}},
    };
    for (const auto& c : cases) {
        const TRaidInfo info = Array(rt5ee, c.order, 4);
        EXPECT_EQ(StripeMap(info, 4, 2), Blank(c.rows)) << TRaid::GetBlockOrder(c.order);
    }
}

TEST_F(RaidMappingTest, Raid1eCopiesAndTheirFallback)
{
    // (row, column) of the first copy, then of the copy read when member 0 is missing.
    const struct { TRaidBlockOrder order; int32_t copies; int64_t block; int64_t row, col; int64_t row2, col2; int64_t extra; } cases[] = {
        {rboNear, 2, 0, 0, 0, 0, 1, 0},
        {rboNear, 2, 1, 0, 2, 0, 2, 0},
        {rboNear, 2, 2, 1, 1, 1, 1, 0},
        {rboNear, 2, 3, 2, 0, 2, 1, 0},
        {rboInterleaved, 2, 0, 0, 0, 1, 1, 0},
        {rboInterleaved, 2, 2, 0, 2, 0, 2, 0},
        {rboInterleaved, 2, 3, 2, 0, 3, 1, 0},
        {rboFar, 2, 0, 0, 0, 0, 1, 4 * 65536},
        {rboFar, 2, 3, 1, 0, 1, 1, 4 * 65536},
        // Three copies: a block is lost only when all three members are.
        {rboNear, 3, 0, 0, 0, 0, 1, 0},
        {rboNear, 3, 1, 1, 0, 1, 1, 0},
    };
    for (const auto& c : cases) {
        // The extra 512 bytes matter to the far order. Half of this size is 256 bytes past four
        // blocks, yet the second copies are expected at exactly 4 * 65536, on a block boundary.
        TRaidInfo info = Array(rt1e, c.order, 3, 65536, 8 * 65536 + 512);
        info.Copies = c.copies;
        auto plan = TRaid::GetReadBlocks(info, c.block * 128, 128, 512);
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].Column, c.col) << c.order << " block " << c.block;
        EXPECT_EQ(plan[0].StartingSector, c.row * 128) << c.order << " block " << c.block;
        // A drive number of -1 marks the member as missing. The same request is then planned again
        // and has to move to another copy only if the first one was in column 0.
        info.Disks[0].DriveNumber = -1;
        plan = TRaid::GetReadBlocks(info, c.block * 128, 128, 512);
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].Column, c.col2) << c.order << " block " << c.block << " without member 0";
        EXPECT_EQ(plan[0].StartingSector, c.row2 * 128) << c.order << " block " << c.block;
        // The far copy keeps its row and is reached through Offset, whereas near and interleaved
        // copies are reached by row and column alone. A block whose first copy is still present
        // keeps offset 0.
        EXPECT_EQ(plan[0].Offset, c.col2 == c.col ? 0 : c.extra) << c.order << " block " << c.block;
    }
}

TEST_F(RaidMappingTest, RunsSplitAtBlockBoundariesAndStopWhereTheLayoutEnds)
{
    TRaidInfo info = Array(rt0, rboNone, 3);
    // Sector 100 leaves 28 sectors in block 0, block 1 is taken whole, and 200 - 28 - 128 = 44
    // remain for block 2.
    auto plan = TRaid::GetReadBlocks(info, 100, 200, 512);  // 28 + 128 + 44
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].SectorCount, 28);
    EXPECT_EQ(plan[0].StartingSector, 100);
    EXPECT_EQ(plan[1].Column, 1);
    EXPECT_EQ(plan[2].SectorCount, 44);
    EXPECT_EQ(TRaid::GetReadBlocks(info, 5, 10, 512).size(), 1u);

    // Each request has to give an empty plan rather than a guessed position. The 256-byte block,
    // for one, holds no whole 512-byte sector, so there is no unit to divide by.
    const struct { const char* what; TRaidType type; TRaidBlockOrder order; int32_t blockSize; int64_t start; } empty[] = {
        {"block smaller than a sector", rt0, rboNone, 256, 0},
        {"RAID 4 without an order", rt4, rboNone, 65536, 0},
        {"RAID 60 with a P+Q order", rt60, rboLeftSynchronousP_Q, 65536, 0},
        {"RAID 5E with the HP order", rt5e, rboHP, 65536, 0},
        {"negative start", rt5, rboLeftSynchronous, 65536, -1},
        {"kind not given", rtAuto, rboNone, 65536, 0},
    };
    for (const auto& c : empty) {
        TRaidInfo e = Array(c.type, c.order, 8, c.blockSize);
        // Eight members in groups of four make a well-formed RAID 60, so that case is refused for
        // its order and not for its member count.
        e.DisksInGroup = 4;
        EXPECT_TRUE(TRaid::GetReadBlocks(e, c.start, 16, 512).empty()) << c.what;
    }
}

TEST_F(RaidMappingTest, MissingMembersAndMemberEnds)
{
    // RAID 1 reads the first present member; none present gives nothing.
    TRaidInfo mirror = Array(rt1, rboNone, 2);
    mirror.Disks[0].DriveNumber = -1;
    auto plan = TRaid::GetReadBlocks(mirror, 7, 3, 512);
    ASSERT_EQ(plan.size(), 1u);
    // For a mirror this number is the member chosen; in the RAID 5 plan further down it is the
    // block's position within its row.
    EXPECT_EQ(plan[0].DataBlockNumber, 1);
    // The list holds two drives, so 99 lies outside it and counts as missing just like -1.
    mirror.Disks[1].DriveNumber = 99;
    EXPECT_TRUE(TRaid::GetReadBlocks(mirror, 7, 3, 512).empty());

    // RAID 10 of three-way mirrors: any present member of the group serves.
    TRaidInfo r10 = Array(rt10, rboNone, 6);
    r10.DisksInGroup = 3;
    r10.Disks[3].DriveNumber = -1;
    r10.Disks[4].DriveNumber = -1;
    // Sector 128 opens block 1, which belongs to the second mirror group, columns 3 to 5. With 3
    // and 4 gone, 5 is the last copy, and losing it too breaks the array although the first group
    // is whole.
    EXPECT_EQ(TRaid::GetReadBlocks(r10, 128, 1, 512)[0].Column, 5);
    EXPECT_EQ(TRaid::GetStatus(r10), rsRecoverable);
    r10.Disks[5].DriveNumber = -1;
    EXPECT_EQ(TRaid::GetStatus(r10), rsBroken);

    // RAID 01: the stripe position's copy in any later stripe set.
    TRaidInfo r01 = Array(rt01, rboNone, 6);
    r01.DisksInGroup = 2;
    r01.Disks[1].DriveNumber = -1;
    r01.Disks[3].DriveNumber = -1;
    // Sets of two put block 1 in columns 1, 3 and 5. The first two are missing, so the third set
    // serves it.
    EXPECT_EQ(TRaid::GetReadBlocks(r01, 128, 1, 512)[0].Column, 5);
    EXPECT_EQ(TRaid::GetStatus(r01), rsRecoverable);

    // RAID 5: the rebuild row of a missing member, and none when two are missing.
    TRaidInfo r5 = Array(rt5, rboLeftSynchronous, 4);
    r5.Disks[3].DriveNumber = -1;
    plan = TRaid::GetReadBlocks(r5, 1000, 1, 512);  // block 7: row 2, column 3
    ASSERT_EQ(plan.size(), 1u);
    ASSERT_EQ(plan[0].ParityData.size(), 3u);
    // Row 2 reads "8 P 6 7", and ParityData lists its columns in data order: 6 in column 2, 7 in
    // column 3, 8 in column 0. The missing column stays in the list, and DataBlockNumber 1 tells
    // which entry has to be rebuilt.
    EXPECT_EQ(plan[0].ParityData[0].Column, 2);
    EXPECT_EQ(plan[0].ParityData[1].Column, 3);
    EXPECT_EQ(plan[0].ParityData[2].Column, 0);
    EXPECT_EQ(plan[0].DataBlockNumber, 1);
    ASSERT_EQ(plan[0].ParityP.size(), 1u);
    EXPECT_EQ(plan[0].ParityP[0].Column, 1);
    // Sector 1000 is 104 sectors into block 7, and row 2 starts at 256, so 256 + 104 = 360.
    EXPECT_EQ(plan[0].StartingSector, 360);
    r5.Disks[0].DriveNumber = -1;
    plan = TRaid::GetReadBlocks(r5, 1000, 1, 512);
    // The plan still has its entry, but with two members gone the empty parity lists say that
    // nothing can be rebuilt.
    EXPECT_TRUE(plan[0].ParityData.empty() && plan[0].ParityP.empty());

    // A member size of 0 is not given; a block at or past a given size is beyond the member.
    TRaidInfo r0 = Array(rt0, rboNone, 2, 65536, 0);
    EXPECT_EQ(TRaid::GetReadBlocks(r0, 10 * 128, 1, 512)[0].StartingSector, 5 * 128);
    r0.Disks[0].Size = 5 * 65536;
    // Block 10 is in row 5 of member 0, which now ends after rows 0 to 4. The run is still
    // returned, with -1 as its start. The next check reads sector 639, the last one inside the
    // member.
    EXPECT_EQ(TRaid::GetReadBlocks(r0, 10 * 128, 1, 512)[0].StartingSector, -1);
    EXPECT_EQ(TRaid::GetReadBlocks(r0, 8 * 128 + 127, 1, 512)[0].StartingSector, 4 * 128 + 127);

    // JBOD of 100 and 50 sectors.
    TRaidInfo jbod = Array(rtJbod, rboNone, 2);
    jbod.Disks[0].Size = 100 * 512;
    jbod.Disks[1].Size = 50 * 512;
    // Sectors 90 to 129 cross the seam at 100: ten come from the first member and thirty from the
    // start of the second.
    plan = TRaid::GetReadBlocks(jbod, 90, 40, 512);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].SectorCount, 10);
    EXPECT_EQ(plan[1].Column, 1);
    EXPECT_EQ(plan[1].StartingSector, 0);
    EXPECT_EQ(plan[1].SectorCount, 30);
}

TEST_F(RaidMappingTest, ParityRotationKeepsAColumnForSeveralRows)
{
    // Parity stays in a column for four rows before moving left. A first value of 1 shortens the
    // opening run to one row, and 0 leaves it at the full four. Nine rows are enough to reach the
    // third column either way.
    for (const auto& [first, rows] : std::vector<std::pair<int32_t, std::vector<int32_t>>>{
             {0, {3, 3, 3, 3, 2, 2, 2, 2, 1}}, {1, {3, 2, 2, 2, 2, 1, 1, 1, 1}}}) {
        std::vector<int32_t> got;
        for (int64_t row = 0; row < 9; ++row)
            got.push_back(TRaid::GetParityCol50(row, rboLeftSynchronous, 1, 0, 4, 4, first, false));
        EXPECT_EQ(got, rows) << "first rows " << first;
    }
}

TEST_F(RaidMappingTest, SizeAndStatusFollowThePresentMembers)
{
    TRaidInfo r5 = Array(rt5, rboLeftSynchronous, 3, 512);
    r5.Disks[0].Size = 1000 * 512;
    r5.Disks[1].Size = 900 * 512;
    // The smallest given size counts, 900 sectors, times two data members. The third member has
    // size 0, which is ignored rather than taken as the minimum.
    EXPECT_EQ(TRaid::GetSize(r5), 900 * 512 * 2);

    // For RAID 1E the choice of members matters, not just their number: with near copies on four
    // members, 0 and 1 hold both copies of block 0, while losing 0 and 2 leaves one copy of each
    // block.
    const struct { TRaidType type; int32_t n; std::vector<int32_t> missing; TRaidStatus status; } cases[] = {
        {rt5, 4, {}, rsGood},          {rt5, 4, {2}, rsRecoverable}, {rt5, 4, {0, 2}, rsBroken},
        {rt6, 5, {1, 4}, rsRecoverable}, {rt6, 5, {0, 1, 2}, rsBroken}, {rt0, 2, {1}, rsBroken},
        {rt1, 2, {0}, rsRecoverable},  {rtJbod, 2, {0}, rsBroken},
        {rt1e, 4, {0, 1}, rsBroken},   {rt1e, 4, {0, 2}, rsRecoverable},
    };
    for (const auto& c : cases) {
        TRaidInfo info = Array(c.type, rboLeftSynchronous, c.n);
        if (c.type == rt1e) info.BlockOrder = rboNear;
        for (int32_t m : c.missing) info.Disks[size_t(m)].DriveNumber = -1;
        EXPECT_EQ(TRaid::GetStatus(info), c.status) << TRaid::GetType(c.type, true, false) << " missing "
                                                    << c.missing.size();
    }
    TRaidInfo none;
    EXPECT_EQ(TRaid::GetStatus(none), rsUnknown);
    // An array without members has status unknown, yet IsRaidBroken has to report it as broken
    // too.
    EXPECT_TRUE(TRaid::IsRaidBroken(none));
}

TEST_F(RaidMappingTest, AKindWithoutASizeRuleIsNotListed)
{
    // RAID 5E has no size rule: such an array is refused, never a drive of no sectors.
    TRaidFound found;
    found.Info = Array(rt5e, rboLeftAsynchronous, 4, 65536, 1 << 20);
    const int32_t before = Drives.Count();
    EXPECT_EQ(Raid.AddRaid(found, Drives, false), -1);
    EXPECT_EQ(Drives.Count(), before);

    // Only the kind changes, so the earlier refusal came from the kind and not from the members.
    // Three data members of 1 MiB give 3 * 2048 = 6144 sectors.
    found.Info.RaidType = rt5;
    const int32_t n = Raid.AddRaid(found, Drives, false);
    ASSERT_GE(n, 0);
    EXPECT_EQ(Drives.List[size_t(n)].SectorsCount, 3 * (1 << 20) / 512);
}

TEST_F(RaidMappingTest, GaloisArithmetic)
{
    // 2 * 128 overflows a byte, and reducing 0x100 by the polynomial 0x11D leaves 0x1D. Division
    // by zero is defined to return 255, so callers get a value and no fault. The loop checks that
    // division undoes multiplication for each nonzero byte.
    EXPECT_EQ(GaloisMul(2, 128), 0x1D);
    EXPECT_EQ(GaloisDiv(0x1D, 2), 128);
    EXPECT_EQ(GaloisDiv(7, 0), 255);
    for (int a = 1; a < 256; ++a) EXPECT_EQ(GaloisDiv(GaloisMul(uint8_t(a), 0x53), 0x53), a);
}

}  // namespace
