// HFS+ reader: the volume header (or its copy near the end), the special
// files' extents with the extents-overflow file, the catalog B-tree walk with
// the deleted records left in the free space of its leaves, the journal's
// copies of old leaves, file data, and the partition search's share.
//
// HFSX volumes are read like HFS+: names are kept as stored. All on-disk
// values are big-endian (the journal header little-endian) and bounded
// before use.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <string>
#include <vector>

#include "engine/drives/e_uDriveInfo.h"
#include "engine/catalog/e_uFileInfo.h"
#include "engine/analysis/e_uReaderState.h"
#include "engine/analysis/e_uReaderTable.h"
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

// What a parse of leaf records collects: entries with their raw parent
// identifier as ParentCluster and their record's position in FirstClusters.
struct THFSCollected {
    TFileArray Entries;
    std::vector<THFSThreadRecord> Threads;
    void Clear()
    {
        Entries.clear();
        Threads.clear();
    }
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
    void ReportCollected(int32_t driveNumber, bool deleted, THFSCollected& collected);
    void ReportEntry(TFile& entry);
    // Compressed files get the size their decmpfs attribute states.
    void ApplyCompressedSizes(PDriveInfo drive, THFSCollected& collected);

    // A compressed file's data fork serves nothing.
    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t incDataSector, TReadReport* report);
    bool ResolveFileExtents(PDriveInfo drive, const TFile& file);
    // The source of a file's data, its runs resolved into the cache.
    TFileRunsSource FileRuns(PDriveInfo drive, const TFile& file);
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

    // Leaf nodes met by the partition search, kept to the end of the scan.
    struct TPartRecNode {
        int64_t Sector = 0;  // absolute
        THFSCollected Collected;
    };
    std::vector<TPartRecNode> PartRecNodes;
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
