// Where a path is mounted: the mount point that plays a drive letter's role.
#pragma once

#include <cstdint>
#include <string>

struct TMountOfPath {
    std::string MountPoint;
    std::string FileSystemType;  // as the kernel names it: "vfat", "ntfs3", "ext4" ...
    std::string Source;          // the mounted device, "/dev/sdb1"
};

// The mount with the longest mount point that holds `path` (an absolute path),
// read from `mountInfo`; False when none does or the file cannot be read.
bool FindMountOfPath(const std::string& path, TMountOfPath& result,
                     const std::string& mountInfo = "/proc/self/mountinfo");

// True when `path` is `mountPoint` or lies below it.
bool PathIsUnder(const std::string& path, const std::string& mountPoint);

// Free bytes for an ordinary user and total blocks of the file system holding
// `path` (statvfs); False when it cannot be asked.
bool GetFileSystemSpace(const std::string& path, int64_t& freeBytes, int64_t& blocks);

// The label of a block device from the udev links under /dev/disk/by-label.
std::string GetDeviceLabel(const std::string& device, const std::string& byLabel = "/dev/disk/by-label");
