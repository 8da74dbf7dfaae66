// Ext inodes: kind, size, times, and the runs of a file's blocks from the
// classic block map (zero pointers are holes) or from an extent tree.
#include <algorithm>

#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/ext/e_uExtX.h"
#include "foundation/uMessageLoop.h"

namespace {
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }

constexpr uint32_t kFlagExtents = 0x80000, kFlagInlineData = 0x10000000;
constexpr uint16_t kExtentMagic = 0xF30A;
constexpr int kMaxExtentDepth = 5;
constexpr int64_t kInlineBytes = 60;
// Blocks an extent tree addresses at most (32-bit logical block numbers).
constexpr int64_t kMaxExtentBlocks = int64_t(1) << 32;
// Tree nodes and indirect blocks read for one inode at most, and runs kept.
constexpr int64_t kMaxNodeReads = int64_t(1) << 20;
constexpr size_t kMaxRuns = size_t(1) << 20;

// Builds the run list of one file up to its block count.
struct TRunBuilder {
    const TExtInodeContext& context;
    int64_t want = 0;       // blocks the size asks for
    int64_t position = 0;   // blocks placed so far
    int64_t reads = 0;
    // Pointers and extent entries looked at: a whole map or tree visits about
    // one per block of the file, plus a few per node read.
    int64_t visits = 0;
    bool damaged = false;
    TBlockRuns runs;
    TBlockRuns mapBlocks;  // indirect blocks and extent-tree nodes read

    bool Full() const { return position >= want; }
    void Budget()
    {
        visits = std::min(want, context.TotalBlockCount) + 4 * (context.BlockSize / 4) + 64;
    }
    // False (and damaged) when the budget is spent or the runs are too many.
    bool Visit()
    {
        if (--visits >= 0 && runs.size() < kMaxRuns) return true;
        damaged = true;
        return false;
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
        if (start <= 0 || start > context.TotalBlockCount - count) {
            damaged = true;
            return false;
        }
        AppendBlockRun(runs, start, count);
        position += count;
        return true;
    }
    bool Read(int64_t block, std::vector<uint8_t>& out)
    {
        if (++reads > kMaxNodeReads || block <= 0 || block >= context.TotalBlockCount || !context.ReadBlock ||
            !context.ReadBlock(block, out) || static_cast<int64_t>(out.size()) < context.BlockSize) {
            damaged = true;
            return false;
        }
        AppendBlockRun(mapBlocks, block, 1);
        return true;
    }

    // One node of an extent tree; False ends the walk.
    bool ExtentNode(std::span<const uint8_t> node, int parentDepth)
    {
        if (node.size() < 12 || Le(node, 0, 2) != kExtentMagic) return damaged = true, false;
        const int64_t entries = Le(node, 2, 2), depth = Le(node, 6, 2);
        if (entries == 0 || depth > kMaxExtentDepth || depth >= parentDepth) return damaged = true, false;
        for (int64_t i = 0; i < entries && !Full(); ++i) {
            const int64_t at = 12 + i * 12;
            if (at + 12 > static_cast<int64_t>(node.size())) return damaged = true, false;
            if (!Visit()) return false;
            const int64_t logical = Le(node, at, 4);
            if (depth > 0) {
                const int64_t child = Le(node, at + 4, 4) | (Le(node, at + 8, 2) << 32);
                std::vector<uint8_t> block;
                if (!Read(child, block) || !ExtentNode(block, static_cast<int>(depth))) return false;
                ProcessMessages();
                continue;
            }
            int64_t length = Le(node, at + 4, 2);
            const bool unwritten = length > 32768;
            if (unwritten) length -= 32768;
            if (length == 0) continue;
            if (logical < position) {  // overlaps what is placed: skipped
                damaged = true;
                continue;
            }
            if (logical > position) Hole(logical - position);
            if (Full()) break;
            const int64_t start = Le(node, at + 8, 4) | (Le(node, at + 6, 2) << 32);
            if (unwritten)
                Hole(length);  // allocated but never written: reads as zeros
            else if (!Blocks(start, length))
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
            if (!Pointer(Le(block, i * 4, 4), level - 1, below)) return false;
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

bool DecodeExtInode(std::span<const uint8_t> buf, int64_t at, const TExtInodeContext& context, TExtInode& r)
{
    r = TExtInode();
    const int64_t inodeSize = context.InodeSize;
    if (at < 0 || inodeSize < 128 || at + inodeSize > static_cast<int64_t>(buf.size()) || context.BlockSize < 1024)
        return false;
    const std::span<const uint8_t> inode = buf.subspan(static_cast<size_t>(at), static_cast<size_t>(inodeSize));
    r.Mode = static_cast<uint16_t>(Le(inode, 0, 2));
    r.FileType = ExtFileTypeOfMode(r.Mode);
    r.Links = static_cast<uint16_t>(Le(inode, 26, 2));
    r.Flags = static_cast<uint32_t>(Le(inode, 32, 4));
    r.DeletionTime = static_cast<uint32_t>(Le(inode, 20, 4));
    r.Generation = static_cast<uint32_t>(Le(inode, 100, 4));
    if (r.FileType != ftDirectory && r.FileType != ftRegularFile) return false;
    // The high half of the size is part of the 128-byte base inode.
    r.Size = Le(inode, 4, 4) | (Le(inode, 108, 4) << 32);
    if (r.Size < 0) {
        r.Size = 0;
        r.BlocksDamaged = true;
    }
    // Times are signed 32-bit seconds; the extra fields (when the inode has
    // them) add two epoch bits and nanoseconds.
    const int64_t extra = inodeSize > 128 ? Le(inode, 128, 2) : 0;
    const auto time = [&](int64_t base, int64_t extraAt) {
        int64_t seconds = static_cast<int32_t>(Le(inode, base, 4));
        int64_t nanoseconds = 0;
        if (extraAt > 0 && extraAt + 4 <= 128 + extra && extraAt + 4 <= inodeSize) {
            const int64_t e = Le(inode, extraAt, 4);
            seconds += (e & 3) << 32;
            nanoseconds = (e >> 2) % 1000000000;
        }
        return UnixTimeToLocal(seconds, nanoseconds);
    };
    r.dtAccessed = time(8, 140);
    r.dtInodeChanged = time(12, 132);
    r.dtModified = time(16, 136);
    if (144 + 4 <= 128 + extra && 148 + 4 <= inodeSize) r.dtCreated = time(144, 148);

    if (r.Flags & kFlagInlineData) {
        const int64_t n = std::min(r.Size, kInlineBytes);
        r.InlineData.assign(inode.begin() + 40, inode.begin() + 40 + n);
        if (r.Size > kInlineBytes) r.BlocksDamaged = true;  // the rest is in an attribute, not read
        return true;
    }
    const int64_t bs = context.BlockSize;
    TRunBuilder b{context, 0, 0, 0, 0, false, {}, {}};
    b.want = r.Size / bs + (r.Size % bs ? 1 : 0);
    const std::span<const uint8_t> root = inode.subspan(40, 60);
    if (r.Flags & kFlagExtents) {
        b.want = std::min(b.want, kMaxExtentBlocks);
        b.Budget();
        if (b.want > 0) b.ExtentNode(root, kMaxExtentDepth + 1);
    } else {
        const int64_t p = bs / 4;
        b.want = std::min(b.want, 12 + p + p * p + p * p * p);
        b.Budget();
        bool ok = true;
        for (int64_t i = 0; i < 12 && ok && !b.Full(); ++i) ok = b.Pointer(Le(root, i * 4, 4), 0, 1);
        if (ok) ok = b.Pointer(Le(root, 48, 4), 1, p);
        if (ok) ok = b.Pointer(Le(root, 52, 4), 2, p * p);
        if (ok) b.Pointer(Le(root, 56, 4), 3, p * p * p);
    }
    // A whole map or tree that ends early leaves a hole at the file's end.
    if (!b.damaged && !b.Full()) b.Hole(b.want - b.position);
    r.BlocksDamaged = r.BlocksDamaged || b.damaged;
    r.DataBlocks = std::move(b.runs);
    r.MapBlocks = std::move(b.mapBlocks);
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
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    c.ReadBlock = [drive, g, &info](int64_t block, std::vector<uint8_t>& out) {
        out.resize(static_cast<size_t>(g.BlockSize));
        const int64_t bad = ReadVolumeBytes(drive, g, block * g.BlockSize, g.BlockSize, out.data());
        info.Damage.UnreadableBytes += bad;
        return bad < g.BlockSize;
    };
    return c;
}

bool TExtX::ParseInode(PDriveInfo drive, std::span<const uint8_t> buf, int64_t at, TExtInode& result)
{
    try {
        if (!drive || !IsSystemFilled(*drive)) return false;
        const bool ok = DecodeExtInode(buf, at, InodeContext(drive), result);
        if (ok && result.BlocksDamaged) ++ExtXInfoOf(*drive).Damage.DamagedInodes;
        return ok;
    } catch (...) {
        return false;
    }
}

bool TExtX::ReadInode(PDriveInfo drive, int64_t n, TExtInode& result)
{
    std::span<const uint8_t> bytes;
    return InodeBytes(drive, n, bytes) && ParseInode(drive, bytes, 0, result);
}

bool TExtX::ReadRootDirectory(PDriveInfo drive, TExtInode& result)
{
    try {
        if (ReadInode(drive, EXT_ROOT_INODE, result) && result.FileType == ftDirectory) return true;
        // A damaged kind: the inode's map or tree may still lead to the root's
        // blocks, which name themselves as "." and ".." of inode 2.
        std::span<const uint8_t> bytes;
        if (!InodeBytes(drive, EXT_ROOT_INODE, bytes)) return false;
        std::vector<uint8_t> inode(bytes.begin(), bytes.end());
        inode[0] = 0xED;
        inode[1] = 0x41;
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
        if (!ParseExtDirectoryBlock(block, info.TotalInodeCount, true, entries) || Le(block, 0, 4) != EXT_ROOT_INODE ||
            Le(block, 12, 4) != EXT_ROOT_INODE)
            return false;
        result = std::move(forced);
        return true;
    } catch (...) {
        return false;
    }
}

bool TExtX::InodeBytes(PDriveInfo drive, int64_t n, std::span<const uint8_t>& result)
{
    try {
        if (!drive || !IsSystemFilled(*drive)) return false;
        TExtXInfo& info = ExtXInfoOf(*drive);
        if (n < 1 || n > info.TotalInodeCount) return false;
        const int64_t g = (n - 1) / info.InodesPerGroup, k = (n - 1) % info.InodesPerGroup;
        if (g >= static_cast<int64_t>(info.Groups.size()) || info.Groups[g].InodesLocation == 0) return false;
        const int64_t bs = info.BlockSize;
        const int64_t byte = info.Groups[g].InodesLocation * bs + k * info.InodeSize;
        const int64_t block = byte / bs;
        if (inodeBlockDrive_ != drive->Identity || inodeBlock_ != block) {
            inodeBlockBytes_.resize(static_cast<size_t>(bs));
            const int64_t bad = ReadVolumeBytes(drive, BlockGeometryOf(*drive, bs), block * bs, bs, inodeBlockBytes_.data());
            info.Damage.UnreadableBytes += bad;
            if (bad >= bs) {
                inodeBlock_ = -1;
                return false;
            }
            inodeBlockDrive_ = drive->Identity;
            inodeBlock_ = block;
        }
        result = std::span<const uint8_t>(inodeBlockBytes_).subspan(static_cast<size_t>(byte % bs), info.InodeSize);
        return true;
    } catch (...) {
        return false;
    }
}

bool TExtX::InodeInUse(PDriveInfo drive, int64_t n)
{
    TExtInode inode;
    ReadInode(drive, n, inode);
    return inode.InUse();
}
