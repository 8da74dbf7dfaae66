// Reading carved files back: contiguous sectors from the file's first one.
#include <algorithm>

#include "engine/carver/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uReadSectors.h"
#include "foundation/uMessageLoop.h"

void TAllFS::GetFileData(TByteDynArray& result, const TFile& file, int64_t start, int64_t size, TReadReport* report)
{
    result.clear();
    if (report) *report = {};
    try {
        const TFileInfo& info = file.FileInfo;
        if (info.aSize <= 0 || start < 0 || size <= 0 || Drives.IsWrongNumber(info.aDriveNumber)) return;
        const int64_t bps = Drives.GetBytesPerSector(info.aDriveNumber);
        if (bps <= 0 || info.FirstCluster < 0) return;
        const int64_t fileSize = std::min(info.aSize, MAX_CARVED_SIZE);
        const int64_t sectors = (fileSize + bps - 1) / bps;
        // Never more than the file holds, whatever was asked.
        const int64_t wanted = std::min(size, sectors * bps - std::min(start, sectors * bps));
        if (wanted <= 0) return;
        result.reserve(size_t(wanted));
        TByteDynArray window(size_t(CARVED_READ_WINDOW * bps));
        TReadReport windowReport;
        for (int64_t first = 0; first < sectors; first += CARVED_READ_WINDOW) {
            const int64_t count = std::min(CARVED_READ_WINDOW, sectors - first);
            const int64_t windowStart = first * bps, windowBytes = count * bps;
            if (windowStart + windowBytes <= start) continue;
            if (Drives.IsWrongNumber(info.aDriveNumber)) break;
            PDriveInfo drive = &Drives.List[size_t(info.aDriveNumber)];
            // A failed read leaves zeros of the window's length, so nothing after it moves.
            ReadSectors(drive, drive->FirstSector + info.FirstCluster + first, count, window.data(), &windowReport);
            const int64_t skip = std::max<int64_t>(0, start - windowStart);
            if (report) {
                for (int32_t k = 0; k < windowReport.RangeCount && k < TReadReport::kMaxRanges; ++k) {
                    const TReadReport::TRange& r = windowReport.Ranges[k];
                    const int64_t from = std::max(r.Offset, skip), to = r.Offset + r.Length;
                    if (to > from) report->AddUnreadable(int64_t(result.size()) + from - skip, to - from);
                }
                report->AddOutside(windowReport.OutsideBytes);
            }
            result.insert(result.end(), window.begin() + skip, window.begin() + windowBytes);
            if (int64_t(result.size()) >= wanted) {
                result.resize(size_t(wanted));
                break;
            }
            ProcessMessages();
        }
    } catch (...) {
        result.clear();
    }
}

int64_t TAllFS::GetSizeOnDisk(const TFile& file) const
{
    try {
        const int32_t d = file.FileInfo.aDriveNumber;
        if (Drives.IsWrongNumber(d)) return 0;
        const int64_t bps = Drives.GetBytesPerSector(d);
        if (bps <= 0 || file.FileInfo.aSize <= 0) return 0;
        return (file.FileInfo.aSize + bps - 1) / bps * bps;
    } catch (...) {
        return 0;
    }
}
