// The HFS+ block of a saved drive record.
#include "engine/hfs/e_uHFS.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

// The volume header's counts.
constexpr dai::TFields kCounts{dai::Field(&THFSInfo::IsVolumeHeaderCopy, 1), dai::Field(&THFSInfo::BlockSize, 4),
                               dai::Field(&THFSInfo::TotalBlocks, 4), dai::Field(&THFSInfo::FilesCount, 4),
                               dai::Field(&THFSInfo::FoldersCount, 4)};

// A block loaded, and whether a layout record said the volume was made of
// catalog leaves alone (no volume header named it).
struct TLoaded {
    THFSInfo Info;
    bool Orphan = false;
};

// A volume header always names its catalog: a volume without one was
// gathered by a scan from loose leaves.
bool Orphan(const THFSInfo& x) { return x.BlockSize > 0 && x.Catalog.Extents.empty(); }

void Write(dai::TWriter& w, const THFSInfo& x)
{
    kCounts.Write(w, x);
    w.Stamp(x.CreateDate);
    w.Int(x.Journal.Info, 4);
    w.Int(x.Journal.Start, 8);
    w.Int(x.Journal.Size, 8);
    for (const THFSFork* fork : {&x.Extents, &x.Catalog, &x.Allocation, &x.Startup, &x.Attributes})
        dai::WriteArray(w, fork->Extents, [&](const THFSExtent& e) {
            w.Int(e.Start, 4);
            w.Int(e.Count, 4);
        });
}

bool Read(dai::TReader& r, TLoaded& loaded)
{
    THFSInfo& x = loaded.Info;
    kCounts.Read(r, x);
    r.Stamp(x.CreateDate);
    r.IntInto(4, x.Journal.Info);
    r.IntInto(8, x.Journal.Start);
    r.IntInto(8, x.Journal.Size);
    for (THFSFork* fork : {&x.Extents, &x.Catalog, &x.Allocation, &x.Startup, &x.Attributes})
        if (!dai::ReadArray(r, 8, fork->Extents,
                            [&](THFSExtent& e) { return r.IntInto(4, e.Start) && r.IntInto(4, e.Count); }))
            return false;
    return true;
}

// The orphan volume's record: one byte, 1.
bool WriteLayout(dai::TWriter& w, const THFSInfo& x)
{
    if (!Orphan(x)) return false;
    w.Int(1, 1);
    return true;
}

bool ReadLayout(dai::TReader& r, TLoaded& loaded)
{
    uint64_t flag = 0;
    if (!r.Int(1, flag)) return false;
    loaded.Orphan = flag != 0;
    return true;
}

// No header to read again: the block size the scan took stands, when it fits the drive.
bool UseOrphan(TDriveContext drive, THFSInfo& loaded)
{
    const int64_t bps = DriveSectorSize(drive.Drive);
    const int64_t b = loaded.BlockSize;
    if (bps <= 0 || b < 512 || b > 65536 || (b & (b - 1)) != 0 || !Orphan(loaded) || loaded.TotalBlocks <= 0 ||
        loaded.TotalBlocks > drive.Drive.SectorsCount * bps / b)
        return false;
    THFSInfo& state = HFSInfoOf(drive.Drive);
    state = std::move(loaded);
    state.SectorsPerBlock = b >= bps ? b / bps : 0;
    return true;
}

// Described from the volume header again (its forks with their overflow
// extents); the loaded block must name the same volume. A volume of loose
// leaves stands as loaded.
bool Use(TDriveContext drive, TLoaded& block)
{
    THFSInfo& loaded = block.Info;
    if (loaded.BlockSize <= 0) return false;
    if (block.Orphan) return UseOrphan(drive, loaded);
    if (!HFS.GetDriveInfo(&drive.Drive)) return false;
    const THFSInfo* state = HFS.Volumes.Find(drive.Drive);
    return state && state->BlockSize == loaded.BlockSize && state->TotalBlocks == loaded.TotalBlocks;
}

}  // namespace

void UseSavedHFSBlock(TFileSystemReader& reader)
{
    UseSavedBlock<TLoaded>(reader, HFS.Volumes, 5, Write, Read, Use, WriteLayout, ReadLayout);
}
