// The FAT volume's area map: boot sectors, the FATs, the data area and the
// root folder.
#include "engine/base/e_uVolumeAreas.h"
#include "engine/fat/e_uFAT.h"
#include "engine/sectors/e_uReadSectors.h"

bool FATAreas(TDriveContext context, TVolumeAreas& result)
{
    const TDriveInfo& drive = context.Drive;
    const TFATInfo& info = FATInfoOf(drive);
    const int64_t bps = AreaSectorSize(DriveSectorSize(drive));
    std::vector<int64_t> boots = {0};
    if (drive.FileSystem == fsFAT32) boots.push_back(6);
    result.Kind = tsFAT;
    result.Roots = BootAndTableAreas(boots, info.FATFirstSector, info.FATSize, info.FATCount, info.DataFirstSector,
                                info.RootDirFirstSector, TAreaLabel::DataArea, bps);
    return true;
}
