// A whole image file mounted as a drive: recognition, partition tables, the
// partition and gap drives made from them, and a read of every drive listed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uReadSectors.h"

namespace {
const std::string& ImagePath()
{
    static const std::string path = [] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(base) + "/fuzz-mount-" + std::to_string(getpid()) + ".img";
    }();
    return path;
}

void ResetDriveList()
{
    Drives.Clear();
    Drives.FPhysicalDrives.clear();
    Drives.VMwares.clear();
    CloseDeviceHandles();
    FailedReadDrive = nullptr;
    FailedReadSector = 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = ImagePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    ResetDriveList();
    Drives.Mount(path);
    std::vector<uint8_t> buffer;
    for (TDriveInfo& d : Drives.List) {
        if (d.FirstSector < 0 || d.SectorsCount < 0) std::abort();
        const int32_t bps = Drives.GetBytesPerSector(d);
        if (bps <= 0 || bps > 65536) std::abort();
        buffer.assign(size_t(bps) * 8, 0);
        const int64_t got = ReadSectors(&d, d.FirstSector, 8, buffer.data());
        if (got < 0 || got > int64_t(buffer.size())) std::abort();
    }
    ResetDriveList();
    std::remove(path.c_str());
    return 0;
}
