// LVM2 logical volumes: the entry point that the sector layer calls.
// No LVM drive can be created until the volume reader exists.
#pragma once

#include <cstdint>

#include "engine/e_uDriveInfo.h"

class TLVM {
public:
    // Reads a logical volume split over its segments; bytes read, 0 on failure.
    int64_t ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer);
};

extern TLVM LVM;
