/*
 * Checks the analysis wizard's rules that need no window: which buttons a page offers, how
 * progress and times are worked out, how drives are sorted and counted. Nearly all of it is pure
 * functions fed from tables, one row for each case, with the row's inputs printed on failure. Only
 * the drive counter reads shared state, the global Drives list, which its test clears before and
 * after. The progress and clock functions have to give a usable answer for NaN, infinite and
 * negative input too, as their results are meant for display.
 */
#include "exe/wizards/uMasterLogic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/drives/e_uDrives.h"

// Inputs are the page, whether the wizard was opened on a drive, and whether the page allows going
// on. The last one matters for Next on the drive and type pages; the progress page ignores it, so
// that a run can be stopped at any time. Back is hidden where no page lies before, but it stays
// enabled; during a run it is visible and disabled.
TEST(MasterLogic, ButtonsOfEveryPageInBothStartModes)
{
    struct Case {
        int page;
        bool startNode;
        bool allows;
        bool backVisible, backEnabled, nextEnabled, nextIsCancel, closeEnabled;
        TMasterNextCaption caption;
    } cases[] = {
        {mpWelcome, false, true, false, true, true, false, true, ncNext},
        {mpChooseDrive, false, true, true, true, true, false, true, ncNext},
        {mpChooseDrive, false, false, true, true, false, false, true, ncNext},  // nothing selected
        {mpAnalyseType, false, true, true, true, true, false, true, ncNext},
        {mpAnalyseType, false, false, true, true, false, false, true, ncNext},
        {mpAnalyseType, true, true, false, true, true, false, true, ncNext},  // opened on a drive: no Back
        {mpProgress, false, true, true, false, true, true, false, ncStop},
        {mpProgress, true, false, true, false, true, true, false, ncStop},  // Stop never waits for a page
        {mpFinish, false, true, true, true, true, false, false, ncFinish},
        {mpFinish, true, true, true, true, true, false, false, ncFinish},  // Back to the type page
    };
    // A row with a start node is named in the message, because the same page appears in both
    // modes.
    for (const Case& c : cases) {
        const TMasterButtons b = MasterButtons(c.page, c.startNode, c.allows);
        const std::string where = "page " + std::to_string(c.page) + (c.startNode ? " with node" : "");
        EXPECT_EQ(b.BackVisible, c.backVisible) << where;
        EXPECT_EQ(b.BackEnabled, c.backEnabled) << where;
        EXPECT_EQ(b.NextEnabled, c.nextEnabled) << where;
        EXPECT_EQ(b.NextIsCancel, c.nextIsCancel) << where;
        EXPECT_EQ(b.CloseEnabled, c.closeEnabled) << where;
        EXPECT_EQ(b.NextCaption, c.caption) << where;
    }
}

// The result is position times scale plus base, held between 0 and 1. Base and scale place one
// part of the work in the whole: 0.5 x 0.25 + 0.5 = 0.625. The sum is what must fit, since 0.9 +
// 0.5 ends at 1. NaN in position or scale counts as full, while minus infinity gives 0.
TEST(MasterLogic, ProgressIsMappedAndClamped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double position, scale, base, expected;
    } cases[] = {
        {0.5, 1, 0, 0.5},    {0.5, 0.25, 0.5, 0.625},  // the third of four volumes, halfway
        {-0.2, 1, 0, 0},     {1.7, 1, 0, 1},          {0.9, 1, 0.5, 1},
        {nan, 1, 0, 1},      {0.5, nan, 0, 1},        {-inf, 1, 0, 0},
        {inf, 1, 0, 1},      {0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(MapAnalyseProgress(c.position, c.scale, c.base), c.expected)
            << c.position << " x " << c.scale << " + " << c.base;
}

TEST(MasterLogic, ClockTextsAndRefreshIntervals)
{
    // Hours are not folded into days: 3 x 86400 + 61 seconds is 72 hours, 1 minute and 1 second.
    // Negative time shows as zero.
    struct Text {
        int64_t seconds;
        const char* text;
    } texts[] = {{0, "0:00:00"},           {59, "0:00:59"},          {7530, "2:05:30"},
                 {86399, "23:59:59"},      {90000, "25:00:00"},      {3 * 86400 + 61, "72:01:01"},
                 {-5, "0:00:00"}};
    for (const Text& t : texts) EXPECT_EQ(FormatClockTime(t.seconds), t.text) << t.seconds;

    // The estimate is elapsed x (1 - position) / position: 60 s at a quarter leaves 60 x 0.75 /
    // 0.25 = 180 s. It is -1, meaning no estimate, for NaN and for a position as small as 0.0005,
    // where the division would give wild values.
    struct Remaining {
        int64_t elapsedMs;
        double position;
        int64_t seconds;
    } remaining[] = {{10000, 0.5, 10},   {1000, 0.0005, -1},  {60000, 0.25, 180},
                     {5000, 1.0, 0},     {5000, std::nan(""), -1}};
    for (const Remaining& r : remaining)
        EXPECT_EQ(RemainingSeconds(r.elapsedMs, r.position), r.seconds) << r.elapsedMs << " at " << r.position;

    // The further off the end, the less often the text is renewed: every second at 199 s, every
    // three at 350 s, every five at an hour.
    struct Interval {
        int64_t seconds;
        int ms;
    } intervals[] = {{50, 1000}, {199, 1000}, {350, 3000}, {3600, 5000}, {0, 1000}};
    for (const Interval& i : intervals) EXPECT_EQ(RemainingRefreshMs(i.seconds), i.ms) << i.seconds;
}

// Rank decides first, and letter and caption only among drives of equal rank. Several types can be
// set at once, so the order in which they are asked decides the rank, as with the found drives
// below.
TEST(MasterLogic, DrivesSortByRankThenLetterThenCaption)
{
    // Sets only the three fields the ordering is tested on; the others keep their defaults.
    auto drive = [](TDriveTypes types, std::string letter, std::string caption) {
        TDriveInfo d;
        d.DriveTypes = types;
        d.DriveLetter = std::move(letter);
        d.Caption = std::move(caption);
        return d;
    };
    const TDriveInfo mounted = drive({dtMounted}, "", "z.img");
    const TDriveInfo foundMounted = drive({dtFound, dtMounted}, "", "a found");
    const TDriveInfo disk = drive({dtPhysical}, "", "Disk 0");
    const TDriveInfo removable = drive({dtVolume, dtRemovable}, "/media/usb", "USB");
    const TDriveInfo foundVolume = drive({dtVolume, dtFound}, "", "Found partition 1");
    const TDriveInfo volB = drive({dtVolume}, "/Boot", "boot");
    const TDriveInfo volA = drive({dtVolume}, "/", "root");
    const TDriveInfo noLetter = drive({dtVolume}, "", "Partition 3");

    EXPECT_EQ(MasterDriveRank(mounted), 1);
    EXPECT_EQ(MasterDriveRank(foundMounted), 2) << "found is asked before mounted";
    EXPECT_EQ(MasterDriveRank(disk), 3);
    EXPECT_EQ(MasterDriveRank(removable), 4);
    EXPECT_EQ(MasterDriveRank(foundVolume), 5) << "a volume ranks as a volume even when found";

    // Letters before none, letters and captions without regard to case.
    const std::vector<const TDriveInfo*> order = {&mounted, &foundMounted, &disk, &removable, &volA, &volB, &foundVolume,
                                                  &noLetter};
    // Every pair is compared both ways and each drive with itself. The last must give false, since
    // std::sort needs a strict ordering. Among the volumes "/" comes before "/Boot", and the two
    // without a letter follow by caption, "Found partition 1" before "Partition 3".
    for (size_t i = 0; i < order.size(); ++i)
        for (size_t j = 0; j < order.size(); ++j)
            EXPECT_EQ(MasterDriveBefore(*order[i], *order[j]), i < j) << order[i]->Caption << " / " << order[j]->Caption;
}

TEST(MasterLogic, DrivesCounterShownAndCounted)
{
    struct Shown {
        bool full, onlyDeep, physical, shown;
    } shown[] = {
        {false, false, false, false},  // fast, a volume
        {false, false, true, true},    // fast, a physical disk
        {true, false, false, true},    // full scan looks for partitions
        {true, true, true, false},     // full of deep analysis only
    };
    // Deep analysis alone turns the counter off even for a physical disk; otherwise a full scan or
    // a physical disk turns it on.
    for (const Shown& s : shown)
        EXPECT_EQ(MasterShowDrivesCounter(s.full, s.onlyDeep, s.physical), s.shown)
            << s.full << s.onlyDeep << s.physical;

    // The list is emptied first because the number Add returns is used below as an index into
    // List.
    Drives.Clear();
    TDriveInfo disk;
    disk.DriveTypes = {dtPhysical};
    const int32_t d = Drives.Add(disk, false);
    TDriveInfo sub;
    sub.IsSubDrive = true;
    const int32_t s1 = Drives.Add(sub, false);
    const int32_t s2 = Drives.Add(sub, false);
    struct Counted {
        std::vector<int32_t> subDrives;
        bool full;
        int64_t folders, files;
        int32_t drives;
    } counted[] = {
        {{}, true, 0, 0, 0},           // a full scan before anything was found
        {{}, true, 0, 3, 1},           // something found: at least one drive
        {{}, false, 0, 0, 1},          // fast: the drive itself
        {{s1, s2}, true, 2, 9, 2},     // two partitions found
        {{s1, 999}, false, 1, 1, 1},   // a gone sub-drive does not count
    };
    for (const Counted& c : counted) {
        // The sub-drives are replaced for each case, so one drive serves them all. 999 is a number
        // the list does not hold, and it is skipped rather than counted.
        Drives.List[size_t(d)].SubDrives = c.subDrives;
        EXPECT_EQ(MasterDrivesFound(d, c.full, c.folders, c.files), c.drives) << c.subDrives.size() << c.full;
    }
    Drives.Clear();
}
