// HFS+ reader: the volume header.
#pragma once

#include <cstdint>

#include <span>

#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsHFS = TFileSystem(8);

class THFS {
public:
    // True when buf holds a volume whose HFS+ header lies 1024 bytes further at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterHFSReader();
