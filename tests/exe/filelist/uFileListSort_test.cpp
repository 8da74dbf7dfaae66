/*
 * Checks how the file list is ordered. The fixture puts one test drive and a few made-up files
 * into the global lists, and the tests sort their numbers with TFileSorter. Small cases fix the
 * order of special folders, ties and odd values. The last test compares many generated entries
 * with each other on every column, to show that the comparison is consistent enough to sort with.
 */
#include "exe/filelist/uFileListSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "foundation/uCommonLanguage.h"

namespace {

// Drives and Files are global, so each test starts with an empty file list and its own drive list,
// and hands the old drive list back afterwards.
class FileListSortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // savedDrives_ is still empty here, so the swap also empties the global list, and the test
        // drive becomes number 0.
        savedDrives_.swap(Drives.List);
        Files.ClearAll();
        Lang_e_Files[0] = "Existing";
        Lang_e_Files[1] = "Deleted";
        Lang_e_General[6] = "Folder";
        TDriveInfo drive;
        drive.Caption = "test";
        drive.DriveTypes = {dtVolume};
        Drives.List.push_back(drive);
    }
    void TearDown() override
    {
        Files.ClearAll();
        Drives.List.swap(savedDrives_);
    }

    // Returns the number Files gives the entry, which is what the sorter takes as an item. The key
    // goes into FirstCluster, and one time serves as both created and modified.
    int64_t Add(const std::string& name, bool folder, int64_t parent, int64_t key, int64_t size = 0,
                TDateTime modified = 0, bool deleted = false)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, 0);
        info.strName = name;
        info.blnFolder = folder;
        info.blnDeleted = deleted;
        info.FirstCluster = key;
        info.aSize = size;
        info.TimeStamp.dtModified = modified;
        info.TimeStamp.dtCreated = modified;
        return Files.Add(info, parent, false);
    }

    static TFileSortOptions Options(int32_t column, int32_t direction = 1)
    {
        TFileSortOptions o;
        o.Column = column;
        o.Direction = direction;
        // Stands in for the system's type names: a.txt becomes "txt File", and a name without a
        // dot is just "File". Upper and lower case stay different.
        o.TypeOf = [](const std::string& name) {
            const size_t dot = name.rfind('.');
            return dot == std::string::npos ? std::string("File") : name.substr(dot + 1) + " File";
        };
        return o;
    }

    TDriveList savedDrives_;
};

}  // namespace

// Deep analysis comes first, then lost and found, then folders, then files. Direction -1 turns the
// whole order round, tiers included, so files come first.
TEST_F(FileListSortTest, TiersComeFirstAndDescendingReversesAll)
{
    const int64_t file = Add("a.txt", false, CLUSTER_ROOT_DIR, 100);
    const int64_t folder = Add("zeta", true, CLUSTER_ROOT_DIR, 101);
    const int64_t lost = Add("Lost and found", true, CLUSTER_ROOT_DIR, CLUSTER_LOST_AND_FOUND);
    const int64_t deep = Add("Deep analysis", true, CLUSTER_ROOT_DIR, CLUSTER_DEEP_ANALYSE);
    std::vector<int64_t> items = {file, folder, lost, deep};
    TFileSorter(Options(scName)).Sort(items);
    EXPECT_EQ(items, (std::vector<int64_t>{deep, lost, folder, file}));
    TFileSorter(Options(scName, -1)).Sort(items);
    EXPECT_EQ(items, (std::vector<int64_t>{file, folder, lost, deep}));
}

TEST_F(FileListSortTest, TiesOrderByNaturalNameAndTypeTiesKeepTheirOrder)
{
    const int64_t f10 = Add("file10.txt", false, CLUSTER_ROOT_DIR, 1, 500, 100.5);
    const int64_t f2 = Add("file2.txt", false, CLUSTER_ROOT_DIR, 2, 500, 100.5);
    const int64_t big = Add("big.txt", false, CLUSTER_ROOT_DIR, 3, 9000, 50.0);
    std::vector<int64_t> items = {f10, f2, big};
    TFileSorter(Options(scSize)).Sort(items);
    // Both 500 byte files tie, and the number in the name decides: 2 before 10, where plain text
    // order would put file10 first.
    EXPECT_EQ(items, (std::vector<int64_t>{f2, f10, big}));
    TFileSorter(Options(scModified)).Sort(items);
    EXPECT_EQ(items, (std::vector<int64_t>{big, f2, f10}));
    items = {f10, big, f2};
    TFileSorter(Options(scType)).Sort(items);  // all "txt File": order kept
    // Unlike size and time, a tie on type does not fall back to the name: file10 stays ahead of
    // file2.
    EXPECT_EQ(items, (std::vector<int64_t>{f10, big, f2}));
}

TEST_F(FileListSortTest, LostAndFoundEntriesKeepTheirIdentifierOrder)
{
    const int64_t a = Add("Folder 40", true, CLUSTER_LOST_AND_FOUND, 40);
    const int64_t b = Add("Folder 7", true, CLUSTER_LOST_AND_FOUND, 7);
    const int64_t c = Add("aaa", false, CLUSTER_LOST_AND_FOUND, 0x1'0000'0005);  // low 32 bits: 5
    std::vector<int64_t> items = {a, b, c};
    TFileSorter(Options(scName)).Sort(items);
    // Identifiers are compared by their low 32 bits, giving 5, 7, 40; the full value of c would
    // put it last. It is also a file ahead of folders, so the folder tier does not apply here.
    EXPECT_EQ(items, (std::vector<int64_t>{c, b, a}));
}

TEST_F(FileListSortTest, TimesThatAreNotNumbersAndExtremeValuesStillGiveAnOrder)
{
    EXPECT_EQ(DateTimeTicks(std::numeric_limits<double>::quiet_NaN()), InvalidTicks);
    EXPECT_EQ(DateTimeTicks(std::numeric_limits<double>::infinity()), InvalidTicks);
    EXPECT_EQ(DateTimeTicks(1e300), InvalidTicks);
    EXPECT_LT(DateTimeTicks(-1.0), DateTimeTicks(0.0));
    const int64_t nan = Add("nan", false, CLUSTER_ROOT_DIR, 1, 0, std::numeric_limits<double>::quiet_NaN());
    const int64_t late = Add("late", false, CLUSTER_ROOT_DIR, 2, std::numeric_limits<int64_t>::max(), 1e6);
    const int64_t early = Add("early", false, CLUSTER_ROOT_DIR, 3, std::numeric_limits<int64_t>::min(), -1e6);
    std::vector<int64_t> items = {late, nan, early};
    TFileSorter(Options(scModified)).Sort(items);
    // The invalid time sorts below even the earliest real one.
    EXPECT_EQ(items, (std::vector<int64_t>{nan, early, late}));
    TFileSorter(Options(scSize)).Sort(items);
    // The sizes are the smallest value, 0 and the largest. A comparison by subtraction would
    // overflow on them.
    EXPECT_EQ(items, (std::vector<int64_t>{early, nan, late}));
}

// Sorting algorithms need a strict weak order; with a comparison that contradicts itself the
// result of a sort is undefined.
TEST_F(FileListSortTest, CompareIsAStrictWeakOrderOnEveryColumn)
{
    // A fixed seed, so that a failure comes back on the next run.
    std::mt19937 random(7);
    // Includes names that differ only in case, numbers inside names and an empty name, where
    // comparison rules most easily disagree.
    const char* names[] = {"a", "A", "a2", "a10", "b.txt", "B.TXT", "x-1.dat", "x1.dat", "", "z"};
    // 1.5 is listed twice to make ties likelier, and both NaN and 1e300 turn into invalid ticks.
    const double times[] = {0, 1.5, 1.5, std::numeric_limits<double>::quiet_NaN(), -3, 1e300};
    const int64_t sizes[] = {0, 1023, 1024, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    std::vector<int64_t> items;
    for (int k = 0; k < 40; ++k) {
        // Six of the 40 entries go below lost and found, so that its identifier order is compared
        // with the normal one. Only five different keys are used, so identifiers repeat.
        const int64_t parent = k % 7 == 0 ? CLUSTER_LOST_AND_FOUND : CLUSTER_ROOT_DIR;
        items.push_back(Add(names[random() % 10], random() % 3 == 0, parent, 1000 + random() % 5,
                            sizes[random() % 5], times[random() % 6], random() % 2));
    }
    items.push_back(Add("Deep analysis", true, CLUSTER_ROOT_DIR, CLUSTER_DEEP_ANALYSE));
    items.push_back(Add("Lost and found", true, CLUSTER_ROOT_DIR, CLUSTER_LOST_AND_FOUND));
    for (int32_t column = 0; column < 6; ++column)
        for (int32_t direction : {1, -1}) {
            TFileSorter sorter(Options(column, direction));
            std::vector<TFileSortKey> keys;
            for (int64_t n : items) keys.push_back(sorter.Key(n));
            for (const auto& a : keys) {
                ASSERT_EQ(sorter.Compare(a, a), 0);
                for (const auto& b : keys) {
                    const int ab = sorter.Compare(a, b);
                    // Swapping the two sides must swap the sign. As the loops visit each pair both
                    // ways, this also covers ties.
                    ASSERT_EQ(ab < 0, sorter.Compare(b, a) > 0) << "column " << column;
                    for (const auto& c : keys) {
                        const int bc = sorter.Compare(b, c);
                        if (ab < 0 && bc < 0) {
                            ASSERT_LT(sorter.Compare(a, c), 0) << "column " << column;
                        }
                        // Ties must carry over too: if a equals b and b equals c, then a equals c.
                        if (ab == 0 && bc == 0) {
                            ASSERT_EQ(sorter.Compare(a, c), 0) << "column " << column;
                        }
                    }
                }
            }
            std::vector<int64_t> sorted = items;
            sorter.Sort(sorted);
            // Compare already includes the direction, so neighbours must not be above 0 in
            // descending order either.
            for (size_t k = 1; k < sorted.size(); ++k) ASSERT_LE(sorter.Compare(sorted[k - 1], sorted[k]), 0);
        }
}
