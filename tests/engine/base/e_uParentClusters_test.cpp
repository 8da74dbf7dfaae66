/*
 * Exercises an index from a signed 64-bit key to a list of file numbers, first on its own and then
 * through the functions that work on the global drive list. The index tests cover key order, lists
 * built from runs of consecutive numbers, deletion and the two ways of renumbering. The drive
 * tests swap in a list of blank drives, so they can also pass drive numbers that do not exist.
 */
#include "engine/base/e_uParentClusters.h"

#include <gtest/gtest.h>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"

namespace {

// Copies the list out for comparison. A missing key and a key with no children both give an empty
// array, so tests that must tell them apart call Find.
TInt64DynArray Children(const TParentClusters& index, int64_t key)
{
    const TChildList* files = index.Find(key);
    return files ? TInt64DynArray(files->begin(), files->end()) : TInt64DynArray{};
}

TEST(ParentClusters, KeysComeOutSortedAndChildrenInAddingOrder)
{
    TParentClusters index;
    index.Add(5, 100);
    index.Add(1, 101);
    index.Add(3, 102);
    index.Add(3, 103);
    index.Add(-8, 104);
    index.Add(INT64_MAX, 105);
    index.Add(INT64_MIN, 106);
    EXPECT_EQ(index.FoundPosKeys(), (TInt64DynArray{INT64_MIN, -8, 1, 3, 5, INT64_MAX}));
    EXPECT_EQ(Children(index, 3), (TInt64DynArray{102, 103}));
    EXPECT_EQ(index.Find(4), nullptr);
}

TEST(ParentClusters, ChildrenInRunsKeepTheirOrderAndPositions)
{
    TParentClusters index;
    // The numbers hold rising runs, a gap at 13, a repeated 15, a step back to 3, and a run ending
    // at INT64_MAX, where there is no next number to expect.
    const TInt64DynArray added{10, 11, 12, 14, 15, 15, 3, 4, INT64_MAX - 1, INT64_MAX, 0, 1};
    for (int64_t f : added) {
        index.Add(1, f);
        index.Add(2, f / 2);  // interleaved with another key
    }
    EXPECT_EQ(Children(index, 1), added);
    const TChildList& list = *index.Find(1);
    ASSERT_EQ(list.size(), added.size());
    // Access by position must agree with the iteration that Children relies on.
    for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(list[i], added[i]) << i;

    // Deleting from inside a run splits it; later positions move up.
    EXPECT_TRUE(index.Delete(1, 11));
    EXPECT_TRUE(index.Delete(1, 15));
    EXPECT_EQ(Children(index, 1), (TInt64DynArray{10, 12, 14, 15, 3, 4, INT64_MAX - 1, INT64_MAX, 0, 1}));
    // The 3 was at position 6 and two entries before it are gone, so it is now at 4.
    EXPECT_EQ((*index.Find(1))[4], 3);
    EXPECT_EQ(index.Find(2)->size(), added.size());
}

TEST(ParentClusters, DeletingTheOnlyChildKeepsTheKeyButNotAsFound)
{
    TParentClusters index;
    index.Add(7, 1);
    index.Add(7, 2);
    index.Add(7, 1);
    index.Add(9, 3);
    EXPECT_TRUE(index.Delete(7, 1));
    EXPECT_EQ(Children(index, 7), (TInt64DynArray{2, 1}));  // only the first occurrence goes
    // Delete reports false both for a child that is not under the key and for an absent key.
    EXPECT_FALSE(index.Delete(7, 42));
    EXPECT_FALSE(index.Delete(8, 1));
    EXPECT_TRUE(index.Delete(9, 3));
    ASSERT_NE(index.Find(9), nullptr);
    EXPECT_TRUE(index.Find(9)->empty());
    EXPECT_EQ(index.FoundPosKeys(), (TInt64DynArray{7}));
    // Key 9 still counts here with its empty list, although FoundPosKeys leaves it out.
    EXPECT_EQ(index.KeyCount(), 2u);
}

TEST(ParentClusters, RenumberingAfterARunLowersOnlyTheNumbersBehindIt)
{
    TParentClusters index;
    for (int64_t f : {9, 13, 20, 11}) index.Add(1, f);
    // 13 becomes 10 and 20 becomes 17, while 9 is below the run and stays. 11 lies inside the run
    // and is kept as it is, not dropped as with TFileRenumbering.
    index.Renumber(10, 3);
    EXPECT_EQ(Children(index, 1), (TInt64DynArray{9, 10, 17, 11}));
}

TEST(ParentClusters, RenumberingBySeveralRunsDropsTheRemovedNumbers)
{
    TFileRenumbering r;
    r.AddRemovedRun(2, 2);  // 2, 3
    r.AddRemovedRun(4, 1);  // joins the run before: 2..4
    r.AddRemovedRun(8, 3);  // 8..10
    struct Case {
        int64_t before, after;
    } cases[] = {{0, 0}, {1, 1}, {2, -1}, {4, -1}, {5, 2}, {7, 4}, {8, -1}, {10, -1}, {11, 5}, {1000, 994}};
    for (const Case& c : cases) EXPECT_EQ(r.Map(c.before), c.after) << c.before;
    EXPECT_EQ(r.RemovedCount(), 6);

    TParentClusters index;
    for (int64_t f : {0, 3, 5, 9, 11}) index.Add(-8, f);
    // 3 and 9 were removed and vanish from the list; 5 becomes 2 and 11 becomes 5. The key -8 is
    // not renumbered.
    index.Renumber(r);
    EXPECT_EQ(Children(index, -8), (TInt64DynArray{0, 2, 5}));
}

// Drives is global, so the fixture sets its list aside for the length of a test and puts it back
// afterwards.
class ParentClustersOnDrives : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_.swap(Drives.List);
        // Valid drive numbers are 0 to 2, which makes the -1, 7 and 9 used below wrong ones.
        for (int i = 0; i < 3; ++i) Drives.List.push_back(TDriveInfo{});
    }
    void TearDown() override
    {
        Drives.List.clear();
        saved_.swap(Drives.List);
    }
    TDriveList saved_;
};

TEST_F(ParentClustersOnDrives, DriveOperationsAndWrongNumbers)
{
    AddParentCluster(Drives.List[0], 5, 20);
    AddParentCluster(Drives.List[0], 5, 21);
    AddParentCluster(Drives.List[1], 5, 30);
    EXPECT_EQ(GetParentClusters(0, 5), (TInt64DynArray{20, 21}));
    EXPECT_TRUE(GetParentClusters(7, 5).empty());
    EXPECT_TRUE(GetParentClusters(-1, 5).empty());

    // 21 drops to 20 and meets the 20 already there, so the list holds a duplicate; on drive 1, 30
    // becomes 29.
    MoveParentClusters(20, 1);  // every drive
    EXPECT_EQ(GetParentClusters(0, 5), (TInt64DynArray{20, 20}));
    EXPECT_EQ(GetParentClusters(1, 5), (TInt64DynArray{29}));

    // Takes away one of the two equal entries, not both.
    DeleteParentCluster(Drives.List[0], 5, 20);
    EXPECT_EQ(GetParentClusters(0, 5), (TInt64DynArray{20}));
    ClearParentClusters(Drives.List[0]);
    EXPECT_TRUE(GetFoundPosParentClusters(Drives.List[0]).empty());
}

TEST_F(ParentClustersOnDrives, MergeAddsOnlyTheMissingNumbers)
{
    AddParentCluster(Drives.List[0], 3, 1);
    AddParentCluster(Drives.List[0], 3, 2);
    AddParentCluster(Drives.List[0], 4, 7);
    AddParentCluster(Drives.List[0], 6, 9);
    DeleteParentCluster(Drives.List[0], 6, 9);  // an empty key is not carried over
    AddParentCluster(Drives.List[1], 3, 2);
    AddParentCluster(Drives.List[1], 3, 5);

    // Drive 1 already has 2 under key 3, so just 1 is appended, after its own numbers. Key 4 is
    // new there and comes over whole.
    MergeParentClusters(0, 1);
    EXPECT_EQ(GetParentClusters(1, 3), (TInt64DynArray{2, 5, 1}));
    EXPECT_EQ(GetParentClusters(1, 4), (TInt64DynArray{7}));
    // Looked up in the index itself, because GetParentClusters would not show whether an empty key
    // had been created.
    EXPECT_EQ(ParentIndexOf(Drives.List[1]).Find(6), nullptr);
    EXPECT_EQ(GetParentClusters(0, 3), (TInt64DynArray{1, 2}));  // the source is unchanged

    MergeParentClusters(0, 9);  // wrong destination: nothing
    MergeParentClusters(-1, 1);
    EXPECT_EQ(GetParentClusters(1, 3), (TInt64DynArray{2, 5, 1}));
}

}  // namespace
