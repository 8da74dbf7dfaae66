// A volume's area map: where its file system keeps its structures (boot
// sectors, allocation tables, groups, journals, record indexes), as rows
// under a few roots. Readers build it (their row's GetAreas); a viewer draws
// it. Rows are plain data: a label key per column, numbers, and the byte
// where the area starts. A run of rows in arithmetic progression is kept as
// one entry, so a volume of a million groups costs a few entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Which kind of map a viewer shows: the kinds of the volumes' maps, a whole
// disk's volumes and a found file's fragments.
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

// What a column says: a label, some with a number in them ("Group 5",
// "Sector 1,024"). The viewer holds the texts.
enum class TAreaLabel : uint8_t {
    None,     // an empty column
    Name,     // the row's Name
    Number,   // the number alone
    Sector,   // "Sector n"
    Block,    // "Block n"
    Byte,     // "Byte n"
    BootSector,
    Main,
    Copy,
    FATTable,
    FAT,  // "FAT n"
    DataArea,
    AllocationBitmap,
    RootDirectory,
    MFT,
    Fragment,  // "[Fragment n]"
    Groups,
    Superblocks,
    GroupDescriptors,
    BlockBitmaps,
    InodeBitmaps,
    Inodes,
    Data,
    Group,  // "Group n"
    FreeSpace,
    FreeList,
    Journal,
    Superblock,
    Bitmap,  // "Bitmap n"
    SystemFiles,
    Extents,
    Catalog,
    Allocation,
    Startup,
    Attributes,
    Count
};

// Rows of one root are capped near this many in all.
constexpr int64_t AREA_ROWS_LIMIT = 10485760;

struct TAreaCell {
    TAreaLabel Label = TAreaLabel::None;
    int64_t Number = 0;      // of the run's first row
    int64_t NumberStep = 0;  // added for each further row of the run
    bool Grouped = false;    // with thousands separators
    bool IsSector = false;   // the number is the row's sector; no number when the row has none
};

// One row, or Count rows whose numbers and places grow by their steps.
struct TAreaRows {
    int64_t Count = 1;
    std::array<TAreaCell, 2> Cells{};
    std::string Name;  // the text of a Name cell
    // Where the first row's area starts, in bytes from the volume's start;
    // -1: the row has no place to go to.
    int64_t Byte = -1;
    int64_t ByteStep = 0;
    // A record the reader can decode for the row (DecodeAreaRecord); -1: none.
    int64_t Record = -1;
    int64_t RecordStep = 0;
    bool Deleted = false;  // a deleted record
};

struct TAreaRoot {
    TAreaRows Head;                  // Count 1
    std::vector<TAreaRows> Children;  // in order
};

struct TVolumeAreas {
    TTableState Kind = tsUnknown;
    std::vector<TAreaRoot> Roots;
};

// Helpers for the readers' builders.
inline TAreaCell AreaLabel(TAreaLabel label) { return {label, 0, 0, false, false}; }
inline TAreaCell AreaNumber(TAreaLabel label, int64_t number, bool grouped, int64_t step = 0)
{
    return {label, number, step, grouped, false};
}
// A cell that shows the row's sector.
inline TAreaCell AreaSectorCell(bool grouped) { return {TAreaLabel::Sector, 0, 0, grouped, true}; }
// One row with two cells and a place in bytes (-1: none).
TAreaRows AreaRow(TAreaCell first, TAreaCell second, int64_t byte = -1);
// a x b, False when a value is negative or the product does not fit.
bool AreaBytes(int64_t a, int64_t b, int64_t& result);
// The byte where unit `index` of `unitBytes` starts; -1 when it has none.
int64_t AreaByteOf(int64_t index, int64_t unitBytes);
// The sector size the map counts in: the drive's, else 512.
inline int64_t AreaSectorSize(int64_t driveSectorSize) { return driveSectorSize > 0 ? driveSectorSize : 512; }

// The roots of a volume with boot sectors (the first is the main one), a row
// of allocation tables of one size, a data area and a root folder; sectors
// from the volume's start.
std::vector<TAreaRoot> BootAndTableAreas(const std::vector<int64_t>& bootSectors, int64_t firstTable,
                                         int64_t tableSize, int64_t tableCount, int64_t dataArea, int64_t rootDir,
                                         TAreaLabel dataLabel, int64_t bytesPerSector);
