// The NTFS block of a saved drive record.
#include "engine/ntfs/e_uNTFS.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

void Write(dai::TWriter& w, const TNTFSInfo& x)
{
    w.Int(x.SectorsPerCluster, 4);
    w.Int(x.MFTRecordSize, 4);
    w.Int(x.MFTFirstSector, 8);
    dai::WriteArray(w, x.MFTStructure, [&](const TMFTRecord& m) {
        w.Int(m.Sector, 8);
        w.Int(m.Offset, 4);
    });
    dai::WriteArray(w, x.PartRecMFTStructure, [&](const TPartRecMFT& m) {
        w.Int(m.MFTNumber, 8);
        w.Int(m.SectorNumber, 8);
    });
    dai::WriteArray(w, x.MFTUsage, [&](uint8_t b) { w.Int(b, 1); });
    w.Bool(x.IsMFTStructureFilled);
    w.Bool(x.IsClustersUsageFilled);
    w.Bool(x.SystemDataFolderAdded);
    w.Bool(x.CanBeTruncated);
    w.Int(x.LastMFTNumber, 8);
}

bool Read(dai::TReader& r, TNTFSInfo& x)
{
    r.IntInto(4, x.SectorsPerCluster);
    r.IntInto(4, x.MFTRecordSize);
    r.IntInto(8, x.MFTFirstSector);
    if (!dai::ReadArray(r, 12, x.MFTStructure,
                        [&](TMFTRecord& m) { return r.IntInto(8, m.Sector) && r.IntInto(4, m.Offset); }))
        return false;
    if (!dai::ReadArray(r, 16, x.PartRecMFTStructure,
                        [&](TPartRecMFT& m) { return r.IntInto(8, m.MFTNumber) && r.IntInto(8, m.SectorNumber); }))
        return false;
    if (!dai::ReadArray(r, 1, x.MFTUsage, [&](uint8_t& b) { return r.IntInto(1, b); })) return false;
    r.Bool(x.IsMFTStructureFilled);
    r.Bool(x.IsClustersUsageFilled);
    r.Bool(x.SystemDataFolderAdded);
    r.Bool(x.CanBeTruncated);
    r.IntInto(8, x.LastMFTNumber);
    return !r.Failed();
}

// Described from the boot sector and $MFT again (records and their usage);
// what the analysis learnt beyond that (records placed by the partition
// search, the system-data folder) comes from the block.
bool Use(TDriveContext drive, TNTFSInfo& loaded)
{
    if (loaded.SectorsPerCluster <= 0) return false;
    if (!NTFS.GetDriveInfo(&drive.Drive, true, false)) return false;
    TNTFSInfo* state = NTFS.Volumes.Find(drive.Drive);
    if (!state || state->SectorsPerCluster != loaded.SectorsPerCluster || state->MFTRecordSize != loaded.MFTRecordSize)
        return false;
    if (state->PartRecMFTStructure.empty()) state->PartRecMFTStructure = std::move(loaded.PartRecMFTStructure);
    state->SystemDataFolderAdded = loaded.SystemDataFolderAdded;
    state->CanBeTruncated = loaded.CanBeTruncated;
    state->LastMFTNumber = loaded.LastMFTNumber;
    return true;
}

}  // namespace

void UseSavedNTFSBlock(TFileSystemReader& reader) { UseSavedBlock(reader, NTFS.Volumes, 2, Write, Read, Use); }
