// XFS share of the partition search of a full scan: a superblock, the
// primary or the copy at the start of an allocation group, names a volume
// that starts where the group's own header (AGF, the sector after the
// superblock) puts it.
#include <algorithm>
#include <span>
#include <vector>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/xfs/e_uXFS.h"

namespace {

// Volumes found through a group's copy of the superblock.
TFoundSuperblockCopies foundCopies;

}  // namespace

int64_t XFSFoundSuperblockSector(const TDriveInfo& drive)
{
    return foundCopies.SectorOf(drive);
}

bool XFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate)
{
    const std::span<const uint8_t> view(buf);
    TXFSInfo sb;
    if (!DecodeXFSSuperblock(view, offset, sb)) return false;
    const int64_t bps = DriveSectorSize(scanned.Drive);
    if (bps <= 0 || sb.SectorSize % bps != 0) return false;
    const int64_t here = (scanned.Drive.FirstSector + sector) * bps;
    // The group's header names the group.
    TByteDynArray agfBytes;
    TXFSAgf agf;
    if (!PartRecReadBytes(scanned.Drive, here + sb.SectorSize, XFS_AGF_SIZE, agfBytes) ||
        !DecodeXFSAgf(agfBytes, 0, agf) || agf.Magic != XFS_AGF_MAGIC)
        return false;
    const int64_t group = agf.SeqNo;
    if (group >= sb.AGCount || agf.Length > sb.AGSize) return false;
    const int64_t groupByte = group * sb.AGSize * sb.BlockSize;
    const int64_t startByte = here - groupByte;
    if (startByte < scanned.Drive.FirstSector * bps || startByte % bps != 0 || groupByte % bps != 0) return false;
    if (PartRecPlaceCandidate(candidate, fsXFS, startByte, sb.TotalBlockCount * sb.BlockSize, bps)) return true;
    TXFSInfo& info = XFSInfoOf(candidate);
    info = TXFSInfo();
    info.SuperBlockSector = groupByte / bps;
    // The superblock and its group's header agree: a volume, also when its
    // root inode is lost (the walk then lists what it reaches otherwise).
    if (!XFS.GetDriveInfo(&candidate)) return false;
    // The primary may be gone: the volume reads its layout from this copy.
    if (group > 0) foundCopies.Note(candidate, info.SuperBlockSector);
    return true;
}
