// Btrfs share of the partition search of a full scan: a superblock (or one
// of its copies) names a volume when the chunk tree's root node lies where
// the superblock's system chunks place it.
#include <algorithm>
#include <span>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/e_uSubDrives.h"

bool BtrfsPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                       TDriveInfo& candidate)
{
    try {
        const std::span<const uint8_t> view(buf);
        TBtrfsInfo info;
        std::string name;
        if (!DecodeBtrfsSuperblock(view, offset, info, &name)) return false;
        const int64_t bps = DriveSectorSize(scanned.Drive);
        const int64_t copyAt = ReadBufferValue(view, boLittleEndian, offset + 0x30, 8);
        if (bps <= 0 || std::find(std::begin(kBtrfsSuperblockOffsets), std::end(kBtrfsSuperblockOffsets), copyAt) ==
                            std::end(kBtrfsSuperblockOffsets))
            return false;
        if (info.DevItem.TotalBytes <= 0 || info.DevItem.TotalBytes % bps != 0) return false;
        const int64_t start = scanned.Drive.FirstSector + sector - copyAt / bps;
        if (start < scanned.Drive.FirstSector) return false;
        // The chunk tree's root through the system chunk that holds it, on this device.
        auto it = std::upper_bound(info.Chunks.begin(), info.Chunks.end(), info.Chunk,
                                   [](int64_t a, const TBtrfsChunk& c) { return a < c.AddressVirtual; });
        if (it == info.Chunks.begin() || std::prev(it)->End() <= info.Chunk) return false;
        const TBtrfsChunk& chunk = *std::prev(it);
        const TBtrfsStripe& stripe = chunk.Stripes.front();
        if (stripe.DeviceID != info.DevItem.ID) return false;
        TByteDynArray node;
        const int64_t at = start * bps + stripe.Offset + (info.Chunk - chunk.AddressVirtual);
        if (!PartRecReadBytes(scanned.Drive, at, kBtrfsNodeHeader, node)) return false;
        TBtrfsNodeHeader h;
        if (!ParseBtrfsNodeHeader(node, 0, h) || h.LogicalAddress != info.Chunk || h.FSUUID != info.UUID) return false;
        candidate.FileSystem = fsBtrfs;
        candidate.FirstSector = start;
        candidate.SectorsCount = info.DevItem.TotalBytes / bps;
        candidate.VolumeName = name;
        return true;
    } catch (...) {
        return false;
    }
}
