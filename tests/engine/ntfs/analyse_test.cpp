// The NTFS analysis of whole volumes: the fixture images against the manifest
// of what went into them, and the walk's handling of awkward MFT layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "foundation/uCommonLanguage.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "platform/BlockSource.h"
#include "tests/engine/ntfs/ntfs_data_support.h"
#include "tests/engine/ntfs/ntfs_test_support.h"
#include "tests/support/BlockSources.h"

using namespace ntfs_test;
using ntfs_data_test::ManifestRow;
using ntfs_data_test::ReadManifest;

namespace {

// The expected catalog time of a FILETIME, worked out independently of the reader.
double ExpectedLocalTime(int64_t fileTime)
{
    // FILETIME counts 100 ns ticks from 1601, so taking off the ticks up to 1970 leaves Unix time,
    // still in ticks.
    const int64_t unixTicks = fileTime - 116444736000000000LL;
    const time_t seconds = time_t(unixTicks / 10000000);
    struct tm local {};
    localtime_r(&seconds, &local);
    // 25569 is 1970-01-01 in a day count that starts at 1899-12-30, and the zone offset is the one
    // valid at that moment, summer time included. With a UTC zone, FILETIME 116444736000000000
    // gives 25569.0 and twelve hours later gives 25569.5.
    return 25569.0 + (double(unixTicks) / 1e7 + double(local.tm_gmtoff)) / 86400.0;
}

// The drive's entries keyed by their path from the root.
struct Catalog {
    // A vector for each path, so that a file listed twice shows up as two entries instead of one
    // overwriting the other.
    std::map<std::string, std::vector<TFile>> byPath;
    int64_t entries = 0;
};

// Works in two passes: the first maps each folder's FirstCluster to its catalog index, the second
// climbs from every entry to the root through that map. One pass would not do, because an entry
// may be listed before its folder.
Catalog CatalogOf(int32_t drive)
{
    Catalog c;
    std::map<int64_t, int64_t> folders;
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.DriveNumber(n) == drive && Files.IsFolder(n)) folders[Files.FirstCluster(n)] = n;
    for (int64_t n = 0; n < Files.Count(); ++n) {
        if (Files.DriveNumber(n) != drive) continue;
        TFile f = Files.Get(n);
        std::string path = f.FileInfo.strName;
        int64_t parent = f.ParentCluster;
        // The limit of 100 levels ends the climb when parents form a loop; the path then holds the
        // names gathered so far.
        for (int depth = 0; depth < 100 && parent != CLUSTER_ROOT_DIR; ++depth) {
            auto it = folders.find(parent);
            if (it == folders.end()) {
                // An entry whose parent is not listed gets a path such as ?30/name.txt, which
                // matches no manifest row and so fails as unexpected.
                path = "?" + std::to_string(parent) + "/" + path;
                break;
            }
            // Names are put in front while climbing: notes.txt becomes a/notes.txt, then
            // docs/a/notes.txt.
            path = std::string(Files.Name(it->second)) + "/" + path;
            parent = Files.ParentCluster(it->second);
        }
        c.byPath[path].push_back(f);
        ++c.entries;
    }
    return c;
}

// Returns the new drive's index, or -1 when the fixture has no path; callers must assert that it
// is not negative before they index Drives.List with it.
int32_t AddFixture(const std::string& name)
{
    const std::string path = FixturePath(name);
    if (path.empty()) return -1;
    return AddImageDrive(path, int64_t(std::filesystem::file_size(path) / 512));
}

// The dollar sign is followed by a no-break space (U+00A0), not a plain one, and the rest comes
// from the language table, so the comparison follows the loaded language.
std::string SystemFolderName() { return "$\u00A0" + Lang_e_General[19]; }

// The parameter is the image's file name. Both images are held against the same manifest, so the
// volume without a usable boot sector must yield exactly what the intact one does.
class NTFSAnalysis : public ::testing::TestWithParam<const char*> {
protected:
    EngineState state;
};

TEST_P(NTFSAnalysis, EveryFileAndFolderIsListedWithPathSizeAndTimes)
{
    const int32_t n = AddFixture(GetParam());
    ASSERT_GE(n, 0);
    AnalyseDrive(n);
    EXPECT_EQ(Drives.List[n].Analysed, aiFull);
    const Catalog catalog = CatalogOf(n);

    const std::vector<ManifestRow> manifest = ReadManifest("ntfs-basic.manifest.tsv");
    // Without this floor a manifest that is missing or cut short would let the loop below pass
    // with little or nothing compared.
    ASSERT_GT(manifest.size(), 150u);
    std::set<std::string> expectedPaths;
    for (const ManifestRow& row : manifest) {
        // Stream rows are left out of the expected paths as well, so a stream listed as an entry
        // of its own would fail the final loop.
        if (row.kind == "stream") continue;
        expectedPaths.insert(row.path);
        auto it = catalog.byPath.find(row.path);
        // Has to be an ASSERT: the next lines dereference the iterator, which is invalid when the
        // path was not found.
        ASSERT_NE(it, catalog.byPath.end()) << row.path;
        // The final loop looks at paths and not at how many entries share one, so a duplicate is
        // caught here.
        ASSERT_EQ(it->second.size(), 1u) << row.path;
        const TFileInfo& f = it->second[0].FileInfo;
        EXPECT_EQ(f.blnFolder, row.kind == "dir") << row.path;
        EXPECT_EQ(f.blnDeleted, row.deleted) << row.path;
        if (row.kind == "file") {
            EXPECT_EQ(f.aSize, row.size) << row.path;
        }
        if (row.deleted) continue;  // a deleted folder's times are those of its last change
        // The tolerance of 1e-8 days is about 0.9 ms, which absorbs the rounding of a double but
        // not an error of a second or of a time zone.
        EXPECT_NEAR(f.TimeStamp.dtCreated, ExpectedLocalTime(row.created), 1e-8) << row.path;
        EXPECT_NEAR(f.TimeStamp.dtModified, ExpectedLocalTime(row.modified), 1e-8) << row.path;
        EXPECT_NEAR(f.TimeStamp.dtAccessed, ExpectedLocalTime(row.accessed), 1e-8) << row.path;
    }
    // Nothing else, apart from the metadata files in the system-data folder.
    for (const auto& [path, entries] : catalog.byPath) {
        // rfind with position 0 is a prefix test. The added slash keeps a root entry whose name
        // merely begins like the folder's from being excused.
        if (path == SystemFolderName() || path.rfind(SystemFolderName() + "/", 0) == 0) continue;
        EXPECT_TRUE(expectedPaths.count(path)) << "unexpected entry " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NTFSAnalysis,
                         ::testing::Values("ntfs-basic.img", "ntfs-noboot.img"));

// Drives added while the reader walks (partition search, a disk plugged in)
// never move the record it reads: the walk ends with the same listing.
TEST(NTFSAnalysisRules, TheDriveListGrowsByThousandsWhileTheWalkRuns)
{
    EngineState state;
    const int32_t n = AddFixture("ntfs-basic.img");
    ASSERT_GE(n, 0);
    AnalyseDrive(n);
    const Catalog quiet = CatalogOf(n);
    ASSERT_GT(quiet.entries, 150);

    // Empties the catalog so that the second listing holds only what the second walk adds.
    Files.ClearAll();
    int32_t added = 0;
    // Runs inside the walk, once for each entry added. With more than 150 entries and 25 drives
    // each, at least 3775 drives arrive, hence the bound of 3000 below.
    Files.OnAdded = [&](int64_t) {
        for (int i = 0; i < 25; ++i) {
            TDriveInfo extra = ImageFileRecord("/nonexistent/extra.img", 1 << 20, 512, dtVolume);
            extra.Caption = std::string(200, 'x');  // records that are worth moving
            Drives.Add(extra, false);
            ++added;
        }
    };
    AnalyseDrive(n);
    // The handler holds a reference to the local counter, so it is taken off before that variable
    // goes out of scope.
    Files.OnAdded = nullptr;
    EXPECT_GT(added, 3000);
    EXPECT_EQ(Drives.List[n].Analysed, aiFull);
    const Catalog grown = CatalogOf(n);
    // Equal counts together with every quiet path being present rule out both lost and extra
    // entries.
    EXPECT_EQ(grown.entries, quiet.entries);
    for (const auto& [path, entries] : quiet.byPath) EXPECT_TRUE(grown.byPath.count(path)) << path;
}

TEST(NTFSAnalysisRules, RootSystemDataHardLinksAndCounting)
{
    EngineState state;
    const int32_t n = AddFixture("ntfs-basic.img");
    ASSERT_GE(n, 0);
    AnalyseDrive(n);
    const Catalog catalog = CatalogOf(n);

    int64_t systemFolders = 0;
    for (int64_t i = 0; i < Files.Count(); ++i) {
        // FirstCluster holds the MFT record number here, so this catches the root directory being
        // listed inside itself.
        EXPECT_NE(Files.FirstCluster(i), NTFS_MFT_ROOT) << "the root's own record is no entry";
        if (Files.FirstCluster(i) == CLUSTER_NTFS_SYSTEM_DATA) {
            ++systemFolders;
            EXPECT_EQ(Files.ParentCluster(i), CLUSTER_ROOT_DIR);
            EXPECT_TRUE(Files.Get(i).FileInfo.Atributes.blnSystem);
        }
        EXPECT_NE(Files.FirstCluster(i), CLUSTER_LOST_AND_FOUND) << "every parent of the fixture is known";
    }
    EXPECT_EQ(systemFolders, 1);
    EXPECT_EQ(Files.FoundCount, catalog.entries - 1) << "the system-data folder is not counted as found";
    EXPECT_TRUE(catalog.byPath.count(SystemFolderName() + "/$MFT"));
    EXPECT_TRUE(catalog.byPath.count(SystemFolderName() + "/$Extend/$ObjId"));
    EXPECT_TRUE(catalog.byPath.count("$dollar.txt")) << "a root name with an extension stays in the root";

    // Yields the MFT record number behind a path. Hard links are names of one record, so they
    // share this key; at() throws on a missing path and thereby fails the test.
    const auto key = [&](const std::string& path) { return catalog.byPath.at(path).at(0).FileInfo.FirstCluster; };
    EXPECT_EQ(key("links/original.txt"), key("other/link.txt"));
    // Eleven names of one record, most of them in extension records.
    int names = 0;
    // The prefix also matches links/multi.txt itself, so the eleven names include the one used as
    // reference.
    for (const auto& [path, entries] : catalog.byPath)
        if (path.rfind("links/multi", 0) == 0) {
            EXPECT_EQ(entries[0].FileInfo.FirstCluster, key("links/multi.txt")) << path;
            ++names;
        }
    EXPECT_EQ(names, 11);
    EXPECT_TRUE(catalog.byPath.at("packed/text.txt")[0].FileInfo.Atributes.blnCompressed);
    EXPECT_FALSE(catalog.byPath.at("docs/readme.txt")[0].FileInfo.Atributes.blnCompressed);
}

TEST(NTFSAnalysisRules, RecordInUseWithClearBitmapBitIsDeleted)
{
    EngineState state;
    const int32_t n = AddFixture("ntfs-basic.img");
    ASSERT_GE(n, 0);
    PDriveInfo drive = &Drives.List[n];
    // The steps of an analysis are called one by one instead of through AnalyseDrive, because the
    // bitmap has to be altered after GetDriveInfo has loaded it and before WalkMFT uses it.
    NTFS.DoBeforeAnalyse(Ctx(n));
    ASSERT_TRUE(NTFS.GetDriveInfo(drive, false, false));
    TFileArray listed;
    NTFS.GetFiles(drive, listed, false, nullptr);
    // Stays -1 if readme.txt is not listed; the assertion below then stops the test before the
    // number is used as an index.
    int64_t readme = -1;
    for (const TFile& f : listed)
        if (f.FileInfo.strName == "readme.txt") readme = f.FileInfo.FirstCluster;
    ASSERT_GT(readme, 0);
    // The record must count as in use beforehand, or the deleted flag found later would prove
    // nothing about the cleared bit.
    ASSERT_FALSE(TNTFS::IsMFTDeleted(drive, readme, true));
    // The bitmap has one bit per record, lowest bit first: record 70 would be bit 6 of byte 8,
    // cleared with the mask 0xBF. The other seven records of the byte keep their state.
    NTFSInfoOf(*drive).MFTUsage[readme / 8] &= uint8_t(~(1 << (readme % 8)));
    NTFS.WalkMFT(Ctx(n), false);
    const Catalog catalog = CatalogOf(n);
    EXPECT_TRUE(catalog.byPath.at("docs/readme.txt")[0].FileInfo.blnDeleted);
    // A control: a file whose bit was not touched must still be listed as live.
    EXPECT_FALSE(catalog.byPath.at("docs/a/notes.txt")[0].FileInfo.blnDeleted);
}

TEST(NTFSAnalysisRules, StopDuringTheWalkLeavesThePartialResult)
{
    EngineState state;
    const int32_t n = AddFixture("ntfs-basic.img");
    ASSERT_GE(n, 0);
    OnAnalyseProgress = [](double f) {
        // Clearing IsAnalysing asks the walk to stop. The upper bound leaves a final report of 1
        // alone, so a finished run is not turned into a stopped one.
        if (f >= 0.5 && f < 1) IsAnalysing = false;
    };
    AnalyseDrive(n);
    EXPECT_EQ(Drives.List[n].Analysed, aiPartial);
    const int64_t partial = CatalogOf(n).entries;
    EXPECT_GT(partial, 10);

    OnAnalyseProgress = nullptr;
    // IsAnalysing is not set back by hand, so a stopped analysis must not keep the next one from
    // running to its end.
    AnalyseDrive(n);
    EXPECT_EQ(Drives.List[n].Analysed, aiFull);
    EXPECT_GT(CatalogOf(n).entries, partial);
}

TEST(NTFSGetFiles, RootOnlyListingAndBreak)
{
    EngineState state;
    const int32_t n = AddFixture("ntfs-basic.img");
    ASSERT_GE(n, 0);
    TDriveInfo drive = Drives.List[n];
    // The root holds the manifest paths without a slash plus the system-data folder, which the
    // manifest does not list.
    std::set<std::string> expected{SystemFolderName()};
    for (const ManifestRow& row : ReadManifest("ntfs-basic.manifest.tsv"))
        if (row.path.find('/') == std::string::npos) expected.insert(row.path);

    TFileArray result;
    int batches = 0;
    NTFS.GetFiles(&drive, result, true, [&](PDriveInfo, const TFileArray& files, bool&) { batches += !files.empty(); });
    std::set<std::string> names;
    for (const TFile& f : result) {
        names.insert(f.FileInfo.strName);
        EXPECT_TRUE(f.ParentCluster == CLUSTER_ROOT_DIR) << f.FileInfo.strName;
    }
    EXPECT_EQ(names, expected);
    // Nearly one callback per name is required, which shows that entries are handed over as they
    // are found and not in one lump at the end.
    EXPECT_GE(batches, int(expected.size()) - 1);
    EXPECT_EQ(Files.Count(), 0) << "the listing leaves the catalog alone";

    result.clear();
    batches = 0;
    // Setting canBreak in the first callback must end the listing at once, with the single entry
    // found so far kept in the result.
    NTFS.GetFiles(&drive, result, false, [&](PDriveInfo, const TFileArray&, bool& canBreak) {
        ++batches;
        canBreak = true;
    });
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(result.size(), 1u);
}

// A hand-made MFT layout: records wherever the test puts them.
class NTFSWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        image.assign(1024 * 512, 0);
        path = MakeTempDir("ntfs-walk") + "/walk.img";
        // An entry's index in the layout is its record number, so the first record placed becomes
        // number 16.
        layout.resize(16);  // the metadata records are unknown here
    }
    // The opener is global and would outlast the test, and the open handle may still read through
    // it, so both are dropped.
    void TearDown() override
    {
        SetBlockSourceOpener(nullptr);
        CloseReadHandle();
    }
    // Writes a 1024-byte record, two sectors long, and appends its position to the layout. The
    // copy has no bounds check, so the record must end within the image's 1024 sectors.
    void Place(int64_t sector, int32_t offset, const std::u16string& name)
    {
        RecordBuilder record;
        record.FileName(NTFS_MFT_ROOT, name);
        const std::vector<uint8_t> bytes = record.Finish();
        std::copy(bytes.begin(), bytes.end(), image.begin() + sector * 512 + offset);
        layout.push_back({sector, offset});
    }
    // Each call writes the image out and adds another drive, but the names are gathered from the
    // whole catalog. A second call in one test therefore needs Files.ClearAll first.
    std::set<std::string> Walk()
    {
        WriteWholeFile(path, image);
        const int32_t n = AddImageDrive(path, int64_t(image.size() / 512));
        // The image has no boot sector to read, so cluster size and MFT layout are set by hand and
        // WalkMFT is called directly.
        NTFSInfoOf(Drives.List[n]).SectorsPerCluster = 8;
        NTFSInfoOf(Drives.List[n]).MFTStructure = layout;
        NTFS.WalkMFT(Ctx(n), false);
        std::set<std::string> names;
        for (int64_t i = 0; i < Files.Count(); ++i) names.insert(std::string(Files.Name(i)));
        return names;
    }

    EngineState state;
    std::vector<uint8_t> image;
    std::string path;
    TMFTRecords layout;
};

TEST_F(NTFSWalk, RecordsThatStraddleTheReadWindowAreRead)
{
    // The window spans 256 sectors, here 10 to 265. The record at 264 fills sectors 264 and 265
    // and just fits, while the one at 555 needs sector 556, one past the window 300 to 555.
    Place(10, 0, u"first");            // the window opens at sector 10
    Place(10 + 254, 0, u"fits");        // ends exactly at the window's end
    Place(300, 0, u"second");           // a new window opens at sector 300
    Place(300 + 255, 0, u"straddles");  // sectors 555..556: past the window's end
    // Starting 256 bytes into sector 600, the record ends in the middle of sector 602, so three
    // sectors are needed for its 1024 bytes.
    Place(600, 256, u"offset");         // a record that starts inside a sector
    EXPECT_EQ(Walk(), (std::set<std::string>{"first", "fits", "second", "straddles", "offset"}));
}

TEST_F(NTFSWalk, AnUnreadableSectorHidesOnlyTheRecordsInIt)
{
    // Record i occupies sectors 20 + 2i and 21 + 2i, so r2 lies in 24 and 25.
    for (int i = 0; i < 8; ++i) Place(20 + 2 * i, 0, u"r" + std::u16string(1, char16_t(u'0' + i)));
    SetBlockSourceOpener([](const std::string& p) -> std::unique_ptr<IBlockSource> {
        return std::make_unique<TBadSectorSource>(OpenFileBlockSource(p), std::set<int64_t>{25}, 512);
    });
    // A handle that is already open would go on reading through the old source; closing it makes
    // the next read use the new opener.
    CloseReadHandle();
    // Sector 25 holds the second half of r2: the record is read, its torn half zero-filled.
    EXPECT_EQ(Walk(), (std::set<std::string>{"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}));
    // Drops the r records from the layout; the s records then overwrite the same sectors and take
    // the same numbers.
    layout.resize(16);
    for (int i = 0; i < 8; ++i) Place(20 + 2 * i, 0, u"s" + std::u16string(1, char16_t(u'0' + i)));
    SetBlockSourceOpener([](const std::string& p) -> std::unique_ptr<IBlockSource> {
        // Sector 24 is the first half of s2, which holds the record header. Without it the record
        // cannot be recognised, so s2 alone goes missing.
        return std::make_unique<TBadSectorSource>(OpenFileBlockSource(p), std::set<int64_t>{24}, 512);
    });
    CloseReadHandle();
    Files.ClearAll();
    const std::set<std::string> found = Walk();
    EXPECT_EQ(found, (std::set<std::string>{"s0", "s1", "s3", "s4", "s5", "s6", "s7"}));
}

}  // namespace

namespace {

TEST(NTFSPartitionSearchSide, RecordsWithoutNumberWaitOnTheDrive)
{
    EngineState state;
    // No file is needed behind this drive, since the record's bytes are handed to AnalyseRecord
    // directly.
    const int32_t n = AddImageDrive("/nonexistent", 1000);
    NTFSInfoOf(Drives.List[n]).SectorsPerCluster = 8;
    RecordBuilder record;
    record.FileName(30, u"found.txt", 1, 77);
    const std::vector<uint8_t> bytes = record.Finish();

    // The -1 stands for an unknown record number. Without one the file has no key for the catalog,
    // so it is parked on the drive with its position, sector 123 and offset 256.
    EXPECT_TRUE(NTFS.AnalyseRecord(bytes, 0, Ctx(n), -1, 123, 256, false));
    ASSERT_EQ(NTFSInfoOf(Drives.List[n]).UnknownFirstClusterFiles.size(), 1u);
    const TUnknownFirstClusterFile& u = NTFSInfoOf(Drives.List[n]).UnknownFirstClusterFiles[0];
    EXPECT_EQ(u.strName, "found.txt");
    EXPECT_EQ(u.ParentCluster, 30);
    EXPECT_EQ(u.FirstSector, 123);
    EXPECT_EQ(u.OffsetInSector, 256);
    EXPECT_EQ(u.aSize, 77);
    EXPECT_EQ(Files.Count(), 0) << "it reaches the catalog only at the end of the search";
    EXPECT_EQ(Files.FoundCount, 1);

    // The filter refuses this name, so the same record met at another sector must leave the
    // waiting list at one entry.
    NTFS.OnCanFileBeAddedToUFCF = [](const TFileInfo& f) { return f.strName != "found.txt"; };
    NTFS.AnalyseRecord(bytes, 0, Ctx(n), -1, 124, 0, false);
    NTFS.OnCanFileBeAddedToUFCF = nullptr;
    EXPECT_EQ(NTFSInfoOf(Drives.List[n]).UnknownFirstClusterFiles.size(), 1u);

    NTFS.DoAfterAnalyse(Ctx(n));
    EXPECT_TRUE(NTFSInfoOf(Drives.List[n]).UnknownFirstClusterFiles.empty());
}

TEST(NTFSPartitionSearchSide, FolderFoundTwiceIsListedOnce)
{
    EngineState state;
    const int32_t n = AddImageDrive("/nonexistent", 1000);
    // Adds an entry under parent 100 and returns its catalog index, which is what
    // GetParentClusters is compared with below.
    const auto folder = [&](int64_t key, const std::string& name, TFirstClusterInfo how) {
        TFileInfo f;
        TFiles::ClearInfo(f, n);
        f.FirstCluster = key;
        f.strName = name;
        f.FirstClusterInfo = how;
        return Files.Add(f, 100, true);
    };
    const int64_t normal = folder(200, "photos", fciNormal);
    folder(201, "photos", fciUnknown);  // the same folder met again by partition search
    // Also known from the search alone, but with no normal twin, so it must stay in the listing.
    const int64_t other = folder(202, "music", fciUnknown);
    PartRecAnalyseInfo.FullAnalyse = true;
    NTFS.DoAfterAnalyse(Ctx(n));
    // Of the two photos entries the one with the normal key 200 stays a child and 201 is dropped;
    // music shows that an unknown key alone is no reason for dropping.
    EXPECT_EQ(GetParentClusters(n, 100), (TInt64DynArray{normal, other}));
    EXPECT_EQ(Files.Count(), 3) << "the catalog entry itself stays";
}

}  // namespace
