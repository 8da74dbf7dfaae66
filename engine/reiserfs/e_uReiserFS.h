// ReiserFS reader: the superblock.
#pragma once

#include <cstdint>

#include <span>

#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsReiserFS = TFileSystem(14);

class TReiserFS {
public:
    // True when buf holds a ReiserFS superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterReiserFSReader();
