// UFS reader: the superblock, in either byte order.
#pragma once

#include <cstdint>

#include <span>

#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsUFS1 = TFileSystem(15);
inline constexpr TFileSystem fsUFS2 = TFileSystem(16);

class TUFS {
public:
    // True when buf holds a UFS1 or UFS2 superblock at byte aStart; no side effect.
    static bool IsPartitionUFS1(std::span<const uint8_t> buf, int64_t aStart);
    static bool IsPartitionUFS2(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterUFSReader();
