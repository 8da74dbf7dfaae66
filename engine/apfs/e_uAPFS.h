// APFS reader: the container superblock chosen through the checkpoint area,
// object maps, B-tree nodes, volumes as folders, the live file-system trees
// (inodes, directory records, file extents) and file data by extents.
//
// All on-disk values are little-endian and bounded before use: block size,
// node geometry, table entries, key and value spans, tree levels, extents.
#pragma once

#include <cstdint>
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

    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t incDataSector, TReadReport* report);
    void GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result);
    int64_t GetSizeOnDisk(PDriveInfo drive, const TFile& file);
    bool LoadFileExtents(PDriveInfo drive, const TFile& file);
    void ClearMemory();

    int64_t GetNewID(TAPFSInfo& info, int32_t volume, int64_t oid, bool create);
    bool FindObjectID(const TAPFSInfo& info, int64_t key, int32_t& volume, int64_t& oid);

    TPerDriveState<TAPFSInfo> Volumes;
    TOneFileCache FLastDataExtents;
};

extern TAPFS APFS;

TAPFSInfo& APFSInfoOf(const TDriveInfo& drive);

// Joins the APFS reader to the reader table.
void RegisterAPFSReader();
