// The RAID engine's entry points that the sector layer calls.
//
// The engine itself (address mapping, parity rebuild, assembly) is not here
// yet, and nothing in the program creates an array drive until it is.
#pragma once

#include <cstdint>

#include "engine/e_uDriveInfo.h"

class TRaid {
public:
    // Reads an array drive through its RaidInfo; bytes read, 0 on failure.
    int64_t ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer);
};

extern TRaid Raid;
