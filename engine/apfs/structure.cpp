// Where the hex viewer finds an APFS container's structures: the container
// superblock in block 0 (not the checkpoint copy in use), its object map and
// checkpoint areas, and each volume's superblock, object map, extent-reference
// tree and snapshot tree, as block numbers.
#include "engine/apfs/e_uAPFS.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"

namespace {
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }
}  // namespace

void TAPFS::FillStructure(TDriveInfo& drive, TAPFSStructure& result)
{
    result = TAPFSStructure();
    try {
        const int64_t bps = DriveSectorSize(drive);
        const TAPFSInfo* info = APFS.Volumes.Find(drive);
        if (bps <= 0) return;
        // Both superblocks keep what is read here in their first 1 KiB.
        const int64_t sectors = (1024 + bps - 1) / bps;
        std::vector<uint8_t> buf(static_cast<size_t>(sectors * bps));
        if (ReadSectors(&drive, drive.FirstSector, sectors, buf.data()) > 0 && Le(buf, 32, 4) == 0x4253584E) {
            result.Container.ObjectMap = Le(buf, 160, 8);
            result.Container.CheckpointDescriptor = Le(buf, 112, 8);
            result.Container.CheckpointData = Le(buf, 120, 8);
        }
        if (!info) return;
        for (const TAPFSVolume& v : info->Volumes) {
            TAPFSVolumeStructure& row = result.Volumes.emplace_back();
            std::fill(buf.begin(), buf.end(), uint8_t(0));
            if (v.SuperBlockSector < 0 || ReadSectors(&drive, drive.FirstSector + v.SuperBlockSector, sectors, buf.data()) <= 0 ||
                Le(buf, 32, 4) != 0x42535041)
                continue;
            if (info->BlockSize > 0) row.Superblock = v.SuperBlockSector * bps / info->BlockSize;
            row.ObjectMap = Le(buf, 128, 4);
            row.ExtentTree = Le(buf, 144, 4);
            row.SnapshotTree = Le(buf, 152, 4);
            row.VolumeName = v.VolumeName;
        }
    } catch (...) {
    }
}
