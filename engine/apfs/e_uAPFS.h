// APFS reader: the container superblock chosen through the checkpoint area,
// object maps, B-tree nodes, volumes as folders, the live file-system trees
// (inodes, directory records, file extents) and file data by extents.
//
// All on-disk values are little-endian and bounded before use: block size,
// node geometry, table entries, key and value spans, tree levels, extents.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/apfs/APFSInfo.h"
#include "engine/e_uDriveInfo.h"
#include "engine/e_uFileInfo.h"
#include "engine/e_uReaderState.h"
#include "engine/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/unixfs/e_uUnixReader.h"

inline constexpr TFileSystem fsAPFS = TFileSystem(7);

inline constexpr int64_t kAPFSMinBlock = 4096;
inline constexpr int64_t kAPFSMaxBlock = 65536;
inline constexpr int kAPFSMaxLevel = 16;

// Fletcher-64 of an object block as APFS stores it in the first 8 bytes.
uint64_t APFSChecksum(std::span<const uint8_t> block);
bool APFSChecksumValid(std::span<const uint8_t> block);
// A block size the reader accepts: 4 KiB to 64 KiB, whole sectors.
bool APFSBlockSizeValid(int64_t blockSize, int64_t bytesPerSector);

struct TAPFSObjectHeader {
    int64_t Oid = 0;
    int64_t Xid = 0;
    uint8_t Type = 0;
    uint16_t Flags = 0;
    uint8_t Subtype = 0;
};
bool ReadAPFSObjectHeader(std::span<const uint8_t> buf, int64_t at, TAPFSObjectHeader& h);

// A container superblock at byte `at` of buf; False unless magic, type and a
// valid block size (for sectors of bytesPerSector) are there.
struct TAPFSContainerSuperblock {
    TAPFSObjectHeader Header;
    int64_t BlockSize = 0;
    int64_t BlockCount = 0;
    std::string UUID;
    int64_t DescBlocks = 0;  // checkpoint descriptor area, without its tree bit
    bool DescIsTree = false;
    int64_t DescBase = 0;
    int64_t MapID = 0;
    std::vector<int64_t> VolumeIDs;
};
bool DecodeAPFSContainerSuperblock(std::span<const uint8_t> buf, int64_t at, int64_t bytesPerSector,
                                   TAPFSContainerSuperblock& sb);
// A volume superblock at byte `at`; False unless magic, type and its object
// map and root tree are there.
bool DecodeAPFSVolumeSuperblock(std::span<const uint8_t> buf, int64_t at, TAPFSVolume& volume);

// One B-tree node: its entries as spans inside the node.
struct TAPFSEntry {
    std::span<const uint8_t> Key;
    std::span<const uint8_t> Value;
};
struct TAPFSTreeInfo {
    uint32_t Flags = 0;
    uint32_t KeySize = 0;
    uint32_t ValueSize = 0;
    bool Physical() const { return (Flags & 0x10) != 0; }
};
struct TAPFSNode {
    TAPFSObjectHeader Header;
    uint16_t NodeFlags = 0;
    int Level = 0;
    bool Root() const { return NodeFlags & 1; }
    bool Leaf() const { return NodeFlags & 2; }
    bool Fixed() const { return NodeFlags & 4; }
    std::vector<TAPFSEntry> Entries;
    bool Truncated = false;  // entries that did not fit were left out
};
// Parses the node filling the whole buffer (one block). A root node's tree
// information replaces `info`; a fixed-size node takes its sizes from it.
bool ParseAPFSNode(std::span<const uint8_t> node, TAPFSTreeInfo& info, TAPFSNode& result);

// One object-map mapping.
struct TAPFSMapElement {
    int64_t Oid = 0;
    int64_t Xid = 0;
    int64_t Address = 0;
};
using TAPFSMap = std::vector<TAPFSMapElement>;  // by identifier, then transaction
// The newest mapping of oid not newer than maxXid; nullptr when none.
const TAPFSMapElement* FindAPFSMapping(const TAPFSMap& map, int64_t oid, int64_t maxXid);

// File-system tree records.
enum TAPFSFileType : uint8_t { aftUnknown, aftDirectory, aftRegularFile, aftOther };
struct TAPFSInode {
    int64_t Parent = 0;
    int64_t PrivateID = 0;
    TAPFSFileType FileType = aftUnknown;
    TDateTime Created = 0, Modified = 0, Changed = 0, Accessed = 0;
    std::string Name;
    int64_t Size = 0;
};
bool ParseAPFSInode(std::span<const uint8_t> value, TAPFSInode& inode);
struct TAPFSDirRecord {
    int64_t Parent = 0;
    int64_t Target = 0;
    TAPFSFileType FileType = aftUnknown;
    TDateTime Added = 0;
    std::string Name;
};
bool ParseAPFSDirRecord(std::span<const uint8_t> key, std::span<const uint8_t> value, TAPFSDirRecord& rec);
struct TAPFSExtent {
    int64_t FileOffset = 0;
    int64_t Length = 0;  // bytes
    int64_t Block = 0;   // 0 = a hole
};
bool ParseAPFSExtent(std::span<const uint8_t> key, std::span<const uint8_t> value, TAPFSExtent& extent);
// Nanoseconds since 1970 (UTC) as a date-time, to the millisecond; 0 for none.
TDateTime APFSTimeToDateTime(int64_t ns);
// The extents of one file as runs of blocks, gaps as holes; extents that
// overlap an earlier one or lie beyond totalBlocks are left out (counted in bad).
TBlockRuns APFSExtentsToRuns(std::vector<TAPFSExtent> extents, int64_t blockSize, int64_t totalBlocks,
                             int64_t* bad = nullptr);

// The records of tree leaves, joined by object: inodes, directory records
// (by target; the first seen stays) and the leaves holding file extents.
struct TAPFSRecords {
    std::map<int64_t, TAPFSInode> Inodes;
    std::map<int64_t, TAPFSDirRecord> Dirs;
    std::map<int64_t, std::vector<int64_t>> ExtentLeaves;
};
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

class TAPFS {
public:
    // True when buf holds an APFS container (or lone volume) superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);

    bool GetDriveInfo(PDriveInfo drive);
    // Block b whole into out (BlockSize bytes); False when it could not be read.
    bool ReadBlock(PDriveInfo drive, int64_t block, std::vector<uint8_t>& out);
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
    void PartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext drive, int64_t firstSector);
    void PartRecDoAfterAnalyse(TDriveContext drive);

    // The hex viewer's list of structures.
    static void FillStructure(TDriveInfo& drive, TAPFSStructure& result);

    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t incDataSector, TReadReport* report);
    void GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result);
    int64_t GetSizeOnDisk(PDriveInfo drive, const TFile& file);
    bool LoadFileExtents(PDriveInfo drive, const TFile& file);
    // The source of a file's data, its runs resolved into the cache.
    TFileRunsSource FileRuns(PDriveInfo drive, const TFile& file);
    void ClearMemory();

    int64_t GetNewID(TAPFSInfo& info, int32_t volume, int64_t oid, bool create);
    bool FindObjectID(const TAPFSInfo& info, int64_t key, int32_t& volume, int64_t& oid);

    TPerDriveState<TAPFSInfo> Volumes;
    TOneFileCache FLastDataExtents;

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
