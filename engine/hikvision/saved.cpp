// The Hikvision block of a saved drive record.
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/savedanalysis/readerblock.h"

namespace {

void Write(dai::TWriter& w, const THikvisionInfo& x)
{
    w.Bool(x.MasterSectorCopy);
    w.Int(x.SystemLogsOffset, 8);
    w.Int(x.SystemLogsSize, 8);
    w.Int(x.DataAreaOffset, 8);
    w.Int(x.DataBlockSize, 8);
    w.Int(x.DataBlockCount, 4);
    w.Int(x.HikBtree1Offset, 8);
    w.Int(x.HikBtree1Size, 4);
    w.Int(x.HikBtree2Offset, 8);
    w.Int(x.HikBtree2Size, 4);
}

bool Read(dai::TReader& r, THikvisionInfo& x)
{
    uint32_t count = 0, size1 = 0, size2 = 0;
    r.Bool(x.MasterSectorCopy);
    r.IntInto(8, x.SystemLogsOffset);
    r.IntInto(8, x.SystemLogsSize);
    r.IntInto(8, x.DataAreaOffset);
    r.IntInto(8, x.DataBlockSize);
    r.IntInto(4, count);
    r.IntInto(8, x.HikBtree1Offset);
    r.IntInto(4, size1);
    r.IntInto(8, x.HikBtree2Offset);
    r.IntInto(4, size2);
    x.DataBlockCount = count;
    x.HikBtree1Size = size1;
    x.HikBtree2Size = size2;
    return !r.Failed();
}

// A layout derived from an index area alone: the flag and the disk's size.
bool WriteLayout(dai::TWriter& w, const THikvisionInfo& x)
{
    if (!x.LayoutFromIndex) return false;
    w.Bool(true);
    w.Int(x.DiskSize, 8);
    return true;
}

bool ReadLayout(dai::TReader& r, THikvisionInfo& x) { return r.Bool(x.LayoutFromIndex) && r.IntInto(8, x.DiskSize); }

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
