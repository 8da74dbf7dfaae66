// The RAID parameter search: kinds and member orders it tries, the score files
// give, and real md RAID 5 members (NTFS on them) whose superblocks were
// erased: the true layout ranks first, and is usable only where its files prove it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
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

// Copies of md RAID 5 members (left-symmetric, 64 KiB chunks, data 16 KiB
// into each member) with their superblocks erased. "r5-media" holds NTFS with
// JPEG, PNG, PDF, ZIP and other files whose first bytes tell a right layout
// from a wrong one; "r5-ntfs" holds NTFS with plain files only.
class ErasedRaid5 : public ::testing::Test {
protected:
    static constexpr int64_t kDataOffset = 16384;

    void Erase(const std::string& array)
    {
        const std::string dir = MakeTempDir("raidsearch");
        for (int k = 0; k < 4; ++k) {
            std::vector<uint8_t> image = ReadWholeFile(FixturePath("raid/" + array + "." + std::to_string(k) + ".img"));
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

struct SearchRun {
    std::vector<TRaidFound> reported;  // in the order the search handed them over
    TRaidCandidates candidates;
    bool progressInRange = true;
    double lastProgress = 0;
    TFindRaids counters;
};

SearchRun Search(const std::vector<TRaidDisk>& disks)
{
    SearchRun run;
    TRaidSearch search;
    search.FindRaids(Families(disks), disks, 0, true,
                     [&](const TRaidFound& f) {
                         run.reported.push_back(f);
                         run.candidates.Add(f);
                     },
                     [&](double p) {
                         run.progressInRange &= p >= run.lastProgress && p <= 1;
                         run.lastProgress = p;
                     });
    run.counters = search.Counters();
    return run;
}

// What the search hands over, family by family: a layout is usable only when
// it scores well and its members give every byte; a poor one goes over hidden
// when a better poor one overtakes it, and shown only as the family's best
// when no usable one turned up.
void ExpectReportsOfEachFamily(const std::vector<TRaidFound>& reported)
{
    for (size_t first = 0; first < reported.size();) {
        size_t end = first;
        while (end < reported.size() && reported[end].Info.RaidType == reported[first].Info.RaidType) ++end;
        bool usable = false;
        double poorBest = 0;
        for (size_t i = first; i < end; ++i) {
            const TRaidFound& f = reported[i];
            const bool broken = TRaid::IsRaidBroken(f.Info);
            // Members that cannot give every byte keep a layout broken, however well its files read.
            const bool membersBroken = TRaid::GetStatus(f.Info) == rsBroken;
            EXPECT_EQ(broken, f.Recoverability < TRaidSearch::kGoodScore || membersBroken) << "report " << i;
            if (!broken) {
                usable = true;
                EXPECT_TRUE(f.CanShow);
                continue;
            }
            EXPECT_GT(f.Recoverability, poorBest) << "report " << i << ": a poor layout handed over without being overtaken";
            poorBest = f.Recoverability;
            if (f.CanShow) {
                EXPECT_EQ(i + 1, end) << "the best poor layout comes at its family's end";
                EXPECT_FALSE(usable) << "a poor layout shown beside a usable one";
            }
        }
        first = end;
    }
}

// The fixture member given at each place; -1 a placeholder.
class ErasedRaid5Orders : public ErasedRaid5, public ::testing::WithParamInterface<std::vector<int32_t>> {};

TEST_P(ErasedRaid5Orders, TheTrueLayoutRanksFirstAndIsUsable)
{
    ASSERT_NO_FATAL_FAILURE(Erase("r5-media"));
    const std::vector<int32_t> given = GetParam();
    const bool placeholder = std::count(given.begin(), given.end(), -1) > 0;
    EngineState state;
    const std::vector<TRaidDisk> disks = Mount(given);
    const SearchRun run = Search(disks);
    EXPECT_TRUE(run.progressInRange);
    EXPECT_DOUBLE_EQ(run.lastProgress, 1.0);
    EXPECT_EQ(run.counters.CurrentVariant, run.counters.TotalVariants);
    ExpectReportsOfEachFamily(run.reported);

    const std::vector<TRaidFound> ranked = run.candidates.Ranked();
    ASSERT_FALSE(ranked.empty());
    const TRaidFound& top = ranked.front();
    EXPECT_EQ(top.Info.RaidType, rt5);
    EXPECT_EQ(top.Info.BlockOrder, rboLeftSynchronous);
    EXPECT_EQ(top.Info.BlockSize, 65536);
    // Column k holds fixture member k; the placeholder stands in for the one not given.
    ASSERT_EQ(top.Info.Disks.size(), 4u);
    for (size_t column = 0; column < 4; ++column) {
        const auto at = std::find(given.begin(), given.end(), int32_t(column));
        const int32_t expected = at == given.end() ? -1 : disks[size_t(at - given.begin())].DriveNumber;
        EXPECT_EQ(top.Info.Disks[column].DriveNumber, expected) << "column " << column;
    }
    ASSERT_EQ(top.Drives.size(), 1u);
    EXPECT_EQ(top.Drives.front().FileSystem, fsNTFS);
    // Every tested file starts with its signature, also where parity stands in for the missing member.
    EXPECT_DOUBLE_EQ(top.Recoverability, 1.0);
    EXPECT_TRUE(top.CanShow);
    EXPECT_EQ(top.Info.Status, placeholder ? rsRecoverable : rsGood);
    // No other layout comes close.
    if (ranked.size() > 1) {
        EXPECT_LT(ranked[1].Recoverability, 0.9);
    }
}

INSTANTIATE_TEST_SUITE_P(Members, ErasedRaid5Orders,
                         ::testing::Values(std::vector<int32_t>{0, 1, 2, 3}, std::vector<int32_t>{2, 0, 3, 1},
                                           std::vector<int32_t>{3, -1, 1, 0}));

TEST_F(ErasedRaid5, PlainFilesProveNoLayout)
{
    ASSERT_NO_FATAL_FAILURE(Erase("r5-ntfs"));
    EngineState state;
    const std::vector<TRaidDisk> disks = Mount({0, 1, 2, 3});
    const SearchRun run = Search(disks);
    ExpectReportsOfEachFamily(run.reported);
    // The general test still puts the true layout ahead, but files without a
    // signature cannot make it usable: it is handed over as a poor candidate.
    const std::vector<TRaidFound> ranked = run.candidates.Ranked();
    ASSERT_GT(ranked.size(), 1u);
    const TRaidFound& top = ranked.front();
    EXPECT_EQ(top.Info.RaidType, rt5);
    EXPECT_EQ(top.Info.BlockOrder, rboLeftSynchronous);
    EXPECT_EQ(top.Info.BlockSize, 65536);
    for (size_t column = 0; column < 4; ++column)
        EXPECT_EQ(top.Info.Disks[column].DriveNumber, disks[column].DriveNumber) << "column " << column;
    EXPECT_LT(top.Recoverability, TRaidSearch::kGoodScore);
    EXPECT_EQ(top.Info.Status, rsBroken);
    EXPECT_GT(top.Recoverability, ranked[1].Recoverability + 0.05);
}

TEST_F(ErasedRaid5, CompressedFilesAreNotJudged)
{
    ASSERT_NO_FATAL_FAILURE(Erase("r5-ntfs"));
    EngineState state;
    const std::vector<TRaidDisk> disks = Mount({0, 1, 2, 3});
    TRaidVendorType truth = Families(disks).front();
    ASSERT_EQ(truth.RaidType, rt5);
    truth.BlockOrders = {rboLeftSynchronous};
    truth.BlockSizes = {65536};
    TRaidSearch search;
    int reports = 0;
    search.FindRaids({truth}, disks, 0, false, [&](const TRaidFound&) { ++reports; }, nullptr);
    EXPECT_EQ(search.Counters().CurrentVariant, 1);
    EXPECT_EQ(reports, 1);
    // Every live file of two sectors or more is tested, but those under
    // packed/ (NTFS-compressed): their bytes as read are not the members' bytes.
    int expected = 0;
    for (const auto& f : ReadManifestFields("ntfs-data.manifest.tsv"))
        if (f[1] == "file" && f[7] == "0" && std::stoll(f[2]) >= 1024 && f[0].rfind("packed/", 0) != 0) ++expected;
    EXPECT_EQ(expected, 6);
    EXPECT_EQ(search.Counters().FilesGeneralTotal, expected);
}

TEST_F(ErasedRaid5, ClearingTheFlagStopsTheSearch)
{
    ASSERT_NO_FATAL_FAILURE(Erase("r5-media"));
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
