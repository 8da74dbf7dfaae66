// The ReiserFS block of a saved drive record.
#include "engine/sectors/e_uReadSectors.h"
#include "engine/reiserfs/e_uReiserFS.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

// The geometry the superblock gave.
constexpr dai::TFields kBlock{
    dai::Field(&TReiserFSInfo::SuperBlockSector, 8), dai::Field(&TReiserFSInfo::TotalBlockCount, 4),
    dai::Field(&TReiserFSInfo::FreeBlockCount, 4),   dai::Field(&TReiserFSInfo::RootBlock, 4),
    dai::Field(&TReiserFSInfo::JournalBlock, 4),     dai::Field(&TReiserFSInfo::JournalSize, 4),
    dai::Field(&TReiserFSInfo::BlockSize, 2),        dai::Field(&TReiserFSInfo::TreeHeight, 2),
    dai::Field(&TReiserFSInfo::BitmapNumber, 2),     dai::Field(&TReiserFSInfo::Version, 2)};

void Write(dai::TWriter& w, const TReiserFSInfo& x) { kBlock.Write(w, x); }

bool Read(dai::TReader& r, TReiserFSInfo& x) { return kBlock.Read(r, x); }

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
