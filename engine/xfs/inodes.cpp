// XFS inodes: the core (kind, size, times, bigtime or classic stamps) and
// the data fork as extents, from the inode's own records or by walking the
// fork's B+tree (depth capped, each node read once).
#include <algorithm>
#include <unordered_set>

#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/xfs/e_uXFS.h"

namespace {
constexpr int kMaxTreeDepth = 9;             // XFS trees are at most this deep
constexpr size_t kMaxExtents = size_t(1) << 20;
constexpr int64_t kMaxNodeReads = int64_t(1) << 16;

TDateTime Stamp(const TXFSStamp& stamp, bool bigtime)
{
    if (bigtime) {
        // Nanoseconds since the start of the 32-bit Unix epoch range (1901-12-13).
        const int64_t seconds = static_cast<int64_t>(stamp.Bigtime / 1000000000) - (int64_t(1) << 31);
        return UnixTimeToLocal(seconds, static_cast<int64_t>(stamp.Bigtime % 1000000000));
    }
    return UnixTimeToLocal(stamp.Seconds, stamp.Nanoseconds < 1000000000 ? stamp.Nanoseconds : 0);
}

// One extent record; false when its block lies outside the volume.
bool DecodeExtent(std::span<const uint8_t> buf, int64_t at, const TXFSInfo& info, TXFSExtent& e)
{
    TXFSExtentRecord r;
    if (!DecodeXFSExtentRecord(buf, at, r)) return false;
    e.Unwritten = r.Unwritten;
    e.Offset = r.Offset;
    e.Count = r.Count;
    e.Block = XFSLinearBlock(info, r.Block);
    return e.Count > 0 && e.Block >= 0 && e.Block <= info.TotalBlockCount - e.Count;
}

void AddRecords(std::span<const uint8_t> buf, int64_t at, int64_t count, const TXFSInfo& info, TXFSInode& result)
{
    for (int64_t i = 0; i < count && at + XFS_EXTENT_RECORD_SIZE * (i + 1) <= static_cast<int64_t>(buf.size()); ++i) {
        if (result.Extents.size() >= kMaxExtents) {
            result.Fault(TXFSStatus::Cycle);
            return;
        }
        TXFSExtent e;
        if (DecodeExtent(buf, at + XFS_EXTENT_RECORD_SIZE * i, info, e))
            result.Extents.push_back(e);
        else
            result.Fault(TXFSStatus::OutOfRange);
    }
}

// Bytes of the data fork: up to the attribute fork. An offset that leaves
// the data fork less than its own size, extent count or tree root says it
// holds, or that puts the attribute fork past the inode's end, is damaged:
// the data fork is then read as if there were no attribute fork.
int64_t DataForkSize(const TXFSInodeCore& core, std::span<const uint8_t> literal, int64_t size)
{
    const int64_t offset = int64_t(core.ForkOffset) * 8, whole = static_cast<int64_t>(literal.size());
    if (offset == 0 || offset >= whole) return whole;
    int64_t needs = 0;  // what the data fork says it holds
    TXFSForkRoot root;
    switch (core.Format) {
    case XFS_FORMAT_LOCAL: needs = size; break;
    case XFS_FORMAT_EXTENTS: needs = int64_t(core.Extents) * XFS_EXTENT_RECORD_SIZE; break;
    case XFS_FORMAT_BTREE:
        // Each record of the root: an 8-byte key and an 8-byte pointer.
        if (DecodeXFSForkRoot(literal, root)) needs = XFS_FORK_ROOT_HEADER + int64_t(root.Records) * 16;
        break;
    default: break;
    }
    return needs > offset && needs <= whole ? whole : offset;
}

// The size of a B+tree root whose fork offset is damaged. Its pointers lie
// after room for as many keys as the fork holds, so each size that holds its
// records places them elsewhere: the first, from the largest, whose pointers
// all lead to distinct tree blocks one level below the root.
int64_t TreeRootSize(std::span<const uint8_t> literal, const TXFSContext& context)
{
    const int64_t whole = static_cast<int64_t>(literal.size());
    TXFSForkRoot root;
    if (!DecodeXFSForkRoot(literal, root) || root.Level < 1 || root.Records < 1) return whole;
    std::vector<uint8_t> block;
    const auto leadsBelow = [&](int64_t most, int64_t i) {
        const int64_t linear = XFSLinearBlock(*context.Info, XFSLongPointer(literal, XFS_FORK_ROOT_HEADER, most, i));
        TXFSBtreeBlock b;
        return linear > 0 && context.ReadBlock(linear, block) && DecodeXFSBtreeBlock(block, b) &&
               (b.Magic == XFS_BMAP_MAGIC || b.Magic == XFS_BMAP3_MAGIC) && b.Level + 1 == root.Level;
    };
    for (int64_t most = (whole - XFS_FORK_ROOT_HEADER) / 16; most >= root.Records; --most) {
        std::unordered_set<int64_t> seen;
        int64_t i = 0;
        while (i < root.Records && seen.insert(XFSLongPointer(literal, XFS_FORK_ROOT_HEADER, most, i)).second &&
               leadsBelow(most, i))
            ++i;
        if (i == root.Records) return XFS_FORK_ROOT_HEADER + most * 16;
    }
    return whole;
}

// The fork's B+tree from its root in the inode: level, record count, keys, pointers.
void WalkTree(std::span<const uint8_t> fork, const TXFSContext& context, TXFSInode& result)
{
    const TXFSInfo& info = *context.Info;
    TXFSForkRoot root;
    if (!DecodeXFSForkRoot(fork, root)) return result.Fault(TXFSStatus::OutOfRange);
    const int64_t level = root.Level, records = root.Records;
    const int64_t maxRecords = (static_cast<int64_t>(fork.size()) - XFS_FORK_ROOT_HEADER) / 16;
    if (level < 1 || level > kMaxTreeDepth || records < 1 || records > maxRecords)
        return result.Fault(TXFSStatus::BadValue);
    struct Node { int64_t Block; int64_t Level; };
    std::vector<Node> stack;
    for (int64_t i = records - 1; i >= 0; --i)
        stack.push_back({XFSLongPointer(fork, XFS_FORK_ROOT_HEADER, maxRecords, i), level - 1});
    const int64_t header = info.Version >= 5 ? XFS_LONG_BLOCK_HEADER3 : XFS_LONG_BLOCK_HEADER;
    const int64_t nodeMax = (info.BlockSize - header) / 16;
    std::unordered_set<int64_t> visited;
    std::vector<uint8_t> block;
    int64_t reads = 0;
    while (!stack.empty()) {
        const Node node = stack.back();
        stack.pop_back();
        const int64_t linear = XFSLinearBlock(info, node.Block);
        if (linear < 0) {
            result.Fault(TXFSStatus::OutOfRange);
            continue;
        }
        if (!visited.insert(linear).second || ++reads > kMaxNodeReads) {
            result.Fault(TXFSStatus::Cycle);
            continue;
        }
        TXFSBtreeBlock b;
        if (!context.ReadBlock(linear, block) || !DecodeXFSBtreeBlock(block, b)) {
            result.Fault(TXFSStatus::ReadFailed);
            continue;
        }
        if (b.Magic != XFS_BMAP_MAGIC && b.Magic != XFS_BMAP3_MAGIC) {
            result.Fault(TXFSStatus::BadMagic);
            continue;
        }
        const int64_t nodeLevel = b.Level, count = b.Records;
        if (nodeLevel != node.Level || count < 1 || count > nodeMax) {
            result.Fault(TXFSStatus::BadValue);
            continue;
        }
        if (nodeLevel == 0) {
            AddRecords(block, header, count, info, result);
            if (result.Extents.size() >= kMaxExtents) return;
        } else {
            for (int64_t i = count - 1; i >= 0; --i)
                stack.push_back({XFSLongPointer(block, header, nodeMax, i), nodeLevel - 1});
        }
    }
}
}  // namespace

bool DecodeXFSInode(std::span<const uint8_t> buf, int64_t at, const TXFSContext& context, TXFSInode& result)
{
    result = TXFSInode();
    const TXFSInfo& info = *context.Info;
    const int64_t size = info.InodeSize;
    if (at < 0 || size < XFS_MIN_INODE_SIZE || at + size > static_cast<int64_t>(buf.size())) return false;
    const std::span<const uint8_t> inode = buf.subspan(at, size);
    TXFSInodeCore core;
    if (!DecodeXFSInodeCore(inode, 0, core) || core.Magic != XFS_INODE_MAGIC) return false;
    if (core.Version < 1 || core.Version > 3) return false;
    result.Version = core.Version;
    result.Mode = core.Mode;
    result.Format = core.Format;
    switch (result.Mode >> 12) {
    case 0: result.FileType = xftUnknown; break;
    case 4: result.FileType = xftDirectory; break;
    case 8: result.FileType = xftRegularFile; break;
    default: result.FileType = xftOther; break;
    }
    result.Links = core.Links;
    result.Generation = core.Generation;
    result.dtAccessed = Stamp(core.Accessed, core.Bigtime);
    result.dtModified = Stamp(core.Modified, core.Bigtime);
    result.dtChanged = Stamp(core.Changed, core.Bigtime);
    result.dtCreated = core.Version == 3 ? Stamp(core.Created, core.Bigtime) : result.dtChanged;
    result.Size = core.Size;
    if (result.Size < 0) {
        result.Size = 0;
        result.Fault(TXFSStatus::BadValue);
    }
    if (result.FileType != xftDirectory && result.FileType != xftRegularFile) return true;
    const int64_t coreSize = core.CoreSize();
    const int64_t literal = size - coreSize;  // the data fork and the attribute fork
    if (literal <= 0) {
        result.Fault(TXFSStatus::OutOfRange);
        return true;
    }
    int64_t forkSize = DataForkSize(core, inode.subspan(coreSize), result.Size);
    result.ForkOffsetWrong = core.ForkOffset != 0 && forkSize == literal;
    if (result.ForkOffsetWrong && result.Format == XFS_FORMAT_BTREE)
        forkSize = TreeRootSize(inode.subspan(coreSize), context);
    const std::span<const uint8_t> fork = inode.subspan(coreSize, forkSize);
    const int64_t extents = core.Extents;
    switch (result.Format) {
    case XFS_FORMAT_LOCAL:
        result.Local.assign(fork.begin(), fork.begin() + std::min(forkSize, result.Size));
        break;
    case XFS_FORMAT_EXTENTS:
        if (extents * XFS_EXTENT_RECORD_SIZE > forkSize) result.Fault(TXFSStatus::OutOfRange);
        AddRecords(fork, 0, std::min(extents, forkSize / XFS_EXTENT_RECORD_SIZE), info, result);
        break;
    case XFS_FORMAT_BTREE:
        WalkTree(fork, context, result);
        break;
    default:
        result.Fault(TXFSStatus::BadValue);
        break;
    }
    std::stable_sort(result.Extents.begin(), result.Extents.end(),
                     [](const TXFSExtent& a, const TXFSExtent& b) { return a.Offset < b.Offset; });
    return true;
}

TBlockRuns XFSExtentsToRuns(const std::vector<TXFSExtent>& extents, int64_t blocks)
{
    TBlockRuns runs;
    int64_t position = 0;
    for (const TXFSExtent& e : extents) {
        if (position >= blocks) break;
        if (e.Offset + e.Count <= position) continue;  // overlaps what is placed already
        if (e.Offset > position) {
            const int64_t gap = std::min(e.Offset, blocks) - position;
            AppendBlockRun(runs, HOLE_RUN, gap);
            position += gap;
            if (position >= blocks) break;
        }
        const int64_t skip = position - e.Offset;
        const int64_t count = std::min(e.Count - skip, blocks - position);
        AppendBlockRun(runs, e.Unwritten ? HOLE_RUN : e.Block + skip, count);
        position += count;
    }
    // A file longer than its last extent ends in a hole.
    if (position < blocks) AppendBlockRun(runs, HOLE_RUN, blocks - position);
    return runs;
}

TXFSContext TXFS::Context(PDriveInfo drive)
{
    TXFSContext context;
    TXFSInfo& info = XFSInfoOf(*drive);
    context.Info = &info;
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    context.ReadBlock = [drive, g, &info](int64_t block, std::vector<uint8_t>& out) {
        out.assign(static_cast<size_t>(info.BlockSize), 0);
        const int64_t missing = ReadVolumeBytes(drive, g, block * info.BlockSize, info.BlockSize, out.data());
        info.Damage.UnreadableBytes += missing;
        return missing == 0;
    };
    return context;
}

bool TXFS::ReadInode(PDriveInfo drive, int64_t inode, TXFSInode& result)
{
    result = TXFSInode();
    if (!drive || !IsSystemFilled(*drive)) return false;
    TXFSInfo& info = XFSInfoOf(*drive);
    const int64_t at = XFSInodePosition(info, inode);
    if (at < 0) return false;
    std::vector<uint8_t> buf(static_cast<size_t>(info.InodeSize));
    const int64_t missing = ReadVolumeBytes(drive, BlockGeometryOf(*drive, info.BlockSize), at, info.InodeSize, buf.data());
    info.Damage.UnreadableBytes += missing;
    if (missing > 0) return false;
    const bool ok = DecodeXFSInode(buf, 0, Context(drive), result);
    if (!info.InodeChunks.Loaded && !info.LooseLayout) LoadInodeChunks(drive);
    result.ChunkDropped = ok && info.InodeChunks.Dropped(inode, info.InodeRelativePart);
    if (ok && result.Damaged()) info.Damage.CountInode(result.ForkStatus);
    if (ok && result.ForkOffsetWrong) info.Damage.ForkOffsetInodes.insert(inode);
    // Version 3 inodes carry a checksum: one that fails is read as it stands.
    if (ok && result.Version == 3 && !XFSChecksumHolds(buf, 0, info.InodeSize, XFS_INODE_CRC_OFFSET))
        info.Damage.ChecksumInodes.insert(inode);
    return ok;
}
