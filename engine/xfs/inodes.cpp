// XFS inodes: the core (kind, size, times, bigtime or classic stamps) and
// the data fork as extents, from the inode's own records or by walking the
// fork's B+tree (depth capped, each node read once).
#include <algorithm>
#include <unordered_set>

#include "engine/e_uGeneral.h"
#include "engine/xfs/e_uXFS.h"

namespace {
constexpr int kMaxTreeDepth = 9;             // XFS trees are at most this deep
constexpr size_t kMaxExtents = size_t(1) << 20;
constexpr int64_t kMaxNodeReads = int64_t(1) << 16;
constexpr uint64_t kBigtimeFlag = 0x8;
constexpr uint32_t kBmapMagic = 0x424D4150, kBmap3Magic = 0x424D4133;  // "BMAP", "BMA3"

int64_t Be(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boBigEndian, at, n); }

TDateTime Stamp(std::span<const uint8_t> buf, int64_t at, bool bigtime)
{
    if (bigtime) {
        // Nanoseconds since the start of the 32-bit Unix epoch range (1901-12-13).
        const uint64_t ns = static_cast<uint64_t>(Be(buf, at, 8));
        const int64_t seconds = static_cast<int64_t>(ns / 1000000000) - (int64_t(1) << 31);
        return UnixTimeToLocal(seconds, static_cast<int64_t>(ns % 1000000000));
    }
    const int64_t seconds = static_cast<int32_t>(Be(buf, at, 4));
    const int64_t ns = Be(buf, at + 4, 4);
    return UnixTimeToLocal(seconds, ns < 1000000000 ? ns : 0);
}

// One 16-byte extent record; false when its block lies outside the volume.
bool DecodeExtent(std::span<const uint8_t> buf, int64_t at, const TXFSInfo& info, TXFSExtent& e)
{
    const uint64_t hi = static_cast<uint64_t>(Be(buf, at, 8)), lo = static_cast<uint64_t>(Be(buf, at + 8, 8));
    e.Unwritten = hi >> 63;
    e.Offset = static_cast<int64_t>((hi & ~(uint64_t(1) << 63)) >> 9);
    const int64_t block = static_cast<int64_t>(((hi & 0x1FF) << 43) | (lo >> 21));
    e.Count = static_cast<int64_t>(lo & 0x1FFFFF);
    e.Block = XFSLinearBlock(info, block);
    return e.Count > 0 && e.Block >= 0 && e.Block <= info.TotalBlockCount - e.Count;
}

void AddRecords(std::span<const uint8_t> buf, int64_t at, int64_t count, const TXFSInfo& info, TXFSInode& result)
{
    for (int64_t i = 0; i < count && at + 16 * (i + 1) <= static_cast<int64_t>(buf.size()); ++i) {
        if (result.Extents.size() >= kMaxExtents) {
            result.Damaged = true;
            return;
        }
        TXFSExtent e;
        if (DecodeExtent(buf, at + 16 * i, info, e))
            result.Extents.push_back(e);
        else
            result.Damaged = true;
    }
}

// The fork's B+tree from its root in the inode: level, record count, keys, pointers.
void WalkTree(std::span<const uint8_t> fork, const TXFSContext& context, TXFSInode& result)
{
    const TXFSInfo& info = *context.Info;
    const int64_t level = Be(fork, 0, 2), records = Be(fork, 2, 2);
    const int64_t maxRecords = (static_cast<int64_t>(fork.size()) - 4) / 16;
    if (level < 1 || level > kMaxTreeDepth || records < 1 || records > maxRecords) {
        result.Damaged = true;
        return;
    }
    struct Node { int64_t Block; int64_t Level; };
    std::vector<Node> stack;
    for (int64_t i = records - 1; i >= 0; --i) stack.push_back({Be(fork, 4 + maxRecords * 8 + i * 8, 8), level - 1});
    const int64_t header = info.Version >= 5 ? 72 : 24;
    const int64_t nodeMax = (info.BlockSize - header) / 16;
    std::unordered_set<int64_t> visited;
    std::vector<uint8_t> block;
    int64_t reads = 0;
    while (!stack.empty()) {
        const Node node = stack.back();
        stack.pop_back();
        const int64_t linear = XFSLinearBlock(info, node.Block);
        if (linear < 0 || !visited.insert(linear).second || ++reads > kMaxNodeReads ||
            !context.ReadBlock(linear, block)) {
            result.Damaged = true;
            continue;
        }
        const int64_t magic = Be(block, 0, 4), nodeLevel = Be(block, 4, 2), count = Be(block, 6, 2);
        if ((magic != kBmapMagic && magic != kBmap3Magic) || nodeLevel != node.Level || count < 1 || count > nodeMax) {
            result.Damaged = true;
            continue;
        }
        if (nodeLevel == 0) {
            AddRecords(block, header, count, info, result);
            if (result.Extents.size() >= kMaxExtents) return;
        } else {
            for (int64_t i = count - 1; i >= 0; --i)
                stack.push_back({Be(block, header + nodeMax * 8 + i * 8, 8), nodeLevel - 1});
        }
    }
}
}  // namespace

bool DecodeXFSInode(std::span<const uint8_t> buf, int64_t at, const TXFSContext& context, TXFSInode& result)
{
    result = TXFSInode();
    const TXFSInfo& info = *context.Info;
    const int64_t size = info.InodeSize;
    if (at < 0 || size < 256 || at + size > static_cast<int64_t>(buf.size())) return false;
    const std::span<const uint8_t> inode = buf.subspan(at, size);
    if (Be(inode, 0, 2) != 0x494E) return false;  // "IN"
    const int64_t version = inode[4];
    if (version < 1 || version > 3) return false;
    result.Mode = static_cast<uint16_t>(Be(inode, 2, 2));
    result.Format = inode[5];
    switch (result.Mode >> 12) {
    case 0: result.FileType = xftUnknown; break;
    case 4: result.FileType = xftDirectory; break;
    case 8: result.FileType = xftRegularFile; break;
    default: result.FileType = xftOther; break;
    }
    result.Links = static_cast<uint32_t>(version == 1 ? Be(inode, 6, 2) : Be(inode, 16, 4));
    result.Generation = static_cast<uint32_t>(Be(inode, 92, 4));
    const bool bigtime = version == 3 && (static_cast<uint64_t>(Be(inode, 120, 8)) & kBigtimeFlag);
    result.dtAccessed = Stamp(inode, 32, bigtime);
    result.dtModified = Stamp(inode, 40, bigtime);
    result.dtChanged = Stamp(inode, 48, bigtime);
    result.dtCreated = version == 3 ? Stamp(inode, 144, bigtime) : result.dtChanged;
    result.Size = Be(inode, 56, 8);
    if (result.Size < 0) {
        result.Size = 0;
        result.Damaged = true;
    }
    if (result.FileType != xftDirectory && result.FileType != xftRegularFile) return true;
    const int64_t core = version == 3 ? 176 : 100;
    const int64_t attrOffset = inode[82];
    const int64_t forkSize = attrOffset != 0 ? std::min(attrOffset * 8, size - core) : size - core;
    if (forkSize <= 0) {
        result.Damaged = true;
        return true;
    }
    const std::span<const uint8_t> fork = inode.subspan(core, forkSize);
    const int64_t extents = Be(inode, 76, 4);
    switch (result.Format) {
    case 1:  // local
        result.Local.assign(fork.begin(), fork.begin() + std::min(forkSize, result.Size));
        break;
    case 2:  // extents
        if (extents * 16 > forkSize) result.Damaged = true;
        AddRecords(fork, 0, std::min(extents, forkSize / 16), info, result);
        break;
    case 3:  // B+tree
        WalkTree(fork, context, result);
        break;
    default:
        result.Damaged = true;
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
    if (ok && result.Damaged) ++info.Damage.DamagedInodes;
    return ok;
}
