// The Hikvision volume's area map: its master sector and copy, the system
// logs, the video data area and the two copies of the index tree.
#include "engine/base/e_uVolumeAreas.h"
#include "engine/hikvision/e_uHikvisionFS.h"

bool HikvisionAreas(TDriveContext context, TVolumeAreas& result)
{
    const THikvisionInfo& info = HikvisionInfoOf(context.Drive);
    result.Kind = tsHikvision;
    const std::pair<const char*, int64_t> areas[] = {{"Master Sector", 512},
                                                     {"System Logs", info.SystemLogsOffset},
                                                     {"Master Sector Copy", HikvisionMasterSectorCopyOffset(info) + 512},
                                                     {"Video Data Area", info.DataAreaOffset},
                                                     {"HIK Btree", info.HikBtree1Offset},
                                                     {"HIK Btree Copy", info.HikBtree2Offset}};
    for (const auto& [name, offset] : areas) {
        TAreaRoot root;
        root.Head = AreaRow(AreaLabel(TAreaLabel::Name), AreaSectorCell(true), offset < 0 ? -1 : offset);
        root.Head.Name = name;
        result.Roots.push_back(std::move(root));
    }
    return true;
}
