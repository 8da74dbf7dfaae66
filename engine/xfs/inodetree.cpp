// XFS inode trees: the inodes in use, by the records of every group's inode
// B+tree (depth capped, each node read once), each chunk read whole.
#include <algorithm>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/uMessageLoop.h"

namespace {
constexpr int64_t kMaxInodeTreeDepth = 9;
}  // namespace

bool TXFS::InodesInUse(PDriveInfo drive, const std::function<void(int64_t inode, const TXFSInodeCore& core)>& each)
{
    if (!drive || !IsSystemFilled(*drive)) return false;
    TXFSInfo& info = XFSInfoOf(*drive);
    const int64_t bs = info.BlockSize, sector = info.SectorSize > 0 ? info.SectorSize : 512;
    if (info.InodeRelativePart <= 0 || info.InodeRelativePart > 32) return false;
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    const int64_t header = info.Version >= 5 ? XFS_SHORT_BLOCK_HEADER3 : XFS_SHORT_BLOCK_HEADER;
    const int64_t maxLeafRecords = (bs - header) / XFS_INODE_RECORD_SIZE, maxNodeRecords = (bs - header) / 8;
    const int64_t groupInodes = int64_t(1) << info.InodeRelativePart;
    const int64_t chunkBytes = XFS_INODES_PER_CHUNK * info.InodeSize;
    std::vector<uint8_t> agiBytes(static_cast<size_t>(sector)), block(static_cast<size_t>(bs)),
        chunk(static_cast<size_t>(chunkBytes));
    int64_t broken = 0;  // groups whose tree could not be read whole
    // The chunk's inodes the record marks used, each with an inode core.
    const auto readChunk = [&](int64_t first, uint64_t free) {
        const int64_t at = XFSInodePosition(info, first);
        if (at < 0) return;
        const int64_t missing = ReadVolumeBytes(drive, g, at, chunkBytes, chunk.data());
        info.Damage.UnreadableBytes += missing;
        if (missing == chunkBytes) return;
        for (int64_t k = 0; k < XFS_INODES_PER_CHUNK; ++k) {
            TXFSInodeCore core;
            if (free >> k & 1) continue;
            if (DecodeXFSInodeCore(chunk, k * info.InodeSize, core) && core.Magic == XFS_INODE_MAGIC) each(first + k, core);
        }
    };
    for (int64_t ag = 0; ag < info.AGCount && IsAnalysing; ++ag) {
        const int64_t agStart = ag * info.AGSize;
        if (agStart >= info.TotalBlockCount) break;
        const int64_t length = std::min(info.AGSize, info.TotalBlockCount - agStart);
        TXFSAgi agi;
        if (ReadVolumeBytes(drive, g, agStart * bs + 2 * sector, sector, agiBytes.data()) > 0 ||
            !DecodeXFSAgi(agiBytes, 0, agi) || agi.Magic != XFS_AGI_MAGIC) {
            ++broken;
            continue;
        }
        bool whole = true;
        std::vector<std::pair<int64_t, int64_t>> stack{{agi.Root, -1}};  // node, its level (-1: not known yet)
        std::unordered_set<int64_t> seen;
        while (!stack.empty() && IsAnalysing) {
            const auto [node, level] = stack.back();
            stack.pop_back();
            TXFSBtreeBlock b;
            if (node <= 0 || node >= length || !seen.insert(node).second ||
                ReadVolumeBytes(drive, g, (agStart + node) * bs, bs, block.data()) > 0 ||
                !DecodeXFSBtreeBlock(block, b) || (b.Magic != XFS_INODE_TREE_MAGIC && b.Magic != XFS_INODE_TREE3_MAGIC) ||
                (level >= 0 ? b.Level != level : b.Level >= kMaxInodeTreeDepth)) {
                whole = false;
                continue;
            }
            const int64_t records = b.Records;
            if (b.Level == 0) {
                TXFSInodeRecord r;
                for (int64_t i = 0; i < std::min(records, maxLeafRecords) && DecodeXFSInodeRecord(block, header, i, r);
                     ++i) {
                    if (r.StartInode > groupInodes - XFS_INODES_PER_CHUNK || ~r.Free == 0) continue;
                    readChunk((ag << info.InodeRelativePart) | r.StartInode, r.Free);
                }
                if (records > maxLeafRecords) whole = false;
            } else {
                for (int64_t i = 0; i < std::min(records, maxNodeRecords); ++i)
                    stack.push_back({XFSShortPointer(block, header, 4, maxNodeRecords, i), b.Level - 1});
                if (records > maxNodeRecords) whole = false;
            }
            ProcessMessages();
        }
        broken += !whole;
    }
    info.Damage.BrokenInodeTrees = broken;
    return broken == 0;
}
