// exFAT reader: the boot sector.
#pragma once

#include <cstdint>

#include "engine/e_uDrives.h"

class TexFAT {
public:
    // True when buf holds an exFAT boot sector at byte aStart; no side effect.
    static bool IsPartition(const TByteDynArray& buf, int64_t aStart);
};
