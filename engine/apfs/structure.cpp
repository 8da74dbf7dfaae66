// Where the hex viewer finds an APFS container's structures: the container
// superblock in block 0 (not the checkpoint copy in use), its object map and
// checkpoint areas, and each volume's superblock, object map, extent-reference
// tree and snapshot tree, as block numbers.
#include "engine/apfs/e_uAPFS.h"
#include "engine/sectors/e_uReadSectors.h"

void TAPFS::FillStructure(TDriveInfo& drive, TAPFSStructure& result)
{
    result = TAPFSStructure();
    const int64_t bps = DriveSectorSize(drive);
    const TAPFSInfo* info = APFS.Volumes.Find(drive);
    if (bps <= 0) return;
    // Both superblocks keep what is read here in their first 1 KiB.
    const int64_t sectors = (1024 + bps - 1) / bps;
    std::vector<uint8_t> buf(static_cast<size_t>(sectors * bps));
    TAPFSContainerFields container;
    if (ReadSectors(&drive, drive.FirstSector, sectors, buf.data()) > 0 &&
        DecodeAPFSContainerFields(buf, 0, container) && container.Magic == APFS_CONTAINER_MAGIC) {
        result.Container.ObjectMap = container.MapID;
        result.Container.CheckpointDescriptor = container.DescBase;
        result.Container.CheckpointData = container.DataBase;
    }
    if (!info) return;
    for (const TAPFSVolume& v : info->Volumes) {
        TAPFSVolumeStructure& row = result.Volumes.emplace_back();
        std::fill(buf.begin(), buf.end(), uint8_t(0));
        TAPFSVolumeFields fields;
        if (v.SuperBlockSector < 0 || ReadSectors(&drive, drive.FirstSector + v.SuperBlockSector, sectors, buf.data()) <= 0 ||
            !DecodeAPFSVolumeFields(buf, 0, fields) || fields.Magic != APFS_VOLUME_MAGIC)
            continue;
        if (info->BlockSize > 0) row.Superblock = v.SuperBlockSector * bps / info->BlockSize;
        row.ObjectMap = fields.MapID;
        row.ExtentTree = fields.ExtentTree;
        row.SnapshotTree = fields.SnapshotTree;
        row.VolumeName = v.VolumeName;
    }
}
