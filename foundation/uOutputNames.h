// Output paths of a recovery: every name from disk made valid for the target,
// and two different entries never given the same path (a file "..", a folder
// "..", a file "_.." in one folder would all become "_.." otherwise).
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <span>
#include <string>
#include <utility>

#include "foundation/uFunctions.h"

class TOutputNames {
public:
    // nameLimit: the longest name in bytes the target takes; a longer one is cut.
    TOutputNames(std::string outputFolder, TNameRules rules, size_t nameLimit = 255);
    // The path of a file whose folders from the output folder down are
    // `folders` and whose own name is `name`: a path no earlier file or folder
    // has. The same folder names always lead to the same output folder.
    std::string FilePath(std::span<const std::string> folders, const std::string& name);
    // The output folder reached by `folders` (the same one FilePath uses);
    // valid until the next call.
    const std::string& FolderPath(std::span<const std::string> folders);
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
    size_t nameLimit_;
    // The number of a folder in taken_ (files come folder by folder, so the
    // last folder's number is kept at hand).
    uint32_t FolderId(std::string_view folder);

    // The names handed out in one folder: an open-addressed table over the
    // names kept one after another in one string, so a run of many files
    // allocates no node or string per name.
    class TTaken {
    public:
        bool Contains(std::string_view name) const;
        void Insert(std::string_view name);

    private:
        struct TSlot {
            uint64_t Hash = 0;
            uint64_t Offset = kEmpty;  // of the name in text_
            size_t Length = 0;
        };
        static constexpr uint64_t kEmpty = ~uint64_t(0);
        // The slot holding the name, else the empty slot where it would go.
        size_t Find(uint64_t hash, std::string_view name) const;
        std::vector<TSlot> slots_;
        std::string text_;
        size_t count_ = 0;
    };
    std::vector<TTaken> taken_;  // by folder number
    std::unordered_map<std::string, uint32_t> folderIds_;
    uint32_t lastFolderId_ = 0;
    std::string lastTakenFolder_;
    bool haveLastTaken_ = false;
    std::map<std::pair<std::string, std::string>, std::string> folders_;  // (parent, name from disk) -> path
    // The last folder asked for: files come folder by folder.
    std::vector<std::string> lastFolders_;
    std::string lastPath_;
    bool haveLast_ = false;
};
