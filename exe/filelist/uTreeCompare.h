// The order of the folder tree's nodes: the top-level groups in a fixed order,
// the deep-analysis root and lost-and-found first among folders, lost-and-found
// entries by their number, drive roots by kind and mount point, the rest by
// caption with numbers compared by value. A three-way compare that is a strict
// weak order: both nodes are tested for every rule, nothing is subtracted.
#pragma once

#include <cstdint>
#include <string>

struct TTreeNode;

// What the compare needs of a node, so that it can be tested without a catalog.
struct TTreeSortKey {
    bool TopLevel = false;
    int64_t Data = -1;          // group code (negative) or file number
    std::string Caption;
    int64_t FirstCluster = 0;   // identifier of the entry in its file system
    int64_t ParentCluster = 0;
    bool IsDriveRoot = false;
    bool IsSubDrive = false;
    int32_t DriveNumber = -1;
    bool IsVolume = false;
    std::string MountPoint;     // empty when not mounted
};

TTreeSortKey TreeSortKey(const TTreeNode* node);
int CompareTreeKeys(const TTreeSortKey& a, const TTreeSortKey& b);
int CompareTreeNodes(const TTreeNode* a, const TTreeNode* b);
