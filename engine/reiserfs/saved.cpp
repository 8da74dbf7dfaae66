// The ReiserFS block of a saved drive record.
#include "engine/e_uReadSectors.h"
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

// Files taken from loose leaves without a superblock: the flag.
bool WriteLayout(dai::TWriter& w, const TReiserFSInfo& x)
{
    if (!x.LooseLeaves) return false;
    w.Bool(true);
    return true;
}

bool ReadLayout(dai::TReader& r, TReiserFSInfo& x) { return r.Bool(x.LooseLeaves); }

// Described from the superblock again, where the analysis read it (a copy in
// the journal when the volume's own was lost); the loaded block must name the
// same volume. Loose leaves had no superblock: their loaded geometry stands.
bool Use(TDriveContext drive, TReiserFSInfo& loaded)
{
    if (loaded.BlockSize <= 0) return false;
    const int64_t bps = DriveSectorSize(drive.Drive);
    if (loaded.LooseLeaves) {
        const int64_t bs = loaded.BlockSize;
        if (bps <= 0 || bs < 512 || bs > 65536 || (bs & (bs - 1)) != 0 || loaded.TotalBlockCount <= 0) return false;
        TReiserFSInfo& state = ReiserFSInfoOf(drive.Drive);
        state = loaded;
        state.SectorsPerBlock = bs >= bps ? bs / bps : 0;
        return true;
    }
    if (loaded.SuperBlockSector > 0 && loaded.SuperBlockSector < drive.Drive.SectorsCount)
        ReiserFSInfoOf(drive.Drive).SuperBlockSector = loaded.SuperBlockSector;
    if (!ReiserFS.GetDriveInfo(&drive.Drive)) return false;
    const TReiserFSInfo* state = ReiserFS.Volumes.Find(drive.Drive);
    return state && state->BlockSize == loaded.BlockSize && state->TotalBlockCount == loaded.TotalBlockCount;
}

}  // namespace

void UseSavedReiserFSBlock(TFileSystemReader& reader)
{
    UseSavedBlock(reader, ReiserFS.Volumes, 9, Write, Read, Use, WriteLayout, ReadLayout);
}
