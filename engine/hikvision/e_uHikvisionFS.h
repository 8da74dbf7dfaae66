// Hikvision video-recorder disks: the master sector.
#pragma once

#include <cstdint>

#include "engine/e_uDrives.h"

class THikvisionFS {
public:
    // True when buf holds a Hikvision master sector at byte aStart; no side effect.
    static bool IsPartition(const TByteDynArray& buf, int64_t aStart);
};
