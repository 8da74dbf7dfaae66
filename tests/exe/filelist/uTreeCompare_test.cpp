/*
 * Checks that CompareTreeKeys puts folder-tree nodes in the expected order and that the order is
 * consistent. Small builders make keys for top-level groups, folders and drive roots, and each
 * test sorts a mixed list through Sorted and looks at the resulting captions. The same list also
 * goes through ExpectStrictWeakOrder, because one well-sorted result would not reveal a comparator
 * that contradicts itself.
 */
#include "exe/filelist/uTreeCompare.h"

#include "engine/base/e_uFileInfo.h"
#include "engine/catalog/e_uFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TTreeSortKey Group(int64_t data, const char* caption = "")
{
    TTreeSortKey k;
    k.TopLevel = true;
    k.Data = data;
    k.Caption = caption;
    return k;
}

// Data is the same for each folder, and so is the parent unless one is passed, so siblings differ
// only in caption and first cluster.
TTreeSortKey Folder(const char* caption, int64_t first, int64_t parent = 100)
{
    TTreeSortKey k;
    k.Data = 5;
    k.Caption = caption;
    k.FirstCluster = first;
    k.ParentCluster = parent;
    return k;
}

TTreeSortKey Root(const char* caption, int32_t drive, bool subDrive, bool volume, const char* mount)
{
    TTreeSortKey k;
    k.Data = 1;
    k.Caption = caption;
    k.FirstCluster = CLUSTER_ROOT_DIR;
    k.IsDriveRoot = true;
    k.DriveNumber = drive;
    k.IsSubDrive = subDrive;
    k.IsVolume = volume;
    k.MountPoint = mount;
    return k;
}

// Antisymmetry and transitivity of the order over every pair and triple.
void ExpectStrictWeakOrder(const std::vector<TTreeSortKey>& keys)
{
    const size_t n = keys.size();
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(CompareTreeKeys(keys[i], keys[i]), 0) << keys[i].Caption;
        for (size_t j = 0; j < n; ++j) {
            const int ij = CompareTreeKeys(keys[i], keys[j]), ji = CompareTreeKeys(keys[j], keys[i]);
            // Equal keys give false on both sides. A pair that is nonzero in one direction only
            // fails when the loops reach it the other way round.
            EXPECT_EQ(ij < 0, ji > 0) << keys[i].Caption << " / " << keys[j].Caption;
            for (size_t k = 0; k < n; ++k) {
                if (ij < 0 && CompareTreeKeys(keys[j], keys[k]) < 0) {
                    EXPECT_LT(CompareTreeKeys(keys[i], keys[k]), 0) << keys[i].Caption << " < " << keys[j].Caption << " < " << keys[k].Caption;
                }
            }
        }
    }
}

// Takes the list by value, so the caller's indexes stay valid; equal keys keep their input order.
std::vector<std::string> Sorted(std::vector<TTreeSortKey> keys)
{
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return CompareTreeKeys(a, b) < 0; });
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(k.Caption);
    return out;
}

}  // namespace

TEST(TreeCompare, TopLevelGroupsInTheirFixedOrder)
{
    const std::vector<TTreeSortKey> keys = {
        Group(NODE_RAID_ARRAYS, "raid arrays"), Group(NODE_MOUNTED_IMAGES, "mounted"), Group(NODE_MY_COMPUTER, "computer"),
        Group(NODE_RAID_VOLUMES, "raid volumes"), Group(NODE_FOUND_PARTITIONS, "found"), Group(NODE_CUSTOM_FOLDERS, "custom"),
        Group(NODE_PHYSICAL_DRIVES, "physical"), Group(-20, "other -20"), Group(-12, "other -12"), Group(3, "file 10"),
        Group(4, "file 9"),
    };
    // File groups follow the number in the caption: file 9 has Data 4 and file 10 has Data 3, yet
    // 9 comes first, which neither Data nor plain character order would give.
    EXPECT_EQ(Sorted(keys), (std::vector<std::string>{"custom", "computer", "physical", "found", "mounted", "raid volumes",
                                                      "raid arrays", "other -12", "other -20", "file 9", "file 10"}));
    ExpectStrictWeakOrder(keys);
}

TEST(TreeCompare, FoldersAndDriveRoots)
{
    // The last check reads entries 8 and 9 by index, so new keys belong after them.
    const std::vector<TTreeSortKey> keys = {
        Folder("zeta", 7),
        Folder("Lost", CLUSTER_LOST_AND_FOUND),
        Folder("Deep", CLUSTER_DEEP_ANALYSE),
        Folder("alpha 10", 8),
        Folder("alpha 9", 9),
        // Lost-and-found entries by the low 32 bits of their number, never by a subtraction that overflows.
        Folder("lf big", 0x7FFFFFFFFFFFFFF0, CLUSTER_LOST_AND_FOUND),
        Folder("lf small", 0x100000001, CLUSTER_LOST_AND_FOUND),
        Folder("lf negative", INT64_MIN, CLUSTER_LOST_AND_FOUND),
        Root("sub 2", 12, true, true, ""),
        Root("sub 1", 11, true, true, ""),
        Root("no mount B", 3, false, true, ""),
        Root("mounted /mnt/b", 4, false, true, "/mnt/b"),
        Root("mounted /mnt/a", 5, false, true, "/mnt/a"),
        Root("disk", 6, false, false, ""),
    };
    ExpectStrictWeakOrder(keys);
    const auto sorted = Sorted(keys);
    EXPECT_EQ(sorted[0], "Deep");
    EXPECT_EQ(sorted[1], "Lost");
    // Both captions must be in the list, since find returns end() for an absent one.
    auto before = [&](const char* a, const char* b) {
        return std::find(sorted.begin(), sorted.end(), a) < std::find(sorted.begin(), sorted.end(), b);
    };
    EXPECT_TRUE(before("alpha 9", "alpha 10"));
    EXPECT_TRUE(before("lf negative", "lf small"));  // low words 0 and 1
    // The low words are 1 and 0xFFFFFFF0 and must compare as unsigned; as signed, the second would
    // be -16 and come first.
    EXPECT_TRUE(before("lf small", "lf big"));
    EXPECT_TRUE(before("mounted /mnt/a", "mounted /mnt/b"));
    // The mounted root wins although its drive number, 4, is higher than 3.
    EXPECT_TRUE(before("mounted /mnt/b", "no mount B"));
    EXPECT_EQ(CompareTreeKeys(keys[9], keys[8]), -1);  // sub-drives by number
}
