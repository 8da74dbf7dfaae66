// Paths of the folder tree, typed in the address bar or given by "path_".
//
// Parts are joined and split at "/", which no supported file system allows in
// a name; one trailing "/" is ignored. The first part is a drive's caption or
// its mount point; a host path such as /home/user/Pictures resolves through the
// mount table to the volume mounted under it and the path inside it. Names
// match exactly first; on FAT, exFAT and NTFS, whose names compare without
// case, a name of other case is the fallback.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct TTreeNode;

std::vector<std::string> SplitTreePath(const std::string& path);
// True for file systems whose names compare without case.
bool DriveNamesIgnoreCase(int32_t driveNumber);
// The folder node the path names, opening each node on the way with open
// (which reads its child folders); nullptr when a part is missing.
TTreeNode* FindFolderNodeByPath(const std::string& path, const std::function<void(TTreeNode*)>& open);
// The path text of a node, as FindFolderNodeByPath takes it back.
std::string GetTreeNodePath(const TTreeNode* node);
