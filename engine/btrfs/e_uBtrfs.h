// Btrfs reader: superblock copies, the system chunk array and the chunk
// tree, logical-to-physical mapping of every profile whose stripes are on
// known devices, the walk of every tree the root tree names (subvolumes and
// snapshots become folders), deleted files from old leaves left in metadata
// chunks, and file data with inline, regular, preallocated and hole extents,
// compressed with zlib, LZO or zstd.
//
// All on-disk values are little-endian and bounded before use. Tree nodes
// and data read for recovery are checked against their CRC-32C checksums.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/btrfs/BtrfsInfo.h"
#include "engine/btrfs/layout.h"
#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"

struct TReadReport;
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/unixfs/e_uUnixReader.h"

inline constexpr TFileSystem fsBtrfs = TFileSystem(13);

// A file as the leaves of a walk or a scan tell it: its inode item (when
// one was met), its name and parent, and the leaves holding its extents.
struct TBtrfsFileRecord {
    int64_t Tree = 0;
    int64_t Inode = 0;
    bool HasInode = false;
    TBtrfsInode Core;
    int64_t Parent = 0;
    std::string Name;
    // Its further links (hard links): parent and name of each, the first one's aside.
    std::vector<std::pair<int64_t, std::string>> OtherNames;
    bool Folder = false;
    TInt64DynArray Leaves;
};

// The most a compressed extent holds once decoded.
inline constexpr int64_t kBtrfsMaxDecoded = 128 * 1024;

// Inserts a chunk in address order; False (dropped) when it overlaps one present.
bool AddBtrfsChunk(std::vector<TBtrfsChunk>& chunks, TBtrfsChunk chunk);

// The decoded bytes of a Btrfs LZO extent (a total length, then segments,
// each with its length, none of whose headers straddles a 4 KiB page) into
// out, whose size bounds the output; the number of bytes written.
int64_t DecompressBtrfsLZO(std::span<const uint8_t> in, std::span<uint8_t> out);
// The decoded bytes of a compressed extent (1 zlib, 2 LZO, 3 zstd), at most
// limit bytes; empty when nothing decodes.
std::vector<uint8_t> DecompressBtrfsExtent(uint8_t compression, std::span<const uint8_t> in, int64_t limit);

// One physical piece of a logical range.
struct TBtrfsPhysical {
    int32_t DriveNumber = -1;  // -1: the drive itself
    int64_t Offset = 0;        // bytes on that drive
    int64_t Count = 0;
    bool Mapped = false;       // false: outside every chunk or on no known device
};

struct TBtrfsStructureRow {
    std::string Name;
    int64_t Address = 0;  // sector relative to the drive
};

class TBtrfs {
public:
    // True when buf holds a Btrfs superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);

    bool GetDriveInfo(PDriveInfo drive);
    void FillStructure(PDriveInfo drive, std::vector<TBtrfsStructureRow>& result);

    // Chunks and mapping.
    void ReadChunkTree(PDriveInfo drive, int64_t logical, int32_t expectedLevel, int depth = 0);
    // The physical pieces of count bytes at logical `at` (mirror picks the copy).
    std::vector<TBtrfsPhysical> MapLogical(PDriveInfo drive, int64_t at, int64_t count, int32_t mirror = 0);
    // A chunk as an array layout: its profile, stripe length and members in
    // stripe order (parity members first, as the rotation starts), each the
    // drive of the list that holds the stripe's device (-1 none) at the
    // stripe's byte offset there, with the stripe's length.
    TRaidInfo ChunkToRaidInfo(PDriveInfo drive, int32_t driveNumber, const TBtrfsChunk& chunk);
    // The volume's layout for the properties window and the hex viewer: the
    // chunk with the most stripes, joined by the devices of every chunk of
    // its kind, each member described on its disk. Fills RaidInfo and
    // DefaultRaidInfo; True when there is more than one member.
    bool HasRaidInfo(PDriveInfo drive, int32_t driveNumber);
    // Reads count bytes at logical `at` into out; unmapped or unreadable
    // parts are zeros. True when every byte was mapped and read.
    // `report`, when given, gets the bytes that no copy could give as unreadable.
    // mirror: the copy tried first (DUP and mirrored chunks), the others after.
    bool ReadLogical(PDriveInfo drive, int64_t at, int64_t count, uint8_t* out, int64_t incSectors = 0,
                     TReadReport* report = nullptr, int32_t mirror = 0);
    // A tree node at logical `address` into node (NodeSize bytes): each copy
    // of a DUP or mirrored chunk in turn until one checks. The first copy's
    // status (ReadFailed/OutOfRange when it did not read) when none does;
    // fromCopy, when given, says whether a later copy was taken.
    TBtrfsStatus ReadNode(PDriveInfo drive, int64_t address, int32_t expectedLevel, int32_t maxLevel,
                          std::span<uint8_t> node, TBtrfsNodeHeader& h, bool* fromCopy = nullptr);
    // The copies a DUP or mirrored chunk keeps of logical `at` (1 elsewhere).
    int32_t CopiesAt(PDriveInfo drive, int64_t at);
    // Checks the data sectors of [at, at + count) (logical, whole sectors of the
    // volume) in `bytes` against the data-checksum tree, and takes a copy that
    // checks where a mirrored chunk keeps one. The failing bytes (offsets in
    // `bytes`) go to `bad`, the sectors to the volume's damage.
    void CheckDataSums(PDriveInfo drive, int64_t at, std::span<uint8_t> bytes,
                       std::vector<std::pair<int64_t, int64_t>>& bad);
    // Why count bytes at logical `at` did not read: OutOfRange when part of
    // them lies outside every chunk or on no known device, else ReadFailed.
    TBtrfsStatus UnreadCause(PDriveInfo drive, int64_t at, int64_t count);

    void AnalyseSystem(TDriveContext drive);
    void DoBeforeAnalyse(TDriveContext drive);
    void DoAfterAnalyse(TDriveContext drive);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);

    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t incDataSector, TReadReport* report = nullptr);
    void GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result);
    int64_t GetSizeOnDisk(PDriveInfo drive, const TFile& file);
    void ClearMemory();

    // Catalog keys of (tree, object): the root directory of the top-level
    // tree is the drive's root, a subvolume's root directory its folder.
    int64_t GetObjectKey(TBtrfsInfo& info, int64_t tree, int64_t object, bool create);
    bool GetKeyObject(const TBtrfsInfo& info, int64_t key, int64_t& tree, int64_t& object);

    // The extents of a file, sorted by file offset (the one-file cache).
    bool LoadFileExtents(PDriveInfo drive, const TFile& file);
    // The leaf ranges of the volume's file trees (TBtrfsInfo::TreeLeaves), by a walk that lists nothing.
    void FillTreeLeaves(PDriveInfo drive);
    // Deleted files (catalog numbers) whose data extents the extent tree now
    // gives to something else are marked overwritten, wholly or partly; when
    // the extent tree does not read whole, those with disk extents are marked
    // partly overwritten, their bytes being unchecked.
    void MarkReusedDeleted(PDriveInfo drive, const std::vector<int64_t>& numbers);

    TPerDriveState<TBtrfsInfo> Volumes;

    // The data-checksum tree's nodes of the last look-up, by depth from its root.
    struct TSumPath {
        uint64_t DriveIdentity = 0;
        int64_t Root = -1;  // the tree's root node; 0: none found
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> Nodes;
    } FDataSums;

    struct TExtentCache {
        uint64_t DriveIdentity = 0;
        int64_t Key = 0;
        uint64_t Leaves = 0;  // hash of the leaves the extents came from
        bool Valid = false;
        std::vector<TBtrfsExtent> Extents;
        int64_t Loads = 0;
    } FLastFileExtents;

private:
    friend class TBtrfsWalk;
    // The checksum of the data sector at logical `at`; false when the tree keeps none.
    bool DataSum(PDriveInfo drive, int64_t at, std::span<const uint8_t>& sum);
    // CheckDataSums of a plain extent's piece (count bytes at logical `at`, read into out),
    // through whole sectors; the failing bytes (offsets in out) go to `bad`.
    void CheckPlainSums(PDriveInfo drive, int64_t at, uint8_t* out, int64_t count,
                        std::vector<std::pair<int64_t, int64_t>>& bad);
    int32_t FindDeviceDrive(PDriveInfo drive, const TBtrfsStripe& stripe);
    bool RebuildFromParity(PDriveInfo drive, const TBtrfsChunk& chunk, int64_t at, int64_t count, uint8_t* out,
                           int64_t incSectors);
};

extern TBtrfs Btrfs;

// Partition search: whether the superblock (or a copy) at buf[offset], sector
// `sector` of the scanned drive, starts a volume whose chunk tree root lies
// where it says; the volume goes to candidate.
bool BtrfsPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                       TDriveInfo& candidate);
// Leaves in every window of the scan (firstSector absolute on the device),
// gathered per file-system id and added as deleted files at the end.
void BtrfsPartRecDoBeforeAnalyse();
void BtrfsPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t firstSector,
                                const uint8_t* marks = nullptr);
// The sectors the look above takes anything from: a leaf's header.
std::vector<TProbeSignature> BtrfsPartRecWindowSignatures(int64_t bytesPerSector);
void BtrfsPartRecDoAfterAnalyse(TDriveContext scanned);

TBtrfsInfo& BtrfsInfoOf(const TDriveInfo& drive);
// A listed file's size, attributes and times from its inode item (a
// folder's size stays 0).
void TakeBtrfsInodeFacts(TFileInfo& f, const TBtrfsInode& inode, bool folder);

// Joins the Btrfs reader to the reader table.
void RegisterBtrfsReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedBtrfsBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool BtrfsAreas(TDriveContext drive, TVolumeAreas& result);
