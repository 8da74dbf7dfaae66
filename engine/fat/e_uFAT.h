// FAT12/16/32 reader: the boot sector.
#pragma once

#include <cstdint>

#include "engine/e_uDrives.h"

class TFAT {
public:
    // True when buf holds a FAT boot sector at byte aStart; no side effect.
    static bool IsPartition(const TByteDynArray& buf, int64_t aStart);
    // FAT12, FAT16 or FAT32 for the boot sector at aStart; fsUnknown when it does not parse.
    static TFileSystem GetFileSystem(const TByteDynArray& buf, int64_t aStart);
};
