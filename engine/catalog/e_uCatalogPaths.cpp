/*
 * Turns a path text into a catalog entry number, and an entry into the text of the folders above
 * it. Both directions rest on one link: a folder's first cluster is the parent key of its
 * children. The way down looks up the children of each key by name, and the way up looks up the
 * folder that owns each key. Exceptions are noted and end in the ordinary failure result.
 */
#include "engine/catalog/e_uCatalogPaths.h"

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "foundation/uMessageLoop.h"
#include "engine/base/e_uParentClusters.h"
#include "engine/base/e_uCaught.h"

#include <unordered_set>
#include <vector>

namespace {
// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing.
std::vector<std::string> SplitPath(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t slash = text.find('/', start);
        const size_t end = slash == std::string::npos ? text.size() : slash;
        if (end > start) parts.push_back(text.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}
}  // namespace

bool FindFileByPath(int32_t driveNumber, const std::string& path, int64_t& fileNumber)
{
    fileNumber = -1;
    try {
        if (driveNumber < 0 || static_cast<size_t>(driveNumber) >= Drives.List.size()) return false;
        // The drive part: the drive's mount point when the text starts with it,
        // else the first part of the text.
        std::string rest = path;
        const std::string& mount = Drives.List[static_cast<size_t>(driveNumber)].DriveLetter;
        std::vector<std::string> parts;
        // The mount must end at a part boundary: "/mnt/a" fits "/mnt/a/x" but not "/mnt/ab/x".
        if (mount.size() > 1 && mount.front() == '/' && rest.rfind(mount, 0) == 0 &&
            (rest.size() == mount.size() || rest[mount.size()] == '/' || mount.back() == '/')) {
            parts = SplitPath(rest.substr(mount.size()));
        } else {
            parts = SplitPath(rest);
            if (parts.empty()) return false;
            parts.erase(parts.begin());
        }
        if (parts.empty()) return false;
        int64_t current = CLUSTER_ROOT_DIR;
        int64_t found = -1;
        for (const std::string& part : parts) {
            found = -1;
            for (int64_t child : GetParentClusters(driveNumber, current)) {
                // The first child with the name wins when several share it.
                if (Files.Name(child) == part) {
                    found = child;
                    break;
                }
            }
            if (found < 0) return false;
            current = Files.FirstCluster(found);
        }
        // Set only after the last part has matched, so a partial walk never leaves a number
        // behind.
        fileNumber = found;
        return true;
    } catch (...) {
        NoteCaughtException("engine", "FindFileByPath");
        fileNumber = -1;
        return false;
    }
}

std::string GetCatalogFolderText(int64_t fileNumber, int64_t& stopKey)
{
    stopKey = CLUSTER_UNSELECTED;
    std::string text;
    try {
        if (Files.IsWrongNumber(fileNumber)) return {};
        const int32_t drive = Files.DriveNumber(fileNumber);
        int64_t key = Files.ParentCluster(fileNumber);
        std::unordered_set<int64_t> visited;
        while (key != CLUSTER_ROOT_DIR && key != CLUSTER_UNSELECTED) {
            if (!visited.insert(key).second) break;  // a loop of parents
            const int64_t folder = Files.FindFolder(drive, key);
            // Leaving here keeps `key` at the folder that could not be added, and that key becomes
            // stopKey.
            if (folder < 0 || Files.ParentCluster(folder) == key || Files.IsCustomFolder(folder)) break;
            // The climb meets the nearest folder first, so names go in front: "B/" and then
            // "A/B/".
            text.insert(0, std::string(Files.Name(folder)) + "/");
            key = Files.ParentCluster(folder);
            ProcessMessages();
        }
        stopKey = key;
        return text;
    } catch (...) {
        NoteCaughtException("engine", "GetCatalogFolderText");
        return {};
    }
}
