// Hikvision share of the partition search of a full scan: a master sector
// names a disk starting one sector before it once an index area's header
// lies where the master sector puts it.
#include <algorithm>

#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/e_uSubDrives.h"
#include "engine/hikvision/e_uHikvisionFS.h"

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
        const int64_t start = here - 512;
        if (start < scanned.Drive.FirstSector * bps || start % bps != 0) return false;
        bool indexed = false;
        for (const int64_t area : {info.HikBtree1Offset, info.HikBtree2Offset}) {
            TByteDynArray head;
            if (area > 0 && PartRecReadBytes(scanned.Drive, start + area, 24, head) &&
                std::equal(head.begin() + 16, head.begin() + 24, "HIKBTREE"))
                indexed = true;
        }
        if (!indexed) return false;
        const int64_t driveEnd = (scanned.Drive.FirstSector + scanned.Drive.SectorsCount) * bps;
        const int64_t size = info.DiskSize > 0 ? std::min(info.DiskSize, driveEnd - start) : driveEnd - start;
        candidate.FirstSector = start / bps;
        candidate.SectorsCount = size / bps;
        return true;
    } catch (...) {
        return false;
    }
}
