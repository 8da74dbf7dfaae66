// exFAT file data: consecutive clusters or the allocation table's chain, read
// in pieces of at most 256 sectors; fragments and size on disk.
#include <algorithm>
#include <cstring>

#include "engine/catalog/e_uClusterRuns.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/exfat/e_uexFAT.h"
#include "foundation/uMessageLoop.h"

namespace {
// With 512-byte sectors the piece buffer is 128 KB however long the run, and messages are handled
// after each piece.
constexpr int64_t kMaxPieceSectors = 256;
// Largest allocation bitmap loaded: 2^29 clusters.
constexpr int64_t kMaxBitmapBytes = int64_t(64) << 20;
}  // namespace

// Returns 0 at the end, which callers' range checks turn down because clusters are numbered from
// 2. With a ClusterCount of 100 the last cluster is 101, so an unfragmented file at 101 has no
// next one.
uint32_t TexFAT::NextOfFile(PDriveInfo drive, uint32_t cluster, bool fragmented)
{
    if (fragmented) return GetNextCluster(drive, cluster);
    const TexFATInfo& info = ExFATInfoOf(*drive);
    return cluster + 1 <= info.ClusterCount + 1 ? cluster + 1 : 0;
}

// Fills `result` with the bytes from `start`, cut to the file's size and the cluster heap. It can
// be shorter than `size`: a chain that merely ends gives what was read, while one known to be cut
// is padded with zeroes that `report` names unreadable.
void TexFAT::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                         int32_t incDataSector, TReadReport* report)
{
    if (report) *report = TReadReport{};
    result.clear();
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
    const int64_t asked = std::min({size, f.aSize - start, heapBytes - start});
    const auto valid = [&](int64_t c) { return c >= 2 && c <= info.ClusterCount + 1; };
    // A live file whose chain the listing found broken is read up to the break.
    const auto broken = f.blnDeleted ? info.BrokenChains.end()
                                     : info.BrokenChains.find(uint32_t(std::clamp<int64_t>(f.FirstCluster, 0, UINT32_MAX)));
    // BrokenChains holds how many bytes from the file's start are good. With 12288 good bytes, a
    // read of 8192 at 8192 gets 4096 from disk; the other 4096 are zeroes reported as unreadable.
    const int64_t want = broken == info.BrokenChains.end() ? asked : std::clamp<int64_t>(broken->second - start, 0, asked);

    // A live file's chain that meets a free entry was cut: the next cluster
    // in line is another's, so the bytes past the cut are unreadable.
    bool cut = broken != info.BrokenChains.end();
    const bool liveChain = f.blnFragmented && !f.blnDeleted;
    // Only a live chained file asks whether the entry is free. Answering 0 there ends the walk,
    // and `cut` makes unreadableRest pad what is left.
    const auto next = [&](uint32_t c) -> uint32_t {
        if (!liveChain) return NextOfFile(drive, c, f.blnFragmented);
        bool free = false;
        const uint32_t n = GetNextCluster(drive, c, &free);
        cut = cut || free;
        return free ? 0 : n;
    };
    const auto unreadableRest = [&](int64_t filled) {
        if (!cut || filled >= asked) return;
        result.resize(static_cast<size_t>(asked), 0);
        std::fill(result.begin() + filled, result.end(), uint8_t(0));
        if (report) report->AddUnreadable(filled, asked - filled);
    };
    if (want == 0) {
        unreadableRest(0);
        return;
    }

    TClusterCursor& cur = cursor_;
    const int64_t target = start / clusterBytes;
    // The cursor outlives the call, so a read further into the same file need not follow the chain
    // from its first cluster again.
    cur.Resume(drive->Identity, f.FirstCluster, f.aSize, f.blnFragmented, target);
    if (!f.blnFragmented && valid(cur.Cluster)) {
        // Consecutive clusters: the place is computed, not walked.
        const int64_t c = int64_t(cur.Cluster) + (target - cur.ClusterIndex);
        cur.Cluster = valid(c) ? static_cast<uint32_t>(c) : 0;
        cur.ClusterIndex = target;
    }
    cur.WalkTo(target, next);
    if (!valid(cur.Cluster)) {
        unreadableRest(0);
        return;
    }

    result.resize(static_cast<size_t>(want));
    std::vector<uint8_t> piece(static_cast<size_t>(kMaxPieceSectors * bps));
    int64_t filled = 0;
    int64_t offset = start - target * clusterBytes;
    while (filled < want && valid(cur.Cluster)) {
        // The rest of this cluster and the consecutive clusters after it.
        const int64_t runBytes = cur.GrowRun(clusterBytes - offset, clusterBytes, want - filled, next);
        const int64_t take = std::min(runBytes, want - filled);
        const int64_t runStart = int64_t(cur.Cluster) - (offset + runBytes - 1) / clusterBytes;
        // Cluster 2 is the first of the heap, hence the minus 2. A negative `incDataSector` can
        // push the sector below zero; such a piece is not read, only counted as damage.
        int64_t sector = incDataSector + drive->FirstSector + info.DataFirstSector + (runStart - 2) * spc + offset / bps;
        int64_t skip = offset % bps;
        int64_t done = 0;
        while (done < take) {
            // Rounded up to whole sectors, counting the bytes skipped in the first: skip 488 and
            // 11288 bytes to take need 23 sectors of 512.
            const int64_t sectors = std::min(kMaxPieceSectors, (skip + take - done + bps - 1) / bps);
            TReadReport damage;
            const int64_t got = sector >= 0 ? ReadSectors(drive, sector, sectors, piece.data(), &damage) : 0;
            // A failed read does not end the loop: the bytes keep their place in the result, and
            // the damage is counted for the volume.
            if (got < sectors * bps) {
                if (got <= 0) std::fill(piece.begin(), piece.begin() + sectors * bps, 0);
                info.Damage.UnreadableSectors += (sectors * bps - std::max<int64_t>(got, 0)) / bps;
                if (sector < 0) damage.AddUnreadable(0, sectors * bps);
            }
            const int64_t n = std::min(sectors * bps - skip, take - done);
            // The damage is counted from the start of the piece, so `skip` is passed to bring it
            // in line with the bytes copied.
            if (report) report->AddPiece(damage, skip, filled + done, n);
            std::memcpy(result.data() + filled + done, piece.data() + skip, static_cast<size_t>(n));
            done += n;
            sector += sectors;
            skip = 0;
            ProcessMessages();
        }
        filled += take;
        offset = 0;
        // A read that stops inside a cluster leaves the cursor there, since the next one in
        // sequence starts in it. One that stops on a boundary moves on.
        if (filled < want || (start + filled) % clusterBytes == 0) cur.Step(next);
    }
    result.resize(static_cast<size_t>(filled));
    if (filled == 0) cur = TClusterCursor();
    unreadableRest(filled);
}

// Sectors here count from the start of the volume: drive->FirstSector is not added, as it is in
// GetFileData.
void TexFAT::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
{
    result.clear();
    if (!drive) return;
    const TexFATInfo& info = ExFATInfoOf(*drive);
    const int64_t bps = drive->BytesPerSector, spc = info.SectorsPerCluster;
    if (bps <= 0 || spc <= 0) return;
    const int64_t first = file.FileInfo.FirstCluster;
    if (first < 2 || first > info.ClusterCount + 1) return;
    const int64_t fileSectors = (file.FileInfo.aSize + bps - 1) / bps;
    // An empty file that still names a cluster gets one fragment of no length, which keeps its
    // place.
    if (fileSectors == 0) {
        result.push_back({info.DataFirstSector + (first - 2) * spc, 0, 0});
        return;
    }
    if (!file.FileInfo.blnFragmented) {
        // The run is clipped at the end of the heap: from cluster 95 with a ClusterCount of 100,
        // seven clusters (95 to 101) are left.
        result.push_back({info.DataFirstSector + (first - 2) * spc, 0,
                          std::min(fileSectors, (info.ClusterCount + 2 - first) * spc)});
        return;
    }
    AddChainFragments(result, static_cast<uint32_t>(first), fileSectors, info.DataFirstSector, spc,
                      info.ClusterCount, [&](uint32_t c) { return GetNextCluster(drive, c); });
}

// Without a volume record the cluster size is unknown, and the plain file size is returned.
int64_t TexFAT::GetSizeOnDisk(const TDriveInfo& drive, const TFile& file)
{
    const TexFATInfo* info = Volumes.Find(drive);
    if (!info) return file.FileInfo.aSize;
    return SizeInWholeClusters(file.FileInfo.aSize, drive.BytesPerSector, info->SectorsPerCluster);
}

void TexFAT::ClearMemory() { cursor_ = TClusterCursor(); }

bool TexFAT::LoadBitmap(PDriveInfo drive)
{
    TexFATInfo& info = ExFATInfoOf(*drive);
    if (info.BitmapLoaded) return !info.Bitmap.empty();
    // Set before the attempt, so a failure is not retried on each call. The root walk clears it on
    // meeting the bitmap's entry, so a call made too early does no lasting harm.
    info.BitmapLoaded = true;
    const int64_t bps = drive->BytesPerSector, spc = info.SectorsPerCluster;
    const int64_t clusterBytes = bps * spc;
    // One bit per cluster: 1001 clusters need 126 bytes, whatever longer length the entry gives.
    const int64_t bytes = std::min(info.BitmapLength, (info.ClusterCount + 7) / 8);
    const auto valid = [&](int64_t c) { return c >= 2 && c <= info.ClusterCount + 1; };
    if (clusterBytes <= 0 || bytes <= 0 || bytes > kMaxBitmapBytes || !valid(info.BitmapFirstCluster)) return false;
    // Rounded up to whole clusters because each read below writes a full one; the excess is cut
    // off at the end.
    std::vector<uint8_t> bitmap(static_cast<size_t>((bytes + clusterBytes - 1) / clusterBytes * clusterBytes));
    auto cluster = static_cast<uint32_t>(info.BitmapFirstCluster);
    for (int64_t at = 0; at < bytes; at += clusterBytes) {
        if (!valid(cluster)) return false;
        const int64_t sector = drive->FirstSector + info.DataFirstSector + (int64_t(cluster) - 2) * spc;
        // A bitmap with a hole is dropped whole, as its zeroes would pass for free clusters.
        if (ReadSectors(drive, sector, spc, bitmap.data() + at) < clusterBytes) {
            info.Damage.UnreadableSectors += spc;
            return false;
        }
        cluster = GetNextCluster(drive, cluster);
    }
    bitmap.resize(static_cast<size_t>(bytes));
    info.Bitmap = std::move(bitmap);
    return true;
}

// Tells how much of a file's place the allocation bitmap marks as in use. owNone also covers the
// undecided cases: no bitmap, no size or a first cluster out of range.
TOverwriteState TexFAT::OverwriteStateOf(PDriveInfo drive, const TFileInfo& f)
{
    if (!drive || f.aSize <= 0 || !LoadBitmap(drive)) return owNone;
    const TexFATInfo& info = ExFATInfoOf(*drive);
    const int64_t clusterBytes = int64_t(drive->BytesPerSector) * info.SectorsPerCluster;
    const int64_t bits = static_cast<int64_t>(info.Bitmap.size()) * 8;
    // Cluster 2 is bit 0 of byte 0, so cluster 13 is bit 3 of byte 1. There is no bounds check:
    // `known` or the clipped `end` must hold first.
    const auto used = [&](int64_t c) { return (info.Bitmap[size_t((c - 2) / 8)] >> ((c - 2) % 8)) & 1; };
    const auto known = [&](int64_t c) { return c >= 2 && c - 2 < bits; };
    int64_t first = f.FirstCluster;
    if (!known(first)) return owNone;
    const int64_t n = std::min((f.aSize + clusterBytes - 1) / clusterBytes, info.ClusterCount);
    int64_t looked = 0, inUse = 0;
    if (!f.blnFragmented) {
        // Consecutive clusters: whole bytes of the bitmap at once.
        const int64_t end = std::min(first + n, bits + 2);
        looked = end - first;
        int64_t c = first;
        // Single bits up to a byte boundary, then whole bytes, then the remainder: 20 clusters
        // from 5 are counted as 5, 8 and 7.
        for (; c < end && (c - 2) % 8 != 0; ++c) inUse += used(c);
        for (; c + 8 <= end; c += 8) inUse += __builtin_popcount(info.Bitmap[size_t((c - 2) / 8)]);
        for (; c < end; ++c) inUse += used(c);
    } else {
        auto c = static_cast<uint32_t>(first);
        // `n` also bounds a chain that loops through several clusters; the check below catches
        // only one that points to itself.
        for (int64_t k = 0; k < n && known(c); ++k) {
            ++looked;
            inUse += used(c);
            const uint32_t next = GetNextCluster(drive, c);
            if (next == 0 || next == c) break;
            c = next;
        }
    }
    if (inUse == 0) return owNone;
    // Measured against the clusters looked at, not the file's full count, so a chain that ends
    // early is judged by the part that was followed.
    return inUse >= looked ? owWhole : owPartly;
}
