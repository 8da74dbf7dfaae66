// Two member disks of Apple software RAID (the input cut in two equal parts),
// mounted one after the other: their partition tables read, the headers of
// the Apple RAID partitions decoded, sets of sets resolved, the array
// assembled and every drive read.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"

namespace {
std::string MemberPath(int k)
{
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(base) + "/fuzz-apple-" + std::to_string(getpid()) + "-" + std::to_string(k) + ".img";
}

void ResetDriveList()
{
    Drives.Clear();
    Drives.FPhysicalDrives.clear();
    CloseDeviceHandles();
    FailedReadDrive = nullptr;
    FailedReadSector = 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t part = size / 2 / 512 * 512;
    TAppleHeader header;
    ParseAppleHeader(data, std::min<size_t>(size, 4096), header);
    if (part < 512) return 0;
    ResetDriveList();
    RaidVendors.Clear();
    for (int k = 0; k < 2; ++k) {
        FILE* f = std::fopen(MemberPath(k).c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data + k * part, 1, part, f);
        std::fclose(f);
        Drives.Mount(MemberPath(k));
    }
    RaidVendors.Autodetect(Drives, true);
    std::vector<uint8_t> buffer;
    for (TDriveInfo& d : Drives.List) {
        if (d.FirstSector < 0 || d.SectorsCount < 0) std::abort();
        const int32_t bps = Drives.GetBytesPerSector(d);
        if (bps <= 0 || bps > 65536) std::abort();
        buffer.assign(size_t(bps) * 64, 0);
        for (const int64_t at : {int64_t(0), d.SectorsCount / 2, d.SectorsCount - 1}) {
            TReadReport report;
            const int64_t got = ReadSectors(&d, d.FirstSector + at, 64, buffer.data(), &report);
            if (got < 0 || got > int64_t(buffer.size())) std::abort();
        }
    }
    ResetDriveList();
    for (int k = 0; k < 2; ++k) std::remove(MemberPath(k).c_str());
    return 0;
}
