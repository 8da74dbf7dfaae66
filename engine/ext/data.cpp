// Ext file data: the runs of the file's inode (or of its older copy in the
// journal) resolved once into the cache, served with holes as zeros.
#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uReadSectors.h"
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

void TExtX::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                        int32_t incDataSector, TReadReport* report)
{
    result.clear();
    const int64_t fileSize = file.FileInfo.aSize;
    if (!drive || file.FileInfo.blnFolder || start < 0 || size <= 0 || start >= fileSize) return;
    if (!LoadFileBlocks(drive, file)) return;
    TExtXInfo& info = ExtXInfoOf(*drive);
    if (!FLastDataBlocks.Inline.empty() && FLastDataBlocks.Runs.empty()) {
        const int64_t end = std::min({fileSize, start + size, static_cast<int64_t>(FLastDataBlocks.Inline.size())});
        if (end > start) result.assign(FLastDataBlocks.Inline.begin() + start, FLastDataBlocks.Inline.begin() + end);
        return;
    }
    ReadRunsData(drive, BlockGeometryOf(*drive, info.BlockSize), FLastDataBlocks.Runs, fileSize, start, size,
                 incDataSector, result, report, &info.Damage.UnreadableBytes);
}

void TExtX::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
{
    result.clear();
    if (!drive || file.FileInfo.blnFolder || !LoadFileBlocks(drive, file)) return;
    RunsToFragments(BlockGeometryOf(*drive, ExtXInfoOf(*drive).BlockSize), FLastDataBlocks.Runs, file.FileInfo.aSize,
                    result);
}

int64_t TExtX::GetSizeOnDisk(PDriveInfo drive, const TFile& file)
{
    if (!drive || file.FileInfo.blnFolder || !LoadFileBlocks(drive, file) || FLastDataBlocks.Runs.empty())
        return file.FileInfo.aSize;
    return RunsSizeOnDisk(FLastDataBlocks.Runs, ExtXInfoOf(*drive).BlockSize);
}

void TExtX::ClearMemory()
{
    FLastDataBlocks.Clear();
    inodeBlock_ = -1;
    inodeBlockBytes_.clear();
    zeroedFiles_.clear();
    directoryRuns_.clear();
}
