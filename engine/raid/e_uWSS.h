// Storage Spaces volumes: the entry point that the sector layer calls.
// No Storage Spaces drive can be created until the volume reader exists.
#pragma once

#include <cstdint>

#include "engine/e_uDriveInfo.h"

class TWSS {
public:
    // Reads a Storage Spaces volume split over its segments; bytes read, 0 on failure.
    int64_t ReadSectors(PDriveInfo drive, int64_t startingSector, int64_t sectorCount, void* buffer);
};

extern TWSS WSS;
