// FAT share of the partition search of a full scan: a boot sector, or the
// FAT32 copy of it, names a volume when its first allocation table starts
// with the media byte where the boot sector puts it.
#include <span>

#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/fat/e_uFAT.h"

bool FATPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate)
{
    const std::span<const uint8_t> view(buf);
    TFATBootSector boot;
    if (!TFAT::IsPartition(view, offset) || !DecodeFATBootSector(view, offset, boot)) return false;
    // Exactly one of the two totals.
    if ((boot.TotalSectors16 != 0) == (boot.TotalSectors32 != 0)) return false;
    if (boot.BytesPerSector == 0 || boot.SectorsPerCluster == 0 || boot.ReservedSectors == 0) return false;
    const int64_t driveBps = DriveSectorSize(scanned.Drive);
    if (driveBps <= 0 || boot.BytesPerSector > 4096 || boot.BytesPerSector % driveBps != 0) return false;
    const int64_t scale = boot.BytesPerSector / driveBps;
    const int64_t total = boot.TotalSectors16 != 0 ? boot.TotalSectors16 : boot.TotalSectors32;
    if (boot.ReservedSectors >= total) return false;
    const TFileSystem fs = TFAT::GetFileSystem(view, offset);
    if (fs == fsUnknown) return false;

    const int64_t here = scanned.Drive.FirstSector + sector;
    int64_t starts[2] = {here, -1};
    // FAT32 keeps a copy of its boot sector a few sectors on.
    if (fs == fsFAT32) {
        const int64_t backup = boot.BackupBootSector;
        if (backup > 0 && backup < boot.ReservedSectors) starts[1] = here - backup * scale;
    }
    for (const int64_t start : starts) {
        if (start < scanned.Drive.FirstSector) continue;
        TByteDynArray head;
        if (!PartRecReadBytes(scanned.Drive, (start + boot.ReservedSectors * scale) * driveBps, 4, head)) continue;
        if (!FATTableHeadHolds(head, 0, boot.Media)) continue;
        candidate.FileSystem = fs;
        candidate.FirstSector = start;
        candidate.SectorsCount = total * scale;
        return true;
    }
    return false;
}
