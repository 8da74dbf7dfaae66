// The FAT block of a saved drive record.
#include "engine/fat/e_uFAT.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

void Write(dai::TWriter& w, const TFATInfo& x)
{
    w.Int(x.SectorsPerCluster, 4);
    w.Int(x.FATCount, 4);
    w.Int(x.FATFirstSector, 4);
    w.Int(x.FATSize, 4);
    w.Int(x.RootDirFirstSector, 4);
    w.Int(x.RootDirFirstCluster, 4);
    w.Int(x.RootDirMaxFiles, 4);
    w.Int(x.DataFirstSector, 4);
    dai::WriteArray(w, x.FATTable, [&](uint32_t v) { w.Int(v, 4); });
    w.Int(x.LastSector, 4);
    w.Int(x.LastCluster, 4);
    dai::WriteArray(w, x.WaitingSectors, [&](int64_t v) { w.Int(v, 8); });
}

bool Read(dai::TReader& r, TFATInfo& x)
{
    int32_t v[8] = {};
    for (int32_t& field : v) r.IntInto(4, field);
    x.SectorsPerCluster = v[0];
    x.FATCount = v[1];
    x.FATFirstSector = static_cast<uint32_t>(v[2]);
    x.FATSize = static_cast<uint32_t>(v[3]);
    x.RootDirFirstSector = static_cast<uint32_t>(v[4]);
    x.RootDirFirstCluster = static_cast<uint32_t>(v[5]);
    x.RootDirMaxFiles = static_cast<uint32_t>(v[6]);
    x.DataFirstSector = static_cast<uint32_t>(v[7]);
    if (!dai::ReadArray(r, 4, x.FATTable, [&](uint32_t& e) { return r.IntInto(4, e); })) return false;
    int32_t lastSector = 0;
    r.IntInto(4, lastSector);
    x.LastSector = lastSector;
    r.IntInto(4, x.LastCluster);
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
