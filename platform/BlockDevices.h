// The machine's disks, partitions and mounted volumes, as the kernel lists them.
//
// Disks and their partitions come from sysfs (/sys/block), mounted volumes from
// /proc/self/mountinfo. Start and size are in 512-byte units whatever the
// device's logical sector size. The engine reads its device list through
// DeviceSource(), which tests replace with SetDeviceSource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TSysPartition {
    std::string Name;        // "sda1"
    std::string DevicePath;  // "/dev/sda1"
    uint32_t Major = 0, Minor = 0;
    int64_t Start512 = 0;
    int64_t Size512 = 0;
};

struct TSysDisk {
    std::string Name;        // "sda"
    std::string DevicePath;  // what is opened to read the disk
    uint32_t Major = 0, Minor = 0;
    int64_t Size512 = 0;
    int32_t LogicalSectorSize = 512;
    bool Removable = false;
    std::string Model, Vendor, Serial;
    std::string BackingFile;  // loop devices
    std::vector<TSysPartition> Partitions;
};

struct TSysMount {
    uint32_t Major = 0, Minor = 0;
    std::string MountPoint;
    std::string FileSystemType;
    std::string Source;
};

class IDeviceSource {
public:
    virtual ~IDeviceSource() = default;
    // Whole disks that can hold data, sorted by name: sd*, nvme*n*, vd*, xvd*,
    // hd*, mmcblk* and loop devices with a backing file.
    virtual std::vector<TSysDisk> ListDisks() = 0;
    // Mounts of block devices, first mount of each device only.
    virtual std::vector<TSysMount> ListMounts() = 0;
};

// Reads a sysfs tree and a mountinfo file (the machine's by default).
std::unique_ptr<IDeviceSource> MakeSysfsDeviceSource(const std::string& sysRoot = "/sys",
                                                     const std::string& mountInfo = "/proc/self/mountinfo",
                                                     const std::string& udevData = "/run/udev/data");

// The source in use; the machine's unless a test set another.
IDeviceSource& DeviceSource();
// nullptr restores the machine's source. The caller keeps ownership.
void SetDeviceSource(IDeviceSource* source);

// Mountinfo fields escape blanks and a few other bytes as \ooo.
std::string UnescapeMountField(const std::string& text);
