// Btrfs reader: the superblock.
#pragma once

#include <cstdint>

#include <span>
#include <string>
#include <vector>

#include "engine/e_uDriveInfo.h"
#include "engine/e_uTypes.h"

inline constexpr TFileSystem fsBtrfs = TFileSystem(13);

// One copy of the superblock: its name and its sector in the drive.
struct TBtrfsStructureRecord {
    std::string Name;
    int64_t Address = 0;
};
using TBtrfsStructure = std::vector<TBtrfsStructureRecord>;

class TBtrfs {
public:
    // The superblock and its mirrors that lie inside the drive.
    static void FillStructure(const TDriveInfo& drive, TBtrfsStructure& result);
    // True when buf holds a Btrfs superblock at byte aStart; no side effect.
    static bool IsPartition(std::span<const uint8_t> buf, int64_t aStart);
};

// Joins the reader table (recognition only, until the reader is built).
void RegisterBtrfsReader();
