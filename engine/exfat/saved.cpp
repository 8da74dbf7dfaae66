// The exFAT block of a saved drive record.
#include "engine/exfat/e_uexFAT.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

// The geometry the boot sector gave; the last folder start of a scan without
// a boot sector is not kept by this reader.
constexpr dai::TFields kBlock{
    dai::Field(&TexFATInfo::SectorsPerCluster, 4),   dai::Field(&TexFATInfo::FATCount, 4),
    dai::Field(&TexFATInfo::FATFirstSector, 4),      dai::Field(&TexFATInfo::FATSize, 4),
    dai::Field(&TexFATInfo::DataFirstSector, 4),     dai::Field(&TexFATInfo::ClusterCount, 4),
    dai::Field(&TexFATInfo::RootDirFirstCluster, 4), dai::Field(&TexFATInfo::RootDirFirstSector, 4),
    dai::NotKept<TexFATInfo>(4, -1),                 dai::NotKept<TexFATInfo>(4)};

// A layout a full scan inferred (from the root folder, or from loose folders
// without one): which of the two.
constexpr dai::TFields kLayout{dai::Field(&TexFATInfo::LayoutFromScan, 1), dai::Field(&TexFATInfo::LooseLayout, 1)};

void Write(dai::TWriter& w, const TexFATInfo& x)
{
    kBlock.Write(w, x);
    dai::WriteArray(w, x.WaitingSectors, [&](int64_t v) { w.Int(v, 8); });
}

bool Read(dai::TReader& r, TexFATInfo& x)
{
    kBlock.Read(r, x);
    return dai::ReadArray(r, 8, x.WaitingSectors, [&](int64_t& s) { return r.IntInto(8, s); });
}

bool WriteLayout(dai::TWriter& w, const TexFATInfo& x)
{
    return kLayout.WriteWhen(x.LayoutFromScan || x.LooseLayout, w, x);
}

bool ReadLayout(dai::TReader& r, TexFATInfo& x) { return kLayout.Read(r, x); }

// Described from the boot sector again, or from the loaded layout where a
// full scan inferred it; the waiting folder starts are kept.
bool Use(TDriveContext drive, TexFATInfo& loaded)
{
    if (loaded.SectorsPerCluster <= 0) return false;
    const int64_t spc = loaded.SectorsPerCluster;
    if (loaded.LooseLayout) {
        if ((spc & (spc - 1)) != 0 || spc > 65536 || loaded.DataFirstSector < 0 || loaded.ClusterCount <= 0)
            return false;
        TexFATInfo& state = ExFATInfoOf(drive.Drive);
        state = std::move(loaded);
        state.Damage.NoBootSector = true;
        return true;
    }
    if (loaded.LayoutFromScan) {
        // Read again from a boot sector when one is there; else this layout stands.
        TexFATInfo& seed = ExFATInfoOf(drive.Drive);
        seed.SectorsPerCluster = loaded.SectorsPerCluster;
        seed.FATCount = loaded.FATCount;
        seed.FATFirstSector = loaded.FATFirstSector;
        seed.FATSize = loaded.FATSize;
        seed.DataFirstSector = loaded.DataFirstSector;
        seed.ClusterCount = loaded.ClusterCount;
        seed.RootDirFirstCluster = loaded.RootDirFirstCluster;
        seed.RootDirFirstSector = loaded.RootDirFirstSector;
        seed.LayoutFromScan = true;
    }
    if (!exFAT.GetDriveInfo(&drive.Drive)) return false;
    TexFATInfo* state = exFAT.Volumes.Find(drive.Drive);
    if (!state || state->SectorsPerCluster != loaded.SectorsPerCluster || state->DataFirstSector != loaded.DataFirstSector)
        return false;
    if (state->WaitingSectors.empty()) state->WaitingSectors = std::move(loaded.WaitingSectors);
    return true;
}

}  // namespace

void UseSavedExFATBlock(TFileSystemReader& reader)
{
    UseSavedBlock(reader, exFAT.Volumes, 1, Write, Read, Use, WriteLayout, ReadLayout);
}
