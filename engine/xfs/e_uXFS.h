// XFS reader: the superblock.
#pragma once

#include <cstdint>

#include <span>

#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsXFS = TFileSystem(12);

class TXFS {
public:
    // True when buf holds an XFS superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterXFSReader();
