// The rows of the hex viewer's "Drive areas" panel: for a disk its volumes,
// for a volume the structures of its file system (the map its reader builds),
// for a found file the runs of sectors that hold its data. Rows are virtual:
// a root index and a child index; texts and jump targets are computed from
// what is kept here.
//
// Every sector is one of the object shown: counted from the drive's first
// sector, or from the file's first byte. Counts and sizes taken from disk are
// bounded before they size a row list or divide anything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/base/e_uVolumeAreas.h"

// Rows of a found file are capped near this many in all.
constexpr int64_t HEX_AREA_ROWS_LIMIT = AREA_ROWS_LIMIT;

class THexAreaTable {
public:
    // A volume's structures, or a disk's volumes (drive numbers of the list,
    // kept by identity) when the drive is physical; identities are looked up
    // among ownVolumes (records not in the list) first.
    void BuildForDrive(TDriveInfo& drive, const std::vector<uint64_t>& physicalVolumes,
                       std::shared_ptr<std::vector<TDriveInfo>> ownVolumes = nullptr);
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
    bool IsRed(int64_t root, int64_t child) const;     // a deleted record
    bool IsFaded(int64_t root, int64_t child) const;   // the Truncated row of a file
    // The file of a record row (an NTFS MFT record), decoded by the drive's
    // reader; False when the row is none, its sectors cannot be read or it
    // holds no record.
    bool DecodeMFTRecord(TDriveInfo& drive, int64_t root, int64_t child, TFile& result) const;
    // The volumes of a disk, as identities, ascending by first sector.
    const std::vector<uint64_t>& Volumes() const { return FVolumes; }

private:
    // The rows of a volume's map at (root, child): the run that holds them and the row's index in it.
    const TAreaRows* VolumeRows(int64_t root, int64_t child, int64_t& index) const;
    bool VolumeSector(const TAreaRows& rows, int64_t index, int64_t& sector) const;
    std::string CellText(const TAreaRows& rows, int64_t index, int column) const;
    void BuildPhysical(const TDriveInfo& drive, const std::vector<uint64_t>& physicalVolumes);
    bool IsVolumeMap() const { return State != tsUnknown && State != tsPhysical && State != tsFile; }

    int64_t FBytesPerSector = 512;
    int64_t FSectorsCount = 0;

    // A volume: its map, and for each root the first child of each of its runs.
    TVolumeAreas FAreas;
    std::vector<std::vector<int64_t>> FRunStarts;
    // Physical disk.
    std::vector<uint64_t> FVolumes;
    std::shared_ptr<std::vector<TDriveInfo>> FOwnVolumes;
    // A volume of the disk by identity: an own record, else one of the drive list.
    TDriveInfo* VolumeByIdentity(uint64_t identity) const;
    // Found file.
    TFileFragments FFragments;
    std::vector<int64_t> FFragmentChildren;
};

// "Sector 123" and the like: the row texts of the panel.
std::string AreaPlaceText(const char* unit, int64_t value, bool grouped);
