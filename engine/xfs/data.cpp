// XFS file data: the extents of the file's inode resolved once into the
// cache, placed at their file offsets; holes and unwritten extents are zeros.
#include "engine/e_uReadSectors.h"
#include "engine/xfs/e_uXFS.h"

bool TXFS::LoadFileExtents(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    if (FLastDataExtents.Holds(*drive, f.FirstCluster)) return true;
    if (!IsSystemFilled(*drive) && !GetDriveInfo(drive)) return false;
    const TXFSInfo& info = XFSInfoOf(*drive);
    TXFSInode inode;
    TBlockRuns runs;
    // A deleted entry whose inode is in use again has no data of its own.
    const int64_t blocks = f.aSize / info.BlockSize + (f.aSize % info.BlockSize ? 1 : 0);
    const bool readable = ReadInode(drive, f.FirstCluster, inode);
    if (readable && inode.FileType == xftRegularFile && !(f.blnDeleted && inode.Links > 0)) {
        runs = XFSExtentsToRuns(inode.Extents, blocks);
    } else if (f.blnDeleted && (!readable || inode.Links == 0)) {
        // A freed inode: the extents its last logged copy had.
        const auto logged = info.LoggedFiles.find(f.FirstCluster);
        if (logged != info.LoggedFiles.end()) runs = XFSExtentsToRuns(logged->second.Extents, blocks);
    }
    FLastDataExtents.Set(*drive, f.FirstCluster, 0, std::move(runs), std::move(inode.Local));
    return true;
}

void TXFS::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                       int32_t incDataSector, TReadReport* report)
{
    result.clear();
    try {
        const int64_t fileSize = file.FileInfo.aSize;
        if (!drive || file.FileInfo.blnFolder || start < 0 || size <= 0 || start >= fileSize) return;
        if (!LoadFileExtents(drive, file)) return;
        TXFSInfo& info = XFSInfoOf(*drive);
        ReadRunsData(drive, BlockGeometryOf(*drive, info.BlockSize), FLastDataExtents.Runs, fileSize, start, size,
                     incDataSector, result, report, &info.Damage.UnreadableBytes);
    } catch (...) {
        result.clear();
    }
}

void TXFS::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
{
    result.clear();
    try {
        if (!drive || file.FileInfo.blnFolder || !LoadFileExtents(drive, file)) return;
        RunsToFragments(BlockGeometryOf(*drive, XFSInfoOf(*drive).BlockSize), FLastDataExtents.Runs,
                        file.FileInfo.aSize, result);
    } catch (...) {
        result.clear();
    }
}

int64_t TXFS::GetSizeOnDisk(PDriveInfo drive, const TFile& file)
{
    try {
        if (!drive || file.FileInfo.blnFolder || !LoadFileExtents(drive, file)) return file.FileInfo.aSize;
        return RunsSizeOnDisk(FLastDataExtents.Runs, XFSInfoOf(*drive).BlockSize);
    } catch (...) {
        return file.FileInfo.aSize;
    }
}

void TXFS::ClearMemory() { FLastDataExtents.Clear(); }
