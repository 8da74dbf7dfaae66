// exFAT file data: consecutive clusters or the allocation table's chain, read
// in pieces of at most 256 sectors; fragments and size on disk.
#include <algorithm>
#include <cstring>

#include "engine/e_uReadSectors.h"
#include "engine/exfat/e_uexFAT.h"
#include "foundation/uMessageLoop.h"

namespace {
constexpr int64_t kMaxPieceSectors = 256;
}  // namespace

uint32_t TexFAT::NextOfFile(PDriveInfo drive, uint32_t cluster, bool fragmented)
{
    if (fragmented) return GetNextCluster(drive, cluster);
    const TexFATInfo& info = ExFATInfoOf(*drive);
    return cluster + 1 <= info.ClusterCount + 1 ? cluster + 1 : 0;
}

void TexFAT::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                         int32_t incDataSector)
{
    result.clear();
    try {
        if (!drive || start < 0 || size <= 0) return;
        const TFileInfo& f = file.FileInfo;
        if (start >= f.aSize) return;
        TexFATInfo& info = ExFATInfoOf(*drive);
        if (info.SectorsPerCluster <= 0 && !GetDriveInfo(drive)) return;
        const int64_t bps = drive->BytesPerSector, spc = info.SectorsPerCluster;
        const int64_t clusterBytes = bps * spc;
        if (clusterBytes <= 0) return;
        const int64_t heapBytes = info.ClusterCount * clusterBytes;
        if (start >= heapBytes) return;
        const int64_t want = std::min({size, f.aSize - start, heapBytes - start});
        const auto valid = [&](int64_t c) { return c >= 2 && c <= info.ClusterCount + 1; };

        TDataCursor& cur = cursor_;
        const bool same = cur.Identity == drive->Identity && cur.FirstCluster == f.FirstCluster &&
                          cur.Size == f.aSize && cur.Fragmented == f.blnFragmented && cur.ClusterIndex >= 0 &&
                          cur.ClusterIndex <= start / clusterBytes;
        if (!same) {
            cur = TDataCursor();
            cur.Identity = drive->Identity;
            cur.FirstCluster = f.FirstCluster;
            cur.Size = f.aSize;
            cur.Fragmented = f.blnFragmented;
            cur.ClusterIndex = 0;
            cur.Cluster = static_cast<uint32_t>(std::clamp<int64_t>(f.FirstCluster, 0, UINT32_MAX));
        }
        const int64_t target = start / clusterBytes;
        if (!f.blnFragmented && valid(cur.Cluster)) {
            // Consecutive clusters: the place is computed, not walked.
            const int64_t c = int64_t(cur.Cluster) + (target - cur.ClusterIndex);
            cur.Cluster = valid(c) ? static_cast<uint32_t>(c) : 0;
            cur.ClusterIndex = target;
        }
        while (cur.ClusterIndex < target && cur.Cluster != 0) {
            cur.Cluster = NextOfFile(drive, cur.Cluster, f.blnFragmented);
            ++cur.ClusterIndex;
        }
        if (!valid(cur.Cluster)) return;

        result.resize(static_cast<size_t>(want));
        std::vector<uint8_t> piece(static_cast<size_t>(kMaxPieceSectors * bps));
        int64_t filled = 0;
        int64_t offset = start - target * clusterBytes;
        while (filled < want && valid(cur.Cluster)) {
            // The rest of this cluster and the consecutive clusters after it.
            int64_t runBytes = clusterBytes - offset;
            while (filled + runBytes < want) {
                const uint32_t next = NextOfFile(drive, cur.Cluster, f.blnFragmented);
                if (next != cur.Cluster + 1) break;
                cur.Cluster = next;
                ++cur.ClusterIndex;
                runBytes += clusterBytes;
            }
            const int64_t take = std::min(runBytes, want - filled);
            const int64_t runStart = int64_t(cur.Cluster) - (offset + runBytes - 1) / clusterBytes;
            int64_t sector = incDataSector + drive->FirstSector + info.DataFirstSector + (runStart - 2) * spc + offset / bps;
            int64_t skip = offset % bps;
            int64_t done = 0;
            while (done < take) {
                const int64_t sectors = std::min(kMaxPieceSectors, (skip + take - done + bps - 1) / bps);
                const int64_t got = sector >= 0 ? ReadSectors(drive, sector, sectors, piece.data()) : 0;
                if (got < sectors * bps) {
                    if (got <= 0) std::fill(piece.begin(), piece.begin() + sectors * bps, 0);
                    info.Damage.UnreadableSectors += (sectors * bps - std::max<int64_t>(got, 0)) / bps;
                }
                const int64_t n = std::min(sectors * bps - skip, take - done);
                std::memcpy(result.data() + filled + done, piece.data() + skip, static_cast<size_t>(n));
                done += n;
                sector += sectors;
                skip = 0;
                ProcessMessages();
            }
            filled += take;
            offset = 0;
            if (filled < want || (start + filled) % clusterBytes == 0) {
                cur.Cluster = NextOfFile(drive, cur.Cluster, f.blnFragmented);
                ++cur.ClusterIndex;
            }
        }
        result.resize(static_cast<size_t>(filled));
        if (filled == 0) cur = TDataCursor();
    } catch (...) {
        result.clear();
        cursor_ = TDataCursor();
    }
}

void TexFAT::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
{
    result.clear();
    try {
        if (!drive) return;
        const TexFATInfo& info = ExFATInfoOf(*drive);
        const int64_t bps = drive->BytesPerSector, spc = info.SectorsPerCluster;
        if (bps <= 0 || spc <= 0) return;
        const int64_t first = file.FileInfo.FirstCluster;
        if (first < 2 || first > info.ClusterCount + 1) return;
        const int64_t fileSectors = (file.FileInfo.aSize + bps - 1) / bps;
        if (fileSectors == 0) {
            result.push_back({info.DataFirstSector + (first - 2) * spc, 0, 0});
            return;
        }
        if (!file.FileInfo.blnFragmented) {
            result.push_back({info.DataFirstSector + (first - 2) * spc, 0,
                              std::min(fileSectors, (info.ClusterCount + 2 - first) * spc)});
            return;
        }
        int64_t counted = 0;
        auto c = static_cast<uint32_t>(first);
        int64_t previous = -1;
        for (int64_t n = 0; counted < fileSectors && c >= 2 && c <= info.ClusterCount + 1 && n <= info.ClusterCount;
             ++n) {
            if (previous < 0 || c != previous + 1)
                result.push_back({info.DataFirstSector + (int64_t(c) - 2) * spc, counted, 0});
            const int64_t add = std::min(spc, fileSectors - counted);
            result.back().SectorCount += add;
            counted += add;
            previous = c;
            c = GetNextCluster(drive, c);
            ProcessMessages();
        }
    } catch (...) {
        result.clear();
    }
}

int64_t TexFAT::GetSizeOnDisk(const TDriveInfo& drive, const TFile& file)
{
    const int64_t size = file.FileInfo.aSize;
    const TexFATInfo* info = Volumes.Find(drive);
    if (!info || drive.BytesPerSector <= 0 || info->SectorsPerCluster <= 0) return size;
    const int64_t cluster = int64_t(drive.BytesPerSector) * info->SectorsPerCluster;
    return (size + cluster - 1) / cluster * cluster;
}

void TexFAT::ClearMemory() { cursor_ = TDataCursor(); }
