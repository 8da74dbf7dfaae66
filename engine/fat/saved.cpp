// The FAT block of a saved drive record.
#include "engine/fat/e_uFAT.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

// The geometry the boot sector gave.
constexpr dai::TFields kBlock{
    dai::Field(&TFATInfo::SectorsPerCluster, 4),   dai::Field(&TFATInfo::FATCount, 4),
    dai::Field(&TFATInfo::FATFirstSector, 4),      dai::Field(&TFATInfo::FATSize, 4),
    dai::Field(&TFATInfo::RootDirFirstSector, 4),  dai::Field(&TFATInfo::RootDirFirstCluster, 4),
    dai::Field(&TFATInfo::RootDirMaxFiles, 4),     dai::Field(&TFATInfo::DataFirstSector, 4)};
// Where a scan without a boot sector stopped; -1 for no sector.
constexpr dai::TFields kLast{dai::SignedField(&TFATInfo::LastSector, 4), dai::Field(&TFATInfo::LastCluster, 4)};

void Write(dai::TWriter& w, const TFATInfo& x)
{
    kBlock.Write(w, x);
    dai::WriteArray(w, x.FATTable, [&](uint32_t v) { w.Int(v, 4); });
    kLast.Write(w, x);
    dai::WriteArray(w, x.WaitingSectors, [&](int64_t v) { w.Int(v, 8); });
}

bool Read(dai::TReader& r, TFATInfo& x)
{
    kBlock.Read(r, x);
    if (!dai::ReadArray(r, 4, x.FATTable, [&](uint32_t& e) { return r.IntInto(4, e); })) return false;
    kLast.Read(r, x);
    return dai::ReadArray(r, 8, x.WaitingSectors, [&](int64_t& s) { return r.IntInto(8, s); });
}

// The volume is described from its boot sector again; the table loaded is
// taken when the volume's own could not be read, and the folder starts a
// scan left waiting are kept.
bool Use(TDriveContext drive, TFATInfo& loaded)
{
    if (loaded.SectorsPerCluster <= 0) return false;
    if (!FAT.GetDriveInfo(&drive.Drive, true)) return false;
    TFATInfo* state = FAT.Volumes.Find(drive.Drive);
    if (!state || state->SectorsPerCluster != loaded.SectorsPerCluster || state->DataFirstSector != loaded.DataFirstSector)
        return false;
    if (state->FATTable.empty() && static_cast<int64_t>(loaded.FATTable.size()) == state->ClusterCount + 2) {
        state->FATTable = std::move(loaded.FATTable);
        state->UsedPerBlock.clear();
    }
    if (state->WaitingSectors.empty()) {
        state->WaitingSectors = std::move(loaded.WaitingSectors);
        state->LastSector = loaded.LastSector;
        state->LastCluster = loaded.LastCluster;
    }
    return true;
}

}  // namespace

void UseSavedFATBlock(TFileSystemReader& reader) { UseSavedBlock(reader, FAT.Volumes, 0, Write, Read, Use); }
