// The analysis driver: the three ways of analysing a drive, progress mapping
// and the windows of the full scan and the deep analysis.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uReaderTable.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageHook.h"
#include "tests/engine/ntfs/ntfs_test_support.h"

using namespace ntfs_test;

namespace {

// Keeps the global analysis hooks and flags from leaking between tests. Each test makes it right
// after EngineState and before it sets hooks, since the constructor clears them all.
struct DriverLinks {
    DriverLinks()
    {
        // The table's first use joins the carver to the links: before the test sets its own.
        AllFileSystemReaders();
        AnalyseDriverLinks = {};
    }
    ~DriverLinks()
    {
        // The hooks capture the test's locals by reference, so they must be gone once the test's
        // scope ends.
        AnalyseDriverLinks = {};
        PartRecAnalyseInfo = {};
    }
};

// Makes a zero-filled image of exactly `sectors` sectors and returns its index in Drives.List. The
// file system is set by hand after the drive is added, so the default makes a drive with no known
// file system.
int32_t AddBlankDrive(int64_t sectors, TFileSystem fileSystem = fsUnknown)
{
    const std::string path = MakeTempDir("driver") + "/blank.img";
    WriteWholeFile(path, std::vector<uint8_t>(size_t(sectors * 512), 0));
    const int32_t n = AddImageDrive(path, sectors);
    Drives.List[n].FileSystem = fileSystem;
    return n;
}

// Runs AnalyseDrive with both flags set and counts the sectors handed to the deep-analysis hook.
// For 600 sectors it expects 600 calls, the last with sector 599, so a dropped tail shows in both
// numbers.
TEST(AnalysisDriver, FullScanReadsEverySectorIncludingTheLastPartialWindow)
{
    struct Case {
        int64_t sectors;
        int64_t offered;
        TAnalyseInformation state;
    };
    // A last partial window and a drive smaller than one window are scanned too.
    for (const Case& c : {Case{600, 600, aiFull}, Case{300, 300, aiFull}, Case{1024, 1024, aiFull}, Case{1, 1, aiFull}}) {
        // State and hooks are built anew for each size, so no drive or result of one case reaches
        // the next.
        EngineState state;
        DriverLinks links;
        std::vector<int64_t> sectors;
        int closed = 0;
        AnalyseDriverLinks.DeepAnalyseSystem = [&](const TByteDynArray&, int64_t, int64_t s) { sectors.push_back(s); };
        AnalyseDriverLinks.PartRecDoAfterAnalyse = [&](int32_t) { ++closed; };
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.DeepAnalyse = true;
        const int32_t n = AddBlankDrive(c.sectors);
        AnalyseDrive(n);
        EXPECT_EQ(int64_t(sectors.size()), c.offered) << c.sectors;
        if (!sectors.empty()) {
            EXPECT_EQ(sectors.back(), c.offered - 1);
        }
        EXPECT_EQ(Drives.List[n].DeepAnalysed, c.state) << c.sectors;
        EXPECT_EQ(closed, c.offered > 0 ? 1 : 0) << "partitions found are finished only after a scan";
    }
}

// MARK stands only at sector 5. If a window that reads nothing kept the old buffer, MARK would
// turn up a second time under a higher sector number and `marked` would hold two values.
TEST(AnalysisDriver, FullScanNeverSeesAnEarlierWindowAgain)
{
    // The drive goes on past the end of its image: those windows read
    // nothing, and must not show the last window that did read.
    EngineState state;
    DriverLinks links;
    const std::string path = MakeTempDir("driver") + "/marked.img";
    std::vector<uint8_t> bytes(600 * 512, 0);
    std::memcpy(bytes.data() + 5 * 512, "MARK", 4);
    WriteWholeFile(path, bytes);
    // The record states 2048 sectors while the file holds 600, so the scan runs on for 1448
    // sectors with nothing behind them.
    TDriveInfo drive = ImageFileRecord(path, 2048 * 512, 512, dtVolume);
    const int32_t n = Drives.Add(drive, false);
    std::vector<int64_t> marked;
    // `offset` is where sector s begins inside the shared window buffer, so the compare looks at
    // the start of that sector only.
    AnalyseDriverLinks.DeepAnalyseSystem = [&](const TByteDynArray& buf, int64_t offset, int64_t s) {
        if (std::memcmp(buf.data() + offset, "MARK", 4) == 0) marked.push_back(s);
    };
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.DeepAnalyse = true;
    AnalyseDrive(n);
    EXPECT_EQ(marked, std::vector<int64_t>{5});
}

TEST(AnalysisDriver, DeepAnalysisOffersEverySectorOfTheDriveOrRegionOnce)
{
    struct Case {
        int64_t sectors;
        int64_t first, count;  // the region; count -1: to the end
        int64_t offered, last;
    };
    // The last two cases start inside the drive. First 250 and count 300 end at sector 549; first
    // 600 and count 500 are cut at the drive's 700 sectors, which leaves 100, the last being 699.
    for (const Case& c : {Case{512, 0, -1, 512, 511}, Case{700, 0, -1, 700, 699}, Case{100, 0, -1, 100, 99},
                          Case{700, 250, 300, 300, 549}, Case{700, 600, 500, 100, 699}}) {
        EngineState state;
        DriverLinks links;
        std::vector<int64_t> offered;
        int64_t lastSector = -1;
        AnalyseDriverLinks.DoBeforeDeepAnalyse = [](int32_t) { return true; };
        AnalyseDriverLinks.DeepAnalyseSystem = [&](const TByteDynArray&, int64_t, int64_t s) { offered.push_back(s); };
        AnalyseDriverLinks.DoAfterDeepAnalyse = [&](int32_t, int64_t last) { lastSector = last; };
        PartRecAnalyseInfo.FullAnalyse = true;
        const int32_t n = AddBlankDrive(c.sectors);
        DeepAnalyseDrive(n, c.first, c.count);
        ASSERT_EQ(int64_t(offered.size()), c.offered) << c.sectors << " from " << c.first;
        // Sector k of the pass must be first + k. Together with the count above, this rules out
        // gaps, repeats and a wrong order.
        for (size_t k = 0; k < offered.size(); ++k) ASSERT_EQ(offered[k], c.first + int64_t(k));
        EXPECT_EQ(lastSector, c.last);
        // The flag was set to true before the call, so this shows that the deep analysis clears
        // it.
        EXPECT_FALSE(PartRecAnalyseInfo.FullAnalyse);
        EXPECT_EQ(Drives.List[n].DeepAnalysed, aiFull);

        // A stop skips the carver's closing step.
        lastSector = -1;
        // The stop comes from inside the hook, ten sectors into the region. The smallest region
        // has 100 sectors, so it always falls before the end. lastSector was put back to -1, so
        // any call of the closing hook would show.
        AnalyseDriverLinks.DeepAnalyseSystem = [&](const TByteDynArray&, int64_t, int64_t s) {
            if (s == c.first + 10) IsAnalysing = false;
        };
        DeepAnalyseDrive(n, c.first, c.count);
        EXPECT_EQ(lastSector, -1);
    }
}

TEST(AnalysisDriver, DeepAnalysisNeverScansAWindowTwice)
{
    EngineState state;
    DriverLinks links;
    // The image holds 300 of the drive's 600 sectors, each starting with its number;
    // what cannot be read must come as zeros, not as the previous window's bytes.
    const std::string path = MakeTempDir("driver") + "/short.img";
    std::vector<uint8_t> image(300 * 512, 0xAB);
    // The first byte runs from 1 to 251 and is never 0, so a sector that was read can't pass for
    // an unread one. The cycle of 251 also shows up a stale window: sectors 256 apart carry
    // different numbers, such as 1 for sector 0 and 6 for sector 256.
    for (size_t s = 0; s < 300; ++s) image[s * 512] = uint8_t(s % 251 + 1);
    WriteWholeFile(path, image);
    const int32_t n = AddImageDrive(path, 600);
    int64_t wrong = 0;
    AnalyseDriverLinks.DoBeforeDeepAnalyse = [](int32_t) { return true; };
    AnalyseDriverLinks.DeepAnalyseSystem = [&](const TByteDynArray& buf, int64_t offset, int64_t s) {
        const uint8_t want = s < 300 ? uint8_t(s % 251 + 1) : 0;
        // Checks the first and last byte of the sector and adds at most one per sector. Sector 299
        // must begin with 49 and end with 0xAB; from sector 300 on both must be 0.
        wrong += buf[size_t(offset)] != want || buf[size_t(offset) + 511] != (s < 300 ? 0xAB : 0);
    };
    DeepAnalyseDrive(n);
    EXPECT_EQ(wrong, 0);
}

// Analyses the same blank volume twice, first without and then with admin rights. The second
// message box may come only in the first run.
TEST(AnalysisDriver, VolumeWithoutFileSystemIsMarkedDoneAtOnce)
{
    EngineState state;
    DriverLinks links;
    std::vector<bool> status;
    // With this hook in place the test itself keeps IsAnalysing in step, and notes each change so
    // that the order, on and then off, can be checked.
    OnChangeAnalysingStatus = [&](int32_t, bool s) {
        status.push_back(s);
        IsAnalysing = s;
    };
    std::vector<std::string> boxes;
    OnShowMessageBox = [&](const std::string& text, int icon, int) {
        EXPECT_EQ(icon, MB_ICONWARNING);
        boxes.push_back(text);
        return IDOK;
    };
    // Gives the two messages texts of their own so the boxes can be told apart. The table is
    // global, so both are cleared again at the end.
    Lang_e_Message[0] = "no file system";
    Lang_e_Message[7] = "nothing found without rights";
    AnalyseDriverLinks.IsUserAdmin = [] { return false; };
    const int32_t n = AddBlankDrive(64);
    AnalyseDrive(n);
    EXPECT_EQ(Drives.List[n].Analysed, aiFull);
    EXPECT_EQ(status, (std::vector<bool>{true, false}));
    EXPECT_FALSE(IsAnalysing);
    EXPECT_EQ(boxes, (std::vector<std::string>{"no file system", "nothing found without rights"}));

    // The drive is already marked aiFull from the first run, and the first message is still
    // expected again.
    boxes.clear();
    AnalyseDriverLinks.IsUserAdmin = [] { return true; };
    AnalyseDrive(n);
    EXPECT_EQ(boxes, (std::vector<std::string>{"no file system"}));
    // The handler writes to `boxes`, a local of this test, so it is taken out before the test
    // returns.
    OnShowMessageBox = nullptr;
    Lang_e_Message[0].clear();
    Lang_e_Message[7].clear();
}

// Builds a disk of two volumes, one NTFS and one blank, and checks that each becomes a sub-drive
// and that the NTFS part fills its share of the progress bar.
TEST(AnalysisDriver, PhysicalDriveMapsEachVolumesProgress)
{
    EngineState state;
    DriverLinks links;
    const std::string fixture = FixturePath("ntfs-basic.img");
    ASSERT_FALSE(fixture.empty());
    const int64_t volumeSectors = int64_t(std::filesystem::file_size(fixture) / 512);
    const int32_t disk = AddBlankDrive(8);
    Drives.List[disk].DriveTypes = {dtPhysical};
    const int32_t ntfs = AddImageDrive(fixture, volumeSectors);
    // The sizes are v and 3v, 4v together, so the NTFS volume's share is v / 4v = 0.25, the scale
    // expected below.
    const int32_t other = AddBlankDrive(3 * volumeSectors);  // no file system: three quarters of the disk
    // 1000 is no index in the drive list. The two sub-drives expected below show that such a
    // volume is passed over.
    Drives.List[disk].Volumes = {ntfs, 1000, other};
    TDrives::SetDefaultInfo(Drives.List[ntfs]);
    TDrives::SetDefaultInfo(Drives.List[other]);
    // Stands in for the program's own hook: adds a cleared record, enters it under the parent and
    // returns its index, which the analysis then fills in.
    AnalyseDriverLinks.AddSubdrive = [](int32_t parent, int32_t) {
        TDriveInfo sub;
        TDrives::ClearInfo(sub);
        const int32_t s = Drives.Add(sub, false);
        Drives.List[parent].SubDrives.push_back(s);
        return s;
    };
    std::vector<std::pair<double, double>> mapping;
    // Notes the base and scale in force at each progress call and ignores the value passed.
    OnAnalyseProgress = [&](double) { mapping.push_back({AnalyseProgressBase, AnalyseProgressScale}); };

    AnalyseDrive(disk);
    ASSERT_EQ(Drives.List[disk].SubDrives.size(), 2u);
    const int32_t ntfsSub = Drives.List[disk].SubDrives[0];
    EXPECT_EQ(Drives.List[ntfsSub].Analysed, aiFull);
    EXPECT_TRUE(Drives.List[ntfsSub].IsSubDrive);
    EXPECT_EQ(Drives.List[Drives.List[disk].SubDrives[1]].Analysed, aiFull);
    EXPECT_EQ(Drives.List[disk].DeepAnalysed, aiFull);
    // The NTFS volume's own progress went through base 0 and scale 1/4.
    ASSERT_GT(mapping.size(), 2u);
    // The last call is left out and its mapping goes unchecked. The size check above makes sure
    // that at least two calls are compared.
    for (size_t i = 0; i + 1 < mapping.size(); ++i) {
        EXPECT_DOUBLE_EQ(mapping[i].first, 0) << i;
        EXPECT_DOUBLE_EQ(mapping[i].second, 0.25) << i;
    }
    EXPECT_GT(Files.Count(), 150);
    // The files must belong to the sub-drive, not to the disk or to the volume record it was made
    // from.
    for (int64_t i = 0; i < Files.Count(); ++i) EXPECT_EQ(Files.DriveNumber(i), ntfsSub);
}

}  // namespace
