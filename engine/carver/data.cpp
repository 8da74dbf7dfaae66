// Reading carved files back: contiguous sectors from the file's first one.
#include <algorithm>

#include "engine/carver/e_uAllFS.h"
#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uMessageLoop.h"

void TAllFS::GetFileData(TByteDynArray& result, const TFile& file, int64_t start, int64_t size, TReadReport* report)
{
    if (report) *report = {};
    const TFileInfo& info = file.FileInfo;
    const int64_t bps =
        Drives.IsWrongNumber(info.aDriveNumber) ? 0 : Drives.GetBytesPerSector(info.aDriveNumber);
    if (info.aSize <= 0 || start < 0 || size <= 0 || bps <= 0 || info.FirstCluster < 0) {
        result.clear();
        return;
    }
    const int64_t fileSize = std::min(info.aSize, MAX_CARVED_SIZE);
    const int64_t sectors = (fileSize + bps - 1) / bps;
    // Never more than the file holds, whatever was asked.
    const int64_t wanted = std::min(size, sectors * bps - std::min(start, sectors * bps));
    if (wanted <= 0) {
        result.clear();
        return;
    }
    // The sectors are read straight into the result: a caller that reads
    // a file piece by piece with one buffer neither allocates nor clears
    // anything after the first piece.
    const int64_t firstSector = start / bps, skip = start % bps;
    const int64_t count = std::min((skip + wanted + bps - 1) / bps, sectors - firstSector);
    // A buffer too small is emptied first: its old bytes are not worth copying.
    if (result.capacity() < size_t(count * bps)) result.clear();
    result.resize(size_t(count * bps));
    TReadReport windowReport;
    for (int64_t done = 0; done < count; done += CARVED_READ_WINDOW) {
        const int64_t n = std::min(CARVED_READ_WINDOW, count - done);
        if (Drives.IsWrongNumber(info.aDriveNumber)) {
            result.resize(size_t(std::max<int64_t>(done * bps - skip, 0)));
            return;
        }
        PDriveInfo drive = &Drives.List[size_t(info.aDriveNumber)];
        // A failed read leaves zeros of the window's length, so nothing after it moves.
        ReadSectors(drive, drive->FirstSector + info.FirstCluster + firstSector + done, n,
                    result.data() + done * bps, &windowReport);
        if (report) {
            for (int32_t k = 0; k < windowReport.RangeCount && k < TReadReport::kMaxRanges; ++k) {
                const TReadReport::TRange& r = windowReport.Ranges[k];
                const int64_t from = std::max(done * bps + r.Offset, skip), to = done * bps + r.Offset + r.Length;
                if (to > from) report->AddUnreadable(from - skip, to - from);
            }
            report->AddOutside(windowReport.OutsideBytes);
        }
        if (done + n < count) ProcessMessages();
    }
    if (skip > 0) result.erase(result.begin(), result.begin() + skip);
    result.resize(size_t(std::min<int64_t>(wanted, int64_t(result.size()))));
}

int64_t TAllFS::GetSizeOnDisk(const TFile& file) const
{
    const int32_t d = file.FileInfo.aDriveNumber;
    if (Drives.IsWrongNumber(d)) return 0;
    const int64_t bps = Drives.GetBytesPerSector(d);
    if (bps <= 0 || file.FileInfo.aSize <= 0) return 0;
    return (file.FileInfo.aSize + bps - 1) / bps * bps;
}
