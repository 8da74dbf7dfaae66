// The Btrfs volume's area map: the superblock copies and the trees' roots.
#include "engine/base/e_uVolumeAreas.h"
#include "engine/btrfs/e_uBtrfs.h"
#include "engine/sectors/e_uReadSectors.h"

bool BtrfsAreas(TDriveContext context, TVolumeAreas& result)
{
    result.Kind = tsBtrfs;
    std::vector<TBtrfsStructureRow> structure;
    // The walk works on a copy: the drive's record keeps its state.
    TDriveInfo copy = context.Drive;
    Btrfs.FillStructure(&copy, structure);
    const int64_t bps = AreaSectorSize(DriveSectorSize(context.Drive));
    TAreaRoot root;
    root.Head = AreaRow(AreaLabel(TAreaLabel::Name), AreaLabel(TAreaLabel::None));
    root.Head.Name = "SuperBlock";
    for (const TBtrfsStructureRow& r : structure) {
        TAreaRows row = AreaRow(AreaLabel(TAreaLabel::Name), AreaNumber(TAreaLabel::Sector, r.Address, true),
                                AreaByteOf(r.Address, bps));
        row.Name = r.Name;
        root.Children.push_back(std::move(row));
    }
    result.Roots.push_back(std::move(root));
    return true;
}
