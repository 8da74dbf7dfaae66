/*
 * Exercises the global catalog: adding entries, the steps around an analysis, removal, lookups,
 * filters and the texts shown for an entry. An entry's number is its position, while its parent is
 * named by drive and cluster key, so a child may be added before its folder, and a removal shifts
 * numbers but leaves the keys alone. Analysis tests call DoBeforeAnalyse, add entries and then
 * call DoAfterAnalyse, because parents that never turned up can only be told at the end. Hooks,
 * flags and language texts are global, so what one test sets can reach the next unless it is put
 * back.
 */
#include "engine/catalog/e_uFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "engine/analysis/e_uAnalyse.h"
#include "foundation/uFunctions.h"
#include "tests/engine/CatalogTestSupport.h"

namespace {

using Names = std::vector<std::string>;

// Walks the whole catalog and returns the first match, so it suits only names that are unique
// across the drives in a test. The -1 for no match is a wrong number to the catalog.
int64_t FindByName(std::string_view name)
{
    for (int64_t n = 0; n < Files.Count(); ++n)
        if (Files.Name(n) == name) return n;
    return -1;
}

// ClearInfo leaves a record that is a folder, which is why nothing here sets blnFolder. The key
// goes into FirstCluster, the value children name as their parent.
TFileInfo Folder(int32_t d, int64_t key, const std::string& name)
{
    TFileInfo info;
    TFiles::ClearInfo(info, d);
    info.FirstCluster = key;
    info.strName = name;
    return info;
}

TFileInfo File(int32_t d, int64_t key, const std::string& name)
{
    // Takes the folder record and turns the one flag that differs.
    TFileInfo info = Folder(d, key, name);
    info.blnFolder = false;
    return info;
}

TEST(FileInfo, InitialRecordIsAFolderWithUnknownSectors)
{
    TFileInfo info;
    // Set to values other than the initial ones, so that the checks below show ClearInfo
    // overwriting a used record and not just the defaults of a new one.
    info.strName = "old";
    info.aSize = 5;
    TFiles::ClearInfo(info, 3);
    EXPECT_TRUE(info.blnFolder);
    EXPECT_EQ(info.aDriveNumber, 3);
    // Unknown is -1 because 0 is a real sector number.
    EXPECT_EQ(info.FirstSector, -1);
    EXPECT_EQ(info.DataStartingSector, -1);
    EXPECT_EQ(info.FirstClusterInfo, fciNormal);
    EXPECT_TRUE(info.blnChecked);
    EXPECT_EQ(info.IconIndex, -1);
    EXPECT_TRUE(info.strName.empty());
    EXPECT_EQ(info.aSize, 0);
}

TEST_F(CatalogTest, AnalysisThroughTheDispatchFillsTreeDeletedEntriesAndLostAndFound)
{
    FakeReader reader;
    const int32_t d = AddDrive();
    // Each row gives key, parent key, name, folder flag, deleted flag and contents. Parents 77 and
    // 88 have no row of their own, which is what makes the entries below them orphans.
    reader.Volumes[d] = {
        {100, CLUSTER_ROOT_DIR, "Documents", true},
        {101, 100, "letter.txt", false, false, "Dear reader"},
        {102, 100, "old.txt", false, true, "gone"},
        {103, CLUSTER_ROOT_DIR, "Trash", true, true},
        {104, 77, "orphan-a.jpg", false, true, "A"},
        {105, 77, "orphan-b.jpg", false, true, "B"},
        {106, 88, "orphan-dir", true, true},
        {107, 106, "inside-orphan-dir.txt", false, true},
        {108, CLUSTER_NTFS_SYSTEM_DATA, "$MFT", false},
        {109, CLUSTER_UNSELECTED, "top-level child", false},
    };
    reader.AnalyseThroughDispatch(d);

    EXPECT_EQ(reader.BeforeCalls, 1);
    EXPECT_EQ(reader.AfterCalls, 1);
    EXPECT_EQ(Drives.List[d].Analysed, aiFull);
    // Ten is the number of rows above; the drive's own root entry is not counted.
    EXPECT_EQ(Files.FoundCount, 10);

    // "$MFT" and "top-level child" are missing here because their parent keys are not the root's.
    // The lost-and-found folder comes last as it is only made once the run is over.
    EXPECT_EQ(ChildNames(d, CLUSTER_ROOT_DIR), (Names{"Documents", "Trash", "Lost and found"}));
    EXPECT_EQ(ChildNames(d, 100), (Names{"letter.txt", "old.txt"}));
    EXPECT_FALSE(Files.IsDeleted(FindByName("letter.txt")));
    EXPECT_TRUE(Files.IsDeleted(FindByName("old.txt")));

    // Two children of 77 give one lost folder; 106 is a folder found in the
    // run, so only its own missing parent 88 is lost; -9 and -1 never are.
    EXPECT_TRUE(Files.LostAndFoundNumbers.empty());
    EXPECT_EQ(ChildNames(d, CLUSTER_LOST_AND_FOUND), (Names{"Folder 77", "Folder 88"}));
    for (int64_t n : GetParentClusters(d, CLUSTER_LOST_AND_FOUND)) {
        EXPECT_TRUE(Files.IsFolder(n));
        EXPECT_TRUE(Files.IsDeleted(n));
        // Day 40000 of the TDateTime count falls in the middle of 2009, so a clock reading passes
        // and an unset time of 0 does not.
        EXPECT_GT(Files.Get(n).FileInfo.TimeStamp.dtCreated, 40000.0);  // now, not 0
    }
    EXPECT_EQ(ChildNames(d, 77), (Names{"orphan-a.jpg", "orphan-b.jpg"}));
    EXPECT_EQ(ChildNames(d, 88), (Names{"orphan-dir"}));

    const int64_t lost = FindByName("Lost and found");
    EXPECT_TRUE(Files.IsLostAndFound(lost));
    EXPECT_TRUE(Files.IsDeleted(lost));
    EXPECT_EQ(Files.ParentCluster(lost), CLUSTER_ROOT_DIR);
    EXPECT_TRUE(Files.IsRootDir(0));
    EXPECT_FALSE(Files.IsCustomFolder(0));
    // The index of first clusters serves the run only and has to be empty again afterwards.
    EXPECT_TRUE(DriveIndexesOf(Drives.List[d]).FileFirstClusters.empty());
    // Synthetic folders are not counted as found.
    EXPECT_EQ(Files.FoundCount, 10);
}

TEST_F(CatalogTest, ASecondPassOverTheSameDriveFindsNoNewLostFolders)
{
    const int32_t d = AddDrive();
    Files.DoBeforeAnalyse(d);
    // Parent 50 does not exist, so the first pass makes a lost folder with that key. The second
    // pass must see that key as present; otherwise the folder would be made again and the count
    // would grow.
    Files.Add(File(d, 1, "a"), 50, true);
    Files.DoAfterAnalyse(d);
    const int64_t count = Files.Count();
    Files.DoBeforeAnalyse(d);
    Files.DoAfterAnalyse(d);
    EXPECT_EQ(Files.Count(), count);
}

TEST_F(CatalogTest, AFolderIsRefusedOnlyAsItsOwnParent)
{
    const int32_t d = AddDrive();
    const int64_t count = Files.Count();
    // A folder with key 5 under parent 5 would contain itself. Add answers -1 and leaves the
    // catalog as it was, so callers must check the number before using it.
    EXPECT_EQ(Files.Add(Folder(d, 5, "self"), 5, true), -1);
    EXPECT_EQ(Files.Count(), count);
    // A file may carry its folder's key.
    EXPECT_GE(Files.Add(File(d, 5, "file"), 5, true), 0);

    // A refusal by the hook looks the same to the caller as the refusal above: -1 and no entry.
    Files.OnCanBeAdded = [](const TFileInfo& f) { return f.strName != "refused"; };
    EXPECT_EQ(Files.Add(File(d, 6, "refused"), 5, true), -1);
    EXPECT_GE(Files.Add(File(d, 6, "accepted"), 5, true), 0);
}

TEST_F(CatalogTest, ParentLoopsNeitherHangNorBecomeLostFolders)
{
    const int32_t d = AddDrive();
    Files.DoBeforeAnalyse(d);
    // 5 and 6 name each other; 10 is its own grandparent through 11 and 12.
    const int64_t a = Files.Add(Folder(d, 5, "A"), 6, true);
    // Key 6 was already named as A's parent before this entry existed; the parent link is a key
    // and is resolved only when someone climbs.
    const int64_t b = Files.Add(Folder(d, 6, "B"), 5, true);
    const int64_t inA = Files.Add(File(d, 7, "in-a"), 5, true);
    const int64_t x = Files.Add(Folder(d, 10, "X"), 12, true);
    const int64_t y = Files.Add(Folder(d, 11, "Y"), 10, true);
    const int64_t z = Files.Add(Folder(d, 12, "Z"), 11, true);
    const int64_t deep = Files.Add(Folder(d, 13, "under-z"), 12, true);
    Files.DoAfterAnalyse(d);

    EXPECT_EQ(Files.Count(), 8);  // root + 7, no lost-and-found folder
    // The climb lists the nearest folder first. From in-a it goes to key 5 (A), then 6 (B), then
    // meets 5 again and stops.
    EXPECT_EQ(Files.GetAncestors(inA), (TInt64DynArray{a, b}));
    // The starting folder counts as visited and is not listed: A leads to B, whose parent is A, so
    // only B remains.
    EXPECT_EQ(Files.GetAncestors(a), (TInt64DynArray{b}));
    // Key 12 gives Z, 11 gives Y, 10 gives X, and X's parent 12 has been seen, so each folder of
    // the loop appears once.
    EXPECT_EQ(Files.GetAncestors(deep), (TInt64DynArray{z, y, x}));
    // A file may carry its folder's key without ending the climb.
    const int64_t sameKey = Files.Add(File(d, 5, "same-key"), 5, true);
    EXPECT_EQ(Files.GetAncestors(sameKey), (TInt64DynArray{a, b}));

    // A proper chain climbs to the root and stops there.
    const int64_t top = Files.Add(Folder(d, 20, "top"), CLUSTER_ROOT_DIR, true);
    const int64_t mid = Files.Add(Folder(d, 21, "mid"), 20, true);
    const int64_t leaf = Files.Add(File(d, 22, "leaf"), 21, true);
    EXPECT_EQ(Files.GetAncestors(leaf), (TInt64DynArray{mid, top}));
    // A wrong number gives an empty list and not a failure.
    EXPECT_TRUE(Files.GetAncestors(-3).empty());
}

TEST_F(CatalogTest, InterleavedDrivesSurviveTheDeletionOfOne)
{
    const int32_t d0 = AddDrive();
    const int32_t d1 = AddDrive();
    // Entries of both drives alternate in the list.
    for (int i = 0; i < 40; ++i) {
        // Even i belongs to d0 and odd i to d1. The parent key 1000 + i % 4 has the parity of i,
        // so a file's folder is on its own drive: file 5 goes to d1 under 1001, which is dir1.
        // With the two roots in front, entry i has the number i + 2.
        const int32_t d = i % 2 ? d1 : d0;
        const int64_t parent = i < 4 ? CLUSTER_ROOT_DIR : 1000 + (i % 4);
        TFileInfo info = i < 4 ? Folder(d, 1000 + i, "dir" + std::to_string(i)) : File(d, i, "f" + std::to_string(i));
        Files.Add(info, parent, true);
    }
    std::vector<std::pair<int64_t, int64_t>> renumbered;
    // The hook reports a mapping from old to new numbers, with -1 for an entry that is gone.
    // Anyone who keeps catalog numbers has to translate them here.
    Files.OnFilesRenumbered = [&](const TFileRenumbering& r) {
        for (int64_t old : {0, 1, 2, 3, 41}) renumbered.push_back({old, r.Map(old)});
    };
    const Names before = ChildNames(d1, 1001);

    // With true the root entry goes too, and entries of later drives get a drive number one lower.
    // They then match the list once the erase below has moved d1 to index 0.
    Files.Clear(d0, true);
    Drives.List.erase(Drives.List.begin() + d0);  // as the drive list does after

    // Of d1's 21 entries the root becomes 0 and odd i becomes 1 + (i - 1) / 2, so the last one, i
    // = 39, moves from 41 to 20.
    EXPECT_EQ(Files.Count(), 21);  // d1's root + 20
    for (int64_t n = 0; n < Files.Count(); ++n) EXPECT_EQ(Files.DriveNumber(n), 0) << n;
    EXPECT_EQ(ChildNames(0, 1001), before);
    for (int64_t n : GetParentClusters(0, 1001)) EXPECT_EQ(Files.ParentCluster(n), 1001);
    EXPECT_EQ(ChildNames(0, CLUSTER_ROOT_DIR), (Names{"dir1", "dir3"}));
    // Old numbers: 0 root d0, 1 root d1, 2 dir0 (d0), 3 dir1 (d1) ... 41 the last (d1).
    EXPECT_EQ(renumbered,
              (std::vector<std::pair<int64_t, int64_t>>{{0, -1}, {1, 0}, {2, -1}, {3, 1}, {41, 20}}));
    // The name was stored when the drive was added; only numbers change, not the text.
    EXPECT_EQ(Files.Name(0), "volume 1");
}

TEST_F(CatalogTest, ClearingWithoutDeletingKeepsTopLevelEntries)
{
    const int32_t d0 = AddDrive();
    const int32_t d1 = AddDrive();
    TFileInfo custom = Folder(d0, CLUSTER_CUSTOM_FOLDER, "Pictures");
    // Lies beside the drive's root instead of under it, so emptying the root's tree must not take
    // it along.
    const int64_t customNumber = Files.AddTopLevel(custom);
    EXPECT_TRUE(Files.IsCustomFolder(customNumber));
    Files.Add(Folder(d0, 5, "a"), CLUSTER_ROOT_DIR, true);
    Files.Add(File(d1, 6, "b"), CLUSTER_ROOT_DIR, true);
    Drives.List[d0].Analysed = aiFull;
    int refreshed = 0;
    // The refresh concerns the drive on display, so d0 is made the current one before it is
    // cleared.
    Drives.Current = d0;
    Files.OnRefreshFileList = [&] { ++refreshed; };

    Files.Clear(d0, false);
    // The hook refers to the local counter and must not outlive it.
    Files.OnRefreshFileList = nullptr;

    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(Drives.List[d0].Analysed, aiNone);
    EXPECT_TRUE(ParentIndexOf(Drives.List[d0]).Empty());
    // Left are both roots, "Pictures" and "b". Only "a" with number 3 went, so "b" moved from 4 to
    // 3.
    ASSERT_EQ(Files.Count(), 4);
    EXPECT_EQ(Files.Name(0), "volume 0");
    EXPECT_EQ(Files.Name(2), "Pictures");
    EXPECT_EQ(Files.DriveNumber(3), d1);
    EXPECT_EQ(ChildNames(d1, CLUSTER_ROOT_DIR), (Names{"b"}));
}

TEST_F(CatalogTest, ClearDeepKeepsTheDeepAnalysisFolder)
{
    const int32_t d = AddDrive();
    Files.Add(File(d, 5, "normal.txt"), CLUSTER_ROOT_DIR, true);
    const int64_t deepDir = Files.AddDeepAnalyseDir(d, false);
    EXPECT_EQ(Files.AddDeepAnalyseDir(d, false), deepDir);  // once per drive
    // SignatureFolderCluster turns a signature's index into a folder key. The carved file below
    // uses the same call for its parent, and that alone puts it in this folder.
    TFileInfo typeDir = Folder(d, SignatureFolderCluster(3), "JPEG");
    typeDir.aDeepAnalyse = true;
    std::vector<int64_t> deepAdded;
    Files.OnAddDeep = [&](int64_t n) { deepAdded.push_back(n); };
    const int64_t typeNumber = Files.Add(typeDir, CLUSTER_DEEP_ANALYSE, true);
    // Taken off before the carved file is added, so the list checked below can hold the type
    // folder's number only.
    Files.OnAddDeep = nullptr;
    TFileInfo carved = File(d, 4096, "00001.jpg");
    carved.aDeepAnalyse = true;
    Files.Add(carved, SignatureFolderCluster(3), true);
    EXPECT_EQ(deepAdded, (std::vector<int64_t>{typeNumber}));
    EXPECT_TRUE(Files.IsDeepAnalyse(deepDir));

    // The type folder and the carved file carry the deep flag and go. The deep-analysis folder
    // carries it as well but stays, which leaves the root, "normal.txt" and that folder.
    Files.ClearDeep(d);
    EXPECT_EQ(ChildNames(d, CLUSTER_ROOT_DIR), (Names{"normal.txt", "Deep analysis"}));
    EXPECT_TRUE(ChildNames(d, CLUSTER_DEEP_ANALYSE).empty());
    EXPECT_EQ(Files.Count(), 3);
}

TEST_F(CatalogTest, DeletingARunRenumbersAndKeepsEveryField)
{
    const int32_t d = AddDrive();
    for (int i = 0; i < 5; ++i) Files.Add(File(d, i, "x" + std::to_string(i)), CLUSTER_ROOT_DIR, true);
    // Nearly every field gets a value other than its default, so one that is lost or swapped while
    // entries move cannot go unnoticed. The sector needs more than 32 bits and the name holds a
    // two-byte character.
    TFileInfo full = File(d, 77, "kept \xC3\xA9.doc");
    full.blnDeleted = true;
    full.Atributes.blnHidden = true;
    full.Atributes.blnEncrypted = true;
    full.FirstSector = 123456789012;
    full.OffsetInSector = 256;
    full.aSize = 5000;
    full.FirstClusterInfo = fciSector;
    full.FirstClusters = {4, 5, 6};
    full.DataStartingSector = 99;
    full.JournalPosition = 31;
    full.blnFragmented = true;
    full.Overwritten = owPartly;
    full.blnChecked = false;
    full.IconIndex = 12;
    full.Thumbnail.Received = true;
    full.Thumbnail.Image = {0xFF, 0xD8};
    full.TimeStamp = {1.5, 2.5, 3.5, 4.5};
    const int64_t n = Files.Add(full, CLUSTER_ROOT_DIR, true);

    // x0 to x2 hold the numbers 1 to 3 and go. x3 and x4 become 1 and 2, and the full record moves
    // from 6 to 3, which is n - 3.
    Files.DeleteFiles(1, 3);
    Files.DeleteFiles(5, 10);  // past the end: nothing
    Files.DeleteFiles(1, 0);
    const int64_t moved = n - 3;
    TFile got;
    ASSERT_TRUE(Files.Get(moved, got));
    // Add fills DefaultSize from aSize, so the expected record has to follow suit.
    full.DefaultSize = full.aSize;
    EXPECT_EQ(got.ParentCluster, CLUSTER_ROOT_DIR);
    const TFileInfo& g = got.FileInfo;
    EXPECT_EQ(g.strName, full.strName);
    EXPECT_EQ(g.blnFolder, false);
    EXPECT_EQ(g.blnDeleted, true);
    EXPECT_EQ(g.Atributes.blnHidden, true);
    EXPECT_EQ(g.Atributes.blnEncrypted, true);
    EXPECT_EQ(g.Atributes.blnReadOnly, false);
    EXPECT_EQ(g.FirstSector, full.FirstSector);
    EXPECT_EQ(g.OffsetInSector, 256);
    EXPECT_EQ(g.aSize, 5000);
    EXPECT_EQ(g.DefaultSize, 5000);
    EXPECT_EQ(g.FirstClusterInfo, fciSector);
    EXPECT_EQ(g.FirstClusters, full.FirstClusters);
    EXPECT_EQ(g.DataStartingSector, 99);
    EXPECT_EQ(g.JournalPosition, 31);
    EXPECT_TRUE(g.blnFragmented);
    EXPECT_EQ(g.Overwritten, owPartly);
    EXPECT_EQ(Files.Overwritten(moved), owPartly);
    // Starts from owPartly and changes the state at every step, then ends where it began. The
    // reference g points into the copy taken before the loop, so the checks after it still see the
    // record as it was moved.
    for (const TOverwriteState state : {owWhole, owDamaged, owNone, owPartly}) {
        Files.SetOverwritten(moved, state);
        EXPECT_EQ(Files.Overwritten(moved), state);
        EXPECT_TRUE(Files.IsDeleted(moved));
        TFile again;
        ASSERT_TRUE(Files.Get(moved, again));
        EXPECT_TRUE(again.FileInfo.blnFragmented && again.FileInfo.Atributes.blnHidden) << "the other flags stay";
    }
    EXPECT_FALSE(g.blnChecked);
    EXPECT_EQ(g.IconIndex, 12);
    EXPECT_TRUE(g.Thumbnail.Received);
    EXPECT_EQ(g.Thumbnail.Image, full.Thumbnail.Image);
    EXPECT_EQ(g.TimeStamp.dtMetadataModified, 4.5);
    EXPECT_EQ(ChildNames(d, CLUSTER_ROOT_DIR), (Names{"x3", "x4", full.strName}));
    // Valid numbers run from 0 to Count() - 1, so the count itself is already wrong.
    EXPECT_FALSE(Files.Get(Files.Count(), got));
    EXPECT_TRUE(Files.IsWrongNumber(-1));
    EXPECT_TRUE(Files.IsWrongNumber(Files.Count()));
}

TEST_F(CatalogTest, TimesPlacementsIconsAndNamesComeBackBitForBit)
{
    // Times as readers make them (whole milliseconds, 100 ns ticks) and values
    // no count gives back; each is kept to the bit.
    const TDateTime times[] = {
        0.0,
        -0.0,
        UtcToLocal(UnixTimeToDateTime(1700000000) + 123456789 / 86400e9),
        UtcToLocal(UnixTimeToDateTime(-86400 * 400)),
        static_cast<double>(17000000001234567) / 864000000000.0 + 25569.0,
        static_cast<double>(-12345678901234567) / 864000000000.0 + 25569.0,
        EncodeDateTime(2024, 2, 29, 23, 59, 59, 999),
        25569.0 + 1e-9,
        1e300,
        -1e-310,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
    };
    const size_t count = std::size(times);
    const int32_t d = AddDrive();
    std::vector<int64_t> numbers;
    std::vector<TFileInfo> added;
    for (size_t i = 0; i < count; ++i) {
        TFileInfo f = File(d, static_cast<int64_t>(i), std::string(i, 'n'));  // the first name is empty
        // The offsets 0, 1, 5 and 7 wrap around the table, so over the whole loop each time value
        // stands once in each of the four fields, next to different neighbours.
        f.TimeStamp = {times[i], times[(i + 1) % count], times[(i + 5) % count], times[(i + 7) % count]};
        // Negative sectors other than -1, sectors near the top of the 64-bit range and icon
        // indexes near the bottom of the 32-bit range: none of them may be taken for "unknown" or
        // be cut short.
        if (i % 3 == 1) f.FirstSector = -7 - int64_t(i);
        if (i % 3 == 2) f.DataStartingSector = INT64_MAX - int64_t(i);
        if (i % 4 == 3) f.OffsetInSector = 511;
        if (i % 2) f.IconIndex = INT32_MIN + int32_t(i);
        numbers.push_back(Files.Add(f, CLUSTER_ROOT_DIR, true));
        f.DefaultSize = f.aSize;
        added.push_back(f);
    }
    // Equal times in a row, and milliseconds and ticks in one record.
    const TDateTime ms = times[2], ticks = times[4];
    for (const TTimeStamp& t : {TTimeStamp{ms, ms, ms, 0}, TTimeStamp{ms, ticks, ms + 1.0, ticks}}) {
        TFileInfo f = File(d, 50, "t");
        f.TimeStamp = t;
        numbers.push_back(Files.Add(f, CLUSTER_ROOT_DIR, true));
        added.push_back(f);
    }
    // A name larger than a block of the store.
    TFileInfo big = File(d, 99, std::string(5 << 20, 'b'));
    numbers.push_back(Files.Add(big, CLUSTER_ROOT_DIR, true));
    added.push_back(big);

    // Comparing doubles would not do: 0.0 equals -0.0 although their bits differ, and a NaN is not
    // even equal to itself.
    const auto bits = [](TDateTime t) { return std::bit_cast<uint64_t>(t); };
    // Runs after each stage with the expected records in added and their current numbers in
    // numbers, so both lists must be kept in step with every change to the catalog. The name and
    // the creation time are read in two ways, from the full record and through the single getter,
    // which have to agree.
    const auto expectSame = [&](const char* when) {
        for (size_t i = 0; i < added.size(); ++i) {
            const TFileInfo& want = added[i];
            const TFileInfo g = Files.Get(numbers[i]).FileInfo;
            EXPECT_EQ(g.strName, want.strName) << when << i;
            EXPECT_EQ(Files.Name(numbers[i]), want.strName) << when << i;
            EXPECT_EQ(g.FirstSector, want.FirstSector) << when << i;
            EXPECT_EQ(g.DataStartingSector, want.DataStartingSector) << when << i;
            EXPECT_EQ(g.OffsetInSector, want.OffsetInSector) << when << i;
            EXPECT_EQ(g.DefaultSize, want.DefaultSize) << when << i;
            EXPECT_EQ(g.IconIndex, want.IconIndex) << when << i;
            const TTimeStamp t = Files.TimeStamp(numbers[i]);
            const TTimeStamp& w = want.TimeStamp;
            EXPECT_EQ(bits(g.TimeStamp.dtCreated), bits(w.dtCreated)) << when << i;
            EXPECT_EQ(bits(t.dtCreated), bits(w.dtCreated)) << when << i;
            EXPECT_EQ(bits(t.dtModified), bits(w.dtModified)) << when << i;
            EXPECT_EQ(bits(t.dtAccessed), bits(w.dtAccessed)) << when << i;
            EXPECT_EQ(bits(t.dtMetadataModified), bits(w.dtMetadataModified)) << when << i;
        }
    };
    expectSame("added ");

    // Changes in place: icons (with and without one before), a name, a default
    // size of its own, and the whole record.
    Files.SetIconIndex(numbers[1], 40000);
    added[1].IconIndex = 40000;
    Files.SetIconIndex(numbers[2], 3);
    added[2].IconIndex = 3;
    Files.SetName(numbers[3], "renamed");
    added[3].strName = "renamed";
    TFileInfo changed = added[4];
    // The size of this entry is 0, so a default size of 12345 must survive as given; SetFileInfo
    // does not derive it from aSize as Add does.
    changed.DefaultSize = 12345;
    changed.FirstSector = 8;
    changed.TimeStamp.dtAccessed = times[2];
    ASSERT_TRUE(Files.SetFileInfo(numbers[4], changed));
    added[4] = changed;
    expectSame("changed ");

    // A deletion packs the survivors anew.
    Files.DeleteFiles(numbers[0], 1);
    numbers.erase(numbers.begin());
    added.erase(added.begin());
    for (int64_t& n : numbers) --n;
    expectSame("after a deletion ");
}

TEST_F(CatalogTest, EqualEntriesAreFoundInSmallAndLargeFolders)
{
    const int32_t d = AddDrive();
    // Runs the same checks on a short and a long list of children, as the answers must not depend
    // on how many there are. The parent's key is part of every child's key, so the two rounds
    // cannot mix.
    for (int size : {3, 500}) {
        const int64_t parent = 10000 + size;
        for (int i = 0; i < size; ++i) {
            TFileInfo f = File(d, parent * 1000 + i, "n" + std::to_string(i));
            // Even children have a known data sector, odd ones have -1; child 2, the one looked
            // for below, has 7002.
            f.DataStartingSector = i % 2 ? -1 : 7000 + i;
            Files.Add(f, parent, true);
        }
        const TInt64DynArray children = GetParentClusters(d, parent);
        TFileInfo probe = File(d, parent * 1000 + 2, "n2");
        // The probe has no data sector, so the equal key is enough, given the same name, kind and
        // parent.
        EXPECT_EQ(Files.GetAddedNumber(probe, parent), children[2]) << size;
        probe.FirstCluster = -5;  // the data sector alone matches
        probe.DataStartingSector = 7002;
        EXPECT_EQ(Files.GetAddedNumber(probe, parent), children[2]) << size;
        // Now neither the key nor the sector agrees, and an equal name alone makes no match.
        probe.DataStartingSector = -1;
        EXPECT_EQ(Files.GetAddedNumber(probe, parent), -1) << size;
        probe = File(d, parent * 1000 + 2, "N2");  // names compare exactly
        EXPECT_EQ(Files.GetAddedNumber(probe, parent), -1) << size;
        probe = Folder(d, parent * 1000 + 2, "n2");
        EXPECT_EQ(Files.GetAddedNumber(probe, parent), -1) << size;
        probe = File(d, parent * 1000 + 2, "n2");
        EXPECT_EQ(Files.GetAddedNumber(probe, parent + 1), -1) << size;
        EXPECT_TRUE(Files.IsAdded(File(d, parent * 1000 + size - 1, "n" + std::to_string(size - 1)), parent));
        // An entry added after the first lookup is found too.
        const int64_t late = Files.Add(File(d, 1, "late"), parent, true);
        EXPECT_EQ(Files.GetAddedNumber(File(d, 1, "late"), parent), late) << size;
        // An equal entry added again leaves the first one the answer, also
        // after the lookup was dropped and built anew.
        Files.Add(File(d, parent * 1000 + 2, "n2"), parent, true);
        EXPECT_EQ(Files.GetAddedNumber(probe, parent), children[2]) << size;
        // Dropping the lookup loses no entries, only the shortcut to them; the next question
        // builds it from the catalog. Child 2 must then still win over its later twin.
        Files.ForgetAddedLookup(d, parent);
        EXPECT_EQ(Files.GetAddedNumber(probe, parent), children[2]) << size;
        EXPECT_EQ(Files.GetAddedNumber(File(d, 1, "late"), parent), late) << size;
        // Name and parent agree, and both data sectors are -1, yet there is no match: two unknown
        // sectors do not count as the same place.
        EXPECT_EQ(Files.GetAddedNumber(File(d, 2, "late"), parent), -1) << size;
    }
}

TEST_F(CatalogTest, AFullScanKeepsTheSameObjectOnce)
{
    const int32_t d = AddDrive();
    const int64_t first = Files.Add(Folder(d, 5, "dir"), CLUSTER_ROOT_DIR, true);
    // While this flag is set, Add looks for an equal entry under the same parent and returns its
    // number instead of storing a second one.
    PartRecAnalyseInfo.FullAnalyse = true;
    const int64_t again = Files.Add(Folder(d, 5, "dir"), CLUSTER_ROOT_DIR, true);
    const int64_t otherName = Files.Add(Folder(d, 5, "Dir"), CLUSTER_ROOT_DIR, true);
    PartRecAnalyseInfo.FullAnalyse = false;
    // With the flag off again the same record is stored once more. Together with the root, "dir"
    // and "Dir" that makes four entries.
    const int64_t outside = Files.Add(Folder(d, 5, "dir"), CLUSTER_ROOT_DIR, true);
    EXPECT_EQ(again, first);
    EXPECT_NE(otherName, first);
    EXPECT_NE(outside, first);
    EXPECT_EQ(Files.Count(), 4);
}

TEST_F(CatalogTest, ALanguageChangeRenamesTheSyntheticFolders)
{
    const int32_t d = AddDrive();
    Files.DoBeforeAnalyse(d);
    Files.Add(File(d, 1, "orphan"), 42, true);
    Files.Add(Folder(d, CLUSTER_NTFS_SYSTEM_DATA, "$"), CLUSTER_ROOT_DIR, true);
    Files.DoAfterAnalyse(d);
    // The pattern takes the missing parent's key, so renaming formats 42 anew and does not touch
    // up the old name. UpdateLanguage has to be called after the texts are set, since entries hold
    // their names as stored text.
    Lang_e_General[8] = "Dossier %d";
    Lang_e_General[17] = "Objets trouv\u00e9s";
    Lang_e_General[19] = "Syst\u00e8me";
    Files.UpdateLanguage();
    EXPECT_EQ(ChildNames(d, CLUSTER_ROOT_DIR), (Names{"$\u00A0Syst\u00e8me", "Objets trouv\u00e9s"}));
    EXPECT_EQ(ChildNames(d, CLUSTER_LOST_AND_FOUND), (Names{"Dossier 42"}));
}

TEST(FileFilter, CategoriesAndStates)
{
    // The sizes are fixed here so that an extension dropped or added by accident is noticed; an
    // intended change to a list needs its number changed too.
    EXPECT_EQ(CategoryExtensions(fcArchive).size(), 321u);
    EXPECT_EQ(CategoryExtensions(fcAudio).size(), 320u);
    EXPECT_EQ(CategoryExtensions(fcDatabase).size(), 100u);
    EXPECT_EQ(CategoryExtensions(fcDocument).size(), 371u);
    EXPECT_EQ(CategoryExtensions(fcImage).size(), 1038u);
    EXPECT_EQ(CategoryExtensions(fcVideo).size(), 487u);
    for (TFileCategory c : {fcArchive, fcAudio, fcDatabase}) {
        const auto& list = CategoryExtensions(c);
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << int(c);
    }
    // True means the entry passes the filter and is shown. The first two calls differ only in the
    // second argument, and that one turns a pass into a refusal.
    EXPECT_FALSE(TFiles::IsFiltered(false, true, true, false));
    EXPECT_TRUE(TFiles::IsFiltered(false, false, true, false));
    EXPECT_TRUE(TFiles::IsFiltered(true, false, false, true));
}

TEST_F(CatalogTest, TypeFilterByStateAndCategory)
{
    const int32_t d = AddDrive();
    const int64_t photo = Files.Add(File(d, 1, "X.JPG"), CLUSTER_ROOT_DIR, true);
    // This extension belongs to two categories, database and audio, and either one alone must let
    // the file through. The photo's extension is in capitals to show that case does not matter.
    const int64_t both = Files.Add(File(d, 2, "x.4mp"), CLUSTER_ROOT_DIR, true);
    const int64_t plain = Files.Add(File(d, 3, "README"), CLUSTER_ROOT_DIR, true);
    TFileInfo gone = File(d, 4, "gone.txt");
    gone.blnDeleted = true;
    const int64_t deleted = Files.Add(gone, CLUSTER_ROOT_DIR, true);
    const int64_t dir = Files.Add(Folder(d, 5, "dir"), CLUSTER_ROOT_DIR, true);

    auto filter = [](bool existing, bool deleted, bool all, std::initializer_list<TFileCategory> cats) {
        TFileFilter f;
        f.Existing = existing;
        f.Deleted = deleted;
        f.AllFiles = all;
        f.Archive = f.Audio = f.Database = f.Document = f.Image = f.Video = false;
        for (TFileCategory c : cats) {
            // Indexed by the category's value, so these pointers must stand in the order of the
            // enum; a category inserted there needs its place here as well.
            bool* flags[] = {&f.Archive, &f.Audio, &f.Database, &f.Document, &f.Image, &f.Video};
            *flags[c] = true;
        }
        return f;
    };
    // A deleted parent makes an existing file count as deleted, as the two photo rows with true
    // show. Folders ignore the categories and pass as soon as either state is on, but not when
    // both are off. The last row uses a number past the end, which never passes.
    struct Case {
        int64_t file;
        bool parentDeleted;
        TFileFilter f;
        bool expected;
    } cases[] = {
        {photo, false, filter(true, false, false, {fcImage}), true},
        {photo, false, filter(true, false, false, {fcVideo}), false},
        {both, false, filter(true, false, false, {fcDatabase}), true},
        {both, false, filter(true, false, false, {fcAudio}), true},
        {plain, false, filter(true, false, false, {fcDocument}), false},
        {plain, false, filter(true, false, true, {}), true},
        {deleted, false, filter(true, false, true, {}), false},
        {deleted, false, filter(false, true, false, {fcDocument}), true},
        {photo, true, filter(true, false, true, {}), false},
        {photo, true, filter(false, true, true, {}), true},
        {dir, false, filter(true, false, false, {}), true},
        {dir, false, filter(false, true, false, {}), true},
        {dir, false, filter(false, false, true, {}), false},
        {Files.Count(), false, filter(true, true, true, {}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Files.IsFiltered(c.file, c.parentDeleted, c.f), c.expected)
            << Files.Name(c.file) << " " << c.parentDeleted;
}

TEST_F(CatalogTest, NamesTypesSizesAndProperties)
{
    struct NameCase {
        const char* name;
        int32_t expected;
    } names[] = {{"a|b:", 4}, {"plain.txt", 0}, {"x*y", 2}, {"\xC3\xA9:", 2}, {"back\\", 5}, {"", 0}};
    // The result is a position counted from 1, or 0 if nothing is forbidden. It counts characters,
    // not bytes: the colon after the two-byte letter is at 2. Where two forbidden characters
    // occur, as in "a|b:", the later one is reported, here 4.
    for (const NameCase& c : names) EXPECT_EQ(TFiles::RightName(c.name), c.expected) << c.name;

    EXPECT_EQ(Files.GetType("README"), "File");
    EXPECT_EQ(Files.GetType("x.qqq"), "QQQ File");
    int asked = 0;
    Files.OnGetTypeDescription = [&](const std::string& ext) {
        ++asked;
        // The spaces around the description are there to be trimmed. Other extensions get an empty
        // answer, for which the text made from the extension has to stand in.
        return ext == ".txt" ? std::string(" Text document ") : std::string();
    };
    EXPECT_EQ(Files.GetType("a.txt"), "Text document");
    EXPECT_EQ(Files.GetType("b.txt"), "Text document");
    EXPECT_EQ(asked, 1);  // cached per extension
    EXPECT_EQ(Files.GetType("y.qqq"), "QQQ File");
    Files.OnGetTypeDescription = nullptr;

    const int32_t d = AddDrive();
    Lang_e_General[1] = "KB";
    TFileInfo big = File(d, 1, "big");
    // This is 1536.5 KB and shows as 1,536, while the 1536 bytes in the list below are 1.5 KB and
    // show as 2: a half goes to the even neighbour. The 300 bytes would round to 0 and are raised
    // to 1.
    big.aSize = 1536 * 1024 + 512;
    EXPECT_EQ(Files.GetSizeInKB(Files.Add(big, CLUSTER_ROOT_DIR, true)), "1,536 KB");
    EXPECT_EQ(Files.GetSizeInKB(Files.Add(Folder(d, 2, "dir"), CLUSTER_ROOT_DIR, true)), "");
    // A small file is not shown as empty; an empty one is.
    for (const auto& [size, text] : {std::pair<int64_t, const char*>{300, "1 KB"}, {0, "0 KB"}, {1, "1 KB"}, {1536, "2 KB"}}) {
        TFileInfo small = File(d, 3, "small");
        small.aSize = size;
        EXPECT_EQ(Files.GetSizeInKB(Files.Add(small, CLUSTER_ROOT_DIR, true)), text) << size;
    }

    TFile file;
    file.FileInfo.Atributes.blnReadOnly = true;
    file.FileInfo.Atributes.blnCompressed = true;
    // The texts are global and are overwritten below, so the whole table is kept and put back in
    // the last line of the test.
    const auto savedFiles = Lang_e_Files;
    Lang_e_Files[5] = "read-only";
    Lang_e_Files[9] = "compressed";
    EXPECT_EQ(TFiles::GetProperties(file), "read-only, compressed");

    // The Status column: a deleted file whose data places others took says so.
    Lang_e_Files[0] = "Existing";
    Lang_e_Files[1] = "Deleted";
    Lang_e_Files[2] = "Deleted, overwritten";
    Lang_e_Files[3] = "Deleted, partly overwritten";
    TFileInfo gone = File(d, 3, "gone");
    gone.blnDeleted = true;
    const int64_t g = Files.Add(gone, CLUSTER_ROOT_DIR, true);
    const int64_t live = Files.Add(File(d, 4, "live"), CLUSTER_ROOT_DIR, true);
    EXPECT_EQ(Files.StatusText(g), "Deleted");
    EXPECT_EQ(Files.StatusText(live), "Existing");
    EXPECT_EQ(Files.StatusText(live, true), "Deleted") << "inside a deleted folder";
    Files.SetOverwritten(g, owWhole);
    EXPECT_EQ(Files.StatusText(g), "Deleted, overwritten");
    Files.SetOverwritten(g, owPartly);
    EXPECT_EQ(Files.StatusText(g), "Deleted, partly overwritten");
    // An empty text makes the status fall back to the plain "Deleted", so the column is not left
    // blank.
    Lang_e_Files[3].clear();
    EXPECT_EQ(Files.StatusText(g), "Deleted") << "a language file without the text";
    Lang_e_Files = savedFiles;
}

TEST_F(CatalogTest, RecycleBinsUnderTheRootGetTheirIcon)
{
    const int32_t d = AddDrive();
    // Adding 100 tells an index that came from the hook apart from a bare enum value.
    Files.OnGetIcon = [](TCatalogIcon icon) { return 100 + int(icon); };
    Files.DoBeforeAnalyse(d);
    const int64_t bin = Files.Add(Folder(d, 5, "$Recycle.Bin"), CLUSTER_ROOT_DIR, true);
    const int64_t trash = Files.Add(Folder(d, 6, ".Trash-1000"), CLUSTER_ROOT_DIR, true);
    // Has a recycle bin's name but lies inside another folder, so it gets the ordinary folder
    // icon; only children of the root are recognised by name.
    const int64_t nested = Files.Add(Folder(d, 7, "RECYCLER"), 5, true);
    TFileInfo deletedDir = Folder(d, 8, "old");
    deletedDir.blnDeleted = true;
    const int64_t old = Files.Add(deletedDir, CLUSTER_ROOT_DIR, true);
    Files.DoAfterAnalyse(d);
    EXPECT_EQ(Files.Get(bin).FileInfo.IconIndex, 100 + ciRecycleBin);
    EXPECT_EQ(Files.Get(trash).FileInfo.IconIndex, 100 + ciRecycleBin);
    EXPECT_EQ(Files.Get(nested).FileInfo.IconIndex, 100 + ciFolder);
    EXPECT_EQ(Files.Get(old).FileInfo.IconIndex, 100 + ciDeletedFolder);
}

}  // namespace
