/*
 * Keeps a tree of folder nodes in step with the catalog. Parents own their child nodes, and a
 * node's Data holds either a catalog file number or a marker for a group, separator or
 * placeholder; List pairs file numbers with their nodes. The tree is filled lazily: a placeholder
 * child marks a folder not read yet, AnalyseNode runs the drive's analysis, and the Fill methods
 * then put folders from the parent index in its place. Events connected by AttachToCatalog add
 * deep-analysis nodes and follow renumbering. Insertions, removals and reorderings are bracketed
 * by the view's Before and After callbacks.
 */
#include "engine/catalog/e_uFolders.h"

#include <algorithm>
#include <unordered_set>

#include "engine/base/e_uRunState.h"
#include "engine/catalog/e_uCatalogPaths.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uParentClusters.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uListHelpers.h"
#include "foundation/uMessageLoop.h"
#include "engine/base/e_uCaught.h"

TFolders Folders;

namespace {

// Tells nodes that stand for a catalog entry from those whose Data is a marker. Negative values
// are refused before the catalog is asked.
bool IsFileNumber(int64_t data) { return data >= 0 && !Files.IsWrongNumber(data); }

}  // namespace

// Searches the siblings by address, so the cost grows with their number. A node without a parent
// is looked up in the global Folders object; -1 means it is not among its siblings.
int32_t TTreeNode::Index() const
{
    if (!Parent) {
        const auto& roots = Folders.Roots();
        for (size_t k = 0; k < roots.size(); ++k)
            if (roots[k].get() == this) return static_cast<int32_t>(k);
        return -1;
    }
    for (size_t k = 0; k < Parent->Children.size(); ++k)
        if (Parent->Children[k].get() == this) return static_cast<int32_t>(k);
    return -1;
}

TFolders::TFolders() = default;
TFolders::~TFolders() = default;

// The pointer is kept and the view is not owned, so it must outlive its use here. With null the
// notifications are skipped, and Add makes no nodes.
void TFolders::AssignTreeView(const TFolderTreeView* view) { view_ = view; }

// Replaces whatever handlers these three events had. They capture this object, so it has to exist
// for as long as the catalog can raise them.
void TFolders::AttachToCatalog()
{
    Files.OnAddDeep = [this](int64_t n) { AddDeep(n); };
    Files.OnFolderCounted = [this] { ++FoundCount; };
    Files.OnFilesRenumbered = [this](const TFileRenumbering& r) { Renumber(r); };
}

void TFolders::Reset()
{
    if (view_ && view_->BeforeRemove && !roots_.empty())
        view_->BeforeRemove(nullptr, 0, static_cast<int32_t>(roots_.size()) - 1);
    // Remembered now because roots_ is empty by the time AfterRemove is due; a tree that had no
    // nodes sends neither notification.
    const bool had = !roots_.empty();
    roots_.clear();
    // List and the custom folders hold plain pointers into the tree just destroyed, so they must
    // be emptied together with it.
    List.clear();
    CustomFolders.clear();
    FoundCount = 0;
    if (had && view_ && view_->AfterRemove) view_->AfterRemove(nullptr, 0, 0);
}

std::vector<std::unique_ptr<TTreeNode>>& TFolders::Siblings(TTreeNode* parent)
{
    return parent ? parent->Children : roots_;
}

const std::vector<std::unique_ptr<TTreeNode>>& TFolders::ChildrenOf(const TTreeNode* parent) const
{
    return parent ? parent->Children : roots_;
}

TTreeNode* TFolders::InsertNode(TTreeNode* parent, int32_t at, const std::string& text, int32_t image, int64_t data)
{
    auto& siblings = Siblings(parent);
    // Positions outside the list are pulled to its ends: with 3 siblings, 7 becomes 3 (append) and
    // -1 becomes 0.
    at = std::clamp<int32_t>(at, 0, static_cast<int32_t>(siblings.size()));
    if (view_ && view_->BeforeInsert) view_->BeforeInsert(parent, at, at);
    auto node = std::make_unique<TTreeNode>();
    node->Text = text;
    node->ImageIndex = image;
    node->Data = data;
    node->Parent = parent;
    TTreeNode* result = node.get();
    // The vector moves only the owning pointers when it grows or shifts. The nodes themselves stay
    // where they are, so pointers held in List and in the custom folders remain valid.
    siblings.insert(siblings.begin() + at, std::move(node));
    if (view_ && view_->AfterInsert) view_->AfterInsert(parent, at, at);
    return result;
}

TTreeNode* TFolders::AppendNode(TTreeNode* parent, const std::string& text, int32_t image, int64_t data)
{
    return InsertNode(parent, static_cast<int32_t>(Siblings(parent).size()), text, image, data);
}

// Removes the node and its subtree from the tree, but leaves the catalog entries alone. References
// from List and CustomFolders are dropped before the nodes are freed, so neither is left pointing
// at freed memory.
void TFolders::DeleteNode(TTreeNode* node)
{
    if (!node) return;
    // Folders below the node go with it.
    std::unordered_set<const TTreeNode*> gone;
    std::vector<const TTreeNode*> stack{node};
    while (!stack.empty()) {
        const TTreeNode* n = stack.back();
        stack.pop_back();
        gone.insert(n);
        for (const auto& child : n->Children) stack.push_back(child.get());
    }
    std::erase_if(List, [&](const TFolder& f) { return gone.count(f.TN) != 0; });
    // The custom folder itself stays registered with its path; a null TN tells the other methods
    // that it has no node now.
    for (TCustomFolder& folder : CustomFolders)
        if (gone.count(folder.TN)) folder.TN = nullptr;
    if (OnBeforeNodeDeleted) OnBeforeNodeDeleted(node);
    auto& siblings = Siblings(node->Parent);
    // Taken after the event above, so the position is right even if the handler changed the
    // siblings.
    const int32_t at = node->Index();
    if (at < 0) return;
    TTreeNode* parent = node->Parent;
    if (view_ && view_->BeforeRemove) view_->BeforeRemove(parent, at, at);
    siblings.erase(siblings.begin() + at);
    if (view_ && view_->AfterRemove) view_->AfterRemove(parent, at, at);
}

// Takes the last child each time, so no remaining sibling has to shift.
void TFolders::DeleteChildren(TTreeNode* node)
{
    while (node && !node->Children.empty()) DeleteNode(node->Children.back().get());
}

// A null parent does nothing, so the top-level groups keep the order in which they were placed.
// OnCompare, when set, replaces the natural order of the texts and must return a negative number
// when its first node comes first.
void TFolders::SortChildren(TTreeNode* parent)
{
    if (!parent || parent->Children.size() < 2) return;
    auto& c = parent->Children;
    auto less = [this](const auto& a, const auto& b) {
        return (OnCompare ? OnCompare(a.get(), b.get()) : NaturalCompare(a->Text, b->Text)) < 0;
    };
    // Children already in order cause no reorder notification, which keeps repeated calls cheap
    // for the view.
    if (std::is_sorted(c.begin(), c.end(), less)) return;
    if (view_ && view_->BeforeReorder) view_->BeforeReorder(parent);
    std::stable_sort(c.begin(), c.end(), less);
    if (view_ && view_->AfterReorder) view_->AfterReorder(parent);
}

TTreeNode* TFolders::GetRootGroupNode(int64_t data) const
{
    for (const auto& node : roots_)
        if (node->Data == data) return node.get();
    return nullptr;
}

// Returns the existing group if there is one. Otherwise it makes the group and a separator
// directly after it, the pairing DeleteRootGroupNode relies on.
TTreeNode* TFolders::AddGroup(int64_t data, const std::string& caption, bool insertFirst)
{
    try {
        if (TTreeNode* existing = GetRootGroupNode(data)) return existing;
        if (insertFirst) {
            // Both go in at position 0, the separator first, so the group pushes it down: A, B
            // becomes group, separator, A, B.
            InsertUnselectedNode(nullptr);
            return InsertNode(nullptr, 0, caption, GroupIcon(data), data);
        }
        TTreeNode* group = AppendNode(nullptr, caption, GroupIcon(data), data);
        AddUnselectedNode();
        return group;
    } catch (...) {
        NoteCaughtException("engine", "TFolders::AddGroup");
        return nullptr;
    }
}

TTreeNode* TFolders::AddMyComputer() { return AddGroup(NODE_MY_COMPUTER, Lang_e_General[15], false); }
TTreeNode* TFolders::AddPhysicalDrives() { return AddGroup(NODE_PHYSICAL_DRIVES, Lang_e_Drives[1], false); }
TTreeNode* TFolders::AddFoundPartitions() { return AddGroup(NODE_FOUND_PARTITIONS, Lang_e_Drives[2], false); }
TTreeNode* TFolders::AddMountedPartitions() { return AddGroup(NODE_MOUNTED_IMAGES, Lang_e_Drives[3], false); }
// The two RAID groups go to the front of the tree, while the groups above are appended. If both
// are added, the later one stands first.
TTreeNode* TFolders::AddRaidPhysicalDrives() { return AddGroup(NODE_RAID_ARRAYS, Lang_e_Raid[0], true); }
TTreeNode* TFolders::AddRaidVolumes() { return AddGroup(NODE_RAID_VOLUMES, Lang_e_Raid[1], true); }

TTreeNode* TFolders::AddCustomFoldersRoot()
{
    try {
        TTreeNode* group = AppendNode(nullptr, Lang_e_General[10], GroupIcon(NODE_CUSTOM_FOLDERS), NODE_CUSTOM_FOLDERS);
        AddUnselectedNode();
        return group;
    } catch (...) {
        NoteCaughtException("engine", "TFolders::AddCustomFoldersRoot");
        return nullptr;
    }
}

// Only a group without children is removed; one still in use is left as it is.
void TFolders::DeleteRootGroupNode(int64_t data)
{
    try {
        TTreeNode* group = GetRootGroupNode(data);
        if (!group || group->HasChildren()) return;
        const int32_t at = group->Index();
        // The separator goes first, while at + 1 still points to it; deleting the group first
        // would shift it to at.
        if (at + 1 < static_cast<int32_t>(roots_.size()) && roots_[at + 1]->Data == NODE_SEPARATOR)
            DeleteNode(roots_[at + 1].get());
        DeleteNode(group);
    } catch (...) {
        NoteCaughtException("engine", "TFolders::DeleteRootGroupNode");
    }
}

void TFolders::AddUnselectedNode() { AppendNode(nullptr, "", -1, NODE_SEPARATOR); }

void TFolders::InsertUnselectedNode(TTreeNode* sibling)
{
    // Only a top-level sibling gives a position. Null or a nested node puts the separator at the
    // front.
    const int32_t at = sibling && !sibling->Parent ? sibling->Index() : 0;
    InsertNode(nullptr, std::max(at, 0), "", -1, NODE_SEPARATOR);
}

// Makes a top-level catalog entry and its node together, for a drive's root or a custom folder.
// Null means the catalog refused the entry or an exception was caught.
TTreeNode* TFolders::AddParent(const std::string& caption, int32_t driveNumber, int64_t firstCluster,
                               int32_t imageIndex, TTreeNode* parent)
{
    try {
        TFileInfo info;
        TFiles::ClearInfo(info, driveNumber);
        info.blnFolder = true;
        info.FirstCluster = firstCluster;
        info.strName = caption;
        info.IconIndex = imageIndex;
        const int64_t n = Files.AddTopLevel(info);
        if (n < 0) return nullptr;
        TTreeNode* node = AppendNode(parent, caption, imageIndex, n);
        List.push_back({n, node});
        SortChildren(parent);
        // The placeholder makes the node expandable and marks it as not yet read, see
        // NodeCanBeAnalysed.
        AddNil(node);
        ProcessMessagesNow();
        return node;
    } catch (...) {
        NoteCaughtException("engine", "TFolders::AddParent");
        return nullptr;
    }
}

// Appends a node for an existing catalog entry. It neither sorts nor adds a placeholder; callers
// do that, so a batch of additions needs one sort only.
bool TFolders::Add(TTreeNode* parent, int64_t fileNumber)
{
    try {
        if (!view_ || !IsFileNumber(fileNumber)) return false;
        // Done before the entry is read, so that the copy below carries the updated icon.
        Files.UpdateIcon(fileNumber);
        const TFile file = Files.Get(fileNumber);
        TTreeNode* node = AppendNode(parent, file.FileInfo.strName, file.FileInfo.IconIndex, fileNumber);
        List.push_back({fileNumber, node});
        return true;
    } catch (...) {
        NoteCaughtException("engine", "TFolders::Add");
        return false;
    }
}

void TFolders::AddNil(TTreeNode* node)
{
    if (node) AppendNode(node, "", -1, NODE_PLACEHOLDER);
}

// Looks at the first child only, and deletes it only when it is the placeholder, so it is harmless
// on a node already filled.
void TFolders::DeleteNil(TTreeNode* node)
{
    if (node && node->HasChildren() && node->FirstChild()->Data == NODE_PLACEHOLDER) DeleteNode(node->FirstChild());
}

bool TFolders::NodeCanBeAnalysed(const TTreeNode* node)
{
    return node && node->HasChildren() && node->FirstChild()->Data == NODE_PLACEHOLDER;
}

// Drive roots are recognised by their catalog key, so this works wherever the node hangs in the
// tree. Null when the drive has no listed root.
TTreeNode* TFolders::GetRootNode(int32_t driveNumber) const
{
    for (const TFolder& f : List)
        if (IsFileNumber(f.Id) && Files.DriveNumber(f.Id) == driveNumber && Files.IsRootDir(f.Id)) return f.TN;
    return nullptr;
}

TTreeNode* TFolders::GetSubDriveParentNode(int32_t subDriveNumber) const
{
    for (int32_t d = 0; d < Drives.Count(); ++d) {
        const auto& subs = Drives.List[d].SubDrives;
        if (std::find(subs.begin(), subs.end(), subDriveNumber) != subs.end()) return GetRootNode(d);
    }
    return nullptr;
}

// Searches List, which holds folder nodes only; groups, separators and placeholders are not found
// here.
TTreeNode* TFolders::FindNode(int64_t fileNumber) const
{
    for (const TFolder& f : List)
        if (f.Id == fileNumber) return f.TN;
    return nullptr;
}

// Adds one level of subfolders from the parent index. Calling it again on a filled node adds
// nothing, because of the check on existing children below.
void TFolders::FillNodeChildren(TTreeNode* node)
{
    if (!node || !IsFileNumber(node->Data)) return;
    const int64_t n = node->Data;
    const int32_t drive = Files.DriveNumber(n);
    const TInt64DynArray children = GetParentClusters(drive, Files.FirstCluster(n));
    // An empty deep-analysis folder keeps its placeholder, since opening it is what starts the
    // deep analysis. Any other folder loses it, and with no children it is no longer expandable.
    if (!(Files.IsDeepAnalyse(n) && children.empty())) DeleteNil(node);
    if (children.empty()) return;
    // A real subfolder here means the node was filled before. Deep-analysis folders and drive
    // roots do not count, because they can be hung under a node before its ordinary folders are
    // read.
    for (const auto& child : node->Children)
        if (IsFileNumber(child->Data) && !Files.IsDeepAnalyse(child->Data) && !Files.IsRootDir(child->Data)) return;
    // The deep-analysis folder may already have its node from AddDeep; adding it again would show
    // it twice.
    bool haveDeep = false;
    for (const TFolder& f : List)
        if (IsFileNumber(f.Id) && Files.DriveNumber(f.Id) == drive && Files.IsDeepAnalyse(f.Id)) haveDeep = true;
    for (int64_t child : children) {
        if (!IsFileNumber(child) || !Files.IsFolder(child)) continue;
        if (Files.IsDeepAnalyse(child) && haveDeep) continue;
        // Add appends, so the new node is the last child. For children 12 (folder), 13 (file) and
        // 14 (folder), nodes for 12 and 14 are made, each with its own placeholder.
        if (Add(node, child)) AddNil(node->Children.back().get());
    }
    SortChildren(node);
}

// Fills the children of the node, one level ahead of what is displayed, so that only children with
// subfolders stay expandable. The first child stands for all: if it no longer starts with a
// placeholder, the level counts as done.
void TFolders::FillNodes(TTreeNode* node, bool canChangeCursor)
{
    try {
        if (!node || !node->HasChildren() || !NodeCanBeAnalysed(node->FirstChild())) return;
        const bool busy = canChangeCursor && node->Children.size() > BusyCursorThreshold;
        if (busy && view_ && view_->SetBusyCursor) view_->SetBusyCursor(true);
        if (busy) ProcessMessagesNow();
        // Walks a copy of the pointers, so the loop does not depend on the live vector while the
        // fill raises callbacks.
        std::vector<TTreeNode*> children;
        for (const auto& child : node->Children) children.push_back(child.get());
        for (TTreeNode* child : children) FillNodeChildren(child);
        if (busy && view_ && view_->SetBusyCursor) view_->SetBusyCursor(false);
        ProcessMessagesNow();
    } catch (...) {
        NoteCaughtException("engine", "TFolders::FillNodes");
    }
}

// Rebuilds what is shown for a drive after its analysis: its own folders, the volumes below it,
// the custom folders on any of them, and the deep-analysis folder.
void TFolders::FillDriveNodes(TTreeNode* node)
{
    if (!node || !IsFileNumber(node->Data)) return;
    const int32_t drive = Files.DriveNumber(node->Data);
    FillNodeChildren(node);
    FillNodes(node, false);
    // The drive itself is always at position 0, so the loop over the volumes starts at 1. Drive 0
    // with sub-drives 3 and 4 gives 0, 3, 4.
    std::vector<int32_t> drives{drive};
    if (!Drives.IsWrongNumber(drive))
        for (const int32_t sub : Drives.List[size_t(drive)].SubDrives)
            if (!Drives.IsWrongNumber(sub)) drives.push_back(sub);
    // The volumes the analysis found below the drive are read already: their
    // nodes show their folders, not a placeholder that would analyse them again.
    for (size_t k = 1; k < drives.size(); ++k) {
        const TDriveInfo& sub = Drives.List[size_t(drives[k])];
        if (sub.Analysed == aiNone) continue;
        if (TTreeNode* root = GetRootNode(drives[k])) {
            FillNodeChildren(root);
            FillNodes(root, false);
        }
    }
    for (TCustomFolder& folder : CustomFolders) {
        if (folder.FileIndex < 0 || Files.IsWrongNumber(folder.FileIndex)) continue;
        const int32_t on = Files.DriveNumber(folder.FileIndex);
        if (std::find(drives.begin(), drives.end(), on) == drives.end()) continue;
        // The key must be resolved before the refill, which looks the children up by that key.
        ResolveCustomFolder(folder, on);
        RefillCustomFolderNode(folder);
    }
    FillDeepAnalyseNode(drive);
}

void TFolders::FillDeepAnalyseNode(int32_t drive)
{
    // Every analysed drive has its deep-analysis folder: filled with what was
    // carved, else holding the placeholder, so that opening it starts the
    // deep analysis (with the file types the user chooses) of that drive.
    if (Drives.IsWrongNumber(drive)) return;
    const bool carved = !GetParentClusters(drive, CLUSTER_DEEP_ANALYSE).empty();
    const int64_t deep = Files.AddDeepAnalyseDir(drive, !carved);
    if (!IsFileNumber(deep)) return;
    // Adding a new folder raises OnAddDeep, and AddDeep makes its node, so the node is looked up
    // only afterwards. It can still be null, for instance without a view.
    TTreeNode* node = FindNode(deep);
    if (!node) return;
    if (!carved) {
        if (!node->HasChildren()) AddNil(node);
        return;
    }
    DeleteNil(node);
    FillNodeChildren(node);
    FillNodes(node, false);
}

// Analyses the whole drive the node lies on, not just that folder. False when the node is no
// catalog entry, the drive number is wrong, a progress display is already open or an exception was
// caught.
bool TFolders::AnalyseNode(TTreeNode* node, bool canShowProgress)
{
    try {
        if (!node || !IsFileNumber(node->Data)) return false;
        const int32_t drive = Files.DriveNumber(node->Data);
        if (Drives.IsWrongNumber(drive)) return false;
        if (IsFullPartRecAnalyse() && view_ && view_->Collapse) {
            view_->Collapse(node);
            DeleteNil(node);
        }
        if (canShowProgress) {
            if (OnGetIsAnalyseProgressShowing && OnGetIsAnalyseProgressShowing()) return false;
            if (OnShowAnalyseProgress) OnShowAnalyseProgress(drive);
            else AnalyseDriveEntry(drive);
        } else {
            AnalyseDriveEntry(drive);
        }
        // The node itself may have gone with the drive's old entries.
        FillDriveNodes(GetRootNode(drive));
        return true;
    } catch (...) {
        NoteCaughtException("engine", "TFolders::AnalyseNode");
        return false;
    }
}

// Hangs a new deep-analysis folder under the listed folder of the same drive whose FirstCluster
// equals the entry's parent key. Without such a folder no node is made.
void TFolders::AddDeep(int64_t fileNumber)
{
    if (!IsFileNumber(fileNumber)) return;
    const int32_t drive = Files.DriveNumber(fileNumber);
    const int64_t parentKey = Files.ParentCluster(fileNumber);
    for (const TFolder& f : List) {
        if (!IsFileNumber(f.Id) || Files.DriveNumber(f.Id) != drive || Files.FirstCluster(f.Id) != parentKey)
            continue;
        // Copied out because Add appends to List, which can move its elements and leave f
        // dangling. For the same reason the loop must end with the return below and not go on.
        TTreeNode* parent = f.TN;
        Add(parent, fileNumber);
        SortChildren(parent);
        const bool master = Files.OnGetIsMasterShowing && Files.OnGetIsMasterShowing();
        // Opens the parent only when the new folder is its sole child, and not during a full
        // partition recovery or while the master is showing.
        if (!IsFullPartRecAnalyse() && parent->Children.size() == 1 && !master && view_ && view_->Expand)
            view_->Expand(parent);
        return;
    }
}

// Tests every folder before deleting any, because DeleteNode shrinks List and would upset a loop
// running over it.
void TFolders::RemoveFolderEntries(const std::function<bool(const TFolder&)>& remove)
{
    std::vector<TTreeNode*> nodes;
    for (const TFolder& f : List)
        if (remove(f)) nodes.push_back(f.TN);
    // Deepest first is not needed: DeleteNode takes subtrees and drops their folders.
    for (TTreeNode* node : nodes) {
        bool stillThere = false;
        // Compares addresses without touching the node, which may already have been freed along
        // with an ancestor.
        for (const TFolder& f : List)
            if (f.TN == node) stillThere = true;
        if (stillThere) DeleteNode(node);
    }
}

// Folders are matched through the catalog, so the drive's entries must still be there when this
// runs. With deleteDrive false the root node stays, and no placeholder is put back.
void TFolders::ClearDrive(int32_t driveNumber, bool deleteDrive)
{
    try {
        if (OnBeforeCleared) OnBeforeCleared(driveNumber);
        for (TCustomFolder& folder : CustomFolders)
            if (folder.TN && IsFileNumber(folder.FileIndex) && Files.DriveNumber(folder.FileIndex) == driveNumber)
                DeleteChildren(folder.TN);
        TTreeNode* root = GetRootNode(driveNumber);
        if (root) {
            // Everything below the root goes too, including nodes that belong to other drives,
            // such as volumes hung there.
            if (deleteDrive) DeleteNode(root);
            else DeleteChildren(root);
        }
        RemoveFolderEntries([&](const TFolder& f) {
            if (!IsFileNumber(f.Id) || Files.DriveNumber(f.Id) != driveNumber) return false;
            // When the drive is kept, folders whose parent key is CLUSTER_UNSELECTED keep their
            // nodes.
            return deleteDrive || Files.ParentCluster(f.Id) != CLUSTER_UNSELECTED;
        });
    } catch (...) {
        NoteCaughtException("engine", "TFolders::ClearDrive");
    }
}

// Removes the nodes of carved folders but keeps the deep-analysis folder itself.
void TFolders::ClearDeep(int32_t driveNumber)
{
    try {
        RemoveFolderEntries([&](const TFolder& f) {
            return IsFileNumber(f.Id) && Files.DriveNumber(f.Id) == driveNumber && Files.IsDeepAnalyseEntry(f.Id) &&
                   !Files.IsDeepAnalyse(f.Id);
        });
        // Deleting a placeholder inside this loop leaves List unchanged, since placeholders are
        // not listed in it.
        for (const TFolder& f : List)
            if (IsFileNumber(f.Id) && Files.DriveNumber(f.Id) == driveNumber && Files.IsDeepAnalyse(f.Id))
                DeleteNil(f.TN);
    } catch (...) {
        NoteCaughtException("engine", "TFolders::ClearDeep");
    }
}

// List still holds the old numbers here, so only the map is asked and not the catalog. If entries
// 5 to 7 were deleted, 6 maps to a negative number and its node goes, while 9 becomes 6.
void TFolders::Renumber(const TFileRenumbering& renumbering)
{
    try {
        // Nodes of removed entries go first (with their subtrees), then the rest move down.
        std::vector<TTreeNode*> removed;
        for (const TFolder& f : List)
            if (f.Id >= 0 && renumbering.Map(f.Id) < 0) removed.push_back(f.TN);
        for (TTreeNode* node : removed) {
            bool stillThere = false;
            for (const TFolder& f : List)
                if (f.TN == node) stillThere = true;
            if (stillThere) DeleteNode(node);
        }
        for (TFolder& f : List) {
            if (f.Id < 0) continue;
            f.Id = renumbering.Map(f.Id);
            // Id and Data must stay equal, because some methods start from List and others from
            // the node.
            if (f.TN) f.TN->Data = f.Id;
        }
        // A custom folder whose entry was removed gets a negative index, which the later checks
        // skip.
        for (TCustomFolder& folder : CustomFolders)
            if (folder.FileIndex >= 0) folder.FileIndex = renumbering.Map(folder.FileIndex);
    } catch (...) {
        NoteCaughtException("engine", "TFolders::Renumber");
    }
}

void TFolders::GetFilesInside(int64_t fileNumber, const TFileFilter& filter, std::vector<std::string>& files,
                              std::vector<std::string>& folders) const
{
    files.clear();
    folders.clear();
    try {
        if (!IsFileNumber(fileNumber)) return;
        const bool parentDeleted = Files.IsDeleted(fileNumber);
        for (int64_t child : GetParentClusters(Files.DriveNumber(fileNumber), Files.FirstCluster(fileNumber))) {
            // IsFiltered returning true means the entry passes the filter and is listed.
            if (!Files.IsFiltered(child, parentDeleted, filter)) continue;
            (Files.IsFolder(child) ? folders : files).emplace_back(Files.Name(child));
        }
        // Plain string order, not the natural order of the tree: "file10" comes before "file2".
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
    } catch (...) {
        NoteCaughtException("engine", "TFolders::GetFilesInside");
    }
}

// Returns the folder's index in CustomFolders, or -1 on failure. A path already registered returns
// its existing index, and the new caption and icon are ignored.
int32_t TFolders::AddCustomFolder(TTreeNode* parent, const std::string& path, const std::string& caption,
                                  int32_t iconIndex)
{
    try {
        const std::string trimmed = TrimText(path);
        if (trimmed.empty()) return -1;
        for (size_t k = 0; k < CustomFolders.size(); ++k)
            if (CustomFolders[k].Path == trimmed) return static_cast<int32_t>(k);
        const int32_t drive = Drives.GetNumberByPath(trimmed);
        if (Drives.IsWrongNumber(drive)) return -1;
        TCustomFolder folder;
        folder.Path = trimmed;
        folder.Caption = caption;
        if (folder.Caption.empty()) {
            const size_t slash = trimmed.find_last_of('/');
            // Without a caption the last part of the path is used: "/data/photos" becomes
            // "photos".
            folder.Caption = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        }
        folder.IconIndex = iconIndex >= 0 ? iconIndex : (OnGetFolderIcon ? OnGetFolderIcon() : -1);
        // The entry starts with a stand-alone key; ResolveCustomFolder swaps in the real folder's
        // key once it can be found.
        folder.TN = AddParent(folder.Caption, drive, CLUSTER_CUSTOM_FOLDER, folder.IconIndex, parent);
        if (!folder.TN) return -1;
        folder.FileIndex = folder.TN->Data;
        CustomFolders.push_back(folder);
        TCustomFolder& added = CustomFolders.back();
        const TDriveInfo& d = Drives.List[drive];
        // On a drive already analysed the folder is filled at once. Otherwise it keeps its
        // placeholder until FillDriveNodes handles it.
        if (d.Analysed != aiNone || d.DeepAnalysed != aiNone) {
            ResolveCustomFolder(added, drive);
            RefillCustomFolderNode(added);
        }
        return static_cast<int32_t>(CustomFolders.size() - 1);
    } catch (...) {
        NoteCaughtException("engine", "TFolders::AddCustomFolder");
        return -1;
    }
}

// Gives the custom entry the key of the real folder at its path, so the parent index returns that
// folder's children for it. If the path is not found, the key stays as it was.
void TFolders::ResolveCustomFolder(TCustomFolder& folder, int32_t driveNumber)
{
    if (!IsFileNumber(folder.FileIndex) || Files.DriveNumber(folder.FileIndex) != driveNumber) return;
    int64_t real = -1;
    if (FindFileByPath(driveNumber, folder.Path, real) && IsFileNumber(real))
        Files.SetFirstCluster(folder.FileIndex, Files.FirstCluster(real));
}

void TFolders::RefillCustomFolderNode(TCustomFolder& folder)
{
    if (!folder.TN) return;
    DeleteNil(folder.TN);
    AddNil(folder.TN);
    FillNodeChildren(folder.TN);
}

void TFolders::PartRecChangeDriveCaption(int32_t driveNumber, const std::string& newName)
{
    try {
        TTreeNode* root = GetRootNode(driveNumber);
        if (!root) return;
        // The name is kept both in the catalog and in the node, so both are changed.
        Files.SetName(root->Data, newName);
        root->Text = newName;
        if (view_ && view_->Changed) view_->Changed(root);
    } catch (...) {
        NoteCaughtException("engine", "TFolders::PartRecChangeDriveCaption");
    }
}

// Rewrites the node texts of special folders only; catalog names and ordinary folders are not
// touched.
void TFolders::UpdateLanguage()
{
    try {
        for (const TFolder& f : List) {
            if (!IsFileNumber(f.Id) || !f.TN) continue;
            std::string text;
            const int64_t key = Files.FirstCluster(f.Id);
            if (key == CLUSTER_NTFS_SYSTEM_DATA) text = "$\u00A0" + Lang_e_General[19];
            else if (key == CLUSTER_LOST_AND_FOUND) text = Lang_e_General[17];
            else if (key == CLUSTER_DEEP_ANALYSE) text = Lang_e_General[18];
            else if (Files.ParentCluster(f.Id) == CLUSTER_LOST_AND_FOUND) text = FormatLang(Lang_e_General[8], key);
            else continue;
            f.TN->Text = text;
            if (view_ && view_->Changed) view_->Changed(f.TN);
            // A new text can change the order among the siblings. Sorting moves nodes within the
            // parent only, so the loop over List is not disturbed.
            SortChildren(f.TN->Parent);
        }
    } catch (...) {
        NoteCaughtException("engine", "TFolders::UpdateLanguage");
    }
}
