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

void TUFS::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                       int32_t incDataSector, TReadReport* report)
{
    result.clear();
    try {
        const int64_t fileSize = file.FileInfo.aSize;
        if (!drive || file.FileInfo.blnFolder || start < 0 || size <= 0 || start >= fileSize) return;
        if (!LoadFileRuns(drive, file)) return;
        TUFSInfo& info = UFSInfoOf(*drive);
        ReadRunsData(drive, BlockGeometryOf(*drive, info.BlockSize), FLastDataBlocks.Runs, fileSize, start, size,
                     incDataSector, result, report, &info.Damage.UnreadableBytes);
    } catch (...) {
        result.clear();
    }
}

void TUFS::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
{
    result.clear();
    try {
        if (!drive || file.FileInfo.blnFolder || !LoadFileRuns(drive, file)) return;
        RunsToFragments(BlockGeometryOf(*drive, UFSInfoOf(*drive).BlockSize), FLastDataBlocks.Runs,
                        file.FileInfo.aSize, result);
    } catch (...) {
        result.clear();
    }
}

int64_t TUFS::GetSizeOnDisk(PDriveInfo drive, const TFile& file)
{
    try {
        if (!drive || file.FileInfo.blnFolder || !LoadFileRuns(drive, file)) return file.FileInfo.aSize;
        return RunsSizeOnDisk(FLastDataBlocks.Runs, UFSInfoOf(*drive).BlockSize);
    } catch (...) {
        return file.FileInfo.aSize;
    }
}

void TUFS::ClearMemory() { FLastDataBlocks.Clear(); }
