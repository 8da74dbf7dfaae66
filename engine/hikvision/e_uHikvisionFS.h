// Hikvision video-recorder disks: the master sector.
#pragma once

#include <cstdint>

#include <span>

#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsHikvisionFS = TFileSystem(17);

class THikvisionFS {
public:
    // True when buf holds a Hikvision master sector at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterHikvisionReader();
