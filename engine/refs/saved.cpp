// The ReFS block of a saved drive record.
#include <algorithm>

#include "engine/refs/e_uReFS.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

void WriteRows(dai::TWriter& w, const std::vector<TReFSObjectIDValue>& rows)
{
    dai::WriteArray(w, rows, [&](const TReFSObjectIDValue& v) {
        w.Bool(v.Deleted);
        w.Int(v.ID, 8);
        w.Int(v.Block, 8);
    });
}

bool ReadRows(dai::TReader& r, std::vector<TReFSObjectIDValue>& rows)
{
    return dai::ReadArray(r, 17, rows, [&](TReFSObjectIDValue& v) {
        return r.Bool(v.Deleted) && r.IntInto(8, v.ID) && r.IntInto(8, v.Block);
    });
}

// The volume header's geometry.
constexpr dai::TFields kHeader{dai::Field(&TReFSInfo::IsVolumeHeaderCopy, 1), dai::Field(&TReFSInfo::SectorsPerCluster, 4),
                               dai::Field(&TReFSInfo::FSMajorVersion, 1), dai::Field(&TReFSInfo::FSMinorVersion, 1)};

void Write(dai::TWriter& w, const TReFSInfo& x)
{
    kHeader.Write(w, x);
    for (int64_t pointer : x.Pointers) w.Int(pointer, 8);
    w.Int(x.ContainerTable.BandSize, 8);
    dai::WriteArray(w, x.ContainerTable.Values, [&](const TReFSContainerValue& v) {
        w.Int(v.BandID, 8);
        w.Int(v.Offset, 8);
    });
    // Rows of both kinds stay in one table, in their order; each says whether it is deleted.
    WriteRows(w, x.ObjectIDTable);
    WriteRows(w, {});
}

bool Read(dai::TReader& r, TReFSInfo& x)
{
    kHeader.Read(r, x);
    for (int64_t& pointer : x.Pointers) r.IntInto(8, pointer);
    r.IntInto(8, x.ContainerTable.BandSize);
    if (!dai::ReadArray(r, 16, x.ContainerTable.Values, [&](TReFSContainerValue& v) {
            return r.IntInto(8, v.BandID) && r.IntInto(8, v.Offset);
        }))
        return false;
    std::vector<TReFSObjectIDValue> deleted;
    if (!ReadRows(r, x.ObjectIDTable) || !ReadRows(r, deleted)) return false;
    x.ObjectIDTable.insert(x.ObjectIDTable.end(), deleted.begin(), deleted.end());
    std::stable_sort(x.ObjectIDTable.begin(), x.ObjectIDTable.end(),
                     [](const TReFSObjectIDValue& a, const TReFSObjectIDValue& b) { return a.ID < b.ID; });
    return true;
}

// A volume made from pages found without their header: how it was made and its size.
bool WriteLayout(dai::TWriter& w, const TReFSInfo& x)
{
    if (x.LooseLayout == TReFSLooseLayout::None) return false;
    w.Int(static_cast<uint8_t>(x.LooseLayout), 1);
    w.Int(x.VolumeSectors, 8);
    return true;
}

bool ReadLayout(dai::TReader& r, TReFSInfo& x)
{
    return r.Enum(x.LooseLayout, static_cast<unsigned>(TReFSLooseLayout::Addressed), "ReFS layout") &&
           r.IntInto(8, x.VolumeSectors);
}

// Described from the volume header and checkpoint again, which reads the
// tables; where the volume's own object table could not be read, the loaded
// one stands in (its rows point into the container table read now). A volume
// made from loose pages has no header: its loaded tables stand.
bool Use(TDriveContext drive, TReFSInfo& loaded)
{
    if (loaded.SectorsPerCluster <= 0) return false;
    if (loaded.LooseLayout != TReFSLooseLayout::None) {
        const int64_t spc = loaded.SectorsPerCluster;
        if ((spc & (spc - 1)) != 0 || spc > 65536 || loaded.VolumeSectors < 0) return false;
        TReFSInfo& state = ReFSInfoOf(drive.Drive);
        state = std::move(loaded);
        return true;
    }
    if (!ReFS.GetDriveInfo(&drive.Drive)) return false;
    TReFSInfo* state = ReFS.Volumes.Find(drive.Drive);
    if (!state || state->SectorsPerCluster != loaded.SectorsPerCluster ||
        state->FSMajorVersion != loaded.FSMajorVersion)
        return false;
    if (state->ObjectIDTable.empty()) state->ObjectIDTable = std::move(loaded.ObjectIDTable);
    return true;
}

}  // namespace

void UseSavedReFSBlock(TFileSystemReader& reader)
{
    UseSavedBlock(reader, ReFS.Volumes, 3, Write, Read, Use, WriteLayout, ReadLayout);
}
