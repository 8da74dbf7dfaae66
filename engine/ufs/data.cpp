// UFS file data: the fragment runs of the file's inode resolved once into the
// cache; holes are zeros.
#include "engine/ufs/e_uUFS.h"

bool TUFS::LoadFileRuns(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    if (FLastDataBlocks.Holds(*drive, f.FirstCluster)) return true;
    if (!IsSystemFilled(*drive) && !GetDriveInfo(drive)) return false;
    TUFSInode inode;
    TBlockRuns runs;
    // A deleted entry whose inode is in use again has no data of its own.
    if (ReadInode(drive, f.FirstCluster, true, inode) && inode.FileType == uftRegularFile &&
        !(f.blnDeleted && inode.Links > 0))
        runs = std::move(inode.Runs);
    FLastDataBlocks.Set(*drive, f.FirstCluster, 0, std::move(runs));
    return true;
}

TFileRunsSource TUFS::FileRuns(PDriveInfo drive, const TFile& file)
{
    if (!LoadFileRuns(drive, file)) return {};
    TUFSInfo& info = UFSInfoOf(*drive);
    return {&FLastDataBlocks, info.BlockSize, &info.Damage.UnreadableBytes};
}

void TUFS::ClearMemory() { FLastDataBlocks.Clear(); }
