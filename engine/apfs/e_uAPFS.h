// APFS reader: the container superblock chosen through the checkpoint area,
// object maps, B-tree nodes, volumes as folders, the live file-system trees
// (inodes, directory records, file extents) and file data by extents.
//
// The on-disk structures and their decoders are in layout.h; what is here
// walks them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "engine/apfs/APFSInfo.h"
#include "engine/apfs/layout.h"
#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/unixfs/e_uUnixReader.h"

inline constexpr TFileSystem fsAPFS = TFileSystem(7);

// The extents of one file as runs of blocks, gaps as holes; extents that
// overlap an earlier one or lie beyond totalBlocks are left out (counted in bad).
TBlockRuns APFSExtentsToRuns(std::vector<TAPFSExtent> extents, int64_t blockSize, int64_t totalBlocks,
                             int64_t* bad = nullptr);

// The records of tree leaves, joined by object: inodes, directory records
// (by target) and the leaves holding file extents, gathered in flat arrays
// with their names in one buffer each.
// Finish sorts them once; after it the first record seen of an object stands
// for it, and the finders work.
class TAPFSRecords {
public:
    struct TInode {
        int64_t Oid = 0, Parent = 0, PrivateID = 0, Size = 0;
        TDateTime Created = 0, Modified = 0, Changed = 0, Accessed = 0;
        uint32_t NameAt = 0;
        uint16_t NameLength = 0;
        TAPFSFileType FileType = aftUnknown;
    };
    struct TDir {
        int64_t Target = 0, Parent = 0;
        TDateTime Added = 0;
        uint32_t NameAt = 0;
        uint16_t NameLength = 0;
        TAPFSFileType FileType = aftUnknown;
    };
    struct TExtentLeaf {
        int64_t Oid = 0, Block = 0;
    };
    // False (nothing kept) when the names no longer fit their buffer.
    bool AddInode(int64_t oid, const TAPFSInode& inode);
    bool AddDir(const TAPFSDirRecord& rec);
    void AddExtentLeaf(int64_t oid, int64_t block);
    // Every inode and directory record of other, after those held.
    void Append(const TAPFSRecords& other);
    void Finish();
    const std::vector<TInode>& Inodes() const { return inodes_; }
    const std::vector<TDir>& Dirs() const { return dirs_; }
    const std::vector<TExtentLeaf>& ExtentLeaves() const { return extents_; }
    std::string_view Name(const TInode& x) const { return {inodeNames_.data() + x.NameAt, x.NameLength}; }
    std::string_view Name(const TDir& x) const { return {dirNames_.data() + x.NameAt, x.NameLength}; }
    const TInode* FindInode(int64_t oid) const;
    const TDir* FindDir(int64_t target) const;
    // The blocks of the leaves holding oid's extents, first seen first.
    std::span<const TExtentLeaf> FindExtentLeaves(int64_t oid) const;

private:
    std::vector<TInode> inodes_;
    std::vector<TDir> dirs_;
    std::vector<TExtentLeaf> extents_;
    std::string inodeNames_, dirNames_;
    bool finished_ = true;
};
// One more damaged tree node, and what broke it.
void NoteDamagedNode(TAPFSDamage& damage, TAPFSStatus why);

// Takes the records of a leaf node read from `block`; the answer is how many
// inodes and directory records were taken.
int64_t CollectAPFSLeaf(const TAPFSNode& node, int64_t block, TAPFSRecords& records);

// Physical objects of a container (object maps, their nodes, extent-reference
// tree nodes) state their own block number: where they lie tells where the
// container starts and its block size. IsAPFSPhysicalObject tests the 4 KiB
// unit at byte `at`; the vote keeps running tallies over neighbouring pairs.
bool IsAPFSPhysicalObject(std::span<const uint8_t> buf, int64_t at, int64_t& block);
class TAPFSContainerVote {
public:
    struct TAnswer {
        int64_t FirstSector = 0;  // as the sectors given
        int64_t BlockSize = 0;
    };
    // needed: the count of agreeing pairs that decides; excluded answers are never given.
    TAPFSContainerVote(int64_t bytesPerSector, int32_t needed) : bps_(bytesPerSector), needed_(needed) {}
    void Exclude(int64_t firstSector, int64_t blockSize) { excluded_.push_back({firstSector, blockSize}); }
    // Adds a physical object seen at `sector` stating `block`; an answer once a tally reaches the count.
    bool Add(int64_t sector, int64_t block, TAnswer& answer);
    void Clear();
    int64_t BytesPerSector() const { return bps_; }

private:
    struct TTally {
        int64_t FirstSector, BlockSize;
        int32_t Count;
    };
    int64_t bps_;
    int32_t needed_;
    bool havePrevious_ = false;
    int64_t prevSector_ = 0, prevBlock_ = 0;
    std::vector<TTally> tallies_;
    std::vector<std::pair<int64_t, int64_t>> excluded_;
};

class TAPFS : public TRunsFileData<TAPFS> {
public:
    // True when buf holds an APFS container (or lone volume) superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);

    bool GetDriveInfo(PDriveInfo drive);
    // Block b whole into out (BlockSize bytes); False when it could not be read.
    bool ReadBlock(PDriveInfo drive, int64_t block, std::vector<uint8_t>& out);
    // Block b read into buf and decoded as a tree node.
    TAPFSStatus ReadNode(PDriveInfo drive, int64_t block, std::vector<uint8_t>& buf, TAPFSTreeInfo& tree,
                         TAPFSNode& node);
    // The object map whose object sits at block mapBlock; visited guards the walk.
    void ReadObjectMap(PDriveInfo drive, int64_t mapBlock, TAPFSMap& map);

    void AnalyseSystem(TDriveContext drive);
    void DoBeforeAnalyse(TDriveContext drive);
    void DoAfterAnalyse(TDriveContext drive);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);
    // One volume's folder and live tree into the catalog.
    void AnalyseVolume(TDriveContext drive, int32_t volume);
    // Records of old leaves into the catalog as deleted entries of a volume,
    // leaving out what the catalog holds already.
    void AddDeletedRecords(TDriveContext drive, int32_t volume, TAPFSRecords& records);

    // The drive list: the caption of a container (its one volume's name, or
    // how many volumes it holds), and the placement of a container known from
    // a volume superblock at sector superBlockSector of parent alone.
    static std::string GetContainerCaption(const TDriveInfo& drive);
    bool GetDriveInfoVolume(TDriveInfo& parent, TDriveInfo& drive, int64_t superBlockSector);

    // Partition search.
    void PartRecDoBeforeAnalyse();
    void PartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext drive, int64_t firstSector,
                               const uint8_t* marks = nullptr);
    // The sectors the look above takes anything from: the object types it reads.
    static std::vector<TProbeSignature> PartRecWindowSignatures(int64_t bytesPerSector);
    void PartRecDoAfterAnalyse(TDriveContext drive);

    // The hex viewer's list of structures.
    static void FillStructure(TDriveInfo& drive, TAPFSStructure& result);

    bool LoadFileExtents(PDriveInfo drive, const TFile& file);
    // The leaves of a volume's live tree holding extent records of stream, in the tree's order.
    std::vector<int64_t> LiveExtentLeaves(PDriveInfo drive, int32_t volume, int64_t stream);
    // The source of a file's data, its runs resolved into the cache.
    TFileRunsSource FileRuns(PDriveInfo drive, const TFile& file);
    void ClearMemory();

    int64_t GetNewID(TAPFSInfo& info, int32_t volume, int64_t oid, bool create);
    bool FindObjectID(const TAPFSInfo& info, int64_t key, int32_t& volume, int64_t& oid);

    TPerDriveState<TAPFSInfo> Volumes;
    TOneFileCache FLastDataExtents;
    // The object map of the volume whose tree was last looked up for a file's extents.
    struct TLastMap {
        uint64_t Drive = 0;
        int32_t Volume = -1;
        int64_t MapID = -1;
        TAPFSMap Map;
    } FLastMap;

private:
    struct TPartRecLeaf {
        int64_t Sector = 0;  // absolute on the scanned device
        TAPFSRecords Records;
    };
    std::vector<TPartRecLeaf> FPartRecLeaves;
    std::vector<TAPFSVolume> FPartRecFoundVolumes;  // SuperBlockSector absolute
    TAPFSContainerVote FPartRecVote{512, 4};
    bool PartRecTestVolumeSuperblock(std::span<const uint8_t> buf, int64_t at, TDriveContext drive, int64_t sector);
    bool PartRecTestPhysicalObject(std::span<const uint8_t> buf, int64_t at, TDriveContext drive, int64_t sector);
    bool PartRecTestTreeNode(std::span<const uint8_t> buf, int64_t at, int64_t blockBytes, TDriveContext drive,
                             int64_t sector);
    int32_t PartRecAttach(TDriveContext drive, int64_t start, int64_t blockSize, std::vector<TAPFSVolume> volumes);
};

// The found-volume probe of the drive list's searches: a container
// superblock, or (in the search for lost partitions) a lone volume superblock
// placed by the vote.
bool APFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                      TDriveInfo& candidate);

extern TAPFS APFS;

TAPFSInfo& APFSInfoOf(const TDriveInfo& drive);

// Joins the APFS reader to the reader table.
void RegisterAPFSReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedAPFSBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool APFSAreas(TDriveContext drive, TVolumeAreas& result);
