// NTFS share of the partition search of a full scan: a boot sector, or its
// copy at the volume's end, names a volume when the MFT lies where it says.
#include <span>

#include "engine/e_uReadSectors.h"
#include "engine/e_uSubDrives.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"

namespace {

// Largest volume taken from a boot sector: 2^50 bytes.
constexpr int64_t kMaxVolumeBytes = int64_t(1) << 50;

// Bytes of a cluster as the boot sector codes it; 0 when out of range.
int64_t ClusterBytes(int64_t bytesPerSector, uint8_t code)
{
    if (code == 0) return 0;
    const int64_t bytes = code <= 128 ? bytesPerSector * code
                                      : (256 - code > 21 ? 0 : bytesPerSector << (256 - code));
    return bytes > 0 && bytes <= NTFS_MAX_CLUSTER_BYTES ? bytes : 0;
}

// Whether record 0 of an MFT starts at byte `at` of the device.
bool IsMFTStart(TDriveInfo& drive, int64_t at)
{
    TByteDynArray record;
    if (!PartRecReadBytes(drive, at, 1024, record)) return false;
    if (!TNTFS::IsMFT(record, 0)) return false;
    // From NTFS 3.1 on the header carries the record's own number.
    const int64_t usaOffset = int64_t(record[4]) | int64_t(record[5]) << 8;
    const int64_t number = int64_t(record[0x2C]) | int64_t(record[0x2D]) << 8 | int64_t(record[0x2E]) << 16 |
                           int64_t(record[0x2F]) << 24;
    return usaOffset < 0x30 || number == 0;
}

}  // namespace

bool NTFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                      TDriveInfo& candidate)
{
    try {
        const std::span<const uint8_t> view(buf);
        TNTFSBootSector boot;
        if (!TNTFS::IsPartition(view, offset) || !DecodeBootSector(view, offset, boot)) return false;
        const int64_t bps = boot.BytesPerSector;
        if (bps < 256 || bps > 4096 || (bps & (bps - 1)) != 0) return false;
        const int64_t cluster = ClusterBytes(bps, boot.SectorsPerCluster);
        if (cluster == 0 || boot.TotalSectors <= 0 || boot.TotalSectors >= kMaxVolumeBytes / bps) return false;
        // The volume's sectors and the backup boot sector in the last of them.
        const int64_t volumeBytes = (boot.TotalSectors + 1) * bps;
        if (boot.MFTCluster <= 0 || boot.MFTCluster >= volumeBytes / cluster) return false;
        const int64_t mftByte = boot.MFTCluster * cluster;
        const int64_t driveBps = DriveSectorSize(scanned.Drive);
        if (driveBps <= 0 || volumeBytes % driveBps != 0) return false;
        const int64_t here = scanned.Drive.FirstSector + sector;
        // This sector is the boot sector, or the copy at the volume's end.
        int64_t starts[2] = {here, -1};
        if ((boot.TotalSectors * bps) % driveBps == 0) starts[1] = here - boot.TotalSectors * bps / driveBps;
        for (const int64_t start : starts) {
            if (start < scanned.Drive.FirstSector) continue;
            if (!IsMFTStart(scanned.Drive, start * driveBps + mftByte)) continue;
            candidate.FileSystem = fsNTFS;
            candidate.FirstSector = start;
            candidate.SectorsCount = volumeBytes / driveBps;
            return true;
        }
    } catch (...) {
    }
    return false;
}
