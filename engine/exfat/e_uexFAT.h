// exFAT reader: the boot sector, directory entry sets (live and deleted),
// file data along the allocation table or in consecutive clusters.
//
// The layout of a volume lives in the reader's state for the drive
// (ExFATInfoOf), keyed by the drive's identity. Every on-disk value is
// bounded before it is used as a size, a shift or a position.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/catalog/e_uClusterRuns.h"
#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderState.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/e_uTypes.h"
#include "engine/exfat/exFATInfo.h"
#include "engine/exfat/layout.h"

inline constexpr TFileSystem fsExFAT = TFileSystem(4);

// An exFAT timestamp as a local date-time; 0 when it does not encode.
TDateTime ExFATTimeToDateTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset);

// The first entry set of a folder cluster met by a full scan outside every
// volume found.
enum class TexFATLooseStatus : uint8_t {
    Ok,
    NotAFolder,      // no file entry, stream extension and name entry at its start
    NoNamedCluster,  // a folder, but its first set names no cluster (an empty file)
};
struct TexFATFolderStart {
    bool Deleted = false;       // the first set is not in use
    uint32_t NamedCluster = 0;  // the first cluster of the first set's data
};
TexFATLooseStatus DecodeExFATFolderStart(std::span<const uint8_t> buf, int64_t at, TexFATFolderStart& result);

// The cluster size and the heap's first sector (relative to the drive) that
// two folder starts imply, each taken to lie in the cluster before the first
// one its first set names: a power of two from 2 to 65,536 sectors (at most
// 32 MiB). False when they imply none.
struct TexFATGeometry {
    int64_t SectorsPerCluster = 0;
    int64_t DataFirstSector = 0;
};
bool InferExFATGeometry(int64_t lastSector, uint32_t lastCluster, int64_t sector, uint32_t cluster,
                        int64_t bytesPerSector, TexFATGeometry& result);

class TexFAT {
public:
    // True when buf holds an exFAT boot sector at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
    // The layout from the main boot sector, else from the backup at sector 12.
    bool GetDriveInfo(PDriveInfo drive);
    bool ReadBootSector(PDriveInfo drive, int64_t sector);
    // The layout from a boot sector given in buf.
    bool UseBootSector(PDriveInfo drive, std::span<const uint8_t> buf);
    // Both boot regions failing their checksums: the boot sector whose every
    // byte comes from one of the two and whose sum one of them holds.
    bool MergedBootSector(PDriveInfo drive, std::vector<uint8_t>& out);
    // True when the boot region at `sector` parses and its twelfth sector holds the sum of the eleven before.
    bool BootRegionSound(PDriveInfo drive, int64_t sector);

    void AnalyseSystem(TDriveContext drive);
    void DoBeforeAnalyse(TDriveContext drive);
    void DoAfterAnalyse(TDriveContext drive);
    void GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten);
    // One folder cluster of a drive whose layout the scan inferred, or one a
    // found volume's walk did not reach: its entries go to the catalog under
    // the cluster's number, marked deleted.
    void WalkLooseFolder(TDriveContext drive, uint32_t cluster);

    // The next cluster of a chain: a free entry gives cluster + 1 (a deleted
    // file's freed chain) and sets `free` when given, bad and end marks give 0.
    uint32_t GetNextCluster(PDriveInfo drive, uint32_t cluster, bool* free = nullptr);
    void GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                     int32_t incDataSector, TReadReport* report = nullptr);
    void GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result);
    int64_t GetSizeOnDisk(const TDriveInfo& drive, const TFile& file);
    void ClearMemory();
    // How much of a deleted file's clusters the allocation bitmap now gives
    // to files; owNone when the bitmap cannot tell.
    TOverwriteState OverwriteStateOf(PDriveInfo drive, const TFileInfo& file);
    // The allocation bitmap named by the root (ExFATInfoOf(...).Bitmap), loaded when first asked; False when it cannot be.
    bool LoadBitmap(PDriveInfo drive);

    TPerDriveState<TexFATInfo> Volumes;

private:
    uint32_t NextOfFile(PDriveInfo drive, uint32_t cluster, bool fragmented);
    bool ChainEntry(PDriveInfo drive, uint32_t cluster, uint32_t& entry);
    TClusterCursor cursor_;  // its Mode: the file is fragmented
};

extern TexFAT exFAT;

TexFATInfo& ExFATInfoOf(const TDriveInfo& drive);

// Joins the exFAT reader to the reader table.
void RegisterExFATReader();
// Joins the reader's block of saved analyses to its row (saved.cpp).
void UseSavedExFATBlock(TFileSystemReader& reader);

// Partition search of a full scan: whether the sector at buf[offset] is a
// boot sector (or its copy) of a volume this reader confirms; see
// TFileSystemReader::PartRecProbe.
bool ExFATPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                       TDriveInfo& candidate);
// Partition search of a full scan: a root folder in the sector at buf[offset]
// (sector `sector` of sub-drive `sub`) places a volume whose boot sectors may
// be lost; see TFileSystemReader::PartRecAnalyseSector.
// A folder cluster at buf[offset] (sector `sector` of drive `scanned`) outside every exFAT volume found: walked on the scan's open
// exFAT sub-drive once the geometry is known, kept until then. Inside a volume found and walked: walked
// as a lost folder of it when its walk did not reach the cluster.
void ExFATLooseFolder(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector);
void ExFATPartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector,
                               bool canCheckNewDrive);
// The end of a full scan of drive `main`: its exFAT volumes let go of what
// their folder clusters were looked up in.
void ExFATPartRecDoAfterAnalyse(TDriveContext main);

// The volume's area map (the row's GetAreas).
bool ExFATAreas(TDriveContext drive, TVolumeAreas& result);
