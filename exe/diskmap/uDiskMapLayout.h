// Geometry of the disk map: which line of a disk's row each volume goes to,
// each volume's share of the width, and the pixel columns of a line. Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TDiskMapItem {
    int32_t DriveNumber = -1;
    int64_t StartingSector = 0;
    int64_t SectorsCount = 0;
    std::string DriveText;  // the device text; volumes are ordered only among their own device
};

constexpr int DiskBoxWidth = 160;
constexpr int DiskMapLineHeight = 74;

// Inserts item into items: from the end it moves in front of every item of the
// same device that starts later, stopping at an earlier start or another device.
void InsertDiskMapItem(std::vector<TDiskMapItem>& items, const TDiskMapItem& item);
// Each item goes to the first line whose last volume ends at or before its
// start; overlapping volumes open new lines. At least one (empty) line.
std::vector<std::vector<TDiskMapItem>> LayOutDiskMapLines(const std::vector<TDiskMapItem>& items);
// Shares of the room right of the disk box: half by size, half evenly; they sum to 1.
std::vector<double> ComputeCellSizes(int64_t diskBytes, const std::vector<int64_t>& volumeBytes);
// Pixel widths of a line's columns: the disk box, then one per share; the last
// takes the rest. None is negative, however narrow the line.
std::vector<int> DiskMapColumnWidths(int gridWidth, const std::vector<double>& shares);

// An arrow key in a disk's row. Columns count the disk box as 0 on every line.
enum TDiskMapMove { dmNone, dmCell, dmPreviousRow, dmNextRow };
enum TDiskMapKey { dkLeft, dkRight, dkUp, dkDown };
struct TDiskMapStep {
    TDiskMapMove Move = dmNone;
    int Line = 0;
    int Column = 0;
    bool FirstCell = false;  // in another row: its disk box rather than its first volume
};
// columns[l]: the boxes of line l, the disk's included. Left and Right walk the
// volumes line after line; Up and Down go to the first volume of the line
// above or below, past the first or last line to the row above or below.
TDiskMapStep DiskMapArrowStep(const std::vector<int>& columns, int line, int column, TDiskMapKey key);
// Where a row entered from above (down) or below starts: the first or last
// line, on its disk box when asked or when it has no volume.
TDiskMapStep DiskMapEnterRow(const std::vector<int>& columns, bool down, bool firstCell);
