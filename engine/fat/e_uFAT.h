// FAT12/16/32 reader: the boot sector and the allocation table, directories
// with long names, file data and the first-cluster correction of deleted
// FAT32 files.
//
// The layout of a volume lives in the reader's state for the drive
// (FATInfoOf), keyed by the drive's identity. Every on-disk value is bounded
// before it is used as a size, a count or a position.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/catalog/e_uClusterRuns.h"
#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/fat/FATInfo.h"
#include "engine/fat/layout.h"

inline constexpr TFileSystem fsFAT12 = TFileSystem(1);
inline constexpr TFileSystem fsFAT16 = TFileSystem(2);
inline constexpr TFileSystem fsFAT32 = TFileSystem(3);

// FAT date and time (local) as a date-time; 0 for a zero or impossible date.
TDateTime FATDateTimeToDateTime(uint16_t date, uint16_t time, uint8_t tenMs);

// What a live file's chain does against the clusters its size needs.
enum class TFATChainFault : uint8_t { None, Short, Loop, Free, Long };
// Walks `clusters` clusters from `first` in a decoded table (entries at or
// above `bad`: bad or end marks). `good`: the clusters of the chain that can
// be taken as the file's (all of them when the table cannot tell). `seen`
// holds one mark per entry, all clear before and after the call.
TFATChainFault CheckFATChain(const std::vector<uint32_t>& table, uint32_t first, int64_t clusters, int64_t clusterCount,
                             uint32_t bad, std::vector<bool>& seen, int64_t& good);

// Whether the cluster starts as a file of that name's type does, by the
// signature table's headers: 1 yes, 0 no, -1 the type has none (or the
// cluster cannot be read).
int StartsAsItsType(TDriveInfo& drive, const std::string& name, int64_t cluster);

// The start of a live entry's chain: the clusters its size takes, -1 for a folder.
struct TFATChainStart {
    uint32_t First = 0;
    int64_t Clusters = -1;
};
// Where the table copies differ (TableChoice): the first copy, the second or
// the mix loaded, whichever the live chains from `starts` disagree with least,
// becomes FATTable (the other OtherTable). Sectors of bytesPerSector.
void ResolveTableCopies(TFATInfo& info, TFileSystem fs, int64_t bytesPerSector, const std::vector<TFATChainStart>& starts);

class TFAT {
public:
    // --- Volume: boot sector and allocation table ---------------------------

    // True when buf holds a FAT boot sector at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
    // FAT12, FAT16 or FAT32 for the boot sector at aStart; fsUnknown when it does not parse.
    static TFileSystem GetFileSystem(std::span<const uint8_t> buf, int64_t aStart);
    // Fills the drive's layout from its boot sector, else from the backup six
    // sectors on; with fillTable the allocation table too.
    bool GetDriveInfo(PDriveInfo drive, bool fillTable);
    bool ParseBootSector(PDriveInfo drive, bool fillTable, int64_t sector);
    // Loads the allocation table, sector by sector from whichever copy reads
    // and looks sound.
    void FillTable(PDriveInfo drive);
    // The next cluster of a chain; 0 at its end, for a free, bad or unknown entry.
    static uint32_t GetNextCluster(const TDriveInfo& drive, uint32_t cluster);
    // The raw table entry; FAT_ENTRY_UNKNOWN when the table cannot tell.
    static uint32_t TableEntry(const TDriveInfo& drive, uint32_t cluster);
    // The next cluster by the copy of the table not taken (OtherTable); 0: none.
    static uint32_t OtherCopyNext(const TDriveInfo& drive, uint32_t cluster);
    // True only when the table says free or bad; an unknown entry is neither.
    static bool IsClusterFreeOrBad(const TDriveInfo& drive, uint32_t cluster);
    static uint32_t BadMark(TFileSystem fs);
    static int64_t GetFreeSizeFromTable(const TDriveInfo& drive);
    // How much of the clusters in line that a deleted file of `size` bytes
    // from `firstCluster` takes the table gives to other chains (or cannot tell of).
    static TOverwriteState OverwriteStateOf(const TDriveInfo& drive, int64_t firstCluster, int64_t size);

    // --- Directories ----------------------------------------------------------

    void AnalyseSystem(TDriveContext drive);
    // Table copies that differ (FillTable): the one the volume's live entries
    // agree with is taken, by a walk of its folders before the listing.
    void ChooseTableCopies(TDriveContext drive);
    void DoBeforeAnalyse(TDriveContext drive);
    void DoAfterAnalyse(TDriveContext drive);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);
    // A FAT32 deleted folder whose high cluster word was lost: the cluster
    // 65536 x i further on that starts with "." and "..". False when none does.
    bool FindDeletedFolderCluster(PDriveInfo drive, TFileInfo& info);

    // --- File data ------------------------------------------------------------

    // The cluster read after `cluster`: the chain's next, else the next free one.
    uint32_t GetNextRecoveryCluster(const TDriveInfo& drive, uint32_t cluster);
    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t incDataSector, TReadReport* report = nullptr);
    void GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result);
    int64_t GetSizeOnDisk(const TDriveInfo& drive, const TFile& file);
    // The candidate first clusters of a deleted FAT32 file whose high word was
    // lost; FirstCluster becomes the first of them.
    void ChangeFileFirstCluster(PDriveInfo drive, TFileInfo& info);
    // Once a volume's entries are listed: the deleted FAT32 files whose own
    // first cluster a chain holds are moved to their candidate now, so that
    // their listing and state are those of the place they are read from.
    void CorrectDeletedFirstClusters(int32_t driveNumber);
    void ClearMemory();

    // --- Full scan ------------------------------------------------------------

    // The sector of the scan at buf[offset], `sector` relative to the FAT
    // sub-drive: a folder start on a cluster boundary is walked (its entries
    // count as deleted: they were found by scanning). Without a known cluster
    // size, folder starts are remembered until two of them give it.
    void PartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector);
    // From two folder starts (sector, the cluster its "." entry names): the
    // cluster size and the data area; then every remembered folder once.
    bool PartRecLearnGeometry(TDriveContext sub, int64_t sector, int64_t cluster);
    // Once a scan of `scanned` has run: MarkDeletedOverlaps for each volume
    // it holds (a scan lists their files folder by folder, as it meets them).
    void PartRecDoAfterAnalyse(TDriveContext scanned);
    // Once a volume's entries are all listed: its deleted files that a later
    // one, deleted too, was written over are marked overwritten (overlaps.cpp).
    void MarkDeletedOverlaps(int32_t driveNumber);

    TPerDriveState<TFATInfo> Volumes;

private:
    TClusterCursor cursor_;  // its Mode: the file is deleted
};

extern TFAT FAT;

// The reader's state for a drive, made empty on first use.
TFATInfo& FATInfoOf(const TDriveInfo& drive);

// Partition search of a full scan: whether the sector at buf[offset] is a
// boot sector (or its copy) of a volume this reader confirms; see
// TFileSystemReader::PartRecProbe.
bool FATPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate);

// Joins the FAT reader to the reader table.
void RegisterFATReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedFATBlock(TFileSystemReader& reader);

// The volume's area map (the row's GetAreas).
bool FATAreas(TDriveContext drive, TVolumeAreas& result);
