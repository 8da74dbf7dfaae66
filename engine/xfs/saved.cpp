// The XFS block of a saved drive record.
#include "engine/e_uAnalyse.h"
#include "engine/e_uReadSectors.h"
#include "engine/savedanalysis/readerblock.h"
#include "engine/xfs/e_uXFS.h"

namespace {

void Write(dai::TWriter& w, const TXFSInfo& x)
{
    w.Int(x.SuperBlockSector, 8);
    w.Int(x.Version, 1);
    w.Int(x.TotalBlockCount, 8);
    w.Int(x.FreeBlockCount, 8);
    w.Int(0, 8);  // inodes allocated: not kept by this reader
    w.Int(x.BlockSize, 4);
    w.Int(x.AGSize, 4);
    w.Int(x.AGCount, 4);
    w.Int(x.InodeSize, 2);
    w.Int(x.InodesPerBlock, 2);
    w.Int(x.RootInode, 8);
    w.Int(x.BlockSize > 0 ? x.DirectoryBlockSize / x.BlockSize : 0, 4);
    w.Int(x.BlockRelativePart, 1);
    w.Int(x.InodeRelativePart, 1);
    w.Int(x.JournalBlock, 8);
    w.Int(x.JournalSize, 4);
    w.Int(0, 8);  // the metadata identifier: not kept
    w.Int(0, 8);
    w.Bool(x.FileTypeInDirectory);
}

bool Read(dai::TReader& r, TXFSInfo& x)
{
    int64_t allocated = 0, directoryBlocks = 0;
    uint8_t uuid[16] = {};
    r.IntInto(8, x.SuperBlockSector);
    r.IntInto(1, x.Version);
    r.IntInto(8, x.TotalBlockCount);
    r.IntInto(8, x.FreeBlockCount);
    r.IntInto(8, allocated);
    r.IntInto(4, x.BlockSize);
    r.IntInto(4, x.AGSize);
    r.IntInto(4, x.AGCount);
    r.IntInto(2, x.InodeSize);
    r.IntInto(2, x.InodesPerBlock);
    r.IntInto(8, x.RootInode);
    r.IntInto(4, directoryBlocks);
    r.IntInto(1, x.BlockRelativePart);
    r.IntInto(1, x.InodeRelativePart);
    r.IntInto(8, x.JournalBlock);
    r.IntInto(4, x.JournalSize);
    r.Take(uuid, sizeof(uuid));
    r.Bool(x.FileTypeInDirectory);
    return !r.Failed();
}

// A layout inferred from loose inodes and directory blocks: the flag and what
// the block does not hold.
bool WriteLayout(dai::TWriter& w, const TXFSInfo& x)
{
    if (!x.LooseLayout) return false;
    w.Bool(true);
    w.Int(x.DirectoryBlockSize, 4);
    w.Int(x.SectorSize, 4);
    return true;
}

bool ReadLayout(dai::TReader& r, TXFSInfo& x)
{
    r.Bool(x.LooseLayout);
    r.IntInto(4, x.DirectoryBlockSize);
    r.IntInto(4, x.SectorSize);
    return !r.Failed();
}

bool PowerOfTwo(int64_t v, int64_t least, int64_t most) { return v >= least && v <= most && (v & (v - 1)) == 0; }

// No superblock to read again: the loaded geometry is the volume's, when it is sound.
bool UseLooseLayout(TDriveContext drive, TXFSInfo& loaded)
{
    const int64_t bps = DriveSectorSize(drive.Drive);
    if (bps <= 0 || !PowerOfTwo(loaded.BlockSize, 512, 65536) || !PowerOfTwo(loaded.InodeSize, 256, loaded.BlockSize) ||
        !PowerOfTwo(loaded.DirectoryBlockSize, loaded.BlockSize, 65536) || loaded.AGSize <= 0 || loaded.AGCount <= 0 ||
        loaded.BlockRelativePart < 1 || loaded.BlockRelativePart > 40 ||
        loaded.InodeRelativePart <= loaded.BlockRelativePart || loaded.InodeRelativePart > 56)
        return false;
    TXFSInfo& state = XFSInfoOf(drive.Drive);
    state = std::move(loaded);
    state.InodesPerBlock = state.BlockSize / state.InodeSize;
    state.SectorsPerBlock = state.BlockSize >= bps ? state.BlockSize / bps : 0;
    return true;
}

// Described from the superblock again, then the log read again as the
// analysis read it: deleted files found there are read through their logged
// extents.
bool Use(TDriveContext drive, TXFSInfo& loaded)
{
    if (loaded.BlockSize <= 0) return false;
    if (loaded.LooseLayout) return UseLooseLayout(drive, loaded);
    if (!XFS.GetDriveInfo(&drive.Drive)) return false;
    const TXFSInfo* state = XFS.Volumes.Find(drive.Drive);
    if (!state || state->BlockSize != loaded.BlockSize || state->TotalBlockCount != loaded.TotalBlockCount)
        return false;
    const bool analysing = IsAnalysing;
    IsAnalysing = true;  // the log pass runs while this is set
    TXFSLog logged;
    XFS.ReadLog(&drive.Drive, logged);
    IsAnalysing = analysing;
    return true;
}

}  // namespace

void UseSavedXFSBlock(TFileSystemReader& reader)
{
    UseSavedBlock(reader, XFS.Volumes, 7, Write, Read, Use, WriteLayout, ReadLayout);
}
