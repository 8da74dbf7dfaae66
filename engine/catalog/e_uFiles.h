// The catalog: one list of every file and folder found on every drive.
//
// An entry is addressed by its index in the list (its file number); check it
// with IsWrongNumber first. Entries are stored compactly (fixed-size records in
// blocks, names in an arena, rare fields aside), so the list is read through
// Get / the field getters rather than as an array of TFile. Children are found
// through the drive's parent index (e_uParentClusters.h), never by scanning.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/drives/e_uDrives.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/e_uGeneral.h"
#include "engine/base/e_uParentClusters.h"

using TFileEvent = std::function<void(int64_t fileNumber)>;

// Icons the catalog asks the interface for (the shared system image list).
enum TCatalogIcon : uint8_t { ciFolder, ciDeletedFolder, ciRecycleBin, ciDeepAnalyse, ciFile, ciDeletedFile };

class TFileStore;
struct TFileLookups;

class TFiles {
public:
    TFiles();
    ~TFiles();
    TFiles(const TFiles&) = delete;
    TFiles& operator=(const TFiles&) = delete;

    TInt64DynArray LostAndFoundNumbers;
    std::vector<TFileTypes> FileTypes;
    int32_t FoundCount = 0;

    std::function<bool(const TFileInfo&)> OnCanBeAdded;
    TFileEvent OnAdded;
    TDriveEvent OnBeforeCleared;
    TDriveEvent OnBeforeDeepCleared;
    std::function<void()> OnRefreshFileList;
    std::function<bool()> OnGetIsMasterShowing;
    // Set by the folder tree: a deep-analysis folder was added (its node is made
    // at once), a folder was counted as found, and file numbers moved after a
    // deletion (every holder of file numbers renumbers through the map).
    TFileEvent OnAddDeep;
    std::function<void()> OnFolderCounted;
    std::function<void(const TFileRenumbering&)> OnFilesRenumbered;
    // Set by the interface: icon indexes of the shared image list; the file
    // icon of a name; the description of a file type (".ext") from the MIME
    // database, empty when it has none. Without a description GetType falls
    // back to the language texts ("QQQ file", "file").
    std::function<int32_t(TCatalogIcon)> OnGetIcon;
    std::function<int32_t(const std::string& name, bool deleted)> OnGetFileIcon;
    std::function<std::string(const std::string& ext)> OnGetTypeDescription;

    // Appends an entry under parentCluster; the new (or, during a full scan with
    // partition search, the equal existing) file number, -1 when refused.
    // ramFull is True when the list could not grow.
    int64_t Add(const TFileInfo& fileInfo, int64_t parentCluster, bool& ramFull, bool canIncFoundCount);
    int64_t Add(const TFileInfo& fileInfo, int64_t parentCluster, bool canIncFoundCount);
    // Appends a top-level synthetic entry (ParentCluster -1: a drive's root or a
    // custom folder) without the parent index, events or counting.
    int64_t AddTopLevel(const TFileInfo& fileInfo);
    static void ClearInfo(TFileInfo& fileInfo, int32_t driveNumber);

    void Clear(int32_t driveNumber, bool deleteDrive);
    void ClearDeep(int32_t driveNumber);
    // Empties the whole catalog (end of the program, tests).
    void ClearAll();
    // Removes entries first .. first + count - 1 and renumbers the later ones.
    void DeleteFiles(int64_t first, int64_t count);

    // Entries of drive `from` become drive `to`'s (its root entry stays and goes with `from`).
    void MoveDrive(int32_t from, int32_t to);
    void DoBeforeAnalyse(int32_t driveNumber);
    void DoAfterAnalyse(int32_t driveNumber);
    int64_t AddLostAndFoundDir(int32_t driveNumber);
    // The drive's deep-analysis folder, added when it has none; its number.
    int64_t AddDeepAnalyseDir(int32_t driveNumber, bool canAddNil);

    int64_t GetAddedNumber(const TFileInfo& fileInfo, int64_t parentCluster);
    bool IsAdded(const TFileInfo& fileInfo, int64_t parentCluster) { return GetAddedNumber(fileInfo, parentCluster) >= 0; }
    // Drops the lookup GetAddedNumber built for a parent's children (a
    // caller done with that parent); the next question builds it again.
    void ForgetAddedLookup(int32_t driveNumber, int64_t parentCluster);

    bool IsWrongNumber(int64_t fileNumber) const;
    static bool IsRootDir(const TFileInfo& f) { return f.FirstCluster == CLUSTER_ROOT_DIR; }
    static bool IsLostAndFound(const TFileInfo& f) { return f.FirstCluster == CLUSTER_LOST_AND_FOUND; }
    static bool IsDeepAnalyse(const TFileInfo& f) { return f.FirstCluster == CLUSTER_DEEP_ANALYSE; }
    static bool IsUnselected(const TFileInfo& f) { return f.FirstCluster == CLUSTER_UNSELECTED; }
    static bool IsNTFSSystemData(const TFileInfo& f) { return f.FirstCluster == CLUSTER_NTFS_SYSTEM_DATA; }
    bool IsRootDir(int64_t fileNumber) const;
    bool IsLostAndFound(int64_t fileNumber) const;
    bool IsDeepAnalyse(int64_t fileNumber) const;
    bool IsUnselected(int64_t fileNumber) const;
    // A top-level entry that is not a drive's root.
    bool IsCustomFolder(int64_t fileNumber) const;
    static bool IsRecycleBin(const TFile& file, int64_t parentCluster);
    static bool IsFiltered(bool fileDeleted, bool parentDeleted, bool showExisting, bool showDeleted);
    bool IsFiltered(int64_t fileNumber, bool parentDeleted, const TFileFilter& filter) const;
    // 0, or the 1-based position of the first character not allowed in names.
    static int32_t RightName(std::string_view fileName);
    std::string GetType(const std::string& fileName);
    std::string GetSizeInKB(int64_t fileNumber) const;
    // The Status column's text: existing, deleted, or deleted and (partly)
    // overwritten; allDeleted: the entry lies in a deleted folder.
    std::string StatusText(int64_t fileNumber, bool allDeleted = false) const;
    static std::string StatusText(bool deleted, TOverwriteState overwritten);
    int64_t GetSizeOnDisk(const TFile& file) const;
    static void GetProperties(const TFile& file, std::vector<std::string>& result);
    static std::string GetProperties(const TFile& file);
    void UpdateIcon(TFileInfo& fileInfo) const;
    void UpdateIcon(int64_t fileNumber);
    void UpdateLanguage();

    // Reading entries. A wrong number gives an empty TFile / neutral value.
    int64_t Count() const;
    TFile Get(int64_t fileNumber) const;
    bool Get(int64_t fileNumber, TFile& result) const;
    int64_t ParentCluster(int64_t fileNumber) const;
    int64_t FirstCluster(int64_t fileNumber) const;
    int32_t DriveNumber(int64_t fileNumber) const;
    bool IsFolder(int64_t fileNumber) const;
    bool IsDeleted(int64_t fileNumber) const;
    TOverwriteState Overwritten(int64_t fileNumber) const;
    // Marks a deleted entry whose data places are now used by something else.
    void SetOverwritten(int64_t fileNumber, TOverwriteState state);
    bool IsDeepAnalyseEntry(int64_t fileNumber) const;
    int64_t Size(int64_t fileNumber) const;
    TTimeStamp TimeStamp(int64_t fileNumber) const;
    // Valid until the next change of the catalog.
    std::string_view Name(int64_t fileNumber) const;
    // The folder of the drive whose key is firstCluster (the first one added,
    // top-level entries left out); -1 when none.
    int64_t FindFolder(int32_t driveNumber, int64_t firstCluster) const;
    // The folders above an entry, nearest first, up to (not including) the
    // drive's root, or up to the first missing parent. A parent loop ends the climb where it closes.
    TInt64DynArray GetAncestors(int64_t fileNumber) const;

    // Changing entries in place (the parent key and drive cannot change here).
    bool SetFileInfo(int64_t fileNumber, const TFileInfo& fileInfo);
    void SetName(int64_t fileNumber, std::string_view name);
    void SetFirstCluster(int64_t fileNumber, int64_t firstCluster);
    void SetChecked(int64_t fileNumber, bool checked);
    void SetIconIndex(int64_t fileNumber, int32_t iconIndex);
    void SetThumbnail(int64_t fileNumber, const TThumbnail& thumbnail);

    // Bytes held by the catalog's own arrays (not the parent indexes).
    size_t MemoryUsage() const;

private:
    int64_t AddRecord(const TFileInfo& fileInfo, int64_t parentCluster, bool& ramFull, int32_t iconIndex);
    void DeleteRuns(const TFileRenumbering& renumbering);
    int32_t Icon(TCatalogIcon icon) const;

    std::unique_ptr<TFileStore> store_;
    std::unique_ptr<TFileLookups> lookups_;
};

extern TFiles Files;

// The parent index of a listed drive by its number; empty for a wrong number.
TInt64DynArray GetParentClusters(int32_t driveNumber, int64_t number);
// Adds drive sourceNumber's index to drive destNumber's (see e_uParentClusters.h).
void MergeParentClusters(int32_t sourceNumber, int32_t destNumber);

// Category lists of the type filter: lower-case extensions without the dot.
enum TFileCategory : uint8_t { fcArchive, fcAudio, fcDatabase, fcDocument, fcImage, fcVideo };
const std::vector<std::string_view>& CategoryExtensions(TFileCategory category);
bool IsExtensionInCategory(TFileCategory category, std::string_view lowerExtension);
