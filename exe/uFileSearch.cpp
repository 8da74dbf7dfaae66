/*
 * Gathers the folders below some starting points and picks from them the entries that fit a text
 * or a test. CollectSearchFolders comes first and its result is what SearchFiles walks. Both work
 * on numbers into the global Files and mark them in a table, so no entry is returned twice.
 * Messages are processed after each folder, which keeps the window alive and lets a stop request
 * arrive.
 */
#include "exe/uFileSearch.h"

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

std::vector<int64_t> CollectSearchFolders(const std::vector<int64_t>& starts)
{
    std::vector<int64_t> folders;
    std::vector<bool> visited(static_cast<size_t>(std::max<int64_t>(Files.Count(), 0)), false);
    auto visit = [&](int64_t n) {
        // The number is proved valid before it indexes visited. Folders that lead back to each
        // other end here too.
        if (Files.IsWrongNumber(n) || !Files.IsFolder(n) || visited[static_cast<size_t>(n)]) return;
        visited[static_cast<size_t>(n)] = true;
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
    // folders is result and queue in one: visit appends while the loop runs, so it goes by index,
    // as an iterator would not survive the growth.
    for (size_t k = 0; k < folders.size(); ++k) {
        const int64_t folder = folders[k];
        for (int64_t child : GetParentClusters(Files.DriveNumber(folder), Files.FirstCluster(folder))) visit(child);
        ProcessMessages();
    }
    return folders;
}

std::vector<int64_t> SearchFiles(const std::vector<int64_t>& folders, const std::string& text,
                                 const std::function<bool()>& stop)
{
    std::vector<int64_t> found;
    const std::string needle = LowerCaseAscii(TrimText(text));
    std::vector<bool> listed(static_cast<size_t>(std::max<int64_t>(Files.Count(), 0)), false);
    for (int64_t folder : folders) {
        // A stop returns what was found so far.
        if (stop && stop()) break;
        for (int64_t child : GetParentClusters(Files.DriveNumber(folder), Files.FirstCluster(folder))) {
            if (Files.IsWrongNumber(child) || listed[static_cast<size_t>(child)]) continue;
            // Blank text fits each entry; otherwise the name must contain it, ignoring ASCII case.
            if (!needle.empty() && LowerCaseAscii(std::string(Files.Name(child))).find(needle) == std::string::npos)
                continue;
            listed[static_cast<size_t>(child)] = true;
            found.push_back(child);
        }
        ProcessMessages();
    }
    return found;
}

std::vector<int64_t> SearchFiles(const std::vector<int64_t>& folders, const std::function<bool(int64_t)>& match,
                                 const std::function<bool()>& stop)
{
    std::vector<int64_t> found;
    std::vector<bool> listed(static_cast<size_t>(std::max<int64_t>(Files.Count(), 0)), false);
    for (int64_t folder : folders) {
        if (stop && stop()) break;
        for (int64_t child : GetParentClusters(Files.DriveNumber(folder), Files.FirstCluster(folder))) {
            if (Files.IsWrongNumber(child) || listed[static_cast<size_t>(child)]) continue;
            // Without a match function each valid entry is taken.
            if (match && !match(child)) continue;
            listed[static_cast<size_t>(child)] = true;
            found.push_back(child);
        }
        ProcessMessages();
    }
    return found;
}
