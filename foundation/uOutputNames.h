// Output paths of a recovery: every name from disk made valid for the target,
// and two different entries never given the same path (a file "..", a folder
// "..", a file "_.." in one folder would all become "_.." otherwise).
#pragma once

#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <span>
#include <string>
#include <utility>

#include "foundation/uFunctions.h"

class TOutputNames {
public:
    TOutputNames(std::string outputFolder, TNameRules rules);
    // The path of a file whose folders from the output folder down are
    // `folders` and whose own name is `name`: a path no earlier file or folder
    // has. The same folder names always lead to the same output folder.
    std::string FilePath(std::span<const std::string> folders, const std::string& name);
    // The output folder reached by `folders` (the same one FilePath uses).
    std::string FolderPath(std::span<const std::string> folders);
    // A name from disk as the target takes it (before any numbering).
    std::string ValidName(const std::string& name) const;
    // Whether this run handed out path already; marks it handed out.
    bool IsTaken(const std::string& path);
    void Take(const std::string& path);

private:
    // The output path of the folder `name` under the output folder `parent`.
    std::string Folder(const std::string& parent, const std::string& name);
    // A free path under parent for `valid` (the mapped name): valid, else
    // "valid (k)"; a path on disk is free only for a folder that is a folder there.
    std::string Free(const std::string& parent, const std::string& valid, bool folder);

    std::string root_;
    TNameRules rules_;
    // The names handed out in a folder (files come folder by folder, so the
    // last folder's set is kept at hand).
    std::unordered_set<std::string>& TakenIn(std::string_view folder);

    std::unordered_map<std::string, std::unordered_set<std::string>> taken_;  // folder -> names handed out
    std::unordered_set<std::string>* lastTaken_ = nullptr;
    std::string lastTakenFolder_;
    std::map<std::pair<std::string, std::string>, std::string> folders_;  // (parent, name from disk) -> path
    // The last folder asked for: files come folder by folder.
    std::vector<std::string> lastFolders_;
    std::string lastPath_;
    bool haveLast_ = false;
};
