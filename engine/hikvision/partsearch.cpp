// Hikvision share of the partition search of a full scan: a master sector
// names a disk starting one sector before it once an index area's header
// lies where the master sector puts it. The copy kept after the system logs
// names the same disk from farther in: a disk whose master sector is gone is
// found through it, and read through it. An index area's header met outside
// every disk found names a disk whose master sector and copy are both gone.
#include <algorithm>
#include <climits>
#include <numeric>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/base/e_uWindowMarks.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"

namespace {

// Whether an index area's header lies where the layout puts it for a disk starting at byte start.
bool IndexedAt(TDriveInfo& drive, const THikvisionInfo& info, int64_t start)
{
    for (const int64_t area : {info.HikBtree1Offset, info.HikBtree2Offset}) {
        TByteDynArray head;
        if (area > 0 && area <= INT64_MAX - start && PartRecReadBytes(drive, start + area, 24, head) &&
            std::equal(head.begin() + 16, head.begin() + 24, "HIKBTREE"))
            return true;
    }
    return false;
}

}  // namespace

bool HikvisionPartRecProbe(const TByteDynArray&, int64_t, TDriveContext scanned, int64_t sector, TDriveInfo& candidate)
{
    TScannedSector master;
    if (!PartRecReadScannedSector(scanned.Drive, sector, 512, master)) return false;
    const int64_t bps = master.BytesPerSector, here = master.DeviceByte;
    THikvisionInfo info;
    if (!DecodeHikvisionMasterSector(master.Bytes, 0, info)) return false;
    const int64_t lowest = scanned.Drive.FirstSector * bps;
    // The main master sector first, then the copy's reading of the same sector.
    int64_t start = here - 512;
    if (start < lowest || start % bps != 0 || !IndexedAt(scanned.Drive, info, start)) {
        start = here - 512 - HikvisionMasterSectorCopyOffset(info);
        if (start < lowest || start % bps != 0 || !IndexedAt(scanned.Drive, info, start)) return false;
        info.MasterSectorCopy = true;
    }
    const int64_t driveEnd = (scanned.Drive.FirstSector + scanned.Drive.SectorsCount) * bps;
    const int64_t size = info.DiskSize > 0 ? std::min(info.DiskSize, driveEnd - start) : driveEnd - start;
    candidate.FirstSector = start / bps;
    candidate.SectorsCount = size / bps;
    // The sub-drive reads its layout where this was read (through the copy, after the logs).
    HikvisionInfoOf(candidate) = info;
    return true;
}

namespace {

// Index blocks walked for a layout, at most (4 GiB of index).
constexpr int64_t kMaxIndexBlocks = int64_t(1) << 20;
constexpr int64_t kIndexChunk = 16;  // blocks per read: what one partition-search read takes
constexpr int64_t kEmptyBlocksEnd = 32;
constexpr int64_t kDefaultDataBlock = int64_t(1) << 30;
constexpr size_t kMaxOffsets = size_t(1) << 16;

bool IsIndexHeader(std::span<const uint8_t> block) { return block.size() >= 24 && std::equal(block.begin() + 16, block.begin() + 24, "HIKBTREE"); }

}  // namespace

bool DeriveHikvisionLayout(const THikvisionRead& read, int64_t indexOffset, THikvisionInfo& info)
{
    info = THikvisionInfo();
    if (indexOffset <= 0) return false;
    // Entries count while their recordings lie before the index.
    THikvisionInfo walk;
    walk.DataAreaOffset = 0;
    walk.DataBlockSize = 1;
    walk.DataBlockCount = indexOffset;
    std::vector<int64_t> offsets;
    int64_t walked = 0, empty = 0;
    bool second = false, stop = false;
    std::vector<uint8_t> chunk;
    for (int64_t first = 0; !stop && first < kMaxIndexBlocks; first += kIndexChunk) {
        chunk.assign(size_t(kIndexChunk * kHikvisionIndexBlock), 0);
        if (!read(indexOffset + first * kHikvisionIndexBlock, chunk)) break;
        for (int64_t k = 0; k < kIndexChunk; ++k) {
            const auto block = std::span<const uint8_t>(chunk).subspan(size_t(k * kHikvisionIndexBlock), size_t(kHikvisionIndexBlock));
            if (walked > 0 && IsIndexHeader(block)) {
                second = true;
                stop = true;
                break;
            }
            ++walked;
            std::vector<THikvisionEntry> entries;
            if (walked > 1) ReadHikvisionIndexBlock(block, walk, entries);
            std::erase_if(entries, [](const THikvisionEntry& e) { return e.DataOffset <= 0; });
            if (entries.empty()) {
                if (++empty >= kEmptyBlocksEnd) {
                    stop = true;
                    break;
                }
                continue;
            }
            empty = 0;
            for (const THikvisionEntry& e : entries)
                if (offsets.size() < kMaxOffsets) offsets.push_back(e.DataOffset);
        }
        ProcessMessages();
        if (!IsAnalysing) break;
    }
    if (offsets.empty()) return false;
    const int64_t start = *std::min_element(offsets.begin(), offsets.end());
    // Recordings fill whole data blocks: their distances are multiples of one block.
    int64_t step = 0;
    for (const int64_t o : offsets) step = std::gcd(step, o - start);
    info.DataBlockSize = step >= 512 && step < kDefaultDataBlock ? step : kDefaultDataBlock;
    info.DataAreaOffset = start;
    info.DataBlockCount = (indexOffset - start) / info.DataBlockSize;
    if (info.DataBlockCount <= 0) return false;
    info.HikBtree1Offset = indexOffset;
    info.HikBtree1Size = kHikvisionIndexBlock * std::max<int64_t>(1, walked - empty);
    if (second) {
        info.HikBtree2Offset = indexOffset + info.HikBtree1Size;
        info.HikBtree2Size = info.HikBtree1Size;
    }
    info.LayoutFromIndex = true;
    return true;
}

namespace {

// Index headers met in the last window: looked at once the probes have had its sectors.
std::vector<int64_t> PendingHeaders;
constexpr size_t kMaxPendingHeaders = 4096;

void TryIndexAlone(TDriveContext scanned, int64_t sector)
{
    // An index of a disk found already, by its master sector or by an index.
    if (PartRecFoundVolumeAt(sector, fsHikvisionFS) >= 0) return;
    TDriveInfo& drive = scanned.Drive;
    const int64_t bps = DriveSectorSize(drive);
    const int64_t first = drive.FirstSector * bps;
    const auto read = [&](int64_t at, std::vector<uint8_t>& out) {
        TByteDynArray got;
        if (!PartRecReadBytes(drive, first + at, int64_t(out.size()), got) || got.size() < out.size()) return false;
        std::copy(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(out.size()), out.begin());
        return true;
    };
    THikvisionInfo info;
    if (!DeriveHikvisionLayout(read, (sector - drive.FirstSector) * bps, info)) return;
    // The disk is taken to start where the scanned drive does.
    TDriveInfo candidate = PartRecCandidate(scanned.Number);
    candidate.FileSystem = fsHikvisionFS;
    candidate.FirstSector = drive.FirstSector;
    candidate.SectorsCount = drive.SectorsCount;
    HikvisionInfoOf(candidate) = info;
    PartRecAddFoundVolume(scanned.Number, candidate);
}

void TryPending(TDriveContext scanned)
{
    std::vector<int64_t> pending;
    pending.swap(PendingHeaders);
    for (const int64_t sector : pending) {
        if (!IsAnalysing) return;
        TryIndexAlone(scanned, sector);
    }
}

}  // namespace

void HikvisionPartRecDoBeforeAnalyse() { PendingHeaders.clear(); }

std::vector<TProbeSignature> HikvisionPartRecWindowSignatures(int64_t) { return {{ProbeBytes(16, "HIKBTREE")}}; }

void HikvisionPartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext scanned, int64_t deviceSector,
                                    const uint8_t* marks)
{
    // A window given up half-way (memory, most likely) gives up the index
    // headers kept so far; the scan goes on with the next window.
    TOnThrow dropHeaders([&] { PendingHeaders.clear(); });
    TryPending(scanned);
    const int64_t bps = DriveSectorSize(scanned.Drive);
    if (bps <= 0) return;
    const int64_t size = static_cast<int64_t>(buf.size());
    const int64_t sectors = size / bps;
    for (int64_t k = NextMarkedSector(marks, 0, sectors); k < sectors; k = NextMarkedSector(marks, k + 1, sectors))
        if (k * bps + 24 <= size && IsIndexHeader(std::span<const uint8_t>(buf).subspan(size_t(k * bps))) &&
            PendingHeaders.size() < kMaxPendingHeaders)
            PendingHeaders.push_back(deviceSector + k);
}

void HikvisionPartRecDoAfterAnalyse(TDriveContext scanned)
{
    // The headers not yet tried are dropped however this ends.
    TOnThrow dropHeaders([] { PendingHeaders.clear(); });
    TryPending(scanned);
    PendingHeaders.clear();
}
