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

// A layout a full scan inferred (from MFT record 0, or from loose records and
// index blocks): how, and where the MFT's mirror lies.
bool WriteLayout(dai::TWriter& w, const TNTFSInfo& x)
{
    if (!x.LayoutFromMFT && !x.LooseRecords) return false;
    w.Bool(x.LayoutFromMFT);
    w.Bool(x.LooseRecords);
    w.Bool(x.LooseGeometry);
    w.Int(x.MFTMirrFirstSector, 8);
    return true;
}

bool ReadLayout(dai::TReader& r, TNTFSInfo& x)
{
    return r.Bool(x.LayoutFromMFT) && r.Bool(x.LooseRecords) && r.Bool(x.LooseGeometry) &&
           r.IntInto(8, x.MFTMirrFirstSector);
}

bool ValidRecordBytes(int32_t size) { return size >= 256 && size <= 65536 && (size & (size - 1)) == 0; }

// Described from the boot sector and $MFT again (records and their usage);
// what the analysis learnt beyond that (records placed by the partition
// search, the system-data folder) comes from the block. A volume of loose
// records has neither: its loaded state stands. One placed by MFT record 0
// is described from that layout when no boot sector is found.
bool Use(TDriveContext drive, TNTFSInfo& loaded)
{
    const int64_t spc = loaded.SectorsPerCluster;
    if (spc < 0 || (spc & (spc - 1)) != 0 || spc > 65536 || !ValidRecordBytes(loaded.MFTRecordSize)) return false;
    if (loaded.LooseRecords) {
        TNTFSInfo& state = NTFSInfoOf(drive.Drive);
        state = std::move(loaded);
        return true;
    }
    if (spc == 0) return false;
    if (loaded.LayoutFromMFT) {
        TNTFSInfo& seed = NTFSInfoOf(drive.Drive);
        seed.SectorsPerCluster = loaded.SectorsPerCluster;
        seed.MFTRecordSize = loaded.MFTRecordSize;
        seed.MFTFirstSector = loaded.MFTFirstSector;
        seed.MFTMirrFirstSector = loaded.MFTMirrFirstSector;
        seed.LayoutFromMFT = true;
    }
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

void UseSavedNTFSBlock(TFileSystemReader& reader)
{
    UseSavedBlock(reader, NTFS.Volumes, 2, Write, Read, Use, WriteLayout, ReadLayout);
}
