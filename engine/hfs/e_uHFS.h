// HFS+ reader: the volume header.
#pragma once

#include <cstdint>

#include "engine/e_uDrives.h"

class THFS {
public:
    // True when buf holds a volume whose HFS+ header lies 1024 bytes further at byte aStart; no side effect.
    static bool IsPartition(const TByteDynArray& buf, int64_t aStart);
};
