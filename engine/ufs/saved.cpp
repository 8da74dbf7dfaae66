// The UFS block of a saved drive record.
#include "engine/e_uReadSectors.h"
#include "engine/savedanalysis/readerblock.h"
#include "engine/ufs/e_uUFS.h"

namespace {

void Write(dai::TWriter& w, const TUFSInfo& x)
{
    w.Int(x.SuperBlockSector, 8);
    w.Int(x.BigEndian ? 1 : 0, 1);
    w.Int(x.BaseOffsetDelta, 4);
    w.Int(x.BaseOffsetCycle, 4);
    w.Int(x.OffsetSuperblock, 4);
    w.Int(x.OffsetGroupDescriptor, 4);
    w.Int(x.OffsetInodes, 4);
    w.Int(x.TotalBlocks, 8);
    w.Int(x.BlockSize, 4);
    w.Int(x.FragCount, 4);
    w.Int(x.TotalGroups, 4);
    w.Int(x.InodesPerGroup, 4);
    w.Int(x.BlocksPerGroup, 4);
}

bool Read(dai::TReader& r, TUFSInfo& x)
{
    uint32_t v[5] = {}, g[5] = {};
    r.IntInto(8, x.SuperBlockSector);
    r.Bool(x.BigEndian);
    for (uint32_t& field : v) r.IntInto(4, field);
    r.IntInto(8, x.TotalBlocks);
    for (uint32_t& field : g) r.IntInto(4, field);
    x.BaseOffsetDelta = v[0];
    x.BaseOffsetCycle = v[1];
    x.OffsetSuperblock = v[2];
    x.OffsetGroupDescriptor = v[3];
    x.OffsetInodes = v[4];
    x.BlockSize = g[0];
    x.FragCount = g[1];
    x.TotalGroups = g[2];
    x.InodesPerGroup = g[3];
    x.BlocksPerGroup = g[4];
    return !r.Failed();
}

// A layout inferred from loose directories: the flag and what the block does not hold.
bool WriteLayout(dai::TWriter& w, const TUFSInfo& x)
{
    if (!x.LooseLayout) return false;
    w.Bool(true);
    w.Int(x.OffsetData, 4);
    w.Int(x.GroupHeaderBytes, 4);
    return true;
}

bool ReadLayout(dai::TReader& r, TUFSInfo& x)
{
    uint32_t data = 0, header = 0;
    r.Bool(x.LooseLayout);
    r.IntInto(4, data);
    r.IntInto(4, header);
    x.OffsetData = data;
    x.GroupHeaderBytes = header;
    return !r.Failed();
}

// No superblock to read again: the loaded geometry is the volume's, when it is sound.
bool UseLooseLayout(TDriveContext drive, TUFSInfo& loaded)
{
    const int64_t bps = DriveSectorSize(drive.Drive);
    const int64_t f = loaded.BlockSize;
    if (bps <= 0 || f < 512 || f > 65536 || (f & (f - 1)) != 0 || loaded.FragCount < 1 || loaded.FragCount > 8 ||
        loaded.TotalBlocks <= 0 || loaded.TotalGroups <= 0 || loaded.InodesPerGroup <= 0 ||
        loaded.BlocksPerGroup <= 0 || loaded.OffsetInodes <= 0 || loaded.OffsetInodes >= loaded.BlocksPerGroup)
        return false;
    TUFSInfo& state = UFSInfoOf(drive.Drive);
    state = std::move(loaded);
    state.UFS2 = drive.Drive.FileSystem == fsUFS2;
    state.SectorsPerFragment = f >= bps ? f / bps : 0;
    return true;
}

// Described from the superblock again (and where its root folder was found);
// the loaded block must name the same volume.
bool Use(TDriveContext drive, TUFSInfo& loaded)
{
    if (loaded.BlockSize <= 0) return false;
    if (loaded.LooseLayout) return UseLooseLayout(drive, loaded);
    if (!UFS.GetDriveInfo(&drive.Drive)) return false;
    const TUFSInfo* state = UFS.Volumes.Find(drive.Drive);
    return state && state->BlockSize == loaded.BlockSize && state->TotalBlocks == loaded.TotalBlocks &&
           state->BigEndian == loaded.BigEndian;
}

}  // namespace

void UseSavedUFSBlock(TFileSystemReader& reader)
{
    UseSavedBlock(reader, UFS.Volumes, 10, Write, Read, Use, WriteLayout, ReadLayout);
}
