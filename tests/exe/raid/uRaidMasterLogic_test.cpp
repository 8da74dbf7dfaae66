#include "exe/raid/uRaidMasterLogic.h"

#include <gtest/gtest.h>

#include "engine/base/e_uFileInfo.h"

TEST(RaidMasterLogic, NextAndBackOfEveryPagePerMethod)
{
    const TRaidAnalyseType all[] = {ratSearchAuto, ratSearchVendor, ratBuildManual, ratAutodetected};
    struct Next {
        int page;
        TRaidAnalyseType method;
        bool automatic;
        TRaidNextAction action;
        int to;
    } nexts[] = {
        {rpWelcome, ratSearchAuto, false, rnaShow, rpAnalyseType},
        {rpAnalyseType, ratSearchAuto, false, rnaShow, rpSelectDrives},
        {rpAnalyseType, ratSearchVendor, false, rnaShow, rpVendor},  // makers before disks
        {rpAnalyseType, ratBuildManual, false, rnaShow, rpManual},
        {rpAnalyseType, ratAutodetected, false, rnaShow, rpManual},
        {rpSelectDrives, ratSearchAuto, false, rnaSearch, rpProgress},
        {rpSelectDrives, ratSearchVendor, false, rnaSearch, rpProgress},
        {rpVendor, ratSearchVendor, false, rnaShow, rpSelectDrives},
        {rpManual, ratBuildManual, true, rnaSearch, rpProgress},
        {rpManual, ratBuildManual, false, rnaBuild, -1},
        {rpManual, ratAutodetected, false, rnaBuild, -1},
        {rpProgress, ratSearchAuto, false, rnaNone, -1},
        {rpResult, ratSearchVendor, false, rnaBuild, -1},
    };
    for (const Next& c : nexts) {
        const TRaidNextStep s = RaidNextStep(c.page, c.method, c.automatic);
        EXPECT_EQ(s.Action, c.action) << "page " << c.page << " method " << int(c.method);
        EXPECT_EQ(s.Page, c.to) << "page " << c.page << " method " << int(c.method);
    }
    // Back, per method: {welcome, method, disks, makers, manual, progress, result}.
    const int back[4][RAID_PAGE_COUNT] = {
        {0, 0, 1, 1, 1, 2, 2},  // automatic
        {0, 0, 3, 1, 1, 2, 2},  // by maker: the disks go back to the makers, the results to the disks
        {0, 0, 2, 1, 1, 4, 4},  // manual: the disk page is not on its way and stays
        {0, 0, 2, 1, 1, 4, 4},  // autodetected
    };
    for (int m = 0; m < 4; ++m)
        for (int page = 0; page < RAID_PAGE_COUNT; ++page)
            EXPECT_EQ(RaidBackPage(page, all[m]), back[m][page]) << "page " << page << " method " << m;

    EXPECT_EQ(RaidPageAfterSearch(true, ratBuildManual), rpResult);
    EXPECT_EQ(RaidPageAfterSearch(false, ratSearchAuto), rpSelectDrives);
    EXPECT_EQ(RaidPageAfterSearch(false, ratSearchVendor), rpSelectDrives);
    EXPECT_EQ(RaidPageAfterSearch(false, ratAutodetected), rpManual);
}

TEST(RaidMasterLogic, ButtonsHideBackOnWelcomeAndOnEditingAndLockTheProgressPage)
{
    EXPECT_FALSE(RaidPageButtons(rpWelcome, false).BackVisible);
    EXPECT_TRUE(RaidPageButtons(rpManual, false).BackVisible);
    EXPECT_FALSE(RaidPageButtons(rpManual, true).BackVisible);
    const TRaidButtons progress = RaidPageButtons(rpProgress, false);
    EXPECT_FALSE(progress.BackEnabled);
    EXPECT_FALSE(progress.NextEnabled);
    EXPECT_TRUE(RaidPageButtons(rpResult, false).NextIsFinish);
    EXPECT_EQ(RaidPageButtons(rpVendor, false).HelpTopic, "raid_manufacturer.htm");
    EXPECT_EQ(RaidPageButtons(9, false).HelpTopic, "main_about.htm");
}

TEST(RaidMasterLogic, ProgressNeverMovesBackAndTheClockSkipsPauses)
{
    int64_t now = 10000;
    TRaidProgressDisplay d([&] { return now; });
    d.Start();
    EXPECT_EQ(d.Bar(), 0);
    EXPECT_TRUE(d.Changed(0.5));
    EXPECT_EQ(d.Bar(), 50);
    EXPECT_FALSE(d.Changed(0.4));
    EXPECT_EQ(d.Bar(), 50);
    EXPECT_EQ(d.Percent(), 50);
    EXPECT_TRUE(d.Changed(0.55));
    EXPECT_EQ(d.Percent(), 55);
    EXPECT_FALSE(d.Changed(0.559));  // the same bar position: no redraw
    EXPECT_TRUE(d.Changed(7));
    EXPECT_EQ(d.Percent(), 100);

    now += 5000;
    d.Pause();
    now += 60000;  // a question was open for a minute
    EXPECT_EQ(d.ElapsedSeconds(), 5);
    d.Continue();
    now += 2500;
    EXPECT_EQ(d.ElapsedSeconds(), 7);

    d.Start();  // a second search starts again at 0
    EXPECT_EQ(d.Bar(), 0);
    EXPECT_FALSE(d.Changed(-3));
    EXPECT_EQ(d.ElapsedSeconds(), 0);
}

namespace {
TRaidFound Found(TRaidType type, std::vector<int32_t> members, double score, TRaidStatus status, int32_t block = 65536)
{
    TRaidFound f;
    f.Info.RaidType = type;
    f.Info.Status = status;
    f.Info.BlockSize = block;
    f.Recoverability = score;
    f.CanShow = true;
    for (int32_t m : members) f.Info.Disks.push_back({m, 0, 0});
    return f;
}
}  // namespace

TEST(RaidMasterLogic, TheListKeepsTheBetterOfTwoEqualLayouts)
{
    TRaidsFound list;
    EXPECT_EQ(AddFoundRaid(list, Found(rt5, {1, 2, 3}, 0.70, rsGood, 16384)), rarAdded);
    // The same kind on the same members, scoring higher: it takes the place.
    EXPECT_EQ(AddFoundRaid(list, Found(rt5, {1, 2, 3}, 1.0, rsGood, 65536)), rarReplaced);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Info.BlockSize, 65536);
    // Scoring lower: dropped.
    EXPECT_EQ(AddFoundRaid(list, Found(rt5, {1, 2, 3}, 0.8, rsGood, 32768)), rarDropped);
    EXPECT_EQ(list[0].Info.BlockSize, 65536);
    // A broken one beside a working one on the same members: dropped.
    EXPECT_EQ(AddFoundRaid(list, Found(rt5, {1, 2, 3}, 0.3, rsBroken)), rarDropped);
    // Another member order, another kind: kept.
    EXPECT_EQ(AddFoundRaid(list, Found(rt5, {2, 1, 3}, 0.5, rsBroken)), rarAdded);
    EXPECT_EQ(AddFoundRaid(list, Found(rt0, {1, 2, 3}, 0.6, rsBroken)), rarAdded);
    // A working one after a broken one on the same members is listed beside it.
    EXPECT_EQ(AddFoundRaid(list, Found(rt5, {2, 1, 3}, 0.9, rsGood)), rarAdded);
    // Two empty member lists are not the same.
    EXPECT_EQ(AddFoundRaid(list, Found(rtJbod, {}, 0.5, rsGood)), rarAdded);
    EXPECT_EQ(AddFoundRaid(list, Found(rtJbod, {}, 0.5, rsGood)), rarAdded);

    const std::vector<size_t> ranked = RankedRaids(list);
    ASSERT_EQ(ranked.size(), list.size());
    EXPECT_EQ(ranked[0], 0u);  // 1.0
    EXPECT_EQ(ranked[1], 3u);  // 0.9
    EXPECT_DOUBLE_EQ(list[ranked.back()].Recoverability, 0.5);
}

TEST(RaidMasterLogic, MakersTreePropagatesChecksAndMergesLayouts)
{
    TRaidVendorType intelR5{rt5, {rboLeftAsynchronous}, {16384, 65536, 131072}, {131072}, {false}, 0, 0, {}, {}};
    TRaidVendorType intelR1{rt1, {}, {}, {}, {false}, 0, 0, {}, {}};
    TRaidVendorType mdR5{rt5, {rboLeftSynchronous, rboLeftAsynchronous}, {65536, 524288}, {524288}, {true}, 0, 0, {}, {}};
    TRaidVendorInfos vendors = {{rmIntel, {intelR5, intelR1}}, {rmLinux, {mdR5}}};

    TRaidVendorTree tree;
    tree.Fill(vendors, {rmLinux});
    const auto& n = tree.Nodes();
    // Intel: 0, its RAID 5: 1, sizes 2..4, RAID 1: 5; Linux: 6, RAID 5: 7, sizes 8, 9.
    ASSERT_EQ(n.size(), 10u);
    EXPECT_FALSE(n[0].Checked);
    EXPECT_TRUE(n[6].Checked && n[7].Checked && n[8].Checked && n[9].Checked);  // detected maker: all down

    tree.SetChecked(6, false);
    EXPECT_FALSE(tree.AnyChecked());
    // One size checks its layout and its maker; unchecking it unchecks both.
    tree.SetChecked(3, true);
    EXPECT_TRUE(n[1].Checked && n[0].Checked);
    EXPECT_FALSE(n[2].Checked || n[4].Checked || n[5].Checked);
    tree.SetChecked(3, false);
    EXPECT_FALSE(n[1].Checked || n[0].Checked);

    // Both makers' RAID 5 checked: one family with the union, default sizes first.
    tree.SetChecked(3, true);  // Intel 64 KiB
    tree.SetChecked(4, true);  // Intel 128 KiB (its default)
    tree.SetChecked(7, true);  // Linux RAID 5, both sizes
    TRaidVendorTypes raids = tree.GetCheckedRaids();
    ASSERT_EQ(raids.size(), 1u);
    EXPECT_EQ(raids[0].RaidType, rt5);
    EXPECT_EQ(raids[0].BlockOrders, (std::vector<TRaidBlockOrder>{rboLeftAsynchronous, rboLeftSynchronous}));
    EXPECT_EQ(raids[0].BlockSizes, (std::vector<int32_t>{524288, 131072, 65536}));
    EXPECT_EQ(raids[0].ParityGroupOffsets, (std::vector<bool>{false, true}));
    EXPECT_EQ(raids[0].BytesPerSector, (std::vector<int32_t>{512, 4096}));

    // A layout without sizes gives [-1]; a kind without orders gives [none].
    tree.CheckAll(false);
    tree.SetChecked(5, true);
    raids = tree.GetCheckedRaids();
    ASSERT_EQ(raids.size(), 1u);
    EXPECT_EQ(raids[0].BlockSizes, std::vector<int32_t>{-1});
    EXPECT_EQ(raids[0].BlockOrders, std::vector<TRaidBlockOrder>{rboNone});

    // Invert flips the leaves; the parents follow.
    tree.Invert();
    EXPECT_FALSE(n[5].Checked);
    EXPECT_TRUE(n[2].Checked && n[1].Checked && n[0].Checked && n[6].Checked);
    EXPECT_TRUE(tree.AnyUnchecked());
}

TEST(RaidMasterLogic, EveryMakerOfTheTableHasLayoutsAndEverySizedLayoutADefault)
{
    const TRaidVendorInfos vendors = FillRaidVendors();
    ASSERT_EQ(vendors.size(), 11u);
    EXPECT_EQ(vendors.front().Manufacturer, rmAdaptec);
    EXPECT_EQ(vendors.back().Manufacturer, rmOracle);
    for (const TRaidVendorInfo& v : vendors) {
        EXPECT_FALSE(v.Raids.empty());
        for (const TRaidVendorType& t : v.Raids)
            for (int32_t d : t.DefaultBlockSizes)
                EXPECT_NE(std::find(t.BlockSizes.begin(), t.BlockSizes.end(), d), t.BlockSizes.end());
    }
}

TEST(RaidMasterLogic, RootTreeShowsEachEntryOnceWhateverTheParentsSay)
{
    auto entry = [](int64_t parent, int64_t first, bool folder) {
        TFile f;
        f.ParentCluster = parent;
        f.FileInfo.FirstCluster = first;
        f.FileInfo.blnFolder = folder;
        return f;
    };
    TFileArray files = {
        entry(CLUSTER_ROOT_DIR, 5, true),  // 0: folder 5
        entry(5, 5, true),                 // 1: names itself as parent
        entry(5, 7, false),                // 2: a file in 5
        entry(7, 5, true),                 // 3: under a file, pointing back at 5
        entry(CLUSTER_ROOT_DIR, 9, false), // 4
        entry(42, 43, false),              // 5: not under the root
    };
    const std::vector<TRootFileNode> tree = BuildRootFileTree(files);
    std::vector<int> seen(files.size(), 0);
    for (const TRootFileNode& node : tree) ++seen[node.File];
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 0, 1, 0}));
    for (const TRootFileNode& node : tree) {
        if (node.File == 1 || node.File == 2) {
            EXPECT_EQ(tree[size_t(node.Parent)].File, 0u);
        }
    }

    // A long self-referencing garbage listing costs one pass.
    TFileArray garbage(100000, entry(CLUSTER_ROOT_DIR, CLUSTER_ROOT_DIR, true));
    EXPECT_EQ(BuildRootFileTree(garbage).size(), garbage.size());
}
