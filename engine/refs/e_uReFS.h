// ReFS reader: the volume header.
#pragma once

#include <cstdint>

#include <span>

#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsReFS = TFileSystem(6);

class TReFS {
public:
    // True when buf holds a ReFS volume header at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterReFSReader();
