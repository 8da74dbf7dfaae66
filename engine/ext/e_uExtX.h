// Ext2/3/4 reader: the superblock.
#pragma once

#include <cstdint>

#include <span>

#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsExt2 = TFileSystem(9);
inline constexpr TFileSystem fsExt3 = TFileSystem(10);
inline constexpr TFileSystem fsExt4 = TFileSystem(11);

class TExtX {
public:
    // True when buf holds an ext superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
    // Ext2, Ext3 or Ext4 for the superblock at aStart; fsUnknown when it does not parse.
    static TFileSystem GetFileSystem(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterExtXReader();
