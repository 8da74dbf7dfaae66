// Array layouts of drives that are not arrays themselves: a file system that
// spreads a volume over several devices, or keeps copies of its metadata,
// describes that as a layout for the properties window and the hex viewer.
// Also the disk queries such descriptions use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/e_uTypes.h"

// Fills the drive's RaidInfo and DefaultRaidInfo; True when the layout has more than one member.
using TRaidLayoutReader = std::function<bool(TDriveContext drive)>;
void RegisterRaidLayoutReader(TFileSystem fileSystem, TRaidLayoutReader reader);

// An array (its layout may be edited) or a drive whose file system describes
// a layout of several members (canEdit False). driveNumber: the drive's place
// in the list, -1 for a record that is not in it.
bool HasRaidLayout(TDriveInfo& drive, bool& canEdit, int32_t driveNumber);

// The disks whose volume lists hold drive n, each once, in list order.
std::vector<int32_t> GetParentPhysicalDrives(int32_t n);
// A disk's partition style ("MBR", "GPT", "APM", "RAW"); empty for a drive
// that is not a disk of the system's list (arrays are described by their type).
std::string GetPhysicalPartitionStyle(const TDriveInfo& drive);
