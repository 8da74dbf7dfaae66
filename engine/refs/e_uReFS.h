// ReFS reader: the volume header.
#pragma once

#include <cstdint>

#include "engine/e_uDrives.h"

class TReFS {
public:
    // True when buf holds a ReFS volume header at byte aStart; no side effect.
    static bool IsPartition(const TByteDynArray& buf, int64_t aStart);
};
