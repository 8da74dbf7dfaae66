// The exFAT block of a saved drive record.
#include "engine/exfat/e_uexFAT.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

void Write(dai::TWriter& w, const TexFATInfo& x)
{
    w.Int(x.SectorsPerCluster, 4);
    w.Int(x.FATCount, 4);
    w.Int(x.FATFirstSector, 4);
    w.Int(x.FATSize, 4);
    w.Int(x.DataFirstSector, 4);
    w.Int(x.ClusterCount, 4);
    w.Int(x.RootDirFirstCluster, 4);
    w.Int(x.RootDirFirstSector, 4);
    w.Int(-1, 4);  // the last folder start of a scan without a boot sector: not kept by this reader
    w.Int(0, 4);
    dai::WriteArray(w, x.WaitingSectors, [&](int64_t v) { w.Int(v, 8); });
}

bool Read(dai::TReader& r, TexFATInfo& x)
{
    uint32_t v[10] = {};
    for (uint32_t& field : v) r.IntInto(4, field);
    x.SectorsPerCluster = static_cast<int32_t>(v[0]);
    x.FATCount = static_cast<int32_t>(v[1]);
    x.FATFirstSector = v[2];
    x.FATSize = v[3];
    x.DataFirstSector = v[4];
    x.ClusterCount = v[5];
    x.RootDirFirstCluster = v[6];
    x.RootDirFirstSector = v[7];
    return dai::ReadArray(r, 8, x.WaitingSectors, [&](int64_t& s) { return r.IntInto(8, s); });
}

// A layout a full scan inferred (from the root folder, or from loose folders
// without one): which of the two.
bool WriteLayout(dai::TWriter& w, const TexFATInfo& x)
{
    if (!x.LayoutFromScan && !x.LooseLayout) return false;
    w.Bool(x.LayoutFromScan);
    w.Bool(x.LooseLayout);
    return true;
}

bool ReadLayout(dai::TReader& r, TexFATInfo& x) { return r.Bool(x.LayoutFromScan) && r.Bool(x.LooseLayout); }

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
