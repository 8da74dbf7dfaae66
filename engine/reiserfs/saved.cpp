// The ReiserFS block of a saved drive record.
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

void Write(dai::TWriter& w, const TReiserFSInfo& x)
{
    w.Int(x.SuperBlockSector, 8);
    w.Int(x.TotalBlockCount, 4);
    w.Int(x.FreeBlockCount, 4);
    w.Int(x.RootBlock, 4);
    w.Int(x.JournalBlock, 4);
    w.Int(x.JournalSize, 4);
    w.Int(x.BlockSize, 2);
    w.Int(x.TreeHeight, 2);
    w.Int(x.BitmapNumber, 2);
    w.Int(x.Version, 2);
}

bool Read(dai::TReader& r, TReiserFSInfo& x)
{
    uint32_t v[5] = {};
    uint16_t h[4] = {};
    r.IntInto(8, x.SuperBlockSector);
    for (uint32_t& field : v) r.IntInto(4, field);
    for (uint16_t& field : h) r.IntInto(2, field);
    x.TotalBlockCount = v[0];
    x.FreeBlockCount = v[1];
    x.RootBlock = v[2];
    x.JournalBlock = v[3];
    x.JournalSize = v[4];
    x.BlockSize = h[0];
    x.TreeHeight = h[1];
    x.BitmapNumber = h[2];
    x.Version = h[3];
    return !r.Failed();
}

// Described from the superblock again; the loaded block must name the same volume.
bool Use(TDriveContext drive, TReiserFSInfo& loaded)
{
    if (loaded.BlockSize <= 0) return false;
    if (!ReiserFS.GetDriveInfo(&drive.Drive)) return false;
    const TReiserFSInfo* state = ReiserFS.Volumes.Find(drive.Drive);
    return state && state->BlockSize == loaded.BlockSize && state->TotalBlockCount == loaded.TotalBlockCount;
}

}  // namespace

void UseSavedReiserFSBlock(TFileSystemReader& reader)
{
    UseSavedBlock(reader, ReiserFS.Volumes, 9, Write, Read, Use);
}
