// FAT12/16/32 reader: the boot sector.
#pragma once

#include <cstdint>

#include <span>

#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsFAT12 = TFileSystem(1);
inline constexpr TFileSystem fsFAT16 = TFileSystem(2);
inline constexpr TFileSystem fsFAT32 = TFileSystem(3);

class TFAT {
public:
    // True when buf holds a FAT boot sector at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
    // FAT12, FAT16 or FAT32 for the boot sector at aStart; fsUnknown when it does not parse.
    static TFileSystem GetFileSystem(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterFATReader();
