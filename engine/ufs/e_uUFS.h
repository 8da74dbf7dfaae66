// UFS reader: the superblock, in either byte order.
#pragma once

#include <cstdint>

#include "engine/e_uDrives.h"

class TUFS {
public:
    // True when buf holds a UFS1 or UFS2 superblock at byte aStart; no side effect.
    static bool IsPartitionUFS1(const TByteDynArray& buf, int64_t aStart);
    static bool IsPartitionUFS2(const TByteDynArray& buf, int64_t aStart);
};
