// ReiserFS layout record of a drive; the reader fills it.
#pragma once

#include <cstdint>

struct TReiserFSInfo {
    uint16_t BlockSize = 0;
    int64_t SuperBlockSector = 0;
    int64_t TotalBlockCount = 0;
    int64_t JournalBlock = 0;
};
