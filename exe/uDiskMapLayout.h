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
