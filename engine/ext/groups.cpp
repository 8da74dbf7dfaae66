// Ext block groups: the descriptor tables (after the superblock, or spread
// over the meta groups), each group's bitmaps and inode table, and the block
// maps the free-block scan consults.
#include <algorithm>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/ext/e_uExtX.h"
#include "foundation/uMessageLoop.h"

namespace {
// At most this many groups are kept (2^21 groups of 128 MiB are 256 TiB).
constexpr int64_t kMaxGroups = int64_t(1) << 21;
// The scan maps cost a bit per block; above this many bytes there are none.
constexpr int64_t kMaxMapBytes = int64_t(256) << 20;
// Descriptor blocks read at once.
constexpr int64_t kDescriptorBatch = 64;
// Damaged descriptor blocks in a row whose copies were no better, after
// which no more copies are read.
constexpr int64_t kMaxFruitlessCopies = 8;
// Inodes of a group compared with its inode bitmap to choose between a
// descriptor and its copy.
constexpr int64_t kAgreementInodes = 256;

// How many of a group's first inodes agree with its inode bitmap: in use and
// holding a mode and links, or free and holding none. A table placed wrong
// (a location off by a block) disagrees with the bitmap.
int64_t TableAgreement(PDriveInfo drive, const TBlockGeometry& geometry, const TExtXInfo& info,
                       int64_t bitmapBlock, int64_t tableBlock)
{
    const int64_t bs = info.BlockSize, size = info.InodeSize;
    const int64_t count = std::min<int64_t>(info.InodesPerGroup, std::min(kAgreementInodes, bs * 8));
    if (bitmapBlock <= 0 || tableBlock <= 0 || count <= 0 || size <= 0) return -1;
    std::vector<uint8_t> bitmap(static_cast<size_t>(bs)), table(static_cast<size_t>(count * size));
    if (ReadVolumeBytes(drive, geometry, bitmapBlock * bs, bs, bitmap.data()) > 0 ||
        ReadVolumeBytes(drive, geometry, tableBlock * bs, count * size, table.data()) > 0)
        return -1;
    int64_t agree = 0;
    for (int64_t k = 0; k < count; ++k) {
        TExtInodeFields inode;
        const bool holds = DecodeExtInodeFields(table, k * size, size, inode) && inode.Mode != 0 && inode.Links != 0;
        agree += holds == bool((bitmap[size_t(k / 8)] >> (k % 8)) & 1);
    }
    return agree;
}
}  // namespace

bool ExtMarkBlock(TExtXInfo& info, int64_t block)
{
    if (block < info.FirstDataBlock || info.BlocksPerGroup == 0) return false;
    const int64_t g = (block - info.FirstDataBlock) / info.BlocksPerGroup;
    if (g >= static_cast<int64_t>(info.Groups.size())) return false;
    std::vector<uint8_t>& map = info.Groups[g].DataBitmap;
    const int64_t bit = (block - info.FirstDataBlock) % info.BlocksPerGroup;
    if (bit / 8 >= static_cast<int64_t>(map.size())) return false;
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    const bool was = map[bit / 8] & mask;
    map[bit / 8] |= mask;
    return was;
}

bool ExtIsBlockMarked(const TExtXInfo& info, int64_t block)
{
    if (block < info.FirstDataBlock || info.BlocksPerGroup == 0) return false;
    const int64_t g = (block - info.FirstDataBlock) / info.BlocksPerGroup;
    if (g >= static_cast<int64_t>(info.Groups.size())) return false;
    const std::vector<uint8_t>& map = info.Groups[g].DataBitmap;
    const int64_t bit = (block - info.FirstDataBlock) % info.BlocksPerGroup;
    return bit / 8 < static_cast<int64_t>(map.size()) && (map[bit / 8] >> (bit % 8)) & 1;
}

void ExtMarkRange(TExtXInfo& info, int64_t first, int64_t count)
{
    count = std::min(count, info.TotalBlockCount - first);
    if (info.BlocksPerGroup == 0 || count <= 0) return;
    const int64_t end = std::min(first + count, info.TotalBlockCount);
    first = std::max<int64_t>(first, info.FirstDataBlock);
    // Whole bytes at once: a range may span many groups of a damaged layout.
    for (int64_t b = first; b < end;) {
        const int64_t g = (b - info.FirstDataBlock) / info.BlocksPerGroup;
        if (g >= static_cast<int64_t>(info.Groups.size())) return;
        std::vector<uint8_t>& map = info.Groups[g].DataBitmap;
        const int64_t groupStart = g * int64_t(info.BlocksPerGroup) + info.FirstDataBlock;
        int64_t bit = b - groupStart;
        const int64_t stop = std::min<int64_t>({end - groupStart, info.BlocksPerGroup, int64_t(map.size()) * 8});
        for (; bit < stop && bit % 8 != 0; ++bit) map[bit / 8] |= uint8_t(1u << (bit % 8));
        if (stop - bit >= 8) {
            std::fill(map.begin() + bit / 8, map.begin() + stop / 8, uint8_t(0xFF));
            bit = stop / 8 * 8;
        }
        for (; bit < stop; ++bit) map[bit / 8] |= uint8_t(1u << (bit % 8));
        b = groupStart + info.BlocksPerGroup;
    }
}

bool TExtX::FillGroups(PDriveInfo drive, bool dataBitmaps)
{
    if (!drive || !IsSystemFilled(*drive)) return false;
    TExtXInfo& info = ExtXInfoOf(*drive);
    info.Groups.clear();
    info.Damage.BadGroupDescriptors = 0;
    const int64_t bs = info.BlockSize, descSize = info.GroupDescriptorsRecordSize;
    int64_t groups = info.GroupCount;
    const int64_t perBlock = bs / descSize;
    // No more groups than the drive holds descriptors of: a volume cut
    // short still has the groups whose tables lie in what is left (with
    // flex_bg those of the whole volume lie in its first group).
    const int64_t driveBytes = drive->SectorsCount > 0 ? drive->SectorsCount * DriveSectorSize(*drive) : 0;
    const int64_t driveGroups = driveBytes / (int64_t(info.BlocksPerGroup) * bs) + 1;
    if (driveBytes > 0) {
        const int64_t described = info.MetaBg ? std::max<int64_t>(driveGroups, int64_t(info.FirstMetaBg) * perBlock)
                                              : (driveBytes / bs + 1) * perBlock;
        groups = std::min(groups, described);
        info.Damage.CutShort = info.TotalBlockCount > driveBytes / bs;
    }
    groups = std::min(groups, kMaxGroups);
    if (groups <= 0) return false;
    // The records grow with the table as it is read, in place.
    info.Groups.reserve(static_cast<size_t>(groups));
    const auto grow = [&](int64_t upTo) {
        for (int64_t g = static_cast<int64_t>(info.Groups.size()); g < std::min(upTo, groups); ++g) {
            info.Groups.emplace_back();
            info.Groups.back().HasSuperBlockCopy = GroupHasSuperBlock(info, g);
        }
    };

    const int64_t tableBlocks = (groups + perBlock - 1) / perBlock;
    const int64_t inodeTableBlocks = (int64_t(info.InodesPerGroup) * info.InodeSize + bs - 1) / bs;
    const TBlockGeometry geometry = BlockGeometryOf(*drive, bs);
    // Decodes the descriptors of table block i from `block`; gives how
    // many of them are damaged (a table outside the volume, a bitmap
    // outside it), writing them only when `keep`.
    const auto decode = [&](std::span<const uint8_t> block, int64_t i, bool keep) {
        int64_t bad = 0;
        for (int64_t k = 0; k < perBlock; ++k) {
            const int64_t g = i * perBlock + k;
            if (g >= groups) break;
            TExtGroupDescriptor d;
            DecodeExtGroupDescriptor(block, k * descSize, descSize, d);
            TExtXGroup group;
            group.HasSuperBlockCopy = info.Groups[g].HasSuperBlockCopy;
            group.BlockBitmapLocation = d.BlockBitmap;
            group.InodeBitmapLocation = d.InodeBitmap;
            group.InodesLocation = d.InodeTable;
            group.FreeBlocks = d.FreeBlocks;
            group.UsedDirectories = d.UsedDirectories;
            group.Flags = d.Flags;
            // A table that does not lie inside the volume makes the group's inodes unreadable.
            bool damaged = false;
            if (group.InodesLocation <= 0 || group.InodesLocation > info.TotalBlockCount - inodeTableBlocks) {
                group.InodesLocation = 0;
                damaged = true;
            }
            if (group.BlockBitmapLocation <= 0 || group.BlockBitmapLocation >= info.TotalBlockCount) {
                group.BlockBitmapLocation = 0;
                damaged = true;
            }
            if (group.InodeBitmapLocation <= 0 || group.InodeBitmapLocation >= info.TotalBlockCount) {
                group.InodeBitmapLocation = 0;
                damaged = true;
            }
            bad += damaged;
            if (keep) info.Groups[g] = group;
        }
        return bad;
    };
    std::vector<uint8_t> buf, copy(static_cast<size_t>(bs));
    int64_t fromCopies = 0, fruitlessCopies = 0;
    int64_t sourceBlocks = -1;  // where the source was found to end, in blocks; -1 when not
    for (int64_t i = 0; i < tableBlocks;) {
        // A batch of descriptor blocks that lie one after another.
        const int64_t first = DescriptorBlock(info, i);
        int64_t n = 1;
        while (i + n < tableBlocks && n < kDescriptorBatch && DescriptorBlock(info, i + n) == first + n) ++n;
        buf.assign(static_cast<size_t>(n * bs), 0);
        grow((i + n) * perBlock);
        const bool inVolume = first > 0 && first + n <= info.TotalBlockCount;
        TReadReport report;
        const int64_t bad = inVolume ? ReadVolumeBytes(drive, geometry, first * bs, n * bs, buf.data(), 0, &report) : n * bs;
        // A table that runs past the end of the source: the groups end
        // with the descriptors it holds.
        if (inVolume && i > 0 && (report.SourceEndBytes >= n * bs || report.OutsideBytes >= n * bs)) {
            groups = i * perBlock;
            info.Groups.resize(static_cast<size_t>(groups));
            info.Damage.CutShort = true;
            sourceBlocks = first;
            break;
        }
        info.Damage.UnreadableBytes += inVolume ? bad - report.SourceEndBytes : 0;
        for (int64_t b = 0; b < n; ++b) {
            const auto block = std::span<const uint8_t>(buf).subspan(b * bs, bs);
            int64_t damaged = decode(block, i + b, false);
            bool copied = false;
            // A damaged block is taken from the first copy that holds
            // together; after blocks whose copies were no better, no more are tried.
            const bool tryCopies = damaged > 0 && fruitlessCopies < kMaxFruitlessCopies;
            for (int64_t place : tryCopies ? DescriptorCopies(info, i + b) : std::vector<int64_t>()) {
                if (place <= 0 || place >= info.TotalBlockCount || place == first + b) continue;
                std::fill(copy.begin(), copy.end(), 0);
                if (ReadVolumeBytes(drive, geometry, place * bs, bs, copy.data()) >= bs) continue;
                const int64_t left = decode(copy, i + b, false);
                if (left >= damaged) continue;
                decode(copy, i + b, true);
                damaged = left;
                copied = true;
                if (left == 0) break;
            }
            if (!copied) decode(block, i + b, true);
            if (tryCopies) fruitlessCopies = copied ? 0 : fruitlessCopies + 1;
            fromCopies += copied;
            info.Damage.BadGroupDescriptors += damaged;
        }
        i += n;
        ProcessMessages();
    }
    info.Damage.DescriptorBlocksFromCopies = fromCopies;
    CheckDescriptorsByCopy(drive, groups, tableBlocks);

    if (dataBitmaps && (info.TotalBlockCount + 7) / 8 <= kMaxMapBytes) {
        // Only groups the drive holds are scanned.
        int64_t mapped = driveBytes > 0 ? std::min(groups, driveGroups) : groups;
        if (sourceBlocks >= 0) mapped = std::min(mapped, sourceBlocks / info.BlocksPerGroup + 1);
        // Each map covers the blocks its group holds in the volume and on
        // the drive: a lying group length or block count costs no memory.
        const int64_t lastBlock = BlocksInSource(drive, geometry, info.TotalBlockCount);
        mapped = std::min(mapped, lastBlock / info.BlocksPerGroup + 1);
        for (int64_t g = 0; g < mapped; ++g) {
            const int64_t start = g * int64_t(info.BlocksPerGroup) + info.FirstDataBlock;
            const int64_t held = std::clamp<int64_t>(lastBlock - start, 0, info.BlocksPerGroup);
            info.Groups[g].DataBitmap.assign(static_cast<size_t>((held + 7) / 8), 0);
        }
        // The scan never reads metadata: superblock copies and descriptor
        // tables, bitmaps and inode tables. Each lies within one group's
        // length; a damaged layout's longer claims are cut there.
        const int64_t copyBlocks = std::min<int64_t>(tableBlocks + info.ReservedGdtBlocks, info.BlocksPerGroup - 1);
        const int64_t tableSpan = std::min<int64_t>(inodeTableBlocks, info.BlocksPerGroup);
        for (int64_t g = 0; g < groups; ++g) {
            const TExtXGroup& group = info.Groups[g];
            const int64_t start = g * int64_t(info.BlocksPerGroup) + info.FirstDataBlock;
            if (group.HasSuperBlockCopy) {
                ExtMarkBlock(info, start);
                if (!info.MetaBg) ExtMarkRange(info, start + 1, copyBlocks);
            }
            if (group.BlockBitmapLocation) ExtMarkBlock(info, group.BlockBitmapLocation);
            if (group.InodeBitmapLocation) ExtMarkBlock(info, group.InodeBitmapLocation);
            if (group.InodesLocation) ExtMarkRange(info, group.InodesLocation, tableSpan);
        }
        for (int64_t i = 0; i < tableBlocks; ++i) ExtMarkBlock(info, DescriptorBlock(info, i));
    }
    return true;
}

void TExtX::CheckDescriptorsByCopy(PDriveInfo drive, int64_t groups, int64_t tableBlocks)
{
    TExtXInfo& info = ExtXInfoOf(*drive);
    info.Damage.DescriptorsFromCopy = 0;
    const int64_t bs = info.BlockSize, descSize = info.GroupDescriptorsRecordSize, perBlock = bs / descSize;
    const int64_t inodeTableBlocks = (int64_t(info.InodesPerGroup) * info.InodeSize + bs - 1) / bs;
    const TBlockGeometry geometry = BlockGeometryOf(*drive, bs);
    // The first group after group 0 that holds a superblock copy (and so a
    // copy of the descriptor table, meta groups aside).
    int64_t copyGroup = 1;
    while (copyGroup < groups && !GroupHasSuperBlock(info, copyGroup)) ++copyGroup;
    const int64_t firstCopy =
        copyGroup < groups ? copyGroup * int64_t(info.BlocksPerGroup) + info.FirstDataBlock + 1 : 0;
    // The first copy of descriptor block i; 0 when there is none.
    const auto copyOf = [&](int64_t i) -> int64_t {
        if (info.MetaBg && i >= info.FirstMetaBg) {
            for (int64_t place : DescriptorCopies(info, i))
                if (place > 0 && place < info.TotalBlockCount && place != DescriptorBlock(info, i)) return place;
            return 0;
        }
        const int64_t place = firstCopy > 0 ? firstCopy + i : 0;
        return place > 0 && place < info.TotalBlockCount && place != DescriptorBlock(info, i) ? place : 0;
    };
    std::vector<uint8_t> buf;
    int64_t fruitless = 0;
    for (int64_t i = 0; i < tableBlocks && fruitless < kMaxFruitlessCopies;) {
        const int64_t first = copyOf(i);
        int64_t n = 1;
        while (first > 0 && i + n < tableBlocks && n < kDescriptorBatch && copyOf(i + n) == first + n) ++n;
        buf.assign(static_cast<size_t>(n * bs), 0);
        if (first <= 0 || first + n > info.TotalBlockCount ||
            ReadVolumeBytes(drive, geometry, first * bs, n * bs, buf.data()) > 0) {
            i += n;
            continue;
        }
        for (int64_t k = 0; k < n * perBlock && fruitless < kMaxFruitlessCopies; ++k) {
            const int64_t g = i * perBlock + k;
            if (g >= groups) break;
            TExtGroupDescriptor d;
            if (!DecodeExtGroupDescriptor(buf, k * descSize, descSize, d)) continue;
            TExtXGroup& group = info.Groups[g];
            // Locations never change after the volume is made; a copy that
            // names other places, all inside the volume, contradicts the table.
            const bool placed = d.InodeTable > 0 && d.InodeTable <= info.TotalBlockCount - inodeTableBlocks &&
                                d.BlockBitmap > 0 && d.BlockBitmap < info.TotalBlockCount && d.InodeBitmap > 0 &&
                                d.InodeBitmap < info.TotalBlockCount;
            if (!placed || group.InodesLocation == 0 ||
                (d.InodeTable == group.InodesLocation && d.InodeBitmap == group.InodeBitmapLocation &&
                 d.BlockBitmap == group.BlockBitmapLocation))
                continue;
            const int64_t mine = TableAgreement(drive, geometry, info, group.InodeBitmapLocation, group.InodesLocation);
            const int64_t theirs = TableAgreement(drive, geometry, info, d.InodeBitmap, d.InodeTable);
            if (theirs <= mine) {
                ++fruitless;
                continue;
            }
            fruitless = 0;
            group.InodesLocation = d.InodeTable;
            group.InodeBitmapLocation = d.InodeBitmap;
            group.BlockBitmapLocation = d.BlockBitmap;
            ++info.Damage.DescriptorsFromCopy;
        }
        i += n;
    }
}

bool TExtX::HoldsFreeBlocks(const TExtInode& inode) const
{
    if (bitmapRead_.empty() || !BlockUse.Known()) return false;
    const int64_t perGroup = bitmapGroupBlocks_, first = bitmapFirstBlock_;
    for (const TBlockRuns* runs : {&inode.DataBlocks, &inode.MapBlocks})
        for (const TBlockRun& r : *runs) {
            if (r.Hole() || r.Start < first) continue;
            for (int64_t b = r.Start, end = std::min(r.Start + r.Count, BlockUse.Blocks()); b < end;) {
                const int64_t g = (b - first) / perGroup;
                const int64_t groupEnd = std::min(end, first + (g + 1) * perGroup);
                if (g < static_cast<int64_t>(bitmapRead_.size()) && bitmapRead_[size_t(g)] &&
                    BlockUse.CountUsed(b, groupEnd - b) < groupEnd - b)
                    return true;
                b = groupEnd;
            }
        }
    return false;
}

void TExtX::LoadBlockUse(PDriveInfo drive)
{
    BlockUse.Clear();
    bitmapRead_.clear();
    if (!drive || !IsSystemFilled(*drive)) return;
    TExtXInfo& info = ExtXInfoOf(*drive);
    const int64_t bs = info.BlockSize, perGroup = info.BlocksPerGroup;
    const TBlockGeometry geometry = BlockGeometryOf(*drive, bs);
    // Blocks past the image's end can be neither read nor overwritten.
    if (info.Groups.empty() || !BlockUse.Reset(BlocksInSource(drive, geometry, info.TotalBlockCount))) return;
    BlockUse.MarkRange(0, info.FirstDataBlock);
    const int64_t groups = static_cast<int64_t>(info.Groups.size());
    std::vector<uint8_t> buf;
    for (int64_t g = 0; g < groups && g * perGroup + info.FirstDataBlock < BlockUse.Blocks();) {
        // Bitmaps that lie one after another (flexible groups) are read at once.
        const int64_t first = info.Groups[g].BlockBitmapLocation;
        int64_t n = 1;
        while (first > 0 && g + n < groups && n < kDescriptorBatch &&
               info.Groups[g + n].BlockBitmapLocation == first + n)
            ++n;
        buf.assign(static_cast<size_t>(n * bs), 0);
        int64_t bad = n * bs;
        if (first > 0) bad = ReadVolumeBytes(drive, geometry, first * bs, n * bs, buf.data());
        for (int64_t k = 0; k < n; ++k) {
            const TExtXGroup& group = info.Groups[g + k];
            const int64_t start = (g + k) * perGroup + info.FirstDataBlock;
            const int64_t count = std::min<int64_t>(perGroup, info.TotalBlockCount - start);
            if (count <= 0) continue;
            // An uninitialised or unreadable bitmap: only the group's metadata is known used.
            if (first > 0 && bad == 0 && !(group.Flags & EXT_BG_BLOCK_UNINIT)) {
                BlockUse.MarkBitmap(start, std::span<const uint8_t>(buf).subspan(k * bs, bs), count);
                if (bitmapRead_.empty() && !info.Bigalloc) {
                    bitmapRead_.assign(size_t(groups), 0);
                    bitmapGroupBlocks_ = perGroup;
                    bitmapFirstBlock_ = info.FirstDataBlock;
                }
                if (!bitmapRead_.empty()) bitmapRead_[size_t(g + k)] = 1;
            }
            if (!group.DataBitmap.empty())
                BlockUse.MarkBitmap(start, group.DataBitmap, count);
        }
        g += n;
        ProcessMessages();
    }
}
