// The FAT block of a saved drive record.
#include "engine/fat/e_uFAT.h"
#include "engine/sectors/e_uReadSectors.h"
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

// A block loaded, and whether a layout record said a full scan learned its
// geometry from the folders (no boot sector named it).
struct TLoaded {
    TFATInfo Info;
    bool Learned = false;
};

// The learned layout's record: the clusters of the data area, which the
// block does not hold.
constexpr dai::TFields kLayout{dai::Field(&TFATInfo::ClusterCount, 8)};

// A boot sector always puts the first table behind at least one reserved
// sector: a geometry without one was learned by a scan, as was one a scan
// placed by its tables.
bool LearnedByScan(const TFATInfo& x) { return x.SectorsPerCluster > 0 && (x.FATFirstSector == 0 || x.Learned); }

void Write(dai::TWriter& w, const TFATInfo& x)
{
    kBlock.Write(w, x);
    dai::WriteArray(w, x.FATTable, [&](uint32_t v) { w.Int(v, 4); });
    kLast.Write(w, x);
    dai::WriteArray(w, x.WaitingSectors, [&](int64_t v) { w.Int(v, 8); });
}

bool Read(dai::TReader& r, TLoaded& loaded)
{
    TFATInfo& x = loaded.Info;
    kBlock.Read(r, x);
    if (!dai::ReadArray(r, 4, x.FATTable, [&](uint32_t& e) { return r.IntInto(4, e); })) return false;
    kLast.Read(r, x);
    return dai::ReadArray(r, 8, x.WaitingSectors, [&](int64_t& s) { return r.IntInto(8, s); });
}

bool WriteLayout(dai::TWriter& w, const TFATInfo& x) { return kLayout.WriteWhen(LearnedByScan(x), w, x); }

bool ReadLayout(dai::TReader& r, TLoaded& loaded)
{
    if (!kLayout.Read(r, loaded.Info)) return false;
    loaded.Learned = loaded.Info.Learned = true;
    return true;
}

// No boot sector to read again: the geometry the scan learned is the
// volume's, when it fits the drive.
bool UseLearned(TDriveContext drive, TFATInfo& loaded)
{
    const int64_t spc = loaded.SectorsPerCluster;
    const int64_t sectors = drive.Drive.SectorsCount;
    if (DriveSectorSize(drive.Drive) <= 0 || spc > 128 || (spc & (spc - 1)) != 0 || !LearnedByScan(loaded) ||
        loaded.DataFirstSector < 0 || loaded.DataFirstSector >= sectors || loaded.ClusterCount <= 0 ||
        loaded.ClusterCount > (sectors - loaded.DataFirstSector) / spc || loaded.RootDirFirstSector < 0 ||
        loaded.RootDirFirstSector > loaded.DataFirstSector + (loaded.ClusterCount - 1) * spc)
        return false;
    if (!loaded.FATTable.empty() && static_cast<int64_t>(loaded.FATTable.size()) != loaded.ClusterCount + 2)
        return false;
    TFATInfo& state = FATInfoOf(drive.Drive);
    state = std::move(loaded);
    state.WaitingSectors.clear();
    state.Damage.TableMissing = state.FATTable.empty();
    return true;
}

// The volume is described from its boot sector again; the table loaded is
// taken when the volume's own could not be read, and the folder starts a
// scan left waiting are kept. A geometry a scan learned stands as loaded.
bool Use(TDriveContext drive, TLoaded& block)
{
    TFATInfo& loaded = block.Info;
    if (loaded.SectorsPerCluster <= 0) return false;
    if (block.Learned) return UseLearned(drive, loaded);
    if (!FAT.GetDriveInfo(&drive.Drive, true)) return false;
    TFATInfo* state = FAT.Volumes.Find(drive.Drive);
    if (!state || state->SectorsPerCluster != loaded.SectorsPerCluster || state->DataFirstSector != loaded.DataFirstSector)
        return false;
    if (state->FATTable.empty() && static_cast<int64_t>(loaded.FATTable.size()) == state->ClusterCount + 2)
        state->FATTable = std::move(loaded.FATTable);
    if (state->WaitingSectors.empty()) {
        state->WaitingSectors = std::move(loaded.WaitingSectors);
        state->LastSector = loaded.LastSector;
        state->LastCluster = loaded.LastCluster;
    }
    return true;
}

}  // namespace

void UseSavedFATBlock(TFileSystemReader& reader)
{
    UseSavedBlock<TLoaded>(reader, FAT.Volumes, 0, Write, Read, Use, WriteLayout, ReadLayout);
}
