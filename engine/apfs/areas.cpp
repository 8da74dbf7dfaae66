// The APFS container's area map: its superblock, object map and checkpoint
// areas, then each volume's superblock, object map and trees.
#include "engine/base/e_uVolumeAreas.h"
#include "engine/apfs/e_uAPFS.h"
#include "engine/sectors/e_uReadSectors.h"

// Lists the container's structures and then each volume's as named rows, each showing the first
// sector of its block and opening the view at that byte. The block numbers come from
// FillStructure, and the drive's stored info gives the block size that turns them into bytes. With
// no info or no positive block size the result keeps its kind but gets no roots, and the function
// still returns true.
bool APFSAreas(TDriveContext context, TVolumeAreas& result)
{
    TDriveInfo& drive = context.Drive;
    result.Kind = tsAPFS;
    TAPFSStructure structure;
    TAPFS::FillStructure(drive, structure);
    const TAPFSInfo* info = APFS.Volumes.Find(drive);
    const int64_t blockSize = info ? info->BlockSize : 0;
    if (blockSize <= 0) return true;
    const int64_t bps = AreaSectorSize(DriveSectorSize(drive));
    const auto named = [](const std::string& name) {
        TAreaRoot root;
        root.Head = AreaRow(AreaLabel(TAreaLabel::Name), AreaLabel(TAreaLabel::None));
        root.Head.Name = name;
        return root;
    };
    // Rows name blocks; the view goes to their first sector.
    const auto add = [&](TAreaRoot& root, const char* name, int64_t block, bool always = false) {
        int64_t byte = 0;
        // A block of 0 or below, or one AreaBytes refuses, gets no row. Byte 20480 with 512-byte
        // sectors gives sector 40.
        if (!always && (block <= 0 || !AreaBytes(block, blockSize, byte))) return;
        const int64_t sector = byte / bps;
        TAreaRows row = AreaRow(AreaLabel(TAreaLabel::Name), AreaNumber(TAreaLabel::Sector, sector, true),
                                AreaByteOf(sector, bps));
        row.Name = name;
        root.Children.push_back(std::move(row));
    };
    TAreaRoot container = named("Container");
    // Block 0 is the container's own superblock here, so `always` passes the test that drops block
    // 0 elsewhere, and byte stays 0.
    add(container, "Superblock", 0, true);
    add(container, "Object map", structure.Container.ObjectMap);
    add(container, "Checkpoint descriptors", structure.Container.CheckpointDescriptor);
    add(container, "Checkpoint data", structure.Container.CheckpointData);
    result.Roots.push_back(std::move(container));
    for (size_t i = 0; i < structure.Volumes.size(); ++i) {
        const TAPFSVolumeStructure& v = structure.Volumes[i];
        // An unnamed volume is called by its place in the list, counted from 0.
        TAreaRoot volume = named(v.VolumeName.empty() ? "Volume " + std::to_string(i) : v.VolumeName);
        add(volume, "Superblock", v.Superblock);
        add(volume, "Object map", v.ObjectMap);
        add(volume, "Extent-reference tree", v.ExtentTree);
        add(volume, "Snapshot tree", v.SnapshotTree);
        result.Roots.push_back(std::move(volume));
    }
    return true;
}
