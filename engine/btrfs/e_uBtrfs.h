// Btrfs reader: the superblock.
#pragma once

#include <cstdint>

#include "engine/e_uDrives.h"

class TBtrfs {
public:
    // True when buf holds a Btrfs superblock at byte aStart; no side effect.
    static bool IsPartition(const TByteDynArray& buf, int64_t aStart);
};
