// APFS reader: container and volume superblocks.
#pragma once

#include <cstdint>

#include <span>

#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsAPFS = TFileSystem(7);

class TAPFS {
public:
    // True when buf holds an APFS container (or lone volume) superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterAPFSReader();
