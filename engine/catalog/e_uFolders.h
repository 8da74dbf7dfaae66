// The folder tree: groups of drives, each drive's root and, below it, the
// catalog's folders, filled lazily one level ahead of what the user opened.
//
// The engine owns the nodes; the interface shows them through a model of its
// own that listens to TFolderTreeView's callbacks (no widget is touched here).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/e_uFileInfo.h"
#include "engine/e_uGeneral.h"

class TFileRenumbering;

// Data values of nodes that are not catalog entries.
constexpr int64_t NODE_SEPARATOR = -1;
constexpr int64_t NODE_PLACEHOLDER = -2;
constexpr int64_t NODE_CUSTOM_FOLDERS = -3;
constexpr int64_t NODE_MY_COMPUTER = -4;
constexpr int64_t NODE_RAID_ARRAYS = -5;
constexpr int64_t NODE_FOUND_PARTITIONS = -6;
constexpr int64_t NODE_MOUNTED_IMAGES = -7;
constexpr int64_t NODE_RAID_VOLUMES = -8;
constexpr int64_t NODE_PHYSICAL_DRIVES = -9;

struct TTreeNode {
    std::string Text;
    int32_t ImageIndex = -1;
    int64_t Data = NODE_SEPARATOR;
    TTreeNode* Parent = nullptr;
    std::vector<std::unique_ptr<TTreeNode>> Children;
    // Never reused during a run: what windows keep instead of a pointer.
    uint64_t Id = NextId();

    int32_t Index() const;  // position among the parent's children (top level: among the roots)
    TTreeNode* FirstChild() const { return Children.empty() ? nullptr : Children.front().get(); }
    bool HasChildren() const { return !Children.empty(); }

private:
    static uint64_t NextId()
    {
        static uint64_t last = 0;
        return ++last;
    }
};

// How the tree reaches the interface. Each call is optional; parent nullptr
// means the top level. Insert/remove calls come in before/after pairs around
// the change, as item models need them.
struct TFolderTreeView {
    std::function<void(TTreeNode* parent, int32_t first, int32_t last)> BeforeInsert, AfterInsert;
    std::function<void(TTreeNode* parent, int32_t first, int32_t last)> BeforeRemove, AfterRemove;
    std::function<void(TTreeNode* parent)> BeforeReorder, AfterReorder;
    std::function<void(TTreeNode* node)> Changed;
    std::function<void(TTreeNode* node)> Expand;
    std::function<void(TTreeNode* node)> Collapse;
    std::function<void(bool busy)> SetBusyCursor;
};

struct TFolder {
    int64_t Id = -1;
    TTreeNode* TN = nullptr;
};

struct TCustomFolder {
    std::string Path;
    std::string Caption;
    int32_t IconIndex = -1;
    int64_t FileIndex = -1;
    TTreeNode* TN = nullptr;
};

class TFolders {
public:
    TFolders();
    ~TFolders();
    TFolders(const TFolders&) = delete;
    TFolders& operator=(const TFolders&) = delete;

    std::vector<TFolder> List;
    int32_t FoundCount = 0;
    std::vector<TCustomFolder> CustomFolders;
    // Folders with more children than this show the busy cursor while they fill.
    static constexpr size_t BusyCursorThreshold = 48;

    std::function<void(int32_t driveNumber)> OnBeforeCleared;
    std::function<void(TTreeNode* node)> OnBeforeNodeDeleted;
    std::function<bool()> OnGetIsAnalyseProgressShowing;
    std::function<void(int32_t driveNumber)> OnShowAnalyseProgress;
    // Texts and icons of the groups (language and shared image list).
    std::function<int32_t(int64_t groupData)> OnGetGroupIcon;
    std::function<int32_t()> OnGetFolderIcon;
    // Three-way order of sibling nodes; unset: captions with numbers by value.
    std::function<int(const TTreeNode*, const TTreeNode*)> OnCompare;

    // Joins the view; nothing happens to nodes while no view is assigned.
    void AssignTreeView(const TFolderTreeView* view);
    bool HasView() const { return view_ != nullptr; }
    // Hooks the catalog (deep-analysis folders, counters, renumbering). Done once.
    void AttachToCatalog();
    void Reset();  // every node and folder gone (tests, end of the program)

    const std::vector<std::unique_ptr<TTreeNode>>& Roots() const { return roots_; }
    const std::vector<std::unique_ptr<TTreeNode>>& ChildrenOf(const TTreeNode* parent) const;

    TTreeNode* AddMyComputer();
    TTreeNode* AddPhysicalDrives();
    TTreeNode* AddFoundPartitions();
    TTreeNode* AddMountedPartitions();
    TTreeNode* AddCustomFoldersRoot();
    TTreeNode* AddRaidPhysicalDrives();
    TTreeNode* AddRaidVolumes();
    TTreeNode* GetRootGroupNode(int64_t data) const;
    void DeleteRootGroupNode(int64_t data);

    TTreeNode* AddParent(const std::string& caption, int32_t driveNumber, int64_t firstCluster, int32_t imageIndex,
                         TTreeNode* parent);
    bool Add(TTreeNode* parent, int64_t fileNumber);
    void AddNil(TTreeNode* node);
    void DeleteNil(TTreeNode* node);
    static bool NodeCanBeAnalysed(const TTreeNode* node);
    void AddUnselectedNode();
    void InsertUnselectedNode(TTreeNode* sibling);

    TTreeNode* GetRootNode(int32_t driveNumber) const;
    TTreeNode* GetDriveRootNode(int32_t driveNumber) const { return GetRootNode(driveNumber); }
    TTreeNode* GetSubDriveParentNode(int32_t subDriveNumber) const;
    // First node of a catalog folder; nullptr when it has none.
    TTreeNode* FindNode(int64_t fileNumber) const;
    void AddDeep(int64_t fileNumber);

    void FillNodes(TTreeNode* node, bool canChangeCursor);
    void FillDriveNodes(TTreeNode* node);
    // The drive's deep-analysis folder and its node when files were carved, with their folders below it.
    void FillDeepAnalyseNode(int32_t driveNumber);
    bool AnalyseNode(TTreeNode* node, bool canShowProgress);

    // The drive's nodes before its catalog entries go (called by the window
    // from the catalog's OnBeforeCleared, and by ClearDrive).
    void ClearDrive(int32_t driveNumber, bool deleteDrive);
    void ClearDeep(int32_t driveNumber);
    void Renumber(const TFileRenumbering& renumbering);

    // Names of the direct children that pass the filter; both lists sorted.
    void GetFilesInside(int64_t fileNumber, const TFileFilter& filter, std::vector<std::string>& files,
                        std::vector<std::string>& folders) const;
    int32_t AddCustomFolder(TTreeNode* parent, const std::string& path, const std::string& caption, int32_t iconIndex);
    void PartRecChangeDriveCaption(int32_t driveNumber, const std::string& newName);
    void UpdateLanguage();
    void SortChildren(TTreeNode* parent);

private:
    TTreeNode* AddGroup(int64_t data, const std::string& caption, bool insertFirst);
    TTreeNode* AppendNode(TTreeNode* parent, const std::string& text, int32_t image, int64_t data);
    TTreeNode* InsertNode(TTreeNode* parent, int32_t at, const std::string& text, int32_t image, int64_t data);
    void DeleteNode(TTreeNode* node);
    void DeleteChildren(TTreeNode* node);
    std::vector<std::unique_ptr<TTreeNode>>& Siblings(TTreeNode* parent);
    void FillNodeChildren(TTreeNode* node);
    void RemoveFolderEntries(const std::function<bool(const TFolder&)>& remove);
    void ResolveCustomFolder(TCustomFolder& folder, int32_t driveNumber);
    void RefillCustomFolderNode(TCustomFolder& folder);
    int32_t GroupIcon(int64_t data) const { return OnGetGroupIcon ? OnGetGroupIcon(data) : -1; }

    std::vector<std::unique_ptr<TTreeNode>> roots_;
    const TFolderTreeView* view_ = nullptr;
};

extern TFolders Folders;
