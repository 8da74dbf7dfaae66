// XFS reader: the superblock.
#pragma once

#include <cstdint>

#include "engine/e_uDrives.h"

class TXFS {
public:
    // True when buf holds an XFS superblock at byte aStart; no side effect.
    static bool IsPartition(const TByteDynArray& buf, int64_t aStart);
};
