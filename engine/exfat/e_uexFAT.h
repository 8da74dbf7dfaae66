// exFAT reader: the boot sector.
#pragma once

#include <cstdint>

#include <span>

#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsExFAT = TFileSystem(4);

class TexFAT {
public:
    // True when buf holds an exFAT boot sector at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterExFATReader();
