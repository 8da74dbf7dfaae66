// The Hikvision block of a saved drive record.
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

// Where the master sector puts the logs, the data area and the indexes.
constexpr dai::TFields kBlock{
    dai::Field(&THikvisionInfo::MasterSectorCopy, 1), dai::Field(&THikvisionInfo::SystemLogsOffset, 8),
    dai::Field(&THikvisionInfo::SystemLogsSize, 8),   dai::Field(&THikvisionInfo::DataAreaOffset, 8),
    dai::Field(&THikvisionInfo::DataBlockSize, 8),    dai::Field(&THikvisionInfo::DataBlockCount, 4),
    dai::Field(&THikvisionInfo::HikBtree1Offset, 8),  dai::Field(&THikvisionInfo::HikBtree1Size, 4),
    dai::Field(&THikvisionInfo::HikBtree2Offset, 8),  dai::Field(&THikvisionInfo::HikBtree2Size, 4)};

// A layout derived from an index area alone: the flag and the disk's size.
constexpr dai::TFields kLayout{dai::Field(&THikvisionInfo::LayoutFromIndex, 1), dai::Field(&THikvisionInfo::DiskSize, 8)};

void Write(dai::TWriter& w, const THikvisionInfo& x) { kBlock.Write(w, x); }

bool Read(dai::TReader& r, THikvisionInfo& x) { return kBlock.Read(r, x); }

bool WriteLayout(dai::TWriter& w, const THikvisionInfo& x) { return kLayout.WriteWhen(x.LayoutFromIndex, w, x); }

bool ReadLayout(dai::TReader& r, THikvisionInfo& x) { return kLayout.Read(r, x); }

// Described from the master sector again (its copy when the analysis read
// that), or from the loaded layout when an index gave it; the loaded block
// must name the same disk layout.
bool Use(TDriveContext drive, THikvisionInfo& loaded)
{
    if (loaded.DataBlockSize <= 0) return false;
    THikvisionInfo& seed = HikvisionInfoOf(drive.Drive);
    if (loaded.LayoutFromIndex) {
        if (loaded.DataAreaOffset < 0 || loaded.DataBlockCount <= 0) return false;
        seed = loaded;
    } else {
        seed.MasterSectorCopy = loaded.MasterSectorCopy;
        seed.SystemLogsOffset = loaded.SystemLogsOffset;
        seed.SystemLogsSize = loaded.SystemLogsSize;
    }
    if (!HikvisionFS.GetDriveInfo(&drive.Drive)) return false;
    const THikvisionInfo* state = HikvisionFS.Volumes.Find(drive.Drive);
    return state && state->DataBlockSize == loaded.DataBlockSize && state->DataAreaOffset == loaded.DataAreaOffset;
}

}  // namespace

void UseSavedHikvisionBlock(TFileSystemReader& reader)
{
    UseSavedBlock(reader, HikvisionFS.Volumes, 11, Write, Read, Use, WriteLayout, ReadLayout);
}
