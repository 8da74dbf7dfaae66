// The search for lost partitions of a drive (the find-partitions command):
// the partitions its table lists, probed at their starts; then the drive from
// its start, sector by sector until a partition is found and on from its end;
// then every sector of a region offered to the readers' boot-structure probes.
// Each partition accepted becomes a found drive of the list; one that is
// listed already is announced again.
#pragma once

#include <cstdint>

#include "engine/e_uTypes.h"

// Searches sectors [firstSector, firstSector + sectorsCount) of the drive's
// device for partitions of `systems` (empty: every system). Runs while
// Drives.CanSearch holds (set here, cleared at the end or by the caller to
// stop); raises Drives.OnFound for every partition accepted or met again,
// Drives.OnFindProgressChanged during the region pass and once with 0 at the end.
void FindPartitions(int32_t driveNumber, int64_t firstSector, int64_t sectorsCount, const TFileSystems& systems);
