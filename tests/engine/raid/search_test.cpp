// The RAID parameter search: kinds and member orders it tries, the score files
// give, and real md RAID 5 members (NTFS on them) whose superblocks were
// erased: the true layout ranks first in the automatic search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/e_uAnalyse.h"
#include "engine/e_uDrives.h"
#include "engine/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/raid/e_uRaidSearch.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;

std::vector<TRaidDisk> Members(std::initializer_list<int32_t> numbers)
{
    std::vector<TRaidDisk> disks;
    for (int32_t n : numbers) disks.push_back({n, 0, 1 << 20});
    return disks;
}

TEST(RaidSearchPlan, KindsTriedForTheMemberCount)
{
    EXPECT_EQ(TRaidSearch::GetRaidVariants(rtAuto, Members({0, 1})), (std::vector<TRaidType>{rt1, rt0, rtJbod}));
    EXPECT_EQ(TRaidSearch::GetRaidVariants(rtAuto, Members({0, 1, 2})),
              (std::vector<TRaidType>{rt5, rt1, rt0, rt1e, rtJbod, rt4}));
    EXPECT_EQ(TRaidSearch::GetRaidVariants(rtAuto, Members({0, 1, 2, 3})),
              (std::vector<TRaidType>{rt5, rt0, rt10, rt6, rt1e, rt5ee, rtJbod, rt01, rt4, rt5e}));
    EXPECT_EQ(TRaidSearch::GetRaidVariants(rt6, Members({0})), std::vector<TRaidType>{rt6});
}

TEST(RaidSearchPlan, MemberOrders)
{
    IsAnalysing = true;
    EXPECT_EQ(TRaidSearch::GetDiskOrders(Members({5, 6, 7}), true),
              (TDiskNumbers{{0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}}));
    EXPECT_EQ(TRaidSearch::GetDiskOrders(Members({5, 6, 7}), false), (TDiskNumbers{{0, 1, 2}}));
    // Two placeholders are interchangeable: one order per place of the real disk.
    const TDiskNumbers withMissing = TRaidSearch::GetDiskOrders(Members({5, -1, -1}), true);
    EXPECT_EQ(withMissing, (TDiskNumbers{{0, 1, 2}, {1, 0, 2}, {1, 2, 0}}));
    // Every order of five disks is distinct; the cap holds.
    const TDiskNumbers five = TRaidSearch::GetDiskOrders(Members({1, 2, 3, 4, 5}), true);
    EXPECT_EQ(five.size(), 120u);
    EXPECT_EQ(five.front(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(TRaidSearch::GetDiskOrders(Members({1, 2, 3, 4, 5}), true, 7).size(), 7u);
    // A cleared flag stops the generation.
    IsAnalysing = false;
    EXPECT_LE(TRaidSearch::GetDiskOrders(Members({1, 2, 3, 4, 5}), true).size(), 1u);
    IsAnalysing = true;
}

// Two sectors as a file read gives them: the sector before the file, then its first.
TByteDynArray FileStart(const std::vector<uint8_t>& head, bool tailZero)
{
    TByteDynArray b(1024, tailZero ? 0 : 0x41);
    std::fill(b.begin() + 512, b.end(), 0x20);
    std::copy(head.begin(), head.end(), b.begin() + 512);
    return b;
}

TEST(RaidSearchScore, SignaturesThenTheGeneralTest)
{
    const TByteDynArray jpeg = FileStart({0xFF, 0xD8, 0xFF, 0xE0}, true);
    const TByteDynArray text = FileStart({'h', 'e', 'l', 'l', 'o'}, true);
    struct Case {
        int right, wrong;      // .jpg files with and without their signature
        int plain, plainBad;   // files of no known kind, and those failing the general test
        double score;
    };
    const Case cases[] = {
        {100, 0, 0, 0, 1.0}, {70, 30, 0, 0, 0.7}, {64, 36, 0, 0, 0.64},
        {0, 0, 100, 20, 0.9}, {0, 0, 10, 0, 1.0}, {0, 0, 0, 0, 0.0},
        {10, 0, 100, 50, 1 - 50.0 / 110 + 0.1},  // too few signatures: the general test decides
    };
    for (const Case& c : cases) {
        TRaidSearch s;
        for (int i = 0; i < c.right; ++i) s.TestFile(".jpg", jpeg, 512);
        for (int i = 0; i < c.wrong; ++i) s.TestFile(".jpg", text, 512);
        for (int i = 0; i < c.plain; ++i) {
            const bool bad = i < c.plainBad;
            // Failing: the sector before does not end in zeros, or the file starts with ten zeros.
            s.TestFile(".txt", bad ? (i % 2 ? FileStart({'x'}, false) : FileStart(std::vector<uint8_t>(10, 0), true)) : text,
                       512);
        }
        EXPECT_NEAR(s.Recoverability(), c.score, 1e-9) << c.right << " " << c.wrong << " " << c.plain;
    }
    // A buffer shorter than two sectors is not counted.
    TRaidSearch s;
    s.TestFile(".jpg", TByteDynArray(600, 0), 512);
    EXPECT_EQ(s.Counters().FilesGeneralTotal, 0);
}

TEST(RaidSearchScore, OnlyLayoutsThatScoreAndCanBeReadAreGood)
{
    EngineState state;
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.RaidType = rt0;
    info.BlockSize = 65536;
    info.Disks = {{-1, 0, 1 << 20}, {-1, 0, 1 << 20}};
    // No member is present: a stripe cannot give its bytes, whatever files scored.
    EXPECT_EQ(TRaidSearch::CandidateStatus(info, 1.0), rsBroken);
    info.RaidType = rt5;
    info.Disks.push_back({-1, 0, 1 << 20});
    EXPECT_EQ(TRaidSearch::CandidateStatus(info, 0.9), rsBroken);
    EXPECT_EQ(TRaidSearch::CandidateStatus(info, 0.64), rsBroken);
}

TEST(RaidSearchScore, ABetterLayoutOfTheSameKindIsNotHidden)
{
    TRaidCandidates list;
    TRaidFound a;
    a.Info.RaidType = rt5;
    a.Info.BlockSize = 16384;
    a.Info.Disks = {{0}, {1}, {2}};
    a.Recoverability = 0.7;
    a.CanShow = true;
    TRaidFound b = a;
    b.Info.BlockSize = 65536;
    b.Recoverability = 0.95;
    TRaidFound again = a;
    again.Recoverability = 0.8;
    list.Add(a);
    list.Add(b);
    list.Add(again);  // the same layout: one entry, the better score
    const std::vector<TRaidFound> ranked = list.Ranked();
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].Info.BlockSize, 65536);
    EXPECT_EQ(ranked[1].Info.BlockSize, 16384);
    EXPECT_DOUBLE_EQ(ranked[1].Recoverability, 0.8);
}

// md RAID 5 (left-symmetric, 64 KiB chunks, data 16 KiB into each member)
// holding NTFS; the members' superblocks are erased.
class ErasedRaid5 : public ::testing::Test {
protected:
    static constexpr int64_t kDataOffset = 16384;

    void SetUp() override
    {
        const std::string dir = MakeTempDir("raidsearch");
        for (int k = 0; k < 4; ++k) {
            std::vector<uint8_t> image = ReadWholeFile(FixturePath("raid/r5-ntfs." + std::to_string(k) + ".img"));
            ASSERT_GT(image.size(), size_t(kDataOffset));
            // The version-1.2 superblock lies 4 KiB into the member.
            ASSERT_EQ(std::memcmp(image.data() + 4096, "\xfc\x4e\x2b\xa9", 4), 0);
            std::fill(image.begin() + 4096, image.begin() + 8192, 0);
            paths[k] = dir + "/m" + std::to_string(k) + ".img";
            ASSERT_TRUE(WriteWholeFile(paths[k], image));
        }
    }

    // Mounts the members in the given order (-1: a placeholder); no array may be autodetected.
    std::vector<TRaidDisk> Mount(const std::vector<int32_t>& given)
    {
        std::vector<TRaidDisk> disks;
        for (int32_t k : given) {
            TRaidDisk d{-1, kDataOffset, 0};
            if (k >= 0) {
                EXPECT_TRUE(Drives.Mount(paths[k]));
                for (int32_t n = 0; n < Drives.Count(); ++n)
                    if (Drives.List[size_t(n)].Drive == paths[k] && Drives.IsPhysical(n)) d.DriveNumber = n;
                EXPECT_GE(d.DriveNumber, 0);
                d.Size = Drives.List[size_t(d.DriveNumber)].SectorsCount * 512 - kDataOffset;
            }
            disks.push_back(d);
        }
        for (int32_t n = 0; n < Drives.Count(); ++n) EXPECT_FALSE(Drives.IsRaidPhysical(n));
        return disks;
    }

    std::string paths[4];
};

// Kinds the layout of four members could be mistaken for, in a search the sanitizers can run.
TRaidVendorTypes Families(const std::vector<TRaidDisk>& disks)
{
    TRaidVendorTypes families;
    for (const TRaidVendorType& t : TRaidSearch::AutomaticFamilies(disks))
        if (t.RaidType == rt5 || t.RaidType == rt0) {
            families.push_back(t);
            families.back().BlockSizes = {32768, 65536, 131072};
        }
    return families;
}

// The fixture member given at each place; -1 a placeholder.
class ErasedRaid5Orders : public ErasedRaid5, public ::testing::WithParamInterface<std::vector<int32_t>> {};

TEST_P(ErasedRaid5Orders, TheTrueLayoutRanksFirst)
{
    const struct {
        std::vector<int32_t> given;
    } c{GetParam()};
    {
        EngineState state;
        const std::vector<TRaidDisk> disks = Mount(c.given);
        TRaidSearch search;
        TRaidCandidates found;
        double last = 0;
        bool monotone = true;
        search.FindRaids(Families(disks), disks, 0, true, [&](const TRaidFound& f) { found.Add(f); },
                         [&](double p) {
                             monotone &= p >= last && p <= 1;
                             last = p;
                         });
        EXPECT_TRUE(monotone);
        EXPECT_DOUBLE_EQ(last, 1.0);
        EXPECT_EQ(search.Counters().CurrentVariant, search.Counters().TotalVariants);
        const std::vector<TRaidFound> ranked = found.Ranked();
        ASSERT_FALSE(ranked.empty());
        const TRaidInfo& best = ranked.front().Info;
        EXPECT_EQ(best.RaidType, rt5);
        EXPECT_EQ(best.BlockOrder, rboLeftSynchronous);
        EXPECT_EQ(best.BlockSize, 65536);
        // Nine plain files, few of them after a zero-ended sector: the general test
        // keeps even the true layout under the good score, but well ahead of any other.
        if (ranked.size() > 1) {
            EXPECT_GT(ranked[0].Recoverability, ranked[1].Recoverability + 0.05);
        }
        // Column k holds fixture member k; the placeholder stands in for the one not given.
        ASSERT_EQ(best.Disks.size(), 4u);
        for (size_t column = 0; column < 4; ++column) {
            const auto at = std::find(c.given.begin(), c.given.end(), int32_t(column));
            const int32_t expected = at == c.given.end() ? -1 : disks[size_t(at - c.given.begin())].DriveNumber;
            EXPECT_EQ(best.Disks[column].DriveNumber, expected) << "column " << column;
        }
        ASSERT_FALSE(ranked.front().Drives.empty());
        EXPECT_EQ(ranked.front().Drives.front().FileSystem, fsNTFS);
        // Only a layout that reads well is reported as usable.
        for (const TRaidFound& f : ranked) {
            if (TRaid::IsRaidBroken(f.Info)) continue;
            EXPECT_GE(f.Recoverability, TRaidSearch::kGoodScore);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Members, ErasedRaid5Orders,
                         ::testing::Values(std::vector<int32_t>{0, 1, 2, 3}, std::vector<int32_t>{2, 0, 3, 1},
                                           std::vector<int32_t>{3, -1, 1, 0}));

TEST_F(ErasedRaid5, ClearingTheFlagStopsTheSearch)
{
    EngineState state;
    const std::vector<TRaidDisk> disks = Mount({0, 1, 2, 3});
    TRaidSearch search;
    int calls = 0, callsAfterStop = 0;
    int64_t variantAtStop = -1;
    search.FindRaids(Families(disks), disks, 0, true, nullptr, [&](double) {
        if (!IsAnalysing) ++callsAfterStop;
        if (++calls == 3) {
            IsAnalysing = false;
            variantAtStop = search.Counters().CurrentVariant;
        }
    });
    EXPECT_GT(search.Counters().TotalVariants, 100);
    // The combination under way counts as tried; no further one is assembled.
    EXPECT_LE(search.Counters().CurrentVariant, variantAtStop + 1);
    EXPECT_LE(callsAfterStop, 1);
}

}  // namespace
