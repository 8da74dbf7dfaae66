// Ext file data: the runs of the file's inode (or of its older copy in the
// journal) resolved once into the cache, served with holes as zeros.
#include <algorithm>
#include <cstring>

#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ext/e_uExtX.h"

bool TExtX::LoadFileBlocks(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    if (FLastDataBlocks.Holds(*drive, f.FirstCluster, f.JournalPosition)) return true;
    if (!IsSystemFilled(*drive) && !GetDriveInfo(drive, true)) return false;
    TExtXInfo& info = ExtXInfoOf(*drive);
    if (info.Groups.empty() && !FillGroups(drive, false)) return false;
    TExtInode inode;
    if (f.JournalPosition > 0) {
        TExtInode journal;
        if (info.Journal.Inode == 0 || !ReadInode(drive, info.Journal.Inode, journal)) return false;
        TByteDynArray copy;
        ReadRunsData(drive, BlockGeometryOf(*drive, info.BlockSize), journal.DataBlocks, journal.Size, f.JournalPosition,
                     info.InodeSize, 0, copy);
        if (!ParseInode(drive, copy, 0, inode)) return false;
    } else if (!ReadInode(drive, f.FirstCluster, inode)) {
        return false;
    }
    FLastDataBlocks.Set(*drive, f.FirstCluster, f.JournalPosition, std::move(inode.DataBlocks),
                        std::move(inode.InlineData));
    return true;
}

TFileRunsSource TExtX::FileRuns(PDriveInfo drive, const TFile& file)
{
    if (!LoadFileBlocks(drive, file)) return {};
    TExtXInfo& info = ExtXInfoOf(*drive);
    return {&FLastDataBlocks, info.BlockSize, &info.Damage.UnreadableBytes, true};
}

void TExtX::ClearMemory()
{
    EndJournalScan();
    FLastDataBlocks.Clear();
    TByteDynArray().swap(ScanBuffer);
    inodeTable_.Clear();
    zeroedFiles_.clear();
    directoryRuns_.clear();
}
