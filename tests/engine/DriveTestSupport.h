// Helpers of the drive-list tests: image files as disks, external tools.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "platform/BlockDevices.h"

// A device list that tests fill by hand; disks may be image files.
class TFakeDeviceSource : public IDeviceSource {
public:
    std::vector<TSysDisk> Disks;
    std::vector<TSysMount> Mounts;
    std::vector<TSysDisk> ListDisks() override { return Disks; }
    std::vector<TSysMount> ListMounts() override { return Mounts; }
};

// Puts a fake device source in place for the lifetime of the object.
class TScopedDeviceSource {
public:
    explicit TScopedDeviceSource(IDeviceSource& source) { SetDeviceSource(&source); }
    ~TScopedDeviceSource() { SetDeviceSource(nullptr); }
};

// An image file seen as a whole disk of the machine.
inline TSysDisk ImageAsDisk(const std::string& path, int64_t bytes, int32_t sectorSize = 512)
{
    TSysDisk d;
    d.Name = path.substr(path.find_last_of('/') + 1);
    d.DevicePath = path;
    d.Size512 = bytes / 512;
    d.LogicalSectorSize = sectorSize;
    return d;
}

// A drive record that reads an image file from its first byte.
inline TDriveInfo ImageRecord(const std::string& path, int64_t bytes, int32_t sectorSize = 512)
{
    return ImageFileRecord(path, bytes, sectorSize, dtPhysical);
}

// Output of a shell command and whether it ran with status 0.
inline bool RunCommand(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return false;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    return pclose(pipe) == 0;
}

inline bool HaveTool(const std::string& name)
{
    std::string out;
    return RunCommand("command -v " + name, out);
}

// Starts and sizes of the partitions mmls lists (no meta entries, no free space).
inline std::vector<std::pair<int64_t, int64_t>> MmlsPartitions(const std::string& args)
{
    std::vector<std::pair<int64_t, int64_t>> result;
    std::string out;
    if (!RunCommand("mmls " + args, out)) return result;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        char slot[64] = {}, kind[64] = {};
        long long start = 0, last = 0, length = 0;
        if (std::sscanf(line.c_str(), "%63s %63s %lld %lld %lld", slot, kind, &start, &last, &length) != 5) continue;
        const std::string k = kind;
        if (k == "Meta" || k.find("---") != std::string::npos) continue;
        result.emplace_back(start, length);
    }
    return result;
}

// The drive list back to empty, with no images or disks left over.
inline void ResetDrives()
{
    Drives.Clear();
    Drives.FPhysicalDrives.clear();
    Drives.VMwares.clear();
    Drives.OnAdded = nullptr;
    Drives.OnDeleted = nullptr;
    Drives.OnShowMounted = nullptr;
    Drives.OnSaveProgressChanged = nullptr;
    CloseDeviceHandles();
}
