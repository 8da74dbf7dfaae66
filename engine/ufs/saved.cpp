// The UFS block of a saved drive record.
#include "engine/sectors/e_uReadSectors.h"
#include "engine/savedanalysis/readerblock.h"
#include "engine/ufs/e_uUFS.h"

namespace {

// The geometry the superblock gave.
constexpr dai::TFields kBlock{
    dai::Field(&TUFSInfo::SuperBlockSector, 8), dai::Field(&TUFSInfo::BigEndian, 1),
    dai::Field(&TUFSInfo::BaseOffsetDelta, 4),  dai::Field(&TUFSInfo::BaseOffsetCycle, 4),
    dai::Field(&TUFSInfo::OffsetSuperblock, 4), dai::Field(&TUFSInfo::OffsetGroupDescriptor, 4),
    dai::Field(&TUFSInfo::OffsetInodes, 4),     dai::Field(&TUFSInfo::TotalBlocks, 8),
    dai::Field(&TUFSInfo::BlockSize, 4),        dai::Field(&TUFSInfo::FragCount, 4),
    dai::Field(&TUFSInfo::TotalGroups, 4),      dai::Field(&TUFSInfo::InodesPerGroup, 4),
    dai::Field(&TUFSInfo::BlocksPerGroup, 4)};

// A layout inferred from loose directories: the flag and what the block does not hold.
constexpr dai::TFields kLayout{dai::Field(&TUFSInfo::LooseLayout, 1), dai::Field(&TUFSInfo::OffsetData, 4),
                               dai::Field(&TUFSInfo::GroupHeaderBytes, 4)};

void Write(dai::TWriter& w, const TUFSInfo& x) { kBlock.Write(w, x); }

bool Read(dai::TReader& r, TUFSInfo& x) { return kBlock.Read(r, x); }

bool WriteLayout(dai::TWriter& w, const TUFSInfo& x) { return kLayout.WriteWhen(x.LooseLayout, w, x); }

bool ReadLayout(dai::TReader& r, TUFSInfo& x) { return kLayout.Read(r, x); }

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
    // A volume the scan read through a copy of its superblock is read there first.
    if (loaded.SuperBlockSector > 0) UFSInfoOf(drive.Drive).SuperBlockSector = loaded.SuperBlockSector;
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
