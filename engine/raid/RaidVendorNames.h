// Display names of the makers whose RAID metadata the program reads.
#pragma once

#include <string>

#include "engine/base/RaidInfo.h"

// The maker's name as users know it; empty for rmUnknown.
std::string GetRaidManufacturerName(TRaidManufacturer manufacturer);
