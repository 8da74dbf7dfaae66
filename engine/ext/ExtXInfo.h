// Ext2/3/4 layout record of a drive; the reader fills it.
#pragma once

#include <cstdint>

struct TExtXInfo {
    int64_t BlockSize = 0;
    int64_t SuperBlockSector = 0;
    int64_t BlocksPerGroup = 0;
    int64_t FlexibleBlockGroupsSize = 0;
};
