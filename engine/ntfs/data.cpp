// NTFS file data: resident values, runs of clusters, sparse holes; the
// fragments of a stream and the size a file takes on disk.
#include <algorithm>
#include <cstring>

#include "foundation/uMessageLoop.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"

using namespace ntfs_detail;

namespace {

// Sectors read at once when a read cannot go straight into the caller's buffer.
constexpr int64_t kScratchSectors = 2048;

// The extent that holds cluster vcn, or the end.
std::vector<TNTFSExtent>::const_iterator ExtentOf(const std::vector<TNTFSExtent>& extents, int64_t vcn)
{
    // The extents must be sorted by Vcn. The search finds the first one starting after vcn, so the
    // one before it is the only candidate. With extents at 0 (length 4) and 4 (length 8), vcn 5
    // lands past the second and steps back to it.
    auto it = std::upper_bound(extents.begin(), extents.end(), vcn,
                               [](int64_t v, const TNTFSExtent& e) { return v < e.Vcn; });
    // Nothing starts at or before vcn, which also covers an empty list; stepping back from here
    // would leave the vector.
    if (it == extents.begin()) return extents.end();
    --it;
    return vcn < it->Vcn + it->Length ? it : extents.end();
}

}  // namespace

// out[0] stands for stream byte start, so both bounds are stream offsets shifted by start. With
// InitializedSize 5000, DataSize 8000, start 4096 and length 8192, out[904] up to out[3904] is
// cleared.
void ntfs_detail::ZeroPastInitialized(const TNTFSStream& stream, int64_t start, int64_t length, uint8_t* out)
{
    if (stream.Resident || stream.InitializedSize >= stream.DataSize) return;
    const int64_t from = std::max(start, stream.InitializedSize);
    const int64_t to = std::min(start + length, stream.DataSize);
    if (from < to) std::memset(out + (from - start), 0, static_cast<size_t>(to - from));
}

bool TNTFS::ReadDataSectors(PDriveInfo drive, int64_t sector, int64_t count, uint8_t* out, int32_t incDataSector,
                            TReadReport* report)
{
    const int64_t bps = BytesPerSector(*drive);
    const int64_t absolute = drive->FirstSector + sector + incDataSector;
    // A failed read gives zeros, never what an earlier read left in the buffer.
    const int64_t got = absolute < 0 ? 0 : ReadSectors(drive, absolute, count, out, report);
    if (got <= 0) std::memset(out, 0, static_cast<size_t>(count * bps));
    // NoteReadFaults ignores a report without damage, so a short read that named no range is
    // marked unreadable as a whole; otherwise the loss would go unnoticed.
    if (report && got < count * bps && !report->Damaged()) report->AddUnreadable(0, count * bps);
    return got >= count * bps;
}

void TNTFS::NoteReadFaults(const TReadReport& report, int64_t at, int64_t skip, int64_t length)
{
    if (!report.Damaged()) return;
    // The listed ranges are not all there were, so the whole piece is noted rather than missing
    // some of it.
    if (report.MoreRanges) {
        NoteUnreadableData(at, length);
        return;
    }
    for (int32_t i = 0; i < report.RangeCount; ++i) {
        // Ranges count from the start of the read buffer, the noted bytes from skip. With skip
        // 100, length 50 and an unreadable range 0 to 512, the bounds become 0 and 50, so just the
        // bytes handed on are noted.
        const int64_t from = std::max<int64_t>(report.Ranges[i].Offset - skip, 0);
        const int64_t to = std::min(report.Ranges[i].Offset + report.Ranges[i].Length - skip, length);
        if (from < to) NoteUnreadableData(at + from, to - from);
    }
}

void TNTFS::NoteUnreadableData(int64_t offset, int64_t length)
{
    if (length <= 0) return;
    // In the stream's faults and in the caller's report, cut to what was asked.
    std::vector<TNTFSDataFault>& faults = GetFileDataStructure.Faults;
    // Faults keep stream offsets, while the caller's report counts from the first byte asked for.
    // For a request of bytes 1000 to 3000, a fault at 512 to 1536 is reported as offset 0, length
    // 536.
    if (TReadReport* report = GetFileDataStructure.Report) {
        const int64_t from = std::max(offset, GetFileDataStructure.ReportStart);
        const int64_t to = std::min(offset + length, GetFileDataStructure.ReportEnd);
        if (from < to) report->AddUnreadable(from - GetFileDataStructure.ReportStart, to - from);
    }
    // A fault that starts where the last one ended extends it, so a long bad area met piece by
    // piece stays one entry.
    if (!faults.empty() && faults.back().Offset + faults.back().Length == offset)
        faults.back().Length += length;
    else
        faults.push_back({offset, length});
}

int64_t TNTFS::ReadStreamData(PDriveInfo drive, const TNTFSStream& stream, int64_t start, int64_t size, uint8_t* out,
                              int32_t incDataSector)
{
    if (start < 0 || size <= 0) return 0;
    if (stream.Resident) {
        const int64_t length = static_cast<int64_t>(stream.Value.size());
        if (start >= length) return 0;
        const int64_t n = std::min(size, length - start);
        std::memcpy(out, stream.Value.data() + start, static_cast<size_t>(n));
        return n;
    }
    if (stream.Compressed) return ReadCompressedData(drive, stream, start, size, out, incDataSector);

    const int64_t bps = BytesPerSector(*drive);
    const int64_t spc = GetSectorsPerCluster(drive);
    const int64_t clusterBytes = spc * bps;
    // Guards the multiplication below against overflow from a damaged cluster count.
    if (stream.MappedClusters > INT64_MAX / clusterBytes) return 0;
    // The bound here is the mapped clusters, not DataSize; GetFileData cuts the request to the
    // stream's size before calling.
    const int64_t end = std::min(start + size, stream.MappedClusters * clusterBytes);
    if (start >= end) return 0;
    std::vector<uint8_t>& scratch = GetFileDataStructure.Scratch;

    int64_t pos = start;
    // A start that no extent covers gives the end iterator, so the loop is skipped and 0 is
    // returned. Otherwise pos moves from extent to extent, which relies on each one beginning
    // where the last stopped.
    for (auto it = ExtentOf(stream.Extents, start / clusterBytes); it != stream.Extents.end() && pos < end; ++it) {
        const int64_t extentStart = it->Vcn * clusterBytes;
        const int64_t stop = std::min(end, extentStart + it->Length * clusterBytes);
        uint8_t* target = out + (pos - start);
        // A negative Lcn marks a hole: it has no clusters on disk, so zeros are produced without a
        // read.
        if (it->Lcn < 0) {
            std::memset(target, 0, static_cast<size_t>(stop - pos));
        } else {
            const int64_t firstSector = it->Lcn * spc;
            int64_t at = pos;
            while (at < stop) {
                const int64_t inExtent = at - extentStart;
                const int64_t sector = firstSector + inExtent / bps;
                const int64_t skip = inExtent % bps;
                const int64_t want = stop - at;
                if (skip == 0 && want >= bps) {
                    // Whole sectors go straight into the result.
                    const int64_t count = want / bps;
                    TReadReport faults;
                    if (!ReadDataSectors(drive, sector, count, out + (at - start), incDataSector, &faults))
                        NoteReadFaults(faults, at, 0, count * bps);
                    at += count * bps;
                } else {
                    // Handles an unaligned head or a tail shorter than a sector. With 512-byte
                    // sectors, skip 188 and want 2000, five sectors are read and 2000 bytes copied
                    // from offset 188. After a longer head, capped at kScratchSectors, the
                    // position is sector-aligned and the rest takes the direct path.
                    const int64_t count = std::min((skip + want + bps - 1) / bps, kScratchSectors);
                    scratch.resize(static_cast<size_t>(count * bps));
                    TReadReport faults;
                    const bool whole = ReadDataSectors(drive, sector, count, scratch.data(), incDataSector, &faults);
                    const int64_t n = std::min(want, count * bps - skip);
                    if (!whole) NoteReadFaults(faults, at, skip, n);
                    std::memcpy(out + (at - start), scratch.data() + skip, static_cast<size_t>(n));
                    at += n;
                }
            }
        }
        pos = stop;
        ProcessMessages();
    }
    // Must follow the reads: clusters past the initialized size are allocated but still hold old
    // disk contents, which the loop has just copied into out.
    ZeroPastInitialized(stream, start, pos - start, out);
    return pos - start;
}

void TNTFS::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                        int32_t adsNumber, int32_t incDataSector, TReadReport* report)
{
    result.clear();
    // The report is the caller's, for this call only.
    struct TReportScope {
        TGetFileDataStructure& Cache;
        ~TReportScope() { Cache.Report = nullptr; }
    } scope{GetFileDataStructure};
    // Faults describe one call only, even when the decoded stream is reused from the call before.
    GetFileDataStructure.Faults.clear();
    GetFileDataStructure.Report = report;
    GetFileDataStructure.ReportStart = start;
    // If start + size would overflow, the window is empty and nothing reaches the caller's report.
    GetFileDataStructure.ReportEnd = size > 0 && start <= INT64_MAX - size ? start + size : start;
    if (!drive || start < 0 || size <= 0) return;
    const bool mainStream = adsNumber < 0;
    if (mainStream && start >= file.FileInfo.aSize) return;
    int64_t sector = 0;
    int32_t offset = 0;
    if (!GetFileRecordLocation(drive, file, offset, sector)) return;

    TGetFileDataStructure& cache = GetFileDataStructure;
    const int32_t stream = mainStream ? -1 : adsNumber;
    // A read from the start always decodes the records again; later
    // pieces of the same stream reuse them.
    const bool reuse = start > 0 && cache.CanUse && cache.LastDriveInfo == drive &&
                       cache.LastDriveIdentity == drive->Identity && cache.LastSectorNumber == sector &&
                       cache.LastOffset == offset && cache.LastADSNumber == stream &&
                       cache.LastFirstCluster == file.FileInfo.FirstCluster;
    if (!reuse) {
        // Cleared before loading, so a failed LoadStream cannot leave a half-filled stream that a
        // later call would reuse under the old key.
        cache.CanUse = false;
        cache.UnitIndex = -1;
        if (!LoadStream(drive, file, stream, cache.Stream)) return;
        cache.LastDriveInfo = drive;
        cache.LastDriveIdentity = drive->Identity;
        cache.LastSectorNumber = sector;
        cache.LastOffset = offset;
        cache.LastADSNumber = stream;
        cache.LastFirstCluster = file.FileInfo.FirstCluster;
        cache.CanUse = true;
    }
    const TNTFSStream& data = cache.Stream;
    const int64_t limit = mainStream ? file.FileInfo.aSize : data.DataSize;
    if (start >= limit) return;
    int64_t available = static_cast<int64_t>(data.Value.size());
    if (!data.Resident) {
        const int64_t clusterBytes = int64_t(GetSectorsPerCluster(drive)) * BytesPerSector(*drive);
        available = data.MappedClusters > INT64_MAX / clusterBytes ? INT64_MAX : data.MappedClusters * clusterBytes;
    }
    // The smallest of the request, the rest of the file and the rest of the mapped data. With
    // aSize 10000, start 8192, size 4096 and 12288 bytes mapped, that is 1808. It turns negative
    // when start lies past the mapped data, hence the test below.
    const int64_t want = std::min({size, limit - start, available - start});
    if (want <= 0) return;
    result.resize(static_cast<size_t>(want));
    const int64_t got = ReadStreamData(drive, data, start, want, result.data(), incDataSector);
    result.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
}

void TNTFS::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result, bool& resident,
                             int32_t adsNumber)
{
    result.clear();
    // Stays true when the stream cannot be loaded, so a failure shows as resident with no
    // fragments.
    resident = true;
    if (!drive) return;
    TNTFSStream stream;
    if (!LoadStream(drive, file, adsNumber, stream)) return;
    if (stream.Resident) {
        result.push_back({stream.RecordSector, 0, 1});
        return;
    }
    resident = false;
    const int64_t bps = BytesPerSector(*drive);
    const int64_t spc = GetSectorsPerCluster(drive);
    const int64_t size = adsNumber < 0 ? file.FileInfo.aSize : stream.DataSize;
    // Rounds up without adding to size first, which could overflow: 1000 bytes in 512-byte sectors
    // make 2.
    const int64_t fileSectors = size / bps + (size % bps != 0);
    int64_t counted = 0;
    for (const TNTFSExtent& e : stream.Extents) {
        if (counted >= fileSectors) break;
        const int64_t first = e.Lcn < 0 ? -1 : e.Lcn * spc;
        const int64_t sectors = e.Length * spc;
        TFileFragment* last = result.empty() ? nullptr : &result.back();
        // Holes join holes, and runs join when the next starts at the sector where the last ended:
        // 16 sectors from 800 absorb a run starting at 816.
        const bool continues =
            last && ((first < 0 && last->FirstSectorInDrive < 0) ||
                     (first >= 0 && last->FirstSectorInDrive >= 0 &&
                      last->FirstSectorInDrive + last->SectorCount == first));
        if (continues)
            last->SectorCount += sectors;
        else
            result.push_back({first, counted, sectors});
        counted += sectors;
    }
    // The loop stops once the file is covered, so any excess lies in the last extent added. A
    // 10-sector file in two 8-sector clusters is cut from 16 to 10.
    if (counted > fileSectors && !result.empty()) {
        result.back().SectorCount -= counted - fileSectors;
        if (result.back().SectorCount <= 0) result.pop_back();
    }
}

int64_t TNTFS::GetSizeOnDisk(PDriveInfo drive, const TFile& file)
{
    const int64_t size = file.FileInfo.aSize;
    if (!drive || drive->BytesPerSector <= 0) return size;
    const int64_t bps = drive->BytesPerSector;
    const int64_t spc = GetSectorsPerCluster(drive);
    const auto allocated = [&](int32_t stream) {
        TFileFragments fragments;
        bool resident = true;
        GetFileFragments(drive, file, fragments, resident, stream);
        // Resident data lies inside the MFT record and takes no clusters; a stream that could not
        // be loaded also counts as 0 here.
        if (resident) return int64_t(0);
        int64_t bytes = 0;
        // Holes take no space. Rounding up restores the cluster tail GetFileFragments cut off: 10
        // sectors at 8 per cluster count as 16, or 8192 bytes with 512-byte sectors.
        for (const TFileFragment& f : fragments)
            if (f.FirstSectorInDrive >= 0) bytes += (f.SectorCount + spc - 1) / spc * spc * bps;
        return bytes;
    };
    int64_t total = allocated(ADS_UNNAMED);
    TADSDynArray rows;
    FillADS(drive, file, rows);
    // The row index doubles as the stream number, so skipped rows must still be counted.
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].IsSystem && rows[i].aType == NTFS_ATTR_DATA) total += allocated(static_cast<int32_t>(i));
    return total;
}
