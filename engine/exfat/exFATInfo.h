// Layout record of a drive holding this file system; the reader fills it.
#pragma once

#include <cstdint>
#include <vector>

struct TexFATInfo {
    int32_t SectorsPerCluster = 0;
    int32_t FATCount = 0;
    int64_t FATFirstSector = 0;   // relative to the volume
    int64_t FATSize = 0;          // sectors
    int64_t DataFirstSector = 0;  // relative to the volume
    int64_t RootDirFirstSector = 0;
    std::vector<int64_t> WaitingSectors;
};
