// The table of disks whose partitions are listed (TDrives::FPhysicalDrives),
// with one owner: it changes only through these routines.
#pragma once

#include <string>

#include "engine/drives/e_uDrives.h"

// The machine's disks (DriveNumber >= 0) become `disks`, as the kernel lists
// them now; mounted whole-disk images (DriveNumber -1) keep their entries.
void SetMachineDisks(TDrives& drives, TPhysicalDrives disks);
// A mounted whole-disk image's entry, in place of an earlier one of the same
// path; its index in the table.
int32_t AddImageDisk(TDrives& drives, const TPhysicalDrive& disk);
// Removes the entry of the image at `path` (closing it).
void RemoveImageDisk(TDrives& drives, const std::string& path);
