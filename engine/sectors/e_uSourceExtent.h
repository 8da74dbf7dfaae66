// How much of a drive its source holds.
#pragma once

#include <cstdint>

#include "engine/base/e_uDriveInfo.h"

// The drive's sectors that its source holds, counted from the drive's start,
// at most `sectors` (what a table or a boot sector says the volume has): the
// first sector that lies past the drive's end or its source's, found by
// halving. Sizes taken from the volume's own fields are clamped to it before
// anything is allocated for them.
int64_t SectorsInSource(PDriveInfo drive, int64_t sectors);

// Of the drive's first `sectors` sectors, those up to the last one its image
// stores anything for: past it a sparse image holds only unallocated grains.
// `sectors` for every other source.
int64_t SectorsStored(PDriveInfo drive, int64_t sectors);

// Whether a volume of `sectors` sectors from the drive's start reaches past
// the drive's end or its source's: it was cut short. Reads one sector.
bool ReachesPastSource(const TDriveInfo& drive, int64_t sectors);

// Whether the drive's first sector already lies past its source's end: a
// partition of a disk image cut before it. Reads one sector.
bool LiesPastSource(const TDriveInfo& drive);
