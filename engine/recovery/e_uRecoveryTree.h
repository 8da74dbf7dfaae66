// The tree of what a recovery into an archive or onto a server will create:
// the selection (files, folders with everything below them) as folders and
// files with the names they will have there. Names are made valid and
// sibling collisions settled while the tree is built (case-insensitively, by
// full Unicode case folding); the user may then uncheck or rename entries.
// The ZIP writer and the FTP upload both walk it.
//
// A name never climbs out of the tree: "/" and NUL are replaced, "", "." and
// ".." made harmless, whatever the catalog or a renaming gives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/e_uFileInfo.h"
#include "engine/recovery/e_uRecoveryWalk.h"

class TRecoveryMasterLink;

struct TRecoveryNode {
    int64_t FileNumber = -1;  // -1 for a folder made only to hold a path
    int32_t Parent = -1;      // -1: top level
    std::string Name;         // the name it gets in the output
    bool IsFolder = false;
    bool Deleted = false;     // counts as deleted for the filter
    bool Checked = true;
    std::vector<int32_t> Children;
};

struct TRecoveryTreeLinks {
    // A name the output cannot take: correct it in place (naOk) or refuse.
    // Unset: every rejected character becomes "_".
    std::function<TNameAnswer(bool isFolder, std::string& name)> CheckName;
    // A file collides with a sibling; proposal is the first free numbered
    // name. rrRename takes newName, rrRenameAll the proposal; rrSkip and
    // rrSkipAll leave the file out; rrReplace and rrReplaceAll put the file
    // in the sibling's place (the sibling is left out; a sibling folder is
    // never replaced by a file: the file takes the proposal). Answers ending
    // in "all" hold for the rest of the build. Unset: the proposal.
    std::function<TRenameResult(const std::string& name, const std::string& folder, const std::string& proposal,
                                std::string& newName)>
        FileExists;
    // Lets the message loop run; false ends the build (a stop).
    std::function<bool()> Continue;
};

class TRecoveryTree {
public:
    // Rebuilds the tree from the selection. keepFolders false puts every
    // file at the top level and makes no folder nodes. False when ended by
    // Continue; the tree then holds what was added so far.
    bool Build(const TRecoveryMasterLink& link, const TSelectedFiles& selection, const TFileFilter& filter,
               bool keepFolders, const TRecoveryTreeLinks& links = {});
    // The same, added below the folder node `under` (-1: the top level)
    // without clearing the tree first; empty folders are not removed.
    bool Append(const TRecoveryMasterLink& link, const TSelectedFiles& selection, const TFileFilter& filter,
                bool keepFolders, const TRecoveryTreeLinks& links = {}, int32_t under = -1);
    void Clear();

    const std::vector<TRecoveryNode>& Nodes() const { return nodes_; }
    const TRecoveryNode& Node(int32_t i) const { return nodes_[size_t(i)]; }
    const std::vector<int32_t>& TopLevel() const { return top_; }
    const std::vector<int32_t>& Children(int32_t parent) const { return parent < 0 ? top_ : nodes_[size_t(parent)].Children; }
    int32_t Count() const { return int32_t(nodes_.size()); }
    // Files the user left out while the tree was built (skipped, replaced
    // by a later file of the same name, or refused for their name).
    int64_t Skipped() const { return skipped_; }

    // The sibling under parent (-1: top level) named name, case folded; -1 when none.
    int32_t FindChild(int32_t parent, const std::string& name) const;
    // Adds a checked node; the name must be free among its siblings.
    int32_t Add(int32_t parent, const std::string& name, bool isFolder, int64_t fileNumber, bool deleted);
    // The path of a node from the top, "/"-separated.
    std::string Path(int32_t node) const;

    // A new name for a node; false (with the reason) when it is empty, holds a
    // character names may not hold, or a sibling already bears it.
    bool Rename(int32_t node, const std::string& newName, std::string* reason = nullptr);
    // A checked node checks its folders; any node gives its state to everything below it.
    void SetChecked(int32_t node, bool checked);
    void SetAllChecked(bool checked);
    // Folders before files, names compared case folded; every level.
    void Sort();
    // Removes, repeatedly, folders without children whose deleted flag the
    // filter does not show. One pass from the leaves up.
    void RemoveFilteredEmptyFolders(const TFileFilter& filter);

    struct TCounters {
        int64_t Files = 0, Folders = 0, Bytes = 0;
    };
    TCounters CheckedCounters(const TRecoveryMasterLink& link) const;

    // Every node in upload order: depth first, parents before children, in
    // the tree's order.
    std::vector<int32_t> Ordered() const;

private:
    struct TBuild;
    void Index(int32_t parent, int32_t node);
    void Unindex(int32_t parent, int32_t node);
    std::unordered_map<std::string, int32_t>& SiblingIndex(int32_t parent);

    std::vector<TRecoveryNode> nodes_;
    std::vector<int32_t> top_;
    int64_t skipped_ = 0;
    // Case-folded name -> node, per parent (key: parent + 1).
    std::unordered_map<int32_t, std::unordered_map<std::string, int32_t>> names_;
};

// A name folded for comparison: full Unicode case folding, so "A.TXT" and
// "a.txt", "STRASSE" and "straße" compare equal.
std::string FoldName(const std::string& name);
// A name from disk made valid for an archive or a server: every character of
// the Windows set and NUL replaced by `replacement` (an invalid replacement
// becomes "_"), and "", "." and ".." made harmless.
std::string MakeOutputName(const std::string& name, const std::string& replacement = "_");
