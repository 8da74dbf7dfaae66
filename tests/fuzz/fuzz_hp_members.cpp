// Two HP Smart Array member images (the input cut in two equal parts), each
// part laid at the start of a sparse disk just large enough for the reserved
// area, so that the disk mark is its first sector and the logical-drive table
// follows: mounted one after the other, the arrays assembled and every drive read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uReadSectors.h"
#include "engine/raid/e_uRaidVendors.h"

namespace {
constexpr int64_t kDiskBytes = 63488LL * 512;

std::string MemberPath(int k)
{
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(base) + "/fuzz-hp-" + std::to_string(getpid()) + "-" + std::to_string(k) + ".img";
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
    if (part < 512 || part > size_t(kDiskBytes)) return 0;
    ResetDriveList();
    RaidVendors.Clear();
    for (int k = 0; k < 2; ++k) {
        const int fd = ::open(MemberPath(k).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (fd < 0) return 0;
        const bool written = ::pwrite(fd, data + size_t(k) * part, part, 0) == ssize_t(part) &&
                             ::ftruncate(fd, kDiskBytes) == 0;
        ::close(fd);
        if (!written) return 0;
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
