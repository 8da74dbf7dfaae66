// Hikvision recorder disk layout record of a drive (byte offsets from the disk's start).
#pragma once

#include <cstdint>

struct THikvisionInfo {
    bool MasterSectorCopy = false;  // read through the copy after the system logs
    bool LayoutFromIndex = false;   // no master sector: the layout derived from an index area
    int64_t SystemLogsOffset = 0;
    int64_t SystemLogsSize = 0;
    int64_t DataAreaOffset = 0;
    int64_t DataBlockSize = 0;
    int64_t DataBlockCount = 0;
    int64_t HikBtree1Offset = 0;
    int64_t HikBtree1Size = 0;
    int64_t HikBtree2Offset = 0;
    int64_t HikBtree2Size = 0;
    int64_t DiskSize = 0;
    int64_t SectorsPerBlock = 0;  // a data block in the drive's sectors
    int64_t UnreadableIndexBlocks = 0;
    bool IndexMissing = false;  // the analysis found no index area where the layout puts one
};
