// The HFS+ block of a saved drive record.
#include "engine/hfs/e_uHFS.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

// The volume header's counts.
constexpr dai::TFields kCounts{dai::Field(&THFSInfo::IsVolumeHeaderCopy, 1), dai::Field(&THFSInfo::BlockSize, 4),
                               dai::Field(&THFSInfo::TotalBlocks, 4), dai::Field(&THFSInfo::FilesCount, 4),
                               dai::Field(&THFSInfo::FoldersCount, 4)};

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

bool Read(dai::TReader& r, THFSInfo& x)
{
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

// Described from the volume header again (its forks with their overflow
// extents); the loaded block must name the same volume.
bool Use(TDriveContext drive, THFSInfo& loaded)
{
    if (loaded.BlockSize <= 0) return false;
    if (!HFS.GetDriveInfo(&drive.Drive)) return false;
    const THFSInfo* state = HFS.Volumes.Find(drive.Drive);
    return state && state->BlockSize == loaded.BlockSize && state->TotalBlocks == loaded.TotalBlocks;
}

}  // namespace

void UseSavedHFSBlock(TFileSystemReader& reader) { UseSavedBlock(reader, HFS.Volumes, 5, Write, Read, Use); }
