// Hikvision share of the partition search of a full scan: a master sector
// names a disk starting one sector before it once an index area's header
// lies where the master sector puts it. The copy kept after the system logs
// names the same disk from farther in: a disk whose master sector is gone is
// found through it, and read through it.
#include <algorithm>
#include <climits>

#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/e_uSubDrives.h"
#include "engine/hikvision/e_uHikvisionFS.h"

namespace {

// Whether an index area's header lies where the layout puts it for a disk starting at byte start.
bool IndexedAt(TDriveInfo& drive, const THikvisionInfo& info, int64_t start)
{
    for (const int64_t area : {info.HikBtree1Offset, info.HikBtree2Offset}) {
        TByteDynArray head;
        if (area > 0 && area <= INT64_MAX - start && PartRecReadBytes(drive, start + area, 24, head) &&
            std::equal(head.begin() + 16, head.begin() + 24, "HIKBTREE"))
            return true;
    }
    return false;
}

}  // namespace

bool HikvisionPartRecProbe(const TByteDynArray&, int64_t, TDriveContext scanned, int64_t sector, TDriveInfo& candidate)
{
    try {
        const int64_t bps = DriveSectorSize(scanned.Drive);
        if (bps <= 0) return false;
        const int64_t here = (scanned.Drive.FirstSector + sector) * bps;
        TByteDynArray master;
        if (!PartRecReadBytes(scanned.Drive, here, 512, master)) return false;
        THikvisionInfo info;
        if (!DecodeHikvisionMasterSector(master, 0, info)) return false;
        const int64_t lowest = scanned.Drive.FirstSector * bps;
        // The main master sector first, then the copy's reading of the same sector.
        int64_t start = here - 512;
        if (start < lowest || start % bps != 0 || !IndexedAt(scanned.Drive, info, start)) {
            start = here - 512 - HikvisionMasterSectorCopyOffset(info);
            if (start < lowest || start % bps != 0 || !IndexedAt(scanned.Drive, info, start)) return false;
            info.MasterSectorCopy = true;
        }
        const int64_t driveEnd = (scanned.Drive.FirstSector + scanned.Drive.SectorsCount) * bps;
        const int64_t size = info.DiskSize > 0 ? std::min(info.DiskSize, driveEnd - start) : driveEnd - start;
        candidate.FirstSector = start / bps;
        candidate.SectorsCount = size / bps;
        // The sub-drive reads its layout where this was read (through the copy, after the logs).
        HikvisionInfoOf(candidate) = info;
        return true;
    } catch (...) {
        return false;
    }
}
