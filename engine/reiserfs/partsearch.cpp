// ReiserFS share of the partition search of a full scan: a superblock names
// a volume 64 KiB before it once the tree's root lies where it says. A copy
// logged in a journal puts the volume elsewhere, where no root is found.
#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/e_uSubDrives.h"
#include "engine/reiserfs/e_uReiserFS.h"

bool ReiserFSPartRecProbe(const TByteDynArray&, int64_t, TDriveContext scanned, int64_t sector, TDriveInfo& candidate)
{
    try {
        const int64_t bps = DriveSectorSize(scanned.Drive);
        if (bps <= 0) return false;
        const int64_t here = (scanned.Drive.FirstSector + sector) * bps;
        TByteDynArray sb;
        if (!PartRecReadBytes(scanned.Drive, here, 204, sb)) return false;
        TReiserFSInfo info;
        if (!DecodeReiserFSSuperblock(sb, 0, info)) return false;
        const int64_t start = here - kReiserFSSuperblockOffset;
        if (start < scanned.Drive.FirstSector * bps || start % bps != 0) return false;
        // The root: a node of the tree's height (a leaf when the tree is one leaf high).
        TByteDynArray root;
        if (!PartRecReadBytes(scanned.Drive, start + info.RootBlock * info.BlockSize, 24, root)) return false;
        const int64_t level = ReadBufferValue(root, boLittleEndian, 0, 2);
        if (level < 1 || level >= info.TreeHeight || ReadBufferValue(root, boLittleEndian, 2, 2) == 0)
            return false;
        candidate.FirstSector = start / bps;
        candidate.SectorsCount = info.TotalBlockCount * info.BlockSize / bps;
        return true;
    } catch (...) {
        return false;
    }
}
