// Ext share of the partition search of a full scan: a superblock, the
// primary or a group's copy, names a volume that starts where the copy's
// group puts it when the volume's groups read from there and its root is a
// directory.
#include <span>
#include <string>
#include <vector>

#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/ext/e_uExtX.h"

namespace {

// Volumes found through a group's copy of the superblock: the device, its
// first sector, and the copy (512-byte units from the volume's start).
struct TFoundCopy {
    std::string Device;
    int64_t FirstSector = 0;
    int64_t SuperBlockSector = 0;
};
std::vector<TFoundCopy> foundCopies;

}  // namespace

int64_t ExtFoundSuperblockSector(const TDriveInfo& drive)
{
    for (const TFoundCopy& f : foundCopies)
        if (f.FirstSector == drive.FirstSector && f.Device == drive.Drive) return f.SuperBlockSector;
    return 0;
}

bool ExtPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate)
{
    try {
        const std::span<const uint8_t> view(buf);
        const int64_t bps = DriveSectorSize(scanned.Drive);
        if (bps <= 0) return false;
        // Where the recognition test found the superblock: 1024 bytes into a
        // volume, so inside the sector on sectors above 1 KiB.
        const int64_t inSector = 1024 % bps;
        TExtSuperblock sb;
        if (!DecodeExtSuperblock(view, offset + inSector, true, sb)) return false;
        if (sb.BlocksCount > INT64_MAX / sb.BlockSize) return false;
        // The copy's byte position in its volume.
        const int64_t group = sb.BlockGroupNr;
        const int64_t position =
            group == 0 ? 1024 : (group * int64_t(sb.BlocksPerGroup) + sb.FirstDataBlock) * sb.BlockSize;
        if (group > 0 && (group * int64_t(sb.BlocksPerGroup) >= sb.BlocksCount)) return false;
        const int64_t here = (scanned.Drive.FirstSector + sector) * bps + inSector;
        const int64_t startByte = here - position;
        if (startByte < scanned.Drive.FirstSector * bps || startByte % bps != 0) return false;
        const TFileSystem fs = TExtX::GetFileSystem(view, offset + inSector);
        if (fs == fsUnknown) return false;

        candidate.FileSystem = fs;
        candidate.FirstSector = startByte / bps;
        candidate.SectorsCount = sb.BlocksCount * sb.BlockSize / bps;
        candidate.BytesPerSector = bps;
        // The volume must read from there: its groups, and a root directory.
        TExtXInfo& info = ExtXInfoOf(candidate);
        info = TExtXInfo();
        info.SuperBlockSector = position == 1024 ? 0 : position / 512;
        if (!ExtX.GetDriveInfo(&candidate, false) || !ExtX.FillGroups(&candidate, false)) return false;
        TExtInode root;
        if (!ExtX.ReadInode(&candidate, EXT_ROOT_INODE, root) || root.FileType != ftDirectory) return false;
        // The primary may be gone: the volume reads its layout from this copy.
        if (info.SuperBlockSector > 0 && ExtFoundSuperblockSector(candidate) == 0)
            foundCopies.push_back({candidate.Drive, candidate.FirstSector, info.SuperBlockSector});
        return true;
    } catch (...) {
    }
    return false;
}
