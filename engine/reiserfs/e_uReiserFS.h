// ReiserFS reader (3.6 format and later): the superblock, the balanced tree
// walked from its root into the catalog, the journal's copies of old leaves
// for deleted files, and file data from indirect items and tails.
//
// Every on-disk value is bounded before use: block size, tree height and
// node levels, item counts, places and lengths, entry counts and name places.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/reiserfs/ReiserFSInfo.h"
#include "engine/reiserfs/layout.h"
#include "engine/unixfs/e_uUnixReader.h"

inline constexpr TFileSystem fsReiserFS = TFileSystem(14);
// The deepest tree the reader walks or searches.
inline constexpr int64_t kReiserFSMaxLevel = 32;

// Decodes and checks the superblock at byte `at` of buf; False when it is
// none or a value is out of range.
bool DecodeReiserFSSuperblock(std::span<const uint8_t> buf, int64_t at, TReiserFSInfo& info,
                              std::string* volumeName = nullptr);

enum TReiserFSItemType : uint8_t { ritStat, ritIndirect, ritDirect, ritDirectory, ritOther };

struct TReiserFSItem {
    uint32_t ParentID = 0;
    uint32_t ObjectID = 0;
    TReiserFSItemType Type = ritOther;
    int64_t Count = 0;   // entries of a directory item
    int64_t Length = 0;
    int64_t Offset = 0;  // the item's place in its block
    int64_t Version = 0;
};

// The item heads of a leaf block; False when it is no leaf. checked: the
// block head and every item must pass the tests a real leaf passes; status
// says which failed.
bool DecodeReiserFSLeaf(std::span<const uint8_t> block, bool checked, std::vector<TReiserFSItem>& items,
                        TReiserFSStatus* status = nullptr);

struct TReiserFSName {
    uint32_t DirID = 0;  // the first half of the named object's key
    uint32_t ObjectID = 0;
    std::string Name;
};
// The names of a directory item ("." and ".." left out).
void DecodeReiserFSDirectoryItem(std::span<const uint8_t> item, int64_t count, std::vector<TReiserFSName>& names);

// The volume's block bitmap as it stands with the journal's unflushed
// transactions replayed (the bitmap blocks they log taken from the journal).
class TReiserFSBitmap {
public:
    bool Load(PDriveInfo drive);
    // Whether every bitmap block read.
    bool Known() const { return known_; }
    bool Used(int64_t block) const;

private:
    std::vector<uint8_t> bits_;
    bool known_ = false;
};

class TReiserFS {
public:
    // True when buf holds a ReiserFS superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);

    bool GetDriveInfo(PDriveInfo drive);
    bool IsSystemFilled(const TDriveInfo& drive);

    void AnalyseSystem(TDriveContext drive);
    void DoBeforeAnalyse(TDriveContext drive);
    void DoAfterAnalyse(TDriveContext drive);
    // The objects of leaves found outside every tree (block numbers of the
    // drive), as deleted files of its catalog.
    void AnalyseLooseLeaves(TDriveContext drive, const std::vector<int64_t>& blocks);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);

    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t incDataSector, TReadReport* report);
    void GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result);
    int64_t GetSizeOnDisk(PDriveInfo drive, const TFile& file);
    // Resolves the file's blocks and tail from the leaves its entry names, or
    // for a live file whose entry names none, from a key search of the tree.
    bool LoadFileData(PDriveInfo drive, const TFile& file);
    // Deleted files (catalog numbers) whose data blocks the bitmap gives to
    // something else now are marked overwritten, wholly or partly; when the
    // bitmap does not read whole, those with blocks are marked partly overwritten.
    void MarkReusedDeleted(PDriveInfo drive, const std::vector<int64_t>& numbers);
    void ClearMemory();

    TPerDriveState<TReiserFSInfo> Volumes;
    TOneFileCache FLastFileData;  // Runs: the data blocks (holes for zero pointers); Inline: the tail

    // The nodes of the last key search's path, by depth from the root.
    struct TPathNode {
        int64_t Block = 0;
        std::vector<uint8_t> Bytes;
    };
    std::vector<TPathNode> FSearchPath;
    uint64_t FSearchDrive = 0;
};

// The dirID of the key of a live file whose directory entry is in
// parentCluster (the catalog's parent), -1 when none can be.
int64_t ReiserFSKeyDirOf(int64_t parentCluster);
// A key search of the tree from the root for the items of object
// (dirID, objectID): each one with its leaf's bytes, in key order. Bounded:
// each node's level one below its parent's, at most maxLeaves leaves read.
// False when the path broke off (a block unreadable or not the node it should be).
bool SearchReiserFSObject(TReiserFS& reader, PDriveInfo drive, uint32_t dirID, uint32_t objectID, int64_t maxLeaves,
                          const std::function<void(std::span<const uint8_t> leaf, const TReiserFSItem& item)>& onItem);

extern TReiserFS ReiserFS;

TReiserFSInfo& ReiserFSInfoOf(const TDriveInfo& drive);

// The partition search's test of a sector holding a superblock: the volume it names.
bool ReiserFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                          TDriveInfo& candidate);

// Nodes a full scan meets outside the volumes it finds (at any sector, of
// any block size); at the end their objects go to ReiserFS sub-drives of
// their own, placed where the internal nodes' child pointers say.
// The block size of the leaf that starts at bytes' first byte (its first item
// ends the block, its free space adds up), 0 when none starts there.
int64_t ReiserFSLooseLeafSize(std::span<const uint8_t> bytes);
// Same for an internal node of level 2 (its children are leaves).
int64_t ReiserFSLooseNodeSize(std::span<const uint8_t> bytes);
bool IsReiserFSLooseLeaf(std::span<const uint8_t> block);
void ReiserFSPartRecDoBeforeAnalyse();
// A leaf's or a level-2 node's first bytes: its level.
std::vector<TProbeSignature> ReiserFSPartRecWindowSignatures(int64_t bytesPerSector);
// (Nodes of any block size, from any start: every sector the marks take, all without them.)
void ReiserFSPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t deviceSector,
                                   const uint8_t* marks = nullptr);
void ReiserFSPartRecDoAfterAnalyse(TDriveContext scanned);

// Joins the ReiserFS reader to the reader table.
void RegisterReiserFSReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedReiserFSBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool ReiserFSAreas(TDriveContext drive, TVolumeAreas& result);
