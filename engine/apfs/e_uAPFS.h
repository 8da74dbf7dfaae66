// APFS reader: container and volume superblocks.
#pragma once

#include <cstdint>

#include "engine/e_uDrives.h"

class TAPFS {
public:
    // True when buf holds an APFS container (or lone volume) superblock at byte aStart; no side effect.
    static bool IsPartition(const TByteDynArray& buf, int64_t aStart);
};
