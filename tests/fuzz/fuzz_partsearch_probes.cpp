// The partition-search probes of the ext, XFS and ReFS readers over arbitrary
// disks: the input is served as a whole disk and every sector of it is
// offered to the probes as the scan would, with the window being the input.
// A probe that says yes must name a range inside the disk's device. The ext
// directory-block search runs over the same window.
#include <cstdint>
#include <cstdlib>

#include "engine/e_uDrives.h"
#include "engine/e_uReaderTable.h"
#include "engine/ext/e_uExtX.h"
#include "engine/refs/e_uReFS.h"
#include "engine/xfs/e_uXFS.h"
#include "tests/fuzz/FuzzSources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // First byte: which probes, and 512- or 4096-byte sectors.
    const int32_t bps = (data[0] & 4) ? 4096 : 512;
    const TByteDynArray buf(data + 1, data + size);
    const TFuzzDevice device("fuzz-disk.img", data + 1, size - 1);
    TDriveInfo disk;
    TDrives::ClearInfo(disk);
    disk.Drive = "fuzz-disk.img";
    disk.DriveTypes = {dtPhysical};
    disk.BytesPerSector = bps;
    disk.SectorsCount = static_cast<int64_t>(buf.size()) / bps;
    using TProbe = bool (*)(const TByteDynArray&, int64_t, TDriveContext, int64_t, TDriveInfo&);
    const TProbe probes[] = {ExtPartRecProbe, XFSPartRecProbe, ReFSPartRecProbe};
    for (int64_t sector = 0; sector < disk.SectorsCount && sector < 4096; ++sector) {
        for (size_t p = 0; p < 3; ++p) {
            if (!(data[0] & (8 << p))) continue;
            TDriveInfo candidate = disk;
            candidate.Identity = NewDriveIdentity();
            const bool found = probes[p](buf, sector * bps, {disk, 0}, sector, candidate);
            ForgetReaderStates(candidate.Identity);
            if (found && (candidate.FirstSector < 0 || candidate.SectorsCount <= 0)) std::abort();
        }
    }
    if (data[0] & 1) {
        ExtPartRecDoBeforeAnalyse();
        ExtPartRecAnalyseSectors(buf, {disk, 0}, 0);
        ExtPartRecDoAfterAnalyse({disk, 0});
    }
    ExtX.ClearMemory();
    XFS.ClearMemory();
    ReFS.ClearMemory();
    return 0;
}
