// Btrfs file data: the extent items found again in the leaves recorded with
// the file, kept for the last file asked for, and the asked range filled
// from inline data, plain or compressed disk extents; holes, preallocated
// extents and gaps between extents below the file's size read as zeros.
#include <algorithm>
#include <cstring>
#include <set>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"

namespace {
// Mixes whole 64-bit values in order, so the same leaves in another order give another hash.
// FirstClusterInfo goes into the seed because it decides whether the numbers are read as sectors
// or as logical addresses.
uint64_t LeavesHash(const TFileInfo& f)
{
    uint64_t h = 1469598103934665603ull ^ f.FirstClusterInfo;
    for (int64_t x : f.FirstClusters) h = (h ^ uint64_t(x)) * 1099511628211ull;
    return h;
}

// Inserts e by file offset; of two overlapping extents the later generation stays.
void AddExtent(std::vector<TBtrfsExtent>& list, TBtrfsExtent e)
{
    // The list stays sorted by file offset and free of overlaps. Erasing invalidates the
    // iterators, so each removal starts the search again; the loop ends when e is inserted or when
    // an extent at least as new stands in its way.
    for (;;) {
        auto it = std::lower_bound(list.begin(), list.end(), e.FileOffset,
                                   [](const TBtrfsExtent& x, int64_t at) { return x.FileOffset < at; });
        if (it != list.end() && it->FileOffset == e.FileOffset) {
            // On equal generations the extent already listed stays, so the leaf read first wins.
            if (it->Generation >= e.Generation) return;
            list.erase(it);
            continue;
        }
        if (it != list.begin()) {
            auto before = std::prev(it);
            // With no overlaps in the list, only the direct predecessor can reach into e. One at 0
            // with 8192 bytes overlaps an e at 4096, but only touches an e at 8192.
            if (before->FileOffset + before->FileSize > e.FileOffset) {
                if (before->Generation >= e.Generation) return;
                list.erase(before);
                continue;
            }
        }
        // A long e may cover several followers; each turn of the loop takes out one of them.
        if (it != list.end() && e.FileOffset + e.FileSize > it->FileOffset) {
            if (it->Generation >= e.Generation) return;
            list.erase(it);
            continue;
        }
        list.insert(it, std::move(e));
        return;
    }
}
}  // namespace

void TBtrfs::CheckPlainSums(PDriveInfo drive, int64_t at, uint8_t* out, int64_t count,
                            std::vector<std::pair<int64_t, int64_t>>& bad)
{
    const int64_t sector = BtrfsInfoOf(*drive).SectorSize;
    // Keeps the rounding up in the next line from overflowing.
    if (sector <= 0 || count <= 0 || at > INT64_MAX - count - sector) return;
    // With 4096-byte sectors, at 5000 and count 100 give first 4096 and last 9195 / 4096 * 4096 =
    // 8192, so one whole sector is read.
    const int64_t first = at - at % sector, last = (at + count + sector - 1) / sector * sector;
    if (first == at && last == at + count) {
        CheckDataSums(drive, at, std::span<uint8_t>(out, size_t(count)), bad);
        return;
    }
    // A piece that starts or ends inside a sector: the whole sectors are checked, the piece's part taken.
    std::vector<uint8_t> sectors(static_cast<size_t>(last - first));
    if (!ReadLogical(drive, first, last - first, sectors.data())) return;
    std::vector<std::pair<int64_t, int64_t>> whole;
    CheckDataSums(drive, first, sectors, whole);
    // CheckDataSums may have replaced a failing sector in this buffer with a copy that checks, so
    // the piece is taken from here again and not left as first read.
    std::copy_n(sectors.begin() + (at - first), count, out);
    for (const auto& [offset, length] : whole) {
        // Clips a failing range to the piece and moves it to offsets in out. In the example above,
        // a failing {0, 4096} is cut to 904..1004 and reported as {0, 100}.
        const int64_t from = std::max(offset, at - first), to = std::min(offset + length, at - first + count);
        if (to > from) bad.push_back({from - (at - first), to - from});
    }
}

// True means that the cache now answers for this file, even with an empty list; false only that
// the volume's geometry could not be had. The extents stay in FLastFileExtents until another file
// is loaded or ClearMemory is called.
bool TBtrfs::LoadFileExtents(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& f = file.FileInfo;
    const uint64_t leaves = LeavesHash(f);
    TExtentCache& cache = FLastFileExtents;
    if (cache.Valid && cache.DriveIdentity == drive->Identity && cache.Key == f.FirstCluster && cache.Leaves == leaves)
        return true;
    TBtrfsInfo& info = BtrfsInfoOf(*drive);
    if (info.NodeSize <= 0 && !GetDriveInfo(drive)) return false;
    // Decoding the superblock gives only the system chunks, while file leaves and data lie in
    // chunks that the chunk tree names.
    if (!info.ChunksFilled) ReadChunkTree(drive, info.Chunk, -1);
    // Marked valid before any leaf is read, so a file without extents is remembered as well. Loads
    // is read from the old entry before it is overwritten, which keeps the count running.
    cache = TExtentCache{drive->Identity, f.FirstCluster, leaves, true, {}, cache.Loads + 1};
    int64_t tree = 0, inode = 0;
    if (!GetKeyObject(info, f.FirstCluster, tree, inode)) return true;
    std::vector<uint8_t> node(static_cast<size_t>(info.NodeSize));
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    // A live file listed without its leaves has its items in the leaves of
    // its tree whose range holds it.
    TInt64DynArray ranged;
    if (f.FirstClusters.empty() && f.FirstClusterInfo == fciNormal && !f.blnDeleted && !f.blnFolder) {
        if (!info.TreeLeavesFilled) FillTreeLeaves(drive);
        for (const TBtrfsTreeLeaves& t : info.TreeLeaves) {
            if (t.Tree != tree) continue;
            t.LeavesOf(uint64_t(inode), ranged);
            break;
        }
    }
    for (int64_t x : f.FirstClusters.empty() ? ranged : f.FirstClusters) {
        if (f.FirstClusterInfo == fciSector) {
            // Checked by division, so that the product in the next line cannot overflow.
            if (!g.Valid() || x < 0 || x > INT64_MAX / g.BytesPerSector) continue;
            ReadVolumeBytes(drive, g, x * g.BytesPerSector, info.NodeSize, node.data());
        } else {
            // The copy that checks, where a DUP or mirrored chunk keeps one; else the first as it stands.
            TBtrfsNodeHeader checked;
            ReadNode(drive, x, 0, kBtrfsMaxLevels, node, checked);
        }
        TBtrfsNodeHeader h;
        if (!ParseBtrfsNodeHeader(node, 0, h) || h.Level != 0) continue;
        for (const TBtrfsItem& item : GetBtrfsItems(node, h)) {
            // A leaf holds items of many inodes and types, and only this inode's extent items
            // count.
            if (item.Key.ObjectID != inode || item.Key.ItemType != btExtentData) continue;
            TBtrfsExtent e;
            if (!ParseBtrfsExtent(item.Data, e) || item.Key.Offset < 0) continue;
            e.FileOffset = item.Key.Offset;
            // AddExtent and GetFileData add offset and size without checks of their own, so items
            // whose end would overflow must stop here.
            if (e.FileSize <= 0 || e.FileOffset > INT64_MAX - e.FileSize) continue;
            AddExtent(cache.Extents, std::move(e));
        }
    }
    return true;
}

// A refused request or a failed load leaves result empty; otherwise its length is the asked range
// cut at the file's size, whatever could be read.
void TBtrfs::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                         int32_t incDataSector, TReadReport* report)
{
    if (report) *report = TReadReport{};
    result.clear();
    const int64_t fileSize = file.FileInfo.aSize;
    if (!drive || file.FileInfo.blnFolder || start < 0 || size <= 0 || start >= fileSize) return;
    if (!LoadFileExtents(drive, file)) return;
    // A 10000-byte file asked for 5000 bytes at 8000 gives end 10000 and 2000 bytes. The zero fill
    // that follows is what holes and undecoded parts are left with.
    const int64_t end = std::min(fileSize, start > INT64_MAX - size ? INT64_MAX : start + size);
    result.assign(static_cast<size_t>(end - start), 0);
    std::vector<uint8_t> stored;
    std::vector<std::pair<int64_t, int64_t>> bad;
    for (const TBtrfsExtent& e : FLastFileExtents.Extents) {
        // The part shared by the request and the extent. For a request 6000..10000 and an extent
        // of 4096 bytes at 4096, from is 6000, to 8192, count 2192 and inExtent 1904.
        const int64_t from = std::max(start, e.FileOffset), to = std::min(end, e.FileOffset + e.FileSize);
        if (from >= to) continue;
        uint8_t* out = result.data() + (from - start);
        const int64_t count = to - from;
        const int64_t inExtent = from - e.FileOffset;  // past the item's start
        if (e.Type == 0) {
            if (e.Compression == 0) {
                // Inline data may be shorter than the size its item states; bytes past it stay
                // zero.
                const int64_t have = static_cast<int64_t>(e.InlineData.size());
                if (inExtent < have) std::memcpy(out, e.InlineData.data() + inExtent, size_t(std::min(count, have - inExtent)));
            } else {
                // Compressed data has no entry point in the middle, so it is decoded from its
                // start and inExtent is skipped afterwards.
                const auto decoded = DecompressBtrfsExtent(e.Compression, e.InlineData, kBtrfsMaxDecoded);
                const int64_t have = static_cast<int64_t>(decoded.size());
                if (inExtent < have) std::memcpy(out, decoded.data() + inExtent, size_t(std::min(count, have - inExtent)));
            }
            continue;
        }
        if (e.Type != 1 || e.VirtualAddress == 0) continue;  // preallocated or a hole
        // An item may show only part of its extent. With ExtentOffset 8192 and inExtent 1904, at
        // is 10096: an offset on disk for a plain extent, but one into the decoded bytes for a
        // compressed one.
        const int64_t at = e.ExtentOffset + inExtent;
        // Bytes whose data checksum fails in every copy are not the file's: zeros, named unreadable.
        bad.clear();
        if (e.Compression == 0) {
            TReadReport piece;
            const bool whole =
                ReadLogical(drive, e.VirtualAddress + at, count, out, incDataSector, report ? &piece : nullptr);
            if (report) report->AddPiece(piece, 0, from - start, count);
            // Parts that did not read are zeros and already in the report; checking them against
            // the sums would only fail.
            if (whole && incDataSector == 0) CheckPlainSums(drive, e.VirtualAddress + at, out, count, bad);
            for (const auto& [offset, length] : bad) {
                std::memset(out + offset, 0, size_t(length));
                if (report) report->AddUnreadable(from - start + offset, length);
            }
            continue;
        }
        // The stored extent is read from its own place, checked and decoded whole.
        const int64_t storedSize = std::min(e.ExtentSize, kBtrfsMaxDecoded);
        if (storedSize <= 0) continue;
        stored.assign(static_cast<size_t>(storedSize), 0);
        if (!ReadLogical(drive, e.VirtualAddress, storedSize, stored.data())) {
            if (report) report->AddUnreadable(from - start, count);
        } else {
            CheckDataSums(drive, e.VirtualAddress, stored, bad);
            // One bad sector can spoil everything decoded after it, so the whole part stays zero.
            if (!bad.empty()) {
                if (report) report->AddUnreadable(from - start, count);
                continue;
            }
        }
        const auto decoded = DecompressBtrfsExtent(e.Compression, stored, kBtrfsMaxDecoded);
        const int64_t have = static_cast<int64_t>(decoded.size());
        if (at < have) std::memcpy(out, decoded.data() + at, size_t(std::min(count, have - at)));
    }
}

void TBtrfs::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
{
    result.clear();
    if (!drive || file.FileInfo.blnFolder || !LoadFileExtents(drive, file)) return;
    const int64_t bps = DriveSectorSize(*drive);
    if (bps <= 0) return;
    for (const TBtrfsExtent& e : FLastFileExtents.Extents) {
        if (e.Type != 1 || e.VirtualAddress == 0 || e.FileOffset >= file.FileInfo.aSize) continue;
        // Plain extents from the item's first byte, compressed ones whole.
        const int64_t at = e.Compression == 0 ? e.VirtualAddress + e.ExtentOffset : e.VirtualAddress;
        const int64_t count = e.Compression == 0 ? std::min(e.FileSize, file.FileInfo.aSize - e.FileOffset) : e.ExtentSize;
        int64_t inFile = e.FileOffset;
        for (const TBtrfsPhysical& p : MapLogical(drive, at, count)) {
            if (p.Mapped && p.DriveNumber < 0) {
                TFileFragment fragment;
                fragment.FirstSectorInDrive = p.Offset / bps;
                fragment.FirstSectorInFile = inFile / bps;
                // Rounds up to whole sectors: 5000 bytes at 512 per sector make 10.
                fragment.SectorCount = (p.Count + bps - 1) / bps;
                result.push_back(fragment);
            }
            // Advances for unmapped pieces and those on other drives too, so later fragments keep
            // their true place in the file.
            inFile += p.Count;
        }
    }
}

// Items that share one disk extent count it once, in its full stored size: two items on the same
// 65536-byte extent give 65536. Preallocated extents count, inline data and holes do not. Without
// a loaded list the file's own size is returned.
int64_t TBtrfs::GetSizeOnDisk(PDriveInfo drive, const TFile& file)
{
    if (!drive || file.FileInfo.blnFolder || !LoadFileExtents(drive, file)) return file.FileInfo.aSize;
    std::set<int64_t> counted;
    int64_t total = 0;
    for (const TBtrfsExtent& e : FLastFileExtents.Extents)
        if (e.Type != 0 && e.VirtualAddress != 0 && counted.insert(e.VirtualAddress).second) total += e.ExtentSize;
    return total;
}

void TBtrfs::ClearMemory()
{
    FLastFileExtents = TExtentCache();
    // Root goes back to -1, so the next look-up searches for the checksum tree again.
    FDataSums = TSumPath();
}
