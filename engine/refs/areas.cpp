// The ReFS volume's area map: the records of its indexes, deleted ones marked.
#include "engine/base/e_uVolumeAreas.h"
#include "engine/refs/e_uReFS.h"
#include "engine/sectors/e_uReadSectors.h"

// Builds one root per index of the structure and one child per record, in the order FillStructure
// gives them. An index without records still gets its root.
bool ReFSAreas(TDriveContext context, TVolumeAreas& result)
{
    TDriveInfo& drive = context.Drive;
    result.Kind = tsReFS;
    TReFSStructure structure;
    ReFS.FillStructure(&drive, structure);
    const int64_t bps = AreaSectorSize(DriveSectorSize(drive));
    const int64_t sectorsPerCluster = ReFSInfoOf(drive).SectorsPerCluster;
    for (const TReFSStructureIndex& index : structure) {
        TAreaRoot root;
        root.Head = AreaRow(AreaLabel(TAreaLabel::Name), AreaLabel(TAreaLabel::None));
        root.Head.Name = index.Name;
        for (const TReFSStructureRecord& r : index.Records) {
            // Addresses in clusters go to the cluster's first sector.
            int64_t sector = r.Address;
            // With 8 sectors per cluster, address 10 becomes sector 80. An unknown cluster size or
            // a failed conversion gives -1, and the row is then listed without a byte position.
            if (!index.AddressInSectors && (sectorsPerCluster <= 0 || !AreaBytes(r.Address, sectorsPerCluster, sector)))
                sector = -1;
            // The number shown stays in the index's own unit, sector or block; only the position
            // is converted.
            TAreaRows row = AreaRow(AreaLabel(TAreaLabel::Name),
                                    AreaNumber(index.AddressInSectors ? TAreaLabel::Sector : TAreaLabel::Block,
                                               r.Address, true),
                                    sector < 0 ? -1 : AreaByteOf(sector, bps));
            row.Name = r.Name;
            row.Deleted = r.Deleted;
            root.Children.push_back(std::move(row));
        }
        result.Roots.push_back(std::move(root));
    }
    return true;
}
