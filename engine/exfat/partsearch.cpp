// exFAT share of the partition search of a full scan: a main or backup boot
// sector names a volume when its allocation table starts where it says.
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/exfat/e_uexFAT.h"
#include "foundation/uOnThrow.h"

namespace {
// The backup boot region follows the main one.
constexpr int64_t kBackupBootSector = 12;
}  // namespace

bool ExFATPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                       TDriveInfo& candidate)
{
    const std::span<const uint8_t> view(buf);
    TexFATBootSector boot;
    if (!TexFAT::IsPartition(view, offset) || !DecodeExFATBootSector(view, offset, boot)) return false;
    if (boot.BytesPerSectorShift < 9 || boot.BytesPerSectorShift > 12) return false;
    if (boot.BytesPerSectorShift + boot.SectorsPerClusterShift > 25) return false;
    const int64_t bps = int64_t(1) << boot.BytesPerSectorShift;
    const int64_t driveBps = DriveSectorSize(scanned.Drive);
    if (driveBps <= 0 || bps % driveBps != 0) return false;
    const int64_t scale = bps / driveBps;
    if (boot.VolumeLength <= 0 || boot.VolumeLength > (int64_t(1) << 50) / bps) return false;
    if (boot.FatOffset < 24 || boot.FatOffset >= boot.VolumeLength) return false;

    const int64_t here = scanned.Drive.FirstSector + sector;
    for (const int64_t start : {here, here - kBackupBootSector * scale}) {
        if (start < scanned.Drive.FirstSector) continue;
        TByteDynArray head;
        if (!PartRecReadBytes(scanned.Drive, (start + boot.FatOffset * scale) * driveBps, 8, head)) continue;
        // Entry 0 holds the media byte F8, entry 1 the end mark.
        if (!ExFATFatHeadHolds(head, 0)) continue;
        candidate.FileSystem = fsExFAT;
        candidate.FirstSector = start;
        candidate.SectorsCount = boot.VolumeLength * scale;
        return true;
    }
    return false;
}

// --- Volumes found by their root folder ---------------------------------------------------
//
// The root folder of an exFAT volume holds the allocation bitmap and up-case
// table entries. With the up-case table's checksum the cluster size and the
// cluster heap follow from where the root lies; the allocation table and the
// boot region are then looked for just before the heap. So a volume whose
// main and backup boot sectors are both lost is still found and walked once,
// from its root, each folder under its own parent.

namespace {

constexpr int64_t kMaxUpCaseBytes = 65536 * 2;       // one entry per UTF-16 unit
constexpr int64_t kMaxBitmapBytes = int64_t(1) << 29;  // 2^32 clusters
constexpr int64_t kMaxClusterBytes = int64_t(1) << 25;
constexpr int64_t kFATSearchBytes = int64_t(64) << 20;  // alignment gaps before and after the table
constexpr int64_t kChunkSectors = 256;

uint32_t TableChecksum(std::span<const uint8_t> bytes)
{
    uint32_t sum = 0;
    for (const uint8_t b : bytes) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + b;
    return sum;
}

struct TRootEntries {
    int64_t BitmapCluster = 0, BitmapBytes = 0;
    int64_t UpCaseCluster = 0, UpCaseBytes = 0;
    uint32_t UpCaseChecksum = 0;
};

// The first slots of a root folder: label, GUID, bitmap and up-case entries only.
bool ReadRootEntries(std::span<const uint8_t> buf, int64_t at, int64_t bytes, TRootEntries& out)
{
    bool bitmap = false, upcase = false;
    for (int64_t slot = 0; slot < std::min<int64_t>(bytes / EXFAT_ENTRY_SIZE, 4) && !(bitmap && upcase); ++slot) {
        const int64_t e = at + slot * EXFAT_ENTRY_SIZE;
        TexFATTableEntry table;
        if (!DecodeExFATTableEntry(buf, e, table)) return false;
        const uint8_t type = buf[size_t(e)];
        if (type == EXFAT_ENTRY_BITMAP && !bitmap && (table.Flags & 1) == 0) {
            out.BitmapCluster = table.FirstCluster;
            out.BitmapBytes = table.DataLength;
            bitmap = true;
        } else if (type == EXFAT_ENTRY_UPCASE && !upcase) {
            out.UpCaseChecksum = table.Checksum;
            out.UpCaseCluster = table.FirstCluster;
            out.UpCaseBytes = table.DataLength;
            upcase = true;
        } else if (type != EXFAT_ENTRY_LABEL && type != ExFATEntryKind(EXFAT_ENTRY_LABEL) && type != EXFAT_ENTRY_GUID &&
                   type != EXFAT_ENTRY_BITMAP) {
            return false;
        }
    }
    // Lengths from disk are bounded before anything is read with them.
    return bitmap && upcase && out.BitmapCluster >= 2 && out.UpCaseCluster >= 2 && out.BitmapBytes > 0 &&
           out.BitmapBytes <= kMaxBitmapBytes && out.UpCaseBytes > 0 && out.UpCaseBytes <= kMaxUpCaseBytes;
}

bool HasEndSignature(std::span<const uint8_t> sector)
{
    const size_t n = sector.size();
    return n >= 4 && sector[n - 4] == 0 && sector[n - 3] == 0 && sector[n - 2] == 0x55 && sector[n - 1] == 0xAA;
}

// The boot checksum sector: one value, not zero, repeated.
bool IsChecksumSector(std::span<const uint8_t> sector)
{
    if (sector.size() < 8 || ExFATChecksumSectorValue(sector) == 0) return false;
    for (size_t i = 4; i + 4 <= sector.size(); i += 4)
        if (std::memcmp(sector.data(), sector.data() + i, 4) != 0) return false;
    return true;
}

// Reads sectors [first, first + count) of the device backwards in chunks and
// returns the highest sector for which `holds` (given the chunk and the
// sector's index in it) is true; -1 when none.
template <typename Holds>
int64_t SearchBack(TDriveInfo& drive, int64_t first, int64_t count, int64_t bps, int64_t lookAhead, Holds holds)
{
    std::vector<uint8_t> chunk;
    for (int64_t end = first + count; end > first && IsAnalysing;) {
        const int64_t from = std::max(first, end - kChunkSectors);
        const int64_t n = end - from + lookAhead;
        chunk.assign(size_t(n * bps), 0);
        ReadSectors(&drive, from, n, chunk.data());
        for (int64_t s = end - 1; s >= from; --s)
            if (holds(std::span<const uint8_t>(chunk), s - from)) return s;
        end = from;
    }
    return -1;
}

void TryRoot(int32_t mainNumber, TDriveInfo& main, std::span<const uint8_t> view, int64_t offset, int64_t rootSector)
{
    const int64_t bps = DriveSectorSize(main);
    TRootEntries root;
    if (bps <= 0 || !ReadRootEntries(view, offset, bps, root)) return;
    const int64_t mainStart = main.FirstSector;
    const int64_t rootByte = rootSector * bps;
    // The cluster size whose placing of the up-case table matches its
    // checksum, and of the allocation bitmap marks the three in use. The
    // root follows the up-case table, perhaps after a gap of a few clusters;
    // the closest fit is tried first.
    int64_t cluster = 0, rootCluster = 0;
    for (int64_t gap = 0; gap < 4 && cluster == 0; ++gap) {
        for (int64_t c = std::max<int64_t>(512, bps); c <= kMaxClusterBytes && cluster == 0; c *= 2) {
            const int64_t upCaseClusters = (root.UpCaseBytes + c - 1) / c;
            const int64_t r = root.UpCaseCluster + upCaseClusters + gap;
            const int64_t at = rootByte - (upCaseClusters + gap) * c;
            const int64_t heapByte = rootByte - (r - 2) * c;
            if (at < mainStart * bps || heapByte < mainStart * bps || root.BitmapCluster > (int64_t(1) << 32)) continue;
            TByteDynArray table;
            if (!PartRecReadBytes(main, at, root.UpCaseBytes, table)) continue;
            if (TableChecksum(table) != root.UpCaseChecksum) continue;
            const int64_t highest = std::max({root.BitmapCluster, r, root.UpCaseCluster}) - 2;
            TByteDynArray bits;
            if (highest / 8 + 1 > root.BitmapBytes ||
                !PartRecReadBytes(main, heapByte + (root.BitmapCluster - 2) * c, highest / 8 + 1, bits))
                continue;
            const auto used = [&](int64_t k) { return (bits[size_t((k - 2) / 8)] >> ((k - 2) % 8)) & 1; };
            if (!used(root.BitmapCluster) || !used(root.UpCaseCluster) || !used(r)) continue;
            cluster = c;
            rootCluster = r;
        }
    }
    if (cluster == 0 || cluster % bps != 0) return;
    const int64_t spc = cluster / bps;
    const int64_t heap = rootSector - (rootCluster - 2) * spc;
    if (heap <= mainStart) return;
    const int64_t clusters = root.BitmapBytes * 8;
    const int64_t mainEnd = mainStart + main.SectorsCount;

    // The allocation table starts with the media entry and the end mark, in
    // front of the heap.
    const int64_t fatRange = std::min(heap - mainStart, (clusters * 4 + kFATSearchBytes) / bps);
    const int64_t fat = SearchBack(main, heap - fatRange, fatRange, bps, 0, [&](std::span<const uint8_t> c, int64_t i) {
        return ExFATFatHeadHolds(c, i * bps);
    });
    // The boot region: eight extended boot sectors and the checksum sector.
    // Going back the backup region comes first; the main one lies 12 before it.
    int64_t start = -1;
    if (fat >= 0) {
        const int64_t first = std::max(mainStart, fat - kFATSearchBytes / bps);
        const auto region = [&](std::span<const uint8_t> c, int64_t i) {
            for (int64_t k = 1; k <= 8; ++k)
                if (!HasEndSignature(c.subspan(size_t((i + k) * bps), size_t(bps)))) return false;
            return IsChecksumSector(c.subspan(size_t((i + 11) * bps), size_t(bps)));
        };
        const int64_t span = fat - 24 - first + 1;
        const int64_t found = span > 0 ? SearchBack(main, first, span, bps, 12, region) : -1;
        if (found >= 0) {
            start = found;
            // A region 12 sectors before is the main one; with only one left,
            // the one that puts the table at the rounder offset.
            const int64_t main12 = found - 12;
            const int64_t again =
                main12 >= first ? SearchBack(main, main12, 1, bps, 12, region) : -1;
            if (again == main12) {
                start = main12;
            } else if (main12 >= mainStart && std::countr_zero(uint64_t(fat - main12)) > std::countr_zero(uint64_t(fat - found))) {
                start = main12;
            }
        } else {
            start = fat - 24;  // no boot region left: the nearest the table allows
        }
    } else {
        start = std::max(mainStart, heap - 24);
    }
    if (start < mainStart || start >= heap) return;
    const int64_t sectors = std::min(mainEnd, heap + clusters * spc) - start;

    TDriveInfo candidate = PartRecCandidate(mainNumber);
    candidate.FileSystem = fsExFAT;
    candidate.FirstSector = start;
    candidate.SectorsCount = sectors;
    candidate.BytesPerSector = int32_t(bps);
    TexFATInfo& info = ExFATInfoOf(candidate);
    info.SectorsPerCluster = int32_t(spc);
    info.FATCount = 1;
    // Without a table every chain is taken as consecutive clusters.
    info.FATFirstSector = fat >= 0 ? fat - start : 0;
    info.FATSize = fat >= 0 ? heap - fat : 0;
    info.DataFirstSector = heap - start;
    info.ClusterCount = std::min(clusters, (mainEnd - heap) / spc);
    info.RootDirFirstCluster = rootCluster;
    info.RootDirFirstSector = rootSector - start;
    info.LayoutFromScan = true;
    PartRecAddFoundVolume(mainNumber, candidate);
}

}  // namespace

void ExFATPartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector,
                               bool canCheckNewDrive)
{
    // A sector given up half-way (memory, most likely) gives up the folders
    // kept for a geometry not yet known; the scan goes on.
    TOnThrow dropWaiting([&] {
        if (TexFATInfo* info = exFAT.Volumes.Find(sub.Drive)) info->WaitingSectors.clear();
    });
    if (!canCheckNewDrive || offset < 0 || sector < 0 || offset + 128 > int64_t(buf.size())) return;
    // Cheap first: a bitmap entry among the first four slots, else perhaps a loose folder.
    const auto bitmapAt = [&](int64_t slot) { return buf[size_t(offset + slot * EXFAT_ENTRY_SIZE)] == EXFAT_ENTRY_BITMAP; };
    if (!bitmapAt(0) && !bitmapAt(1) && !bitmapAt(2) && !bitmapAt(3)) {
        ExFATLooseFolder(buf, offset, sub, sector);
        return;
    }
    const int32_t mainNumber = PartRecInfo.MainDrive;
    if (Drives.IsWrongNumber(mainNumber)) return;
    const int64_t deviceSector = sub.Drive.FirstSector + sector;
    if (PartRecFoundVolumeAt(deviceSector, fsExFAT) >= 0) return;
    TryRoot(mainNumber, Drives.List[size_t(mainNumber)], std::span<const uint8_t>(buf), offset, deviceSector);
}
