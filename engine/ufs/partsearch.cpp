// UFS share of the partition search of a full scan: a superblock names a
// volume once a cylinder-group header confirms where it starts, either as
// the volume's own superblock or as the copy kept in a cylinder group.
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/ufs/e_uUFS.h"

namespace {

// The number of the cylinder group whose header is at deviceByte; -1 when there is none.
int64_t GroupHeaderAt(TDriveInfo& drive, int64_t deviceByte, const TUFSInfo& info)
{
    TByteDynArray head;
    if (deviceByte < 0 || !PartRecReadBytes(drive, deviceByte, UFS_GROUP_HEADER_SIZE, head)) return -1;
    TUFSGroupHeader h;
    if (!DecodeUFSGroupHeader(head, 0, info.BigEndian, h) || h.Magic != UFS_GROUP_MAGIC) return -1;
    return h.Group < info.TotalGroups ? h.Group : -1;
}

}  // namespace

bool UFSPartRecProbe(const TByteDynArray&, int64_t, TDriveContext scanned, int64_t sector, TDriveInfo& candidate)
{
    TScannedSector sb;
    if (!PartRecReadScannedSector(scanned.Drive, sector, UFS_SUPERBLOCK_SIZE, sb)) return false;
    const int64_t bps = sb.BytesPerSector, here = sb.DeviceByte;  // the superblock's device byte
    const bool ufs2 = candidate.FileSystem == fsUFS2;
    TUFSInfo info;
    int64_t location = 0;
    if (!DecodeUFSSuperblock(sb.Bytes, 0, ufs2, info, nullptr, nullptr, &location)) return false;
    if (ufs2 && location != kUFS1SuperblockOffset && location != kUFS2SuperblockOffset) return false;
    const int64_t fsize = info.BlockSize;
    int64_t start = here - (ufs2 ? location : kUFS1SuperblockOffset);
    // The volume's own superblock: group 0's header where the superblock says.
    if (GroupHeaderAt(scanned.Drive, start + (UFSGroupStart(info, 0) + info.OffsetGroupDescriptor) * fsize, info) != 0) {
        // A group's copy (group 0's too: a volume of one group keeps no other): its header follows the copy
        // inside the group.
        const int64_t group =
            GroupHeaderAt(scanned.Drive, here + (info.OffsetGroupDescriptor - info.OffsetSuperblock) * fsize, info);
        if (group < 0) return false;
        start = here - (UFSGroupStart(info, group) + info.OffsetSuperblock) * fsize;
    }
    if (start < scanned.Drive.FirstSector * bps || start % bps != 0) return false;
    candidate.FirstSector = start / bps;
    candidate.SectorsCount = info.TotalBlocks * fsize / bps;
    return true;
}
