// A drive's damage as its reader reports it, with what the sector layer and
// the fault log know of the drive.
#pragma once

#include "engine/base/e_uDamage.h"
#include "engine/base/e_uDriveInfo.h"

// The damage the drive's reader found; nothing for a reader that does not
// say. A partition its source does not hold whole and the faults noted on
// the drive are added.
TDamageReport GetDriveDamage(const TDriveInfo& drive);
