// Ext inodes: kind, size, times, and the runs of a file's blocks from the
// classic block map (zero pointers are holes) or from an extent tree.
#include <algorithm>

#include "engine/sectors/e_uReadSectors.h"
#include "engine/ext/e_uExtX.h"
#include "foundation/uMessageLoop.h"

namespace {
constexpr int kMaxExtentDepth = 5;
// Blocks an extent tree addresses at most (32-bit logical block numbers).
constexpr int64_t kMaxExtentBlocks = int64_t(1) << 32;
// Tree nodes and indirect blocks read for one inode at most, and runs kept.
constexpr int64_t kMaxNodeReads = int64_t(1) << 20;
constexpr size_t kMaxRuns = size_t(1) << 20;
// Inode-table blocks read at once.
constexpr int64_t kInodeReadBlocks = 16;

// Builds the run list of one file up to its block count.
struct TRunBuilder {
    const TExtInodeContext& context;
    int64_t want = 0;       // blocks the size asks for
    int64_t position = 0;   // blocks placed so far
    int64_t reads = 0;
    // Pointers and extent entries looked at: a whole map or tree visits about
    // one per block of the file, plus a few per node read.
    int64_t visits = 0;
    TExtStatus status = TExtStatus::Ok;  // the first fault met
    bool unwrittenAsData = false;  // unwritten extents give their blocks, not zeros
    TBlockRuns runs;
    TBlockRuns mapBlocks;  // indirect blocks and extent-tree nodes read

    bool Full() const { return position >= want; }
    // Records the first fault; False, to end the walk with it.
    bool Fault(TExtStatus why)
    {
        if (status == TExtStatus::Ok) status = why;
        return false;
    }
    void Budget()
    {
        visits = std::min(want, context.TotalBlockCount) + 4 * (context.BlockSize / 4) + 64;
    }
    // False when the budget is spent or the runs are too many: a map or
    // tree that leads back into itself.
    bool Visit()
    {
        if (--visits >= 0 && runs.size() < kMaxRuns) return true;
        return Fault(TExtStatus::Cycle);
    }
    void Hole(int64_t count)
    {
        count = std::min(count, want - position);
        AppendBlockRun(runs, HOLE_RUN, count);
        position += std::max<int64_t>(count, 0);
    }
    // False when the block lies outside the volume.
    bool Blocks(int64_t start, int64_t count)
    {
        count = std::min(count, want - position);
        if (start <= 0 || start > context.TotalBlockCount - count) return Fault(TExtStatus::OutOfRange);
        AppendBlockRun(runs, start, count);
        position += count;
        return true;
    }
    bool Read(int64_t block, std::vector<uint8_t>& out)
    {
        if (++reads > kMaxNodeReads) return Fault(TExtStatus::Cycle);
        if (block <= 0 || block >= context.TotalBlockCount) return Fault(TExtStatus::OutOfRange);
        if (!context.ReadBlock || !context.ReadBlock(block, out) || static_cast<int64_t>(out.size()) < context.BlockSize)
            return Fault(TExtStatus::ReadFailed);
        AppendBlockRun(mapBlocks, block, 1);
        return true;
    }

    // One node of an extent tree; False ends the walk.
    bool ExtentNode(std::span<const uint8_t> node, int parentDepth)
    {
        TExtExtentHeader header;
        if (!DecodeExtExtentHeader(node, header)) return Fault(TExtStatus::OutOfRange);
        if (header.Magic != EXT_EXTENT_MAGIC) return Fault(TExtStatus::BadMagic);
        const int64_t entries = header.Entries, depth = header.Depth;
        if (entries == 0 || depth > kMaxExtentDepth || depth >= parentDepth) return Fault(TExtStatus::BadValue);
        for (int64_t i = 0; i < entries && !Full(); ++i) {
            if (depth > 0) {
                TExtExtentIndex index;
                if (!DecodeExtExtentIndex(node, i, index)) return Fault(TExtStatus::OutOfRange);
                if (!Visit()) return false;
                std::vector<uint8_t> block;
                if (!Read(index.Child, block) || !ExtentNode(block, static_cast<int>(depth))) return false;
                ProcessMessages();
                continue;
            }
            TExtExtent extent;
            if (!DecodeExtExtent(node, i, extent)) return Fault(TExtStatus::OutOfRange);
            if (!Visit()) return false;
            const int64_t logical = extent.FirstBlock;
            int64_t length = extent.Length;
            const bool unwritten = length > EXT_EXTENT_UNWRITTEN;
            if (unwritten) length -= EXT_EXTENT_UNWRITTEN;
            if (length == 0) continue;
            if (logical < position) {  // overlaps what is placed: skipped
                Fault(TExtStatus::BadValue);
                continue;
            }
            if (logical > position) Hole(logical - position);
            if (Full()) break;
            if (unwritten && !unwrittenAsData)
                Hole(length);  // allocated but never written: reads as zeros
            else if (!Blocks(extent.Start, length))
                return false;
        }
        return true;
    }

    // `span` blocks behind an indirect pointer of the given level (0: a data block).
    bool Pointer(int64_t pointer, int level, int64_t span)
    {
        if (Full()) return true;
        if (!Visit()) return false;
        if (pointer == 0) {
            Hole(span);
            return true;
        }
        if (level == 0) return Blocks(pointer, 1);
        std::vector<uint8_t> block;
        if (!Read(pointer, block)) return false;
        const int64_t perBlock = context.BlockSize / 4, below = span / perBlock;
        for (int64_t i = 0; i < perBlock && !Full(); ++i)
            if (!Pointer(ExtBlockPointer(block, i), level - 1, below)) return false;
        ProcessMessages();
        return true;
    }
};
}  // namespace

TExtFileType ExtFileTypeOfMode(uint16_t mode)
{
    switch ((mode & 0xF000) >> 12) {
    case 1: return ftFIFO;
    case 2: return ftCharacterDevice;
    case 4: return ftDirectory;
    case 6: return ftBlockDevice;
    case 8: return ftRegularFile;
    case 10: return ftSymbolicLink;
    case 12: return ftSocket;
    default: return ftUnknown;
    }
}

TExtFileType ExtFileTypeOfEntry(uint8_t type)
{
    static const TExtFileType kinds[] = {ftUnknown,   ftRegularFile, ftDirectory, ftCharacterDevice,
                                         ftBlockDevice, ftFIFO,        ftSocket,    ftSymbolicLink};
    return type < 8 ? kinds[type] : ftUnknown;
}

namespace {
// An inode's times as local date-times; its four times are often one, which
// is converted once.
struct TInodeTimes {
    bool known = false;
    int64_t seconds = 0, nanoseconds = 0;
    TDateTime value = 0;

    TDateTime operator()(const TExtInodeTime& t)
    {
        int64_t s = t.Seconds, ns = 0;
        if (t.HasExtra) {
            s += int64_t(t.Extra & 3) << 32;
            ns = (t.Extra >> 2) % 1000000000;
        }
        if (!known || s != seconds || ns != nanoseconds) {
            known = true;
            seconds = s;
            nanoseconds = ns;
            value = UnixTimeToLocal(s, ns);
        }
        return value;
    }
};

// The fields that say what an inode is: its mode and kind, links, flags,
// deletion time and generation. True for a folder or a regular file.
bool TakeInodeKind(TExtInode& r, const TExtInodeFields& n)
{
    r.Mode = n.Mode;
    r.FileType = ExtFileTypeOfMode(n.Mode);
    r.Links = n.Links;
    r.Flags = n.Flags;
    r.DeletionTime = n.DeletionTime;
    r.Generation = n.Generation;
    return r.FileType == ftDirectory || r.FileType == ftRegularFile;
}
}  // namespace

void ResetExtInode(TExtInode& r)
{
    TBlockRuns data = std::move(r.DataBlocks), map = std::move(r.MapBlocks);
    std::vector<uint8_t> inlineData = std::move(r.InlineData);
    r = TExtInode();
    data.clear();
    map.clear();
    inlineData.clear();
    r.DataBlocks = std::move(data);
    r.MapBlocks = std::move(map);
    r.InlineData = std::move(inlineData);
}

bool DecodeExtInode(std::span<const uint8_t> buf, int64_t at, const TExtInodeContext& context, TExtInode& r,
                    uint32_t number)
{
    ResetExtInode(r);
    TExtInodeFields n;
    if (context.BlockSize < 1024 || !DecodeExtInodeFields(buf, at, context.InodeSize, n)) return false;
    if (!TakeInodeKind(r, n)) return false;
    if (context.Checksums && number != 0)
        r.ChecksumFailed = !ExtInodeChecksumHolds(buf.subspan(size_t(at), context.InodeSize), context.ChecksumSeed, number);
    r.Size = n.Size;
    if (r.Size < 0) {
        // A 64-bit size past any volume: its high half is damaged, the low half is the size of old.
        r.Size &= 0xFFFFFFFF;
        r.SizeCut = true;
        r.BlocksStatus = TExtStatus::BadValue;
    }
    TInodeTimes InodeTime;
    r.dtAccessed = InodeTime(n.Accessed);
    r.dtInodeChanged = InodeTime(n.Changed);
    r.dtModified = InodeTime(n.Modified);
    if (n.HasCreated) r.dtCreated = InodeTime(n.Created);

    if (r.Flags & EXT_INODE_INLINE_DATA) {
        const int64_t count = std::min(r.Size, EXT_INODE_BLOCKS_SIZE);
        r.InlineData.assign(n.Blocks.begin(), n.Blocks.begin() + count);
        // The rest is in an attribute, not read.
        if (r.Size > EXT_INODE_BLOCKS_SIZE && r.BlocksStatus == TExtStatus::Ok) r.BlocksStatus = TExtStatus::OutOfRange;
        return true;
    }
    const int64_t bs = context.BlockSize;
    TRunBuilder b{context};
    b.unwrittenAsData = r.ChecksumFailed;
    b.runs.swap(r.DataBlocks);
    b.mapBlocks.swap(r.MapBlocks);
    b.want = r.Size / bs + (r.Size % bs ? 1 : 0);
    if (r.Flags & EXT_INODE_EXTENTS) {
        b.want = std::min(b.want, kMaxExtentBlocks);
        b.Budget();
        if (b.want > 0) b.ExtentNode(n.Blocks, kMaxExtentDepth + 1);
    } else {
        const int64_t p = bs / 4;
        b.want = std::min(b.want, EXT_DIRECT_BLOCKS + p + p * p + p * p * p);
        b.Budget();
        bool ok = true;
        for (int64_t i = 0; i < EXT_DIRECT_BLOCKS && ok && !b.Full(); ++i) ok = b.Pointer(ExtBlockPointer(n.Blocks, i), 0, 1);
        // Then the single, double and triple indirect pointers.
        int64_t span = 1;
        for (int level = 1; level <= 3 && ok; ++level) {
            span *= p;
            ok = b.Pointer(ExtBlockPointer(n.Blocks, EXT_DIRECT_BLOCKS + level - 1), level, span);
        }
    }
    // A whole map or tree that ends early leaves a hole at the file's end.
    if (b.status == TExtStatus::Ok && !b.Full()) b.Hole(b.want - b.position);
    if (r.BlocksStatus == TExtStatus::Ok) r.BlocksStatus = b.status;
    r.DataBlocks.swap(b.runs);
    r.MapBlocks.swap(b.mapBlocks);
    return true;
}

TExtInodeContext TExtX::InodeContext(PDriveInfo drive)
{
    TExtXInfo& info = ExtXInfoOf(*drive);
    TExtInodeContext c;
    c.BlockSize = info.BlockSize;
    // Blocks past the drive's end hold nothing: a forged block count buys no work.
    c.TotalBlockCount = info.TotalBlockCount;
    const int64_t bps = DriveSectorSize(*drive);
    if (drive->SectorsCount > 0 && drive->SectorsCount <= INT64_MAX / bps)
        c.TotalBlockCount = std::min(c.TotalBlockCount, drive->SectorsCount * bps / info.BlockSize + 1);
    c.InodeSize = info.InodeSize;
    c.Checksums = info.MetadataCsum;
    c.ChecksumSeed = info.ChecksumSeed;
    // One pointer captured: no allocation per inode.
    c.ReadBlock = [drive](int64_t block, std::vector<uint8_t>& out) {
        TExtXInfo& info = ExtXInfoOf(*drive);
        const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
        out.resize(static_cast<size_t>(g.BlockSize));
        const int64_t bad = ReadVolumeBytes(drive, g, block * g.BlockSize, g.BlockSize, out.data());
        info.Damage.UnreadableBytes += bad;
        return bad < g.BlockSize;
    };
    return c;
}

bool TExtX::ParseInode(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at, TExtInode& result, uint32_t number)
{
    if (!drive || !IsSystemFilled(*drive)) return false;
    const bool ok = DecodeExtInode(buf, at, InodeContext(drive), result, number);
    if (ok && result.BlocksDamaged()) ExtXInfoOf(*drive).Damage.CountInode(result.BlocksStatus);
    return ok;
}

bool TExtX::ReadInode(PDriveInfo drive, int64_t n, TExtInode& result)
{
    ResetExtInode(result);
    std::span<const uint8_t> bytes;
    return InodeBytes(drive, n, bytes) && ParseInode(drive, bytes, 0, result, static_cast<uint32_t>(n));
}

bool TExtX::ReadInodeNamed(PDriveInfo drive, int64_t n, TExtFileType named, TExtInode& result)
{
    if (ReadInode(drive, n, result)) return true;
    // The mode names no kind.
    return result.FileType == ftUnknown && ReadInodeAs(drive, n, named, result);
}

bool TExtX::ReadInodeAs(PDriveInfo drive, int64_t n, TExtFileType named, TExtInode& result)
{
    if ((named != ftRegularFile && named != ftDirectory) || !drive || !IsSystemFilled(*drive)) return false;
    std::span<const uint8_t> bytes;
    TExtInodeFields fields;
    if (!InodeBytes(drive, n, bytes) || !DecodeExtInodeFields(bytes, 0, ExtXInfoOf(*drive).InodeSize, fields) ||
        fields.Links == 0 || fields.DeletionTime != 0 || ExtFileTypeOfMode(fields.Mode) == named)
        return false;
    // The record's kind is tried, the checksum taken as the inode stands.
    std::vector<uint8_t> inode(bytes.begin(), bytes.end());
    const TExtInodeContext context = InodeContext(drive);
    const bool checksumFailed =
        context.Checksums && !ExtInodeChecksumHolds(inode, context.ChecksumSeed, static_cast<uint32_t>(n));
    const uint16_t mode = static_cast<uint16_t>((named == ftDirectory ? 0x4000 : 0x8000) | (fields.Mode & 0x0FFF));
    ExtSetInodeMode(inode, mode);
    TExtInode taken;
    if (!DecodeExtInode(inode, 0, context, taken) || taken.BlocksDamaged() ||
        (taken.DataBlocks.empty() && taken.InlineData.empty()))
        return false;
    if (named == ftDirectory && !NamesItself(drive, n, taken)) return false;
    result = std::move(taken);
    result.ChecksumFailed = checksumFailed;
    result.KindDamaged = true;
    return true;
}

bool TExtX::NamesItself(PDriveInfo drive, int64_t n, const TExtInode& folder)
{
    const TExtXInfo& info = ExtXInfoOf(*drive);
    std::vector<uint8_t> block(static_cast<size_t>(info.BlockSize));
    TExtDirRecord dot;
    return !folder.DataBlocks.empty() && !folder.DataBlocks[0].Hole() &&
           ReadVolumeBytes(drive, BlockGeometryOf(*drive, info.BlockSize), folder.DataBlocks[0].Start * info.BlockSize,
                           info.BlockSize, block.data()) < info.BlockSize &&
           DecodeExtDirRecord(block, 0, dot) && dot.Inode == n && dot.NameIs(".");
}

bool TExtX::PeekInode(PDriveInfo drive, int64_t n, TExtInode& result)
{
    ResetExtInode(result);
    std::span<const uint8_t> bytes;
    TExtInodeFields fields;
    if (!InodeBytes(drive, n, bytes) || ExtXInfoOf(*drive).BlockSize < 1024 ||
        !DecodeExtInodeFields(bytes, 0, ExtXInfoOf(*drive).InodeSize, fields))
        return false;
    return TakeInodeKind(result, fields);
}

bool TExtX::ReadRootDirectory(PDriveInfo drive, TExtInode& result)
{
    if (ReadInode(drive, EXT_ROOT_INODE, result) && result.FileType == ftDirectory) return true;
    // A damaged kind: the inode's map or tree may still lead to the root's
    // blocks, which name themselves as "." and ".." of inode 2.
    std::span<const uint8_t> bytes;
    if (!InodeBytes(drive, EXT_ROOT_INODE, bytes)) return false;
    std::vector<uint8_t> inode(bytes.begin(), bytes.end());
    ExtSetInodeMode(inode, EXT_MODE_DIRECTORY);
    TExtInode forced;
    if (!DecodeExtInode(inode, 0, InodeContext(drive), forced) || forced.DataBlocks.empty() ||
        forced.DataBlocks[0].Hole())
        return false;
    const TExtXInfo& info = ExtXInfoOf(*drive);
    std::vector<uint8_t> block(static_cast<size_t>(info.BlockSize));
    const int64_t first = forced.DataBlocks[0].Start;
    if (ReadVolumeBytes(drive, BlockGeometryOf(*drive, info.BlockSize), first * info.BlockSize, info.BlockSize,
                        block.data()) >= info.BlockSize)
        return false;
    std::vector<TExtDirectoryEntry> entries;
    TExtDirRecord dot, dotDot;
    if (!ParseExtDirectoryBlock(block, info.TotalInodeCount, true, entries) || !DecodeExtDirRecord(block, 0, dot) ||
        !DecodeExtDirRecord(block, EXT_DIR_DOT_SIZE, dotDot) || dot.Inode != EXT_ROOT_INODE ||
        dotDot.Inode != EXT_ROOT_INODE)
        return false;
    result = std::move(forced);
    return true;
}

bool TExtInodeTableCache::Bytes(PDriveInfo drive, const TExtXInfo& info, int64_t n, std::span<const uint8_t>& result,
                                int64_t& unreadable, int64_t upTo)
{
    if (n < 1 || n > info.TotalInodeCount) return false;
    const int64_t g = (n - 1) / info.InodesPerGroup, k = (n - 1) % info.InodesPerGroup;
    if (g >= static_cast<int64_t>(info.Groups.size()) || info.Groups[g].InodesLocation == 0) return false;
    const int64_t bs = info.BlockSize;
    const int64_t table = info.Groups[g].InodesLocation;
    const int64_t byte = table * bs + k * info.InodeSize;
    const int64_t block = byte / bs;
    const bool cached = drive_ == drive->Identity && block_ >= 0 && block >= block_ && block < block_ + count_;
    if (!cached) {
        // The table's next blocks come with it.
        const int64_t tableEnd = table + (int64_t(info.InodesPerGroup) * info.InodeSize + bs - 1) / bs;
        int64_t last = tableEnd - 1;
        int64_t batch = block_ >= 0 && uses_ == 1 ? 1 : kInodeReadBlocks;
        if (upTo > n) {
            batch = kInodeReadBlocks;
            if ((upTo - 1) / info.InodesPerGroup == g)
                last = std::min(last, (table * bs + ((upTo - 1) % info.InodesPerGroup) * info.InodeSize) / bs);
        }
        int64_t count = std::clamp<int64_t>(last - block + 1, 1, batch);
        const TBlockGeometry geometry = BlockGeometryOf(*drive, bs);
        if (bytes_.size() < static_cast<size_t>(count * bs)) bytes_.resize(static_cast<size_t>(count * bs));
        int64_t bad = ReadVolumeBytes(drive, geometry, block * bs, count * bs, bytes_.data());
        if (bad > 0 && count > 1) {
            // Something unreadable in the batch: the block alone, counted as it is.
            count = 1;
            bad = ReadVolumeBytes(drive, geometry, block * bs, bs, bytes_.data());
        }
        unreadable += bad;
        if (bad >= bs) {
            block_ = -1;
            return false;
        }
        drive_ = drive->Identity;
        block_ = block;
        count_ = count;
        uses_ = 0;
    }
    ++uses_;
    result = std::span<const uint8_t>(bytes_).subspan(static_cast<size_t>((block - block_) * bs + byte % bs),
                                                      info.InodeSize);
    return true;
}

void TExtInodeTableCache::Clear()
{
    block_ = -1;
    std::vector<uint8_t>().swap(bytes_);
}

bool TExtX::InodeBytes(PDriveInfo drive, int64_t n, std::span<const uint8_t>& result)
{
    if (!drive || !IsSystemFilled(*drive)) return false;
    TExtXInfo& info = ExtXInfoOf(*drive);
    return inodeTable_.Bytes(drive, info, n, result, info.Damage.UnreadableBytes);
}

bool TExtX::InodeInUse(PDriveInfo drive, int64_t n)
{
    TExtInode inode;
    ReadInode(drive, n, inode);
    return inode.InUse();
}
