// The exFAT volume's area map: the boot region and its copy, the FATs, the
// allocation bitmap's cluster heap and the root folder.
#include "engine/base/e_uVolumeAreas.h"
#include "engine/exfat/e_uexFAT.h"
#include "engine/sectors/e_uReadSectors.h"

bool ExFATAreas(TDriveContext context, TVolumeAreas& result)
{
    const TDriveInfo& drive = context.Drive;
    const TexFATInfo& info = ExFATInfoOf(drive);
    result.Kind = tsExFAT;
    result.Roots = BootAndTableAreas({0, 12}, info.FATFirstSector, info.FATSize, info.FATCount, info.DataFirstSector,
                                info.RootDirFirstSector, TAreaLabel::AllocationBitmap,
                                AreaSectorSize(DriveSectorSize(drive)));
    return true;
}
