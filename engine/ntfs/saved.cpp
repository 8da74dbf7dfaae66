// The NTFS block of a saved drive record.
#include "engine/ntfs/e_uNTFS.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

// The geometry; the record places, those of the partition search and the
// record usage in arrays between it and the flags.
constexpr dai::TFields kGeometry{dai::Field(&TNTFSInfo::SectorsPerCluster, 4), dai::Field(&TNTFSInfo::MFTRecordSize, 4),
                                 dai::Field(&TNTFSInfo::MFTFirstSector, 8)};
constexpr dai::TFields kRecord{dai::Field(&TMFTRecord::Sector, 8), dai::Field(&TMFTRecord::Offset, 4)};
constexpr dai::TFields kPartRecRecord{dai::Field(&TPartRecMFT::MFTNumber, 8), dai::Field(&TPartRecMFT::SectorNumber, 8)};
constexpr dai::TFields kFlags{
    dai::Field(&TNTFSInfo::IsMFTStructureFilled, 1), dai::Field(&TNTFSInfo::IsClustersUsageFilled, 1),
    dai::Field(&TNTFSInfo::SystemDataFolderAdded, 1), dai::Field(&TNTFSInfo::CanBeTruncated, 1),
    dai::Field(&TNTFSInfo::LastMFTNumber, 8)};
// A layout a full scan inferred (from MFT record 0, or from loose records and
// index blocks): how, and where the MFT's mirror lies.
constexpr dai::TFields kLayout{dai::Field(&TNTFSInfo::LayoutFromMFT, 1), dai::Field(&TNTFSInfo::LooseRecords, 1),
                               dai::Field(&TNTFSInfo::LooseGeometry, 1), dai::Field(&TNTFSInfo::MFTMirrFirstSector, 8)};

void Write(dai::TWriter& w, const TNTFSInfo& x)
{
    kGeometry.Write(w, x);
    dai::WriteArray(w, x.MFTStructure, [&](const TMFTRecord& m) { kRecord.Write(w, m); });
    dai::WriteArray(w, x.PartRecMFTStructure, [&](const TPartRecMFT& m) { kPartRecRecord.Write(w, m); });
    dai::WriteArray(w, x.MFTUsage, [&](uint8_t b) { w.Int(b, 1); });
    kFlags.Write(w, x);
}

bool Read(dai::TReader& r, TNTFSInfo& x)
{
    kGeometry.Read(r, x);
    if (!dai::ReadArray(r, 12, x.MFTStructure, [&](TMFTRecord& m) { return kRecord.Read(r, m); })) return false;
    if (!dai::ReadArray(r, 16, x.PartRecMFTStructure, [&](TPartRecMFT& m) { return kPartRecRecord.Read(r, m); }))
        return false;
    if (!dai::ReadArray(r, 1, x.MFTUsage, [&](uint8_t& b) { return r.IntInto(1, b); })) return false;
    return kFlags.Read(r, x);
}

bool WriteLayout(dai::TWriter& w, const TNTFSInfo& x) { return kLayout.WriteWhen(x.LayoutFromMFT || x.LooseRecords, w, x); }

bool ReadLayout(dai::TReader& r, TNTFSInfo& x) { return kLayout.Read(r, x); }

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
