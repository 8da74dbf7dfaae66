/*
 * Keeps one disk table with two kinds of entries, told apart by the sign of DriveNumber, so that a
 * refresh of the machine's disks and the opening or closing of an image leave each other's entries
 * in place.
 */
#include "engine/discovery/e_uPhysicalDriveTable.h"

#include <algorithm>

void SetMachineDisks(TDrives& drives, TPhysicalDrives disks)
{
    for (TPhysicalDrive& image : drives.FPhysicalDrives)
        if (image.DriveNumber < 0) disks.push_back(std::move(image));
    drives.FPhysicalDrives = std::move(disks);
}

int32_t AddImageDisk(TDrives& drives, const TPhysicalDrive& disk)
{
    // Erasing first keeps one image entry per path, and the index returned below is taken after
    // that erase.
    RemoveImageDisk(drives, disk.Drive);
    drives.FPhysicalDrives.push_back(disk);
    drives.FPhysicalDrives.back().DriveNumber = -1;
    return static_cast<int32_t>(drives.FPhysicalDrives.size() - 1);
}

void RemoveImageDisk(TDrives& drives, const std::string& path)
{
    std::erase_if(drives.FPhysicalDrives,
                  [&](const TPhysicalDrive& d) { return d.DriveNumber < 0 && d.Drive == path; });
}
