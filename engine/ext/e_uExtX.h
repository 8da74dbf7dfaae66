// Ext2/3/4 reader: the superblock.
#pragma once

#include <cstdint>

#include "engine/e_uDrives.h"

class TExtX {
public:
    // True when buf holds an ext superblock at byte aStart; no side effect.
    static bool IsPartition(const TByteDynArray& buf, int64_t aStart);
    // Ext2, Ext3 or Ext4 for the superblock at aStart; fsUnknown when it does not parse.
    static TFileSystem GetFileSystem(const TByteDynArray& buf, int64_t aStart);
};
