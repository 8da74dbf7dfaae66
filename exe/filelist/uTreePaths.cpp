/*
 * Translates between tree nodes and slash-separated paths. FindFolderNodeByPath finds a starting
 * node, through the mount points for a host path or by name otherwise, and then goes down one
 * child per path part. GetTreeNodePath climbs the parents instead and stops at the drive. Exact
 * spelling is tried before a match that ignores case, so names differing only in case stay
 * distinct.
 */
#include "exe/filelist/uTreePaths.h"

#include <QString>
#include <algorithm>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "engine/base/e_uReaderTable.h"

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The drive a root node stands for; -1 for groups and folders.
int32_t RootDrive(const TTreeNode* node)
{
    if (!node || node->Data < 0 || Files.IsWrongNumber(node->Data) || !Files.IsRootDir(node->Data)) return -1;
    return Files.DriveNumber(node->Data);
}

bool PathPartIs(const TTreeNode* node, const std::string& part, bool ignoreCase)
{
    auto same = [&](const std::string& text) { return ignoreCase ? SameIgnoringCase(text, part) : text == part; };
    if (same(node->Text)) return true;
    const int32_t drive = RootDrive(node);
    return drive >= 0 && !Drives.List[drive].DriveLetter.empty() && Drives.List[drive].DriveLetter[0] == '/' &&
           same(Drives.List[drive].DriveLetter);
}

TTreeNode* FindFirstNode(const std::string& part)
{
    // The exact pass covers both the roots and the folder list before case is ignored, so an exact
    // folder name beats a root that matches only loosely.
    for (bool ignoreCase : {false, true}) {
        for (const auto& root : Folders.Roots())
            if (root->Data != NODE_SEPARATOR && PathPartIs(root.get(), part, ignoreCase)) return root.get();
        for (const TFolder& f : Folders.List)
            if (f.TN && PathPartIs(f.TN, part, ignoreCase)) return f.TN;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> SplitTreePath(const std::string& path)
{
    std::string text = path;
    // One slash at the end is dropped, so "a/b/" gives "a" and "b" and "/" gives nothing. An empty
    // part inside is kept: "a//b" gives three parts.
    if (!text.empty() && text.back() == '/') text.pop_back();
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    while (true) {
        const size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

bool DriveNamesIgnoreCase(int32_t driveNumber)
{
    if (Drives.IsWrongNumber(driveNumber)) return false;
    const TFileSystem fs = Drives.List[driveNumber].FileSystem;
    const TFileSystemReader* reader = GetFileSystemReader(fs);
    if (!reader) return false;
    // One reader can serve several variants, so the name is taken from the one that matches this
    // drive's file system. Without a match, names are compared exactly.
    for (const TFileSystemVariant& v : reader->Variants)
        if (v.FileSystem == fs)
            return v.Name == "FAT12" || v.Name == "FAT16" || v.Name == "FAT32" || v.Name == "exFAT" || v.Name == "NTFS";
    return false;
}

TTreeNode* FindFolderNodeByPath(const std::string& path, const std::function<void(TTreeNode*)>& open)
{
    TTreeNode* node = nullptr;
    std::vector<std::string> parts;
    if (!path.empty() && path[0] == '/') {
        // A host path: the volume mounted at its longest mount point.
        const int32_t drive = Drives.GetNumberByPath(path);
        if (drive < 0) return nullptr;
        node = Folders.GetRootNode(drive);
        const std::string& mount = Drives.List[drive].DriveLetter;
        // For "/mnt/disk/docs/a" mounted at "/mnt/disk", 9 + 1 characters are cut and "docs/a"
        // remains. The mount point "/" already ends in the slash, so only 1 is cut. A path equal
        // to the mount point leaves no parts and yields the root node.
        parts = SplitTreePath(path.size() > mount.size() ? path.substr(mount.size() + (mount.back() == '/' ? 0 : 1)) : "");
    } else {
        parts = SplitTreePath(path);
        if (parts.empty()) return nullptr;
        node = FindFirstNode(parts.front());
        // The first part has already been used to find the starting node.
        parts.erase(parts.begin());
    }
    for (const std::string& part : parts) {
        if (!node) return nullptr;
        // Analysing a drive builds its root node again.
        const int32_t root = RootDrive(node);
        // The callback runs before the children are searched, so it can fill them in. The drive
        // number was read beforehand because a root node may be replaced during this call, and the
        // pointer is then fetched again. The node finally returned is not opened here.
        if (open) open(node);
        if (root >= 0) node = Folders.GetRootNode(root);
        if (!node) return nullptr;
        const int32_t drive = node->Data >= 0 && !Files.IsWrongNumber(node->Data) ? Files.DriveNumber(node->Data) : -1;
        TTreeNode* next = nullptr;
        for (const auto& child : node->Children)
            if (child->Data >= 0 && child->Text == part) {
                next = child.get();
                break;
            }
        // The looser search runs only when no child matches exactly and the drive's file system
        // ignores case.
        if (!next && DriveNamesIgnoreCase(drive))
            for (const auto& child : node->Children)
                if (child->Data >= 0 && SameIgnoringCase(child->Text, part)) {
                    next = child.get();
                    break;
                }
        // With no match this becomes null, and the function returns null whether or not parts
        // remain.
        node = next;
    }
    return node;
}

std::string GetTreeNodePath(const TTreeNode* node)
{
    std::string path;
    for (; node; node = node->Parent) {
        const int32_t drive = RootDrive(node);
        const bool mounted = drive >= 0 && !Drives.List[drive].DriveLetter.empty() && Drives.List[drive].DriveLetter[0] == '/';
        const std::string part = mounted ? Drives.List[drive].DriveLetter : node->Text;
        // The path grows from the end: "a" becomes "docs/a", then "/mnt/disk/docs/a" at the drive.
        // For a drive mounted at "/" no second slash is added, which gives "/docs/a".
        path = path.empty() ? part : (part == "/" ? part + path : part + "/" + path);
        // The drive part begins the path; the groups above it are not part of it.
        if (drive >= 0) break;
    }
    return path;
}
