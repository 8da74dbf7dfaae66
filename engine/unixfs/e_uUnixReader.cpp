#include "engine/unixfs/e_uUnixReader.h"

#include <algorithm>
#include <cstring>

#include "engine/e_uAnalyse.h"
#include "engine/e_uReadSectors.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

namespace {
// Bytes read from the drive at once when serving data.
constexpr int64_t kPieceBytes = 1 << 20;
}  // namespace

void AppendBlockRun(TBlockRuns& runs, int64_t start, int64_t count)
{
    if (count <= 0) return;
    if (start < 0) start = HOLE_RUN;
    if (!runs.empty()) {
        TBlockRun& last = runs.back();
        if ((last.Hole() && start == HOLE_RUN) || (!last.Hole() && start >= 0 && last.Start + last.Count == start)) {
            last.Count += count;
            return;
        }
    }
    runs.push_back({start, count});
}

int64_t BlockRunsLength(const TBlockRuns& runs)
{
    int64_t n = 0;
    for (const TBlockRun& r : runs) n += r.Count;
    return n;
}

TBlockGeometry BlockGeometryOf(const TDriveInfo& drive, int64_t blockSize)
{
    TBlockGeometry g;
    g.BlockSize = blockSize;
    g.FirstSector = drive.FirstSector;
    g.BytesPerSector = DriveSectorSize(drive);
    return g;
}

int64_t ReadVolumeBytes(PDriveInfo drive, const TBlockGeometry& g, int64_t at, int64_t count, uint8_t* out,
                        int64_t incSectors, TReadReport* report)
{
    TReadReport own;
    TReadReport& r = report ? *report : own;
    r = TReadReport();
    if (count <= 0) return 0;
    std::memset(out, 0, static_cast<size_t>(count));
    if (!drive || !g.Valid() || at < 0) return count;
    const int64_t bps = g.BytesPerSector;
    const int64_t firstSector = at / bps;
    const int64_t skip = at % bps;
    const int64_t sectors = (skip + count + bps - 1) / bps;
    const int64_t sector = g.FirstSector + firstSector + incSectors;
    if (sector < 0) return count;
    if (skip == 0 && count % bps == 0) {
        ReadSectors(drive, sector, sectors, out, &r);
        return r.UnreadableBytes;
    }
    std::vector<uint8_t> buf(static_cast<size_t>(sectors * bps));
    ReadSectors(drive, sector, sectors, buf.data(), &r);
    std::memcpy(out, buf.data() + skip, static_cast<size_t>(count));
    return std::min(r.UnreadableBytes, count);
}

void ReadRunsData(PDriveInfo drive, const TBlockGeometry& g, const TBlockRuns& runs, int64_t fileSize, int64_t start,
                  int64_t size, int32_t incDataSector, TByteDynArray& result, TReadReport* report,
                  int64_t* unreadableBytes)
{
    result.clear();
    if (report) *report = TReadReport();
    if (!drive || !g.Valid() || start < 0 || size <= 0 || start >= fileSize) return;
    const int64_t bs = g.BlockSize;
    const int64_t runsBytes = BlockRunsLength(runs) > INT64_MAX / bs ? INT64_MAX : BlockRunsLength(runs) * bs;
    const int64_t end = std::min({fileSize, runsBytes, start > INT64_MAX - size ? INT64_MAX : start + size});
    if (end <= start) return;
    result.resize(static_cast<size_t>(end - start));
    int64_t fileBlock = 0;
    for (const TBlockRun& run : runs) {
        const int64_t runFirst = fileBlock * bs;
        const int64_t runEnd = runFirst + run.Count * bs;
        fileBlock += run.Count;
        if (runEnd <= start) continue;
        if (runFirst >= end) break;
        const int64_t from = std::max(start, runFirst), to = std::min(end, runEnd);
        if (run.Hole()) continue;  // already zeros
        for (int64_t at = from; at < to;) {
            const int64_t n = std::min(kPieceBytes, to - at);
            const int64_t volumeAt = run.Start * bs + (at - runFirst);
            const int64_t bad = ReadVolumeBytes(drive, g, volumeAt, n, result.data() + (at - start), incDataSector);
            if (bad > 0) {
                if (report) report->AddUnreadable(at - start, bad);
                if (unreadableBytes) *unreadableBytes += bad;
            }
            at += n;
            ProcessMessages();
        }
    }
}

void RunsToFragments(const TBlockGeometry& g, const TBlockRuns& runs, int64_t fileSize, TFileFragments& result)
{
    result.clear();
    if (!g.Valid() || fileSize <= 0) return;
    const int64_t bps = g.BytesPerSector;
    const int64_t total = (fileSize + bps - 1) / bps;
    int64_t inFile = 0;
    for (const TBlockRun& run : runs) {
        if (inFile >= total) break;
        const int64_t sectors = std::min(run.Count * g.BlockSize / bps, total - inFile);
        if (sectors <= 0) continue;
        result.push_back({run.Hole() ? -1 : run.Start * g.BlockSize / bps, inFile, sectors});
        inFile += sectors;
    }
}

int64_t RunsSizeOnDisk(const TBlockRuns& runs, int64_t blockSize)
{
    int64_t bytes = 0;
    for (const TBlockRun& r : runs)
        if (!r.Hole()) bytes += r.Count * blockSize;
    return bytes;
}

TDateTime UnixTimeToLocal(int64_t seconds, int64_t nanoseconds)
{
    if (seconds == 0 && nanoseconds == 0) return 0;
    return UtcToLocal(UnixTimeToDateTime(seconds) + static_cast<double>(nanoseconds) / 86400e9);
}

bool ContinuePass()
{
    ProcessMessages();
    return IsAnalysing;
}

void ReportReaderProgress(double fraction)
{
    if (OnAnalyseProgress) OnAnalyseProgress(std::clamp(fraction, 0.0, 1.0));
}

TDamageReport UnixDamageReport(const TUnixDamageCounts& counts, const std::vector<std::string>& moreReasons)
{
    TDamageReport report;
    report.DamagedRecords = counts.DamagedInodes + counts.DamagedDirectoryBlocks;
    report.UnreadableSectors = counts.UnreadableBytes / 512;
    std::string reason;
    const auto add = [&](const std::string& text) { reason += (reason.empty() ? "" : "; ") + text; };
    if (counts.DamagedInodes > 0) add(std::to_string(counts.DamagedInodes) + " damaged inodes");
    if (counts.DamagedDirectoryBlocks > 0) add(std::to_string(counts.DamagedDirectoryBlocks) + " damaged directory blocks");
    if (counts.DirectoryLoop) add("directory loop");
    for (const std::string& more : moreReasons) add(more);
    if (counts.UnreadableBytes > 0) add(std::to_string(counts.UnreadableBytes) + " unreadable bytes");
    report.Damaged = counts.DirectoryLoop;
    report.Reason = reason;
    return report;
}
