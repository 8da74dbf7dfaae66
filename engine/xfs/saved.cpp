// The XFS block of a saved drive record.
#include "engine/analysis/e_uAnalyse.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/savedanalysis/readerblock.h"
#include "engine/xfs/e_uXFS.h"

namespace {

// The geometry the superblock gave, before and after the directory block
// size in blocks; the inodes allocated and the metadata identifier are not
// kept by this reader.
constexpr dai::TFields kHead{
    dai::Field(&TXFSInfo::SuperBlockSector, 8), dai::Field(&TXFSInfo::Version, 1),
    dai::Field(&TXFSInfo::TotalBlockCount, 8),  dai::Field(&TXFSInfo::FreeBlockCount, 8),
    dai::NotKept<TXFSInfo>(8),                  dai::Field(&TXFSInfo::BlockSize, 4),
    dai::Field(&TXFSInfo::AGSize, 4),           dai::Field(&TXFSInfo::AGCount, 4),
    dai::Field(&TXFSInfo::InodeSize, 2),        dai::Field(&TXFSInfo::InodesPerBlock, 2),
    dai::Field(&TXFSInfo::RootInode, 8)};
constexpr dai::TFields kTail{
    dai::Field(&TXFSInfo::BlockRelativePart, 1), dai::Field(&TXFSInfo::InodeRelativePart, 1),
    dai::Field(&TXFSInfo::JournalBlock, 8),      dai::Field(&TXFSInfo::JournalSize, 4),
    dai::NotKept<TXFSInfo>(8),                   dai::NotKept<TXFSInfo>(8),
    dai::Field(&TXFSInfo::FileTypeInDirectory, 1)};

// A layout inferred from loose inodes and directory blocks: the flag and what
// the block does not hold.
constexpr dai::TFields kLayout{dai::Field(&TXFSInfo::LooseLayout, 1), dai::Field(&TXFSInfo::DirectoryBlockSize, 4),
                               dai::Field(&TXFSInfo::SectorSize, 4)};

void Write(dai::TWriter& w, const TXFSInfo& x)
{
    kHead.Write(w, x);
    w.Int(x.BlockSize > 0 ? x.DirectoryBlockSize / x.BlockSize : 0, 4);
    kTail.Write(w, x);
}

bool Read(dai::TReader& r, TXFSInfo& x)
{
    int64_t directoryBlocks = 0;
    kHead.Read(r, x);
    r.IntInto(4, directoryBlocks);
    return kTail.Read(r, x);
}

bool WriteLayout(dai::TWriter& w, const TXFSInfo& x) { return kLayout.WriteWhen(x.LooseLayout, w, x); }

bool ReadLayout(dai::TReader& r, TXFSInfo& x) { return kLayout.Read(r, x); }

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
    // A volume the scan read through a copy of its superblock is read there again.
    if (loaded.SuperBlockSector > 0) XFSInfoOf(drive.Drive).SuperBlockSector = loaded.SuperBlockSector;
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
