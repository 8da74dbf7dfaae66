// The rows of the hex viewer's "Drive areas" panel: for a disk its volumes,
// for a volume the structures of its file system, for a found file the runs
// of sectors that hold its data. Rows are virtual: a root index and a child
// index; texts and jump targets are computed from the arrays kept here.
//
// Every sector is one of the object shown: counted from the drive's first
// sector, or from the file's first byte. Counts and sizes taken from disk are
// bounded before they size a row list or divide anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/drives/e_uDriveInfo.h"
#include "engine/catalog/e_uFileInfo.h"
#include "engine/analysis/e_uReaderTable.h"
#include "engine/hikvision/HikvisionInfo.h"
#include "engine/ufs/UFSInfo.h"
#include "engine/xfs/XFSInfo.h"

enum TTableState : uint8_t {
    tsUnknown,
    tsPhysical,
    tsFAT,
    tsExFAT,
    tsNTFS,
    tsReFS,
    tsAPFS,
    tsHFS,
    tsExtX,
    tsXFS,
    tsBtrfs,
    tsReiserFS,
    tsUFS,
    tsHikvision,
    tsFile
};

// Rows of a found file are capped near this many in all.
constexpr int64_t HEX_AREA_ROWS_LIMIT = 10485760;

class THexAreaTable {
public:
    // A volume's structures, or a disk's volumes (drive numbers of the list,
    // kept by identity) when the drive is physical.
    void BuildForDrive(TDriveInfo& drive, const std::vector<uint64_t>& physicalVolumes);
    void BuildForFile(const TFile& file, const TDriveInfo* drive);
    // The fragments of a found file with their capped child counts.
    void BuildForFragments(const TFileFragments& fragments);
    void Clear();

    TTableState State = tsUnknown;
    // Which label the panel shows: 43 volumes, 44 no volumes, 45 structures, 46 fragments, 47 none.
    int32_t LabelText = 45;

    int64_t RootCount() const;
    int64_t ChildCount(int64_t root) const;
    // Column 0 or 1 of a root (child -1) or of a child row; empty outside the arrays.
    std::string Text(int64_t root, int64_t child, int column) const;
    // The sector a row jumps to; False for a row without one.
    bool Target(int64_t root, int64_t child, int64_t& sector) const;
    // The jump runs for this row when it is selected.
    bool JumpEnabled(int64_t root, int64_t child) const;
    bool IsRed(int64_t root, int64_t child) const;     // a deleted ReFS record
    bool IsFaded(int64_t root, int64_t child) const;   // the Truncated row of a file
    // The MFT record of an NTFS record row, decoded from the drive; False when
    // the row is none, its sectors cannot be read or it holds no record.
    bool DecodeMFTRecord(TDriveInfo& drive, int64_t root, int64_t child, TFile& result) const;
    // The volumes of a disk, as identities, ascending by first sector.
    const std::vector<uint64_t>& Volumes() const { return FVolumes; }

private:
    bool BlockToSector(int64_t block, int64_t blockSize, int64_t& sector) const;
    int64_t UFSBlock(int64_t root, int64_t group) const;
    int64_t UFSPrimaryByte() const;
    void BuildFAT(const TDriveInfo& drive, bool exFAT);
    void BuildNTFS(TDriveInfo& drive);
    void BuildExt(TDriveInfo& drive);
    void BuildXFS(const TDriveInfo& drive);
    void BuildReFS(TDriveInfo& drive);
    void BuildBtrfs(const TDriveInfo& drive);
    void BuildAPFS(TDriveInfo& drive);
    void BuildReiserFS(const TDriveInfo& drive);
    void BuildUFS(TDriveInfo& drive);
    void BuildHFS(const TDriveInfo& drive);
    void BuildHikvision(const TDriveInfo& drive);
    void BuildPhysical(const TDriveInfo& drive, const std::vector<uint64_t>& physicalVolumes);

    int64_t FBytesPerSector = 512;
    int64_t FSectorsCount = 0;

    // FAT and exFAT.
    std::vector<int64_t> FBootSectors;
    std::vector<int64_t> FFATs;
    int64_t FDataArea = 0, FRootDir = 0;
    // NTFS: each record's sector, and the fragments of the MFT as runs of records.
    std::vector<int64_t> FMFTSectors;
    std::vector<int32_t> FMFTOffsets;
    int64_t FMFTRecordSize = 0;
    struct TRun {
        int64_t First = 0, Count = 0;
    };
    std::vector<TRun> FMFTFragments;
    // ext.
    struct TExtGroup {
        int64_t BlockBitmap = 0, InodeBitmap = 0, Inodes = 0, Data = 0;
    };
    std::vector<TExtGroup> FExtGroups;
    std::vector<int64_t> FSuperBlockGroups;
    int64_t FExtBlockSize = 0, FBlocksPerGroup = 0, FFlex = 1, FMainDescriptors = 0, FFirstDataBlock = 0;
    // XFS.
    TXFSInfo FXFS;
    int64_t FAGCount = 0, FAGSize = 0, FXFSBlockSize = 0, FJournalBlock = 0, FJournalSize = 0;
    // ReFS and Btrfs: named records under named indexes.
    struct TNamed {
        std::string Name;
        int64_t Address = 0;
        bool Deleted = false;
    };
    struct TIndex {
        std::string Name;
        bool AddressInSectors = true;
        std::vector<TNamed> Records;
    };
    std::vector<TIndex> FIndexes;
    int64_t FReFSSectorsPerCluster = 0;
    // ReiserFS: block size, superblock, journal and the bitmap blocks.
    int64_t FReiserBlockSize = 0, FReiserJournal = 0;
    std::vector<int64_t> FBitmaps;
    // HFS+: volume headers (sectors) and special files (id, first block).
    std::vector<std::pair<int64_t, int64_t>> FHFSFiles;
    int64_t FHFSBlockSize = 0;
    // UFS: the layout; rows per cylinder group are computed from it.
    TUFSInfo FUFS;
    int64_t FUFSGroups = 0;
    // Hikvision: byte offsets of its six areas.
    std::vector<std::pair<const char*, int64_t>> FHikAreas;
    // Physical disk.
    std::vector<uint64_t> FVolumes;
    // Found file.
    TFileFragments FFragments;
    std::vector<int64_t> FFragmentChildren;
};

// "Sector 123" and the like: the row texts of the panel.
std::string AreaPlaceText(const char* unit, int64_t value, bool grouped);
