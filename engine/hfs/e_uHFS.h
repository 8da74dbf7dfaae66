// HFS+ reader: the volume header (or its copy near the end), the special
// files' extents with the extents-overflow file, the catalog B-tree walk with
// the deleted records left in the free space of its leaves, the journal's
// copies of old leaves, file data, and the partition search's share.
//
// HFSX volumes are read like HFS+: names are kept as stored. All on-disk
// values are big-endian (the journal header little-endian) and bounded
// before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/hfs/HFSInfo.h"
#include "engine/hfs/layout.h"
#include "engine/unixfs/e_uUnixReader.h"

inline constexpr TFileSystem fsHFS = TFileSystem(8);

struct THFSThreadRecord {
    int64_t ID = 0;
    int64_t ParentID = 0;
    bool Folder = false;
    std::string Name;
};

// A collected folder or file record: its key and what the listing shows of
// it, raw; its name follows it in the collection.
struct THFSRecord {
    static constexpr uint8_t Folder = 1, Deleted = 2, Compressed = 4, Fragmented = 8, Renamed = 16;
    // A file whose data fork's size cannot be true: negative, none while it
    // holds blocks, or fewer blocks than its extents name.
    static constexpr uint8_t SizeDamaged = 32;
    int64_t Size = 0;      // a file's; a compressed one's until its attribute gives it
    int64_t Position = 0;  // a file's: the catalog node (or the sector of a copy) it was read from
    uint32_t ParentID = 0;
    uint32_t ID = 0;
    uint32_t Times[4] = {};  // created, content modified, attributes modified, accessed
    uint16_t NameBytes = 0;
    uint8_t Flags = 0;
};

// What a parse of leaf records collects: the records one after the other in
// blocks of their own (freed as the report goes through them), the last one
// of each key found by a hash table, and the threads that named none.
class THFSCollected {
public:
    THFSCollected() = default;
    THFSCollected(THFSCollected&& other) noexcept;
    THFSCollected& operator=(THFSCollected&& other) noexcept;
    THFSCollected(const THFSCollected&) = delete;
    THFSCollected& operator=(const THFSCollected&) = delete;
    ~THFSCollected();

    std::vector<THFSThreadRecord> Threads;
    // The positions are sectors of copies (the journal's), not catalog nodes.
    bool FromCopies = false;
    // Live leaves whose records stopped decoding before their count.
    int64_t CutLeaves = 0;
    // The live records come from a walk of the catalog that met no damage:
    // a live file is found again by its key, its node is not kept.
    bool ByKey = false;

    // Where a record lies: its block (high half) and byte in it.
    using THandle = uint64_t;
    THandle Append(const THFSRecord& record, std::string_view name);
    // Makes the record the one FindLast gives for its key.
    void Index(THandle at);
    bool FindLast(uint32_t parentID, uint32_t id, THandle& at) const;
    // The hash table is not needed any more.
    void DropIndex();

    THFSRecord Record(THandle at) const;
    // The record's name: a thread's when one renamed it.
    std::string_view Name(THandle at) const;
    void Rename(THandle at, const std::string& name);
    void SetSize(THandle at, int64_t size);

    size_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    size_t CompressedCount() const { return compressed_; }
    void Clear();

    // visit(at, record, name) for each record in order; False from it stops.
    template <typename F>
    void ForEach(F&& visit) const
    {
        for (size_t c = 0; c < blocks_.size(); ++c)
            for (size_t o = 0; o < blocks_[c].Used;) {
                const THandle at = THandle(c) << 32 | o;
                const THFSRecord r = Record(at);
                if (!visit(at, r, Name(at))) return;
                o += RecordBytes + r.NameBytes;
            }
    }
    // visit(record, name) for each record in order, each block freed once
    // visited; the collection is empty afterwards (its threads stay).
    template <typename F>
    void Drain(F&& visit)
    {
        DropIndex();
        for (size_t c = 0; c < blocks_.size(); ++c) {
            for (size_t o = 0; o < blocks_[c].Used;) {
                const THandle at = THandle(c) << 32 | o;
                const THFSRecord r = Record(at);
                visit(r, Name(at));
                o += RecordBytes + r.NameBytes;
            }
            FreeBlock(blocks_[c]);
        }
        blocks_.clear();
        renamed_.clear();
        count_ = compressed_ = 0;
    }

    // The entry a record stands for, its raw parent identifier as
    // ParentCluster; a file's catalog node as FirstSector (none for a live
    // one when ByKey), or the sector of its copy as JournalPosition;
    // copyAt >= 0: every entry read from a copy at that sector.
    void Fill(const THFSRecord& record, std::string_view name, TFile& entry, int64_t copyAt = -1) const;
    // All entries, in order.
    TFileArray Entries() const;

private:
    static constexpr size_t RecordBytes = offsetof(THFSRecord, Flags) + 1;
    struct TBlock {
        uint8_t* Data = nullptr;
        size_t Capacity = 0;
        size_t Used = 0;
    };
    static void FreeBlock(TBlock& block);
    uint8_t* At(THandle at) const { return blocks_[size_t(at >> 32)].Data + (at & 0xFFFFFFFF); }
    void Grow();

    std::vector<TBlock> blocks_;
    size_t count_ = 0;
    size_t compressed_ = 0;
    // Open addressing: handle + 1 of the last record of a key with a tag of
    // its hash in the offset's free bits, 0 free.
    TBlock slots_;
    size_t indexed_ = 0;
    std::unordered_map<THandle, std::string> renamed_;  // names that differ from the record's
};

// Parses the records of a catalog leaf from byte `start` one after the other
// through an area of `area` bytes; records past the node's record count
// (those of its free space) or all of them when `deleted` is set pass the
// checks of deleted records and come back deleted. Returns the records taken.
int64_t ParseHFSLeafRecords(std::span<const uint8_t> buf, int64_t start, bool deleted, bool bigKeys, int64_t count,
                            int64_t area, int64_t position, THFSCollected& out);
// The file record of `fileID` in a catalog leaf: its data-fork record's byte
// position, -1 when the node does not hold it. compressed tells an HFS+
// compressed file (its data is elsewhere).
int64_t FindHFSFileRecord(std::span<const uint8_t> node, int64_t fileID, bool bigKeys, bool* compressed = nullptr);
// The child node numbers of an index node.
std::vector<int64_t> ReadHFSIndexPointers(std::span<const uint8_t> node, bool bigKeys, int64_t count);
// 1 and 2 (the root's parent and the root) are the drive's root.
int64_t MapHFSParentID(int64_t id);

// Where the volume's structures lie, for the hex viewer: the volume header and
// its copy (sectors of the drive), and the first block of each special file.
struct THFSSystemFileOffset {
    int64_t ID = 0;  // catalog node ID: 3 extents, 4 catalog, 6 allocation, 7 startup, 8 attributes; 17 the journal
    uint32_t Block = 0;
};
struct THFSStructure {
    std::vector<int64_t> VolumeHeaders;
    std::vector<THFSSystemFileOffset> SystemFiles;  // ascending by block
};

class THFS : public TRunsFileData<THFS> {
public:
    // The structure list of a described volume; empty parts for what it lacks.
    static void FillStructure(const TDriveInfo& drive, THFSStructure& result);
    // True when buf holds a volume whose HFS+ header lies 1024 bytes further
    // at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);

    bool GetDriveInfo(PDriveInfo drive);
    bool IsSystemFilled(const TDriveInfo& drive);
    // size bytes of a fork from byte `start`; shorter when its extents end.
    // Unreadable blocks are zeros; report, when given, says what was zero-filled and why.
    void ReadForkData(PDriveInfo drive, const THFSFork& fork, int64_t start, int64_t size, TByteDynArray& out,
                      int32_t incDataSector = 0, TReadReport* report = nullptr);
    // The catalog's node size and key width; False (8192, big keys) when its header is unreadable.
    bool ReadCatalogParams(PDriveInfo drive, int64_t& nodeSize, bool& bigKeys);

    void AnalyseSystem(TDriveContext drive);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);
    // The catalog walk into `out`; False when the catalog header is unusable.
    bool WalkCatalog(PDriveInfo drive, THFSCollected& out, bool progress);
    // The journal's copies of catalog leaves, as deleted records.
    void ScanJournal(PDriveInfo drive, THFSCollected& out, bool progress);
    // Collected entries and leftover threads into the catalog.
    // The collection is emptied; copyAt >= 0: every entry was read from a copy at that sector.
    void ReportCollected(int32_t driveNumber, bool deleted, THFSCollected& collected, int64_t copyAt = -1);
    void ReportEntry(TFile& entry);
    // Compressed files get the size their decmpfs attribute states.
    void ApplyCompressedSizes(PDriveInfo drive, THFSCollected& collected);

    // A compressed file's data fork serves nothing.
    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t incDataSector, TReadReport* report);
    bool ResolveFileExtents(PDriveInfo drive, const TFile& file);
    // The source of a file's data, its runs resolved into the cache.
    TFileRunsSource FileRuns(PDriveInfo drive, const TFile& file);
    void MarkPlacedOrphanFiles(int32_t driveNumber, const std::vector<int64_t>& nodeSectors,
                               const std::unordered_map<uint32_t, std::vector<int64_t>>& leavesOf);
    void ClearMemory();

    // Partition search.
    void PartRecDoBeforeAnalyse();
    void PartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext drive, int64_t firstSector,
                               const uint8_t* marks = nullptr);
    // The sectors the look above takes anything from: the bytes it starts with.
    static std::vector<TProbeSignature> PartRecWindowSignatures(int64_t bytesPerSector);
    void PartRecDoAfterAnalyse(TDriveContext drive);

    TPerDriveState<THFSInfo> Volumes;
    TOneFileCache FLastFileExtents;  // Variant: the record's position; Inline: unused
    bool LastFileCompressed = false;

    // A live file's record found by its key in the catalog B-tree: its byte
    // in `leaf` (in the catalog cache, good until the next search), -1 when
    // not found. parent: the entry's ParentCluster.
    int64_t FindLiveFileRecord(PDriveInfo drive, int64_t parent, std::string_view name, int64_t fileID,
                               std::span<const uint8_t>& leaf);
    // What the search by key keeps between files: the tree's header, the
    // index nodes it read, the last run of nodes read for a leaf and where
    // the last scan of a parent's records met its files.
    struct TCatalogCache {
        uint64_t DriveIdentity = 0;
        bool Valid = false;
        THFSTreeHeader Tree;
        int64_t Nodes = 0;
        bool FoldCase = true;
        std::unordered_map<int64_t, TByteDynArray> IndexNodes;
        size_t IndexBytes = 0;
        int64_t LeafNumber = 0;  // the last leaf met; 0: none
        TByteDynArray Run;       // nodes read at once, from RunStart on
        int64_t RunStart = 0, RunNodes = 0;
        // The files the last scan of a parent's records met: (identifier, leaf), sorted.
        int64_t ScannedParent = 0;
        std::vector<std::pair<uint32_t, uint32_t>> ScannedFiles;
    };
    TCatalogCache CatalogCache;

    // Leaf nodes met by the partition search, kept to the end of the scan.
    struct TPartRecNode {
        int64_t Sector = 0;  // absolute
        THFSCollected Collected;
    };
    std::vector<TPartRecNode> PartRecNodes;
    // Live files of those leaves whose data fork is one extent: where their
    // last bytes should lie places a volume known by its leaves alone.
    struct TPartRecFile {
        int64_t Sector = 0;  // absolute, of the leaf
        uint32_t Start = 0, Count = 0;
        int64_t Size = 0;
    };
    std::vector<TPartRecFile> PartRecFiles;
    // Journaled volumes' headers whose catalog did not confirm them, journal
    // info blocks (sector, journal offset) and journal headers, waiting to
    // be paired into a volume.
    struct TPartRecHeader {
        int64_t Sector = 0;  // absolute; the header is 1024 bytes further
        int64_t Sectors = 0;
        THFSInfo Info;
    };
    std::vector<TPartRecHeader> PartRecHeaders;
    std::vector<std::pair<int64_t, int64_t>> PartRecJournalInfos;
    std::vector<int64_t> PartRecJournalHeaders;

private:
    void PartRecPair(TDriveContext drive);
    // The partition search's look at the sector at buf[o], whose first bytes may start a structure.
    void PartRecLookAt(const TByteDynArray& buf, int64_t o, TDriveContext drive, int64_t sector);

public:

    // Appends to a fork of more than eight extents those of the extents-overflow file.
    void ReadOverflowExtents(PDriveInfo drive, THFSInfo& info, int64_t fileID, THFSFork& fork);

    // Each leaf record of a B-tree file (extents overflow, attributes), in key
    // order through the leaf chain; visit returns False to stop.
    void ForEachLeafRecord(PDriveInfo drive, const THFSFork& fork,
                           const std::function<bool(std::span<const uint8_t> node, int64_t at)>& visit);
    // The uncompressed sizes of compressed files, from their decmpfs attributes.
    std::unordered_map<int64_t, int64_t> ReadCompressedSizes(PDriveInfo drive);
    // The root folder's name, from the catalog's first leaf; empty when unreadable.
    std::string ReadVolumeName(PDriveInfo drive);

private:
    bool ReadHeaderAt(PDriveInfo drive, int64_t at, THFSInfo& parsed);
    void ReadJournalLocation(PDriveInfo drive, THFSInfo& info);
};

extern THFS HFS;

THFSInfo& HFSInfoOf(const TDriveInfo& drive);

// Whether buf[offset] is the volume header, or its copy, of an HFS+ volume
// whose catalog lies where it says; the candidate then holds the volume.
bool HFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate);

// Joins the HFS+ reader to the reader table.
void RegisterHFSReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedHFSBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool HFSAreas(TDriveContext drive, TVolumeAreas& result);
