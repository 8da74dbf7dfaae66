// XFS layout record of a drive; the reader fills it.
#pragma once

#include <cstdint>

struct TXFSInfo {
    int64_t BlockSize = 0;
    int64_t SuperBlockSector = 0;
    int64_t AGSize = 0;
    int64_t AGCount = 0;
    int64_t JournalBlock = 0;
    int64_t JournalSize = 0;
};
