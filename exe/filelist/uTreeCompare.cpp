/*
 * Orders tree nodes in two steps: TreeSortKey copies what matters from the node, the catalog and
 * the drive list into a plain key, and CompareTreeKeys compares two such keys. CompareRules tries
 * the special orders first, and its 0 means that no rule decided, which leaves the choice to the
 * captions.
 */
#include "exe/filelist/uTreeCompare.h"

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "foundation/uListHelpers.h"

namespace {

template <typename T>
int ThreeWay(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int GroupRank(int64_t data)
{
    switch (data) {
    case NODE_CUSTOM_FOLDERS: return 0;
    case NODE_MY_COMPUTER: return 1;
    case NODE_PHYSICAL_DRIVES: return 2;
    case NODE_FOUND_PARTITIONS: return 3;
    case NODE_MOUNTED_IMAGES: return 4;
    case NODE_RAID_VOLUMES: return 5;
    case NODE_RAID_ARRAYS: return 6;
    // Other group codes come after the listed ones, and top-level nodes with a file number come
    // last.
    default: return data < 0 ? 7 : 8;
    }
}

int FolderRank(const TTreeSortKey& k)
{
    if (k.FirstCluster == CLUSTER_DEEP_ANALYSE) return 0;
    if (k.FirstCluster == CLUSTER_LOST_AND_FOUND) return 1;
    return 2;
}

int CompareRules(const TTreeSortKey& a, const TTreeSortKey& b)
{
    if (a.TopLevel && b.TopLevel) {
        const int rank = ThreeWay(GroupRank(a.Data), GroupRank(b.Data));
        if (rank != 0) return rank;
        // The arguments are swapped on purpose: for two unlisted codes -20 and -30, comparing -30
        // with -20 gives -1, so -20 comes first.
        if (GroupRank(a.Data) == 7) return ThreeWay(b.Data, a.Data);  // nearer to 0 first
        if (GroupRank(a.Data) == 8) return NaturalCompare(a.Caption, b.Caption);
        return 0;
    }
    // A group code has no catalog data behind it, so the rules below would only compare default
    // values.
    if (a.Data < 0 || b.Data < 0) return 0;
    if (const int rank = ThreeWay(FolderRank(a), FolderRank(b)); rank != 0) return rank;
    // The identifiers are compared as unsigned 32-bit numbers, so one stored as -1 counts as
    // 4294967295 and sorts after 5.
    if (a.ParentCluster == CLUSTER_LOST_AND_FOUND && b.ParentCluster == CLUSTER_LOST_AND_FOUND)
        return ThreeWay(static_cast<uint32_t>(a.FirstCluster), static_cast<uint32_t>(b.FirstCluster));
    if (a.IsDriveRoot && b.IsDriveRoot) {
        if (a.IsSubDrive && b.IsSubDrive) return ThreeWay(a.DriveNumber, b.DriveNumber);
        if (a.IsVolume && b.IsVolume && !a.IsSubDrive && !b.IsSubDrive) {
            // Mounted volumes come before unmounted ones; two mounted ones are ordered by mount
            // point, two unmounted ones by caption.
            const bool la = !a.MountPoint.empty(), lb = !b.MountPoint.empty();
            if (la != lb) return la ? -1 : 1;
            return la ? NaturalCompare(a.MountPoint, b.MountPoint) : NaturalCompare(a.Caption, b.Caption);
        }
    }
    return 0;
}

}  // namespace

int CompareTreeKeys(const TTreeSortKey& a, const TTreeSortKey& b)
{
    const int result = CompareRules(a, b);
    return result != 0 ? result : NaturalCompare(a.Caption, b.Caption);
}

TTreeSortKey TreeSortKey(const TTreeNode* node)
{
    TTreeSortKey k;
    if (!node) return k;
    k.TopLevel = node->Parent == nullptr;
    k.Data = node->Data;
    k.Caption = node->Text;
    // For groups and invalid numbers the catalog fields keep their defaults.
    if (node->Data < 0 || Files.IsWrongNumber(node->Data)) return k;
    k.FirstCluster = Files.FirstCluster(node->Data);
    k.ParentCluster = Files.ParentCluster(node->Data);
    k.IsDriveRoot = Files.IsRootDir(node->Data);
    k.DriveNumber = Files.DriveNumber(node->Data);
    if (k.IsDriveRoot && !Drives.IsWrongNumber(k.DriveNumber)) {
        const TDriveInfo& d = Drives.List[k.DriveNumber];
        k.IsSubDrive = d.IsSubDrive;
        k.IsVolume = Drives.IsVolume(k.DriveNumber);
        // Only text that starts with a slash counts as a mount point; otherwise the volume sorts
        // as unmounted.
        if (!d.DriveLetter.empty() && d.DriveLetter[0] == '/') k.MountPoint = d.DriveLetter;
    }
    return k;
}

int CompareTreeNodes(const TTreeNode* a, const TTreeNode* b) { return CompareTreeKeys(TreeSortKey(a), TreeSortKey(b)); }
