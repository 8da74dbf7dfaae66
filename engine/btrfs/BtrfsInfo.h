// Btrfs layout record of a drive; the reader fills it.
#pragma once

#include <cstdint>

struct TBtrfsInfo {
    int64_t NodeSize = 0;
    int64_t SectorSize = 0;
};
