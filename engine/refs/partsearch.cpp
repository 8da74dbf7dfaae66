// ReFS share of the partition search of a full scan: a volume header, or the
// copy in a volume's last sector, names a volume whose superblock and
// checkpoint read from the start it gives.
#include <span>

#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/refs/e_uReFS.h"

namespace {

// Whether the volume of `sectors` sectors at `start` (absolute) reads as ReFS.
bool ReadsFrom(TDriveContext scanned, int64_t start, int64_t sectors, TDriveInfo& candidate)
{
    if (start < scanned.Drive.FirstSector) return false;
    candidate.FileSystem = fsReFS;
    candidate.FirstSector = start;
    candidate.SectorsCount = sectors;
    TReFSInfo& info = ReFSInfoOf(candidate);
    info = TReFSInfo();
    if (!ReFS.GetDriveInfo(&candidate)) return false;
    return !ReFSInfoOf(candidate).Damage.NoCheckpoint;
}

}  // namespace

bool ReFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                      TDriveInfo& candidate)
{
    TReFSHeader h;
    if (!DecodeReFSHeader(std::span<const uint8_t>(buf), offset, h)) return false;
    const int64_t bps = DriveSectorSize(scanned.Drive);
    if (bps != h.BytesPerSector) return false;
    candidate.BytesPerSector = static_cast<int32_t>(bps);
    const int64_t here = scanned.Drive.FirstSector + sector;
    // A main header starts its volume; a copy ends it.
    for (const int64_t start : {here, here - h.SectorsCount + 1})
        if (ReadsFrom(scanned, start, h.SectorsCount, candidate)) return true;
    return false;
}
