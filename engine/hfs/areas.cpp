// The HFS+ volume's area map: the volume header and its copy, and where the
// special files (extents, catalog, allocation, startup, attributes, journal)
// begin.
#include "engine/base/e_uVolumeAreas.h"
#include "engine/hfs/e_uHFS.h"
#include "engine/sectors/e_uReadSectors.h"

namespace {

// Numbers 3 to 8 are file identifiers HFS+ reserves; 5 has no label here and gives None, as does
// any number not listed.
TAreaLabel SystemFileLabel(int64_t id)
{
    switch (id) {
        case 3: return TAreaLabel::Extents;
        case 4: return TAreaLabel::Catalog;
        case 6: return TAreaLabel::Allocation;
        case 7: return TAreaLabel::Startup;
        case 8: return TAreaLabel::Attributes;
        case 17: return TAreaLabel::Journal;
        default: return TAreaLabel::None;
    }
}

}  // namespace

// Builds two groups of rows: the volume headers, placed by sector, and the special files, placed
// by allocation block. The two use different units, so each row's byte offset is worked out with
// its own size.
bool HFSAreas(TDriveContext context, TVolumeAreas& result)
{
    const TDriveInfo& drive = context.Drive;
    result.Kind = tsHFS;
    THFSStructure structure;
    THFS::FillStructure(drive, structure);
    // Without a header there is nothing to place: the kind is set, the roots are not touched and
    // the call still succeeds.
    if (structure.VolumeHeaders.empty()) return true;
    const int64_t bps = AreaSectorSize(DriveSectorSize(drive));
    const int64_t blockSize = HFSInfoOf(drive).BlockSize;
    TAreaRoot headers, files;
    headers.Head = AreaRow(AreaLabel(TAreaLabel::BootSector), AreaLabel(TAreaLabel::None));
    for (size_t i = 0; i < structure.VolumeHeaders.size(); ++i) {
        const int64_t sector = structure.VolumeHeaders[i];
        // The first header in the list is the main one; those after it are labelled copies.
        headers.Children.push_back(AreaRow(AreaLabel(i == 0 ? TAreaLabel::Main : TAreaLabel::Copy),
                                           AreaNumber(TAreaLabel::Sector, sector, true), AreaByteOf(sector, bps)));
    }
    files.Head = AreaRow(AreaLabel(TAreaLabel::SystemFiles), AreaLabel(TAreaLabel::None));
    for (const THFSSystemFileOffset& f : structure.SystemFiles)
        files.Children.push_back(AreaRow(AreaLabel(SystemFileLabel(f.ID)), AreaNumber(TAreaLabel::Block, f.Block, true),
                                         AreaByteOf(f.Block, blockSize)));
    result.Roots = {std::move(headers), std::move(files)};
    return true;
}
