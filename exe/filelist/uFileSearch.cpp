/*
 * Walks the catalog breadth first from a set of starting entries, then filters the children of the
 * folders it reached. The list made by CollectSearchFolders is what both SearchFiles overloads
 * take; the text overload only builds a match function and hands over to the other one. Messages
 * are processed between folders, so the catalog may change during a walk, and file numbers are
 * checked again before they are used.
 */
#include "exe/filelist/uFileSearch.h"

#include <algorithm>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

namespace {

// File numbers seen so far. The catalog may grow while the message loop runs
// (a drive opened meanwhile), so the set grows with the numbers it is given.
class TSeenSet {
public:
    // True when n was not seen before (and marks it).
    bool Insert(int64_t n)
    {
        // A negative number counts as already seen, so callers drop it and it never becomes a huge
        // index.
        if (n < 0) return false;
        const size_t k = static_cast<size_t>(n);
        // Growth at least doubles, so rising numbers cause few reallocations: with 100 bits,
        // number 100 gives 200 bits and number 500 gives 501.
        if (k >= FBits.size()) FBits.resize(std::max(k + 1, FBits.size() * 2), false);
        if (FBits[k]) return false;
        FBits[k] = true;
        return true;
    }

private:
    std::vector<bool> FBits = std::vector<bool>(static_cast<size_t>(std::max<int64_t>(Files.Count(), 0)), false);
};

}  // namespace

std::vector<int64_t> CollectSearchFolders(const std::vector<int64_t>& starts)
{
    std::vector<int64_t> folders;
    TSeenSet visited;
    auto visit = [&](int64_t n) {
        // Insert comes last because it marks the number; an entry turned down by the earlier tests
        // stays unmarked.
        if (Files.IsWrongNumber(n) || !Files.IsFolder(n) || !visited.Insert(n)) return;
        folders.push_back(n);
    };
    for (int64_t start : starts) {
        visit(start);
        // A drive's root reaches the volumes an analysis found below it.
        if (Files.IsWrongNumber(start) || !Files.IsRootDir(start)) continue;
        const int32_t drive = Files.DriveNumber(start);
        if (Drives.IsWrongNumber(drive)) continue;
        for (const int32_t sub : Drives.List[size_t(drive)].SubDrives)
            if (const TTreeNode* root = Folders.GetRootNode(sub)) visit(root->Data);
    }
    // The vector is both queue and result: visit appends to it during the loop, so an index is
    // used where iterators would be invalidated. A start A holding B and C gives A, B, C, then the
    // folders in B.
    for (size_t k = 0; k < folders.size(); ++k) {
        const int64_t folder = folders[k];
        if (Files.IsWrongNumber(folder)) continue;
        for (int64_t child : GetParentClusters(Files.DriveNumber(folder), Files.FirstCluster(folder))) visit(child);
        ProcessMessages();
    }
    return folders;
}

std::vector<int64_t> SearchFiles(const std::vector<int64_t>& folders, const std::string& text,
                                 const std::function<bool()>& stop)
{
    // Blank text leaves an empty needle, which matches every child.
    const std::string needle = LowerCaseAscii(TrimText(text));
    const std::function<bool(int64_t)> match = [&needle](int64_t child) {
        return needle.empty() || LowerCaseAscii(std::string(Files.Name(child))).find(needle) != std::string::npos;
    };
    return SearchFiles(folders, match, stop);
}

std::vector<int64_t> SearchFiles(const std::vector<int64_t>& folders, const std::function<bool(int64_t)>& match,
                                 const std::function<bool()>& stop)
{
    std::vector<int64_t> found;
    TSeenSet listed;
    for (int64_t folder : folders) {
        // Stopping early still returns what was found so far.
        if (stop && stop()) break;
        if (Files.IsWrongNumber(folder)) continue;
        for (int64_t child : GetParentClusters(Files.DriveNumber(folder), Files.FirstCluster(folder))) {
            if (Files.IsWrongNumber(child)) continue;
            if (match && !match(child)) continue;
            // Marked only after a match, so an entry reached through two folders is listed once.
            if (listed.Insert(child)) found.push_back(child);
        }
        ProcessMessages();
    }
    return found;
}
