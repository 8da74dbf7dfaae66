// The search with the sector size and the byte order left to it: members of
// md-style RAID 0 and 5 laid out here from a disk of 4096-byte sectors (its
// partition table counts in them) or from the ext4 volume alone, some with
// every 4-byte group reversed as some controllers store them. The families
// the wizard's choices give find each, and the array found reads like the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uRaidSearch.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/raid/StripeImages.h"
#include "tests/support/Fixtures.h"

namespace {

using namespace engine_test;

using namespace stripe_images;

constexpr int64_t kVolumeStart = 256 * 4096;  // the partition's first sector, of 4096 bytes

struct Case {
    const char* name;
    TRaidType type;
    int members;
    bool wholeDisk;  // the disk of 4096-byte sectors, else its ext4 volume alone
    bool reversed;   // every 4-byte group of the members reversed
};

class DetectSearch : public ::testing::TestWithParam<Case> {};

TEST_P(DetectSearch, TheSectorSizeAndByteOrderAreFound)
{
    const Case& c = GetParam();
    static const std::vector<uint8_t> disk = ReadWholeFile(FixturePath("raid/detect-4k-disk.img"));
    ASSERT_EQ(disk.size(), size_t(10 << 20));
    const std::vector<uint8_t> source =
        c.wholeDisk ? disk : std::vector<uint8_t>(disk.begin() + kVolumeStart, disk.end());
    const bool parity = c.type == rt5;
    std::vector<std::vector<uint8_t>> members = LayOut(source, c.members, parity);

    EngineState state;
    if (c.reversed)
        for (std::vector<uint8_t>& m : members) Reverse4(m);
    const std::vector<TRaidDisk> disks = MountMembers(members, MakeTempDir("detectsearch"));
    ASSERT_EQ(disks.size(), members.size());

    // The manual page with the kind, order and block size given, the sector size and byte order on Detect.
    TRaidSearchChoice choice;
    choice.RaidType = c.type;
    choice.BlockOrder = parity ? rboLeftSynchronous : rboNone;
    choice.BlockSize = int32_t(kChunk);
    const TRaidVendorTypes families = TRaidSearch::SearchFamilies(choice, disks);
    ASSERT_EQ(families.size(), 4u);

    TRaidSearch search;
    std::vector<TRaidFound> reported;
    TRaidCandidates candidates;
    IsAnalysing = true;
    search.FindRaids(families, disks, 0, false, [&](const TRaidFound& f) {
        reported.push_back(f);
        candidates.Add(f);
    }, nullptr);
    IsAnalysing = false;
    EXPECT_EQ(search.Failure(), "");
    EXPECT_EQ(search.Counters().CurrentVariant, search.Counters().TotalVariants);

    const TRaidByteOrder order = c.reversed ? rbo4ByteReverse : rboStandard;
    const int32_t sectorSize = c.wholeDisk ? 4096 : 512;
    for (const TRaidFound& f : reported) {
        if (TRaid::IsRaidBroken(f.Info)) continue;
        // Read in the other byte order the members show no volume.
        EXPECT_EQ(f.Info.ByteOrder, order);
        // A layout that shows its volumes where it did at 512-byte sectors is not tried again at 4096.
        if (!c.wholeDisk) EXPECT_EQ(f.Info.BytesPerSector, 512);
    }
    const std::vector<TRaidFound> ranked = candidates.Ranked();
    ASSERT_FALSE(ranked.empty());
    const TRaidInfo& top = ranked.front().Info;
    EXPECT_EQ(top.Status, rsGood);
    EXPECT_EQ(top.RaidType, c.type);
    EXPECT_EQ(top.ByteOrder, order);
    EXPECT_EQ(top.BytesPerSector, sectorSize);
    ASSERT_EQ(top.Disks.size(), disks.size());
    EXPECT_EQ(top.Disks[0].Offset, 0);

    // The array reads like the source, byte for byte.
    ASSERT_GE(TRaid::GetSize(top), int64_t(source.size()));
    std::vector<uint8_t> read(source.size(), 0xEE);
    const int64_t sectors = int64_t(source.size()) / sectorSize;
    ASSERT_EQ(Raid.ReadSectors(top, 0, sectors, read.data(), sectorSize), int64_t(source.size()));
    EXPECT_TRUE(read == source) << "the array's bytes differ from the source's";
}

INSTANTIATE_TEST_SUITE_P(
    Members, DetectSearch,
    ::testing::Values(Case{"raid0_reversed", rt0, 2, false, true}, Case{"raid5_reversed", rt5, 3, false, true},
                      Case{"raid0_4k_sectors", rt0, 2, true, false}, Case{"raid5_4k_sectors_reversed", rt5, 3, true, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The families of each page, cheapest first: every kind at 512-byte sectors in
// standard order before any at 4096, and the reversed byte order last; what a
// page fixes is not searched.
TEST(SearchFamilies, EveryOpenSectorSizeAndByteOrderIsTriedCheapestFirst)
{
    const std::vector<TRaidDisk> three(3, TRaidDisk{-1, 0, 0});
    const TRaidVendorTypes automatic = TRaidSearch::SearchFamilies(TRaidSearchChoice{}, three);
    const std::vector<TRaidType> kinds = TRaidSearch::GetRaidVariants(rtAuto, three);
    ASSERT_EQ(automatic.size(), 4 * kinds.size());
    const std::pair<int32_t, TRaidByteOrder> passes[] = {
        {512, rboStandard}, {4096, rboStandard}, {512, rbo4ByteReverse}, {4096, rbo4ByteReverse}};
    for (size_t i = 0; i < automatic.size(); ++i) {
        const TRaidVendorType& t = automatic[i];
        EXPECT_EQ(t.RaidType, kinds[i % kinds.size()]) << i;
        EXPECT_EQ(t.BytesPerSector, std::vector<int32_t>{passes[i / kinds.size()].first}) << i;
        EXPECT_EQ(t.ByteOrders, std::vector<TRaidByteOrder>{passes[i / kinds.size()].second}) << i;
        EXPECT_EQ(t.BlockOrders.empty(), false);
        EXPECT_EQ(t.BlockSizes.empty(), false);
    }

    // The manual page: what it fixes stays fixed; an order the kind lacks is not forced on it.
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.RaidType = rt5;
    info.BlockOrder = rboLeftAsynchronous;
    info.BlockSize = 131072;
    info.BytesPerSector = 4096;
    info.ByteOrder = rbo4ByteReverse;
    const TRaidVendorTypes fixed = TRaidSearch::SearchFamilies(TRaidSearch::ChoiceOf(info, false), three);
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(fixed[0].BlockOrders, std::vector<TRaidBlockOrder>{rboLeftAsynchronous});
    EXPECT_EQ(fixed[0].BlockSizes, std::vector<int32_t>{131072});
    EXPECT_EQ(fixed[0].BytesPerSector, std::vector<int32_t>{4096});
    EXPECT_EQ(fixed[0].ByteOrders, std::vector<TRaidByteOrder>{rbo4ByteReverse});
    info.RaidType = rtAuto;
    info.ByteOrder = rboAuto;
    for (const TRaidVendorType& t : TRaidSearch::SearchFamilies(TRaidSearch::ChoiceOf(info, true), three)) {
        if (t.RaidType == rt0 || t.RaidType == rtJbod) EXPECT_EQ(t.BlockOrders, std::vector<TRaidBlockOrder>{rboNone});
        if (t.RaidType == rtJbod) EXPECT_EQ(t.BlockSizes, std::vector<int32_t>{-1});
        EXPECT_EQ(t.BytesPerSector, std::vector<int32_t>{4096});
    }

    // The makers' layouts take the same passes.
    TRaidVendorType layout;
    layout.RaidType = rt10;
    layout.BlockOrders = {rboNone};
    layout.BlockSizes = {65536};
    const TRaidVendorTypes vendor = TRaidSearch::SearchFamilies(TRaidVendorTypes{layout}, -1, rboAuto);
    ASSERT_EQ(vendor.size(), 4u);
    for (size_t i = 0; i < vendor.size(); ++i) {
        EXPECT_EQ(vendor[i].BytesPerSector, std::vector<int32_t>{passes[i].first});
        EXPECT_EQ(vendor[i].ByteOrders, std::vector<TRaidByteOrder>{passes[i].second});
    }
}

}  // namespace
