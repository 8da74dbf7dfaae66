// Drive enumeration: what TDrives::Fill builds from the machine's disks.
//
// On Linux a disk is a whole-disk block device of /sys/block, numbered by its
// place in the sorted list of names; its device text is its /dev path. A
// mounted partition is listed once, re-pointed to its disk at the partition's
// first sector, with its mount point in the place of a drive letter; the
// volume mounted at "/" is the system volume. Partitions nobody mounted and
// gaps of 8 MiB or more follow, then the disks themselves.
#pragma once

#include <string>
#include <vector>

#include "engine/drives/e_uDrives.h"

// Icon indexes of drives in the shared image lists; the interface maps them.
enum TDriveIconIndex : int32_t { DiskNormal = 0, DiskRemovable = 1, DiskMounted = 2, FolderNormal = 3 };

// Smallest partition or gap that is listed.
constexpr int64_t kMinListedBytes = 0x800000;

TFileSystem FileSystemByMBRType(uint8_t systemIndicator);
// The file system a mount names ("ext4", "ntfs3" ...); fsUnknown when the name does not tell.
TFileSystem FileSystemByMountType(const std::string& type);
// The disk extents of a volume device: one extent of its parent disk.
std::vector<TDrives::TPhysicalDriveByVolume> GetVolumeDiskExtents(const std::string& device);
// Gaps of an assembled array between its volumes.
void AddUnallocatedSpaces(const TDriveInfo& physicalDrive, TDrivesInfo& partitions);
