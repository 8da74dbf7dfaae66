// exFAT share of the partition search of a full scan: a main or backup boot
// sector names a volume when its allocation table starts where it says.
#include <span>

#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/e_uSubDrives.h"
#include "engine/exfat/e_uexFAT.h"

namespace {
// The backup boot region follows the main one.
constexpr int64_t kBackupBootSector = 12;
}  // namespace

bool ExFATPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                       TDriveInfo& candidate)
{
    try {
        const std::span<const uint8_t> view(buf);
        TexFATBootSector boot;
        if (!TexFAT::IsPartition(view, offset) || !DecodeExFATBootSector(view, offset, boot)) return false;
        if (boot.BytesPerSectorShift < 9 || boot.BytesPerSectorShift > 12) return false;
        if (boot.BytesPerSectorShift + boot.SectorsPerClusterShift > 25) return false;
        const int64_t bps = int64_t(1) << boot.BytesPerSectorShift;
        const int64_t driveBps = DriveSectorSize(scanned.Drive);
        if (driveBps <= 0 || bps % driveBps != 0) return false;
        const int64_t scale = bps / driveBps;
        if (boot.VolumeLength <= 0 || boot.VolumeLength > (int64_t(1) << 50) / bps) return false;
        if (boot.FatOffset < 24 || boot.FatOffset >= boot.VolumeLength) return false;

        const int64_t here = scanned.Drive.FirstSector + sector;
        for (const int64_t start : {here, here - kBackupBootSector * scale}) {
            if (start < scanned.Drive.FirstSector) continue;
            TByteDynArray head;
            if (!PartRecReadBytes(scanned.Drive, (start + boot.FatOffset * scale) * driveBps, 8, head)) continue;
            // Entry 0 holds the media byte F8, entry 1 the end mark.
            if (ReadBufferValue(head, boLittleEndian, 0, 4) != 0xFFFFFFF8 ||
                ReadBufferValue(head, boLittleEndian, 4, 4) != 0xFFFFFFFF)
                continue;
            candidate.FileSystem = fsExFAT;
            candidate.FirstSector = start;
            candidate.SectorsCount = boot.VolumeLength * scale;
            return true;
        }
    } catch (...) {
    }
    return false;
}
